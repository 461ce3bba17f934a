// Build variables of one load, the expansion of variable references in
// build-file words, and the checks that turn a word into a readable path.
#include <cstdlib>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/utf8.h"
#include "project/build_text.h"
#include "project/fsx.h"
#include "project/glob.h"

namespace zandrel::project {

namespace {

// The server's own secret: build files must never be able to read it back.
bool is_secret(std::string_view name) {
  constexpr std::string_view kSecret = "ZANDREL_TOKEN";
  if (name.size() != kSecret.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Folded to upper case first, since environment names ignore case on Windows and zandrel_token
    // would reach the same variable there.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kSecret[i]) return false;
  }
  return true;
}

// The process environment's raw value of a name, whatever its encoding.
const char* process_raw(std::string_view name) {
  // A NUL would cut the name short in c_str(), so a longer name could pass is_secret and then look
  // up its shorter prefix. The explicit length 2 keeps that NUL in the searched set.
  if (name.empty() || is_secret(name) || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos)
    return nullptr;
  return std::getenv(std::string(name).c_str());
}

// Set in the table or in the process environment (with any value).
bool is_set(const BuildVariables& variables, std::string_view name) {
  if (is_secret(name)) return false;
  // The value's encoding is not tested here, so a name can be set and still give nothing from
  // lookup_variable.
  return variables.find(name) != variables.end() || process_raw(name) != nullptr;
}

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t ident_run(std::string_view text, std::size_t from) {
  std::size_t k = from;
  while (k < text.size() && ident_byte(text[k])) ++k;
  return k - from;
}

// One "$" reference found at text[i]: the name and the position after the form.
struct DollarForm {
  std::string_view name;
  std::size_t end = 0;
};

// The "$" forms of an expansion; none when the "$" is copied as it stands.
std::optional<DollarForm> dollar_form(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  // A "$" as the last byte has nothing after it to name.
  if (i + 1 >= n) return std::nullopt;
  const char next = text[i + 1];
  if (next == '(' || next == '{') {
    const char closer = next == '(' ? ')' : '}';
    std::size_t close = text.find(closer, i + 2);
    // An unclosed form or one with an empty name, such as "$()", is no reference, and the caller
    // copies the "$" as text.
    if (close == std::string_view::npos || close == i + 2) return std::nullopt;
    // The first closer ends the name; nesting is not followed. For "${AB}/x" with i = 0, close is
    // 4, the name is "AB" and end is 5, the position of the slash.
    return DollarForm{text.substr(i + 2, close - (i + 2)), close + 1};
  }
  // Tcl spellings: in "$::env(HOME)" the name starts at 7, the closer is at 11 and end is 12.
  for (std::string_view tcl : {std::string_view(":env("), std::string_view("::env(")}) {
    if (text.substr(i + 1, tcl.size()) != tcl) continue;
    std::size_t open = i + 1 + tcl.size();
    std::size_t close = text.find(')', open);
    if (close == std::string_view::npos || close == open) return std::nullopt;
    return DollarForm{text.substr(open, close - open), close + 1};
  }
  // A bare name takes the longest run of identifier bytes, so "$AB-c" names "AB" and goes on at
  // the "-".
  std::size_t len = ident_run(text, i + 1);
  if (len == 0) return std::nullopt;
  return DollarForm{text.substr(i + 1, len), i + 1 + len};
}

}  // namespace

// The table wins over the process environment. A process value that is not valid UTF-8 counts as
// unset, so it never gets into an expanded word.
std::optional<std::string> lookup_variable(const BuildVariables& variables, std::string_view name) {
  if (is_secret(name)) return std::nullopt;
  if (auto it = variables.find(name); it != variables.end()) return it->second;
  const char* raw = process_raw(name);
  if (!raw || !utf8::is_valid(raw)) return std::nullopt;
  return std::string(raw);
}

// Makes one pass from left to right; inserted values are not scanned again, so a value that refers
// to itself cannot loop. Returns nothing when the result would exceed kMaxExpansion or, if strict,
// when a "$" reference has no value. An unset %NAME% stays as text in both modes.
std::optional<std::string> expand_env(std::string_view text, const BuildVariables& variables, bool strict) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxExpansion));
  auto insert = [&](std::string_view value) {
    // Tested before the append, so an oversized value is never copied in.
    if (out.size() + value.size() > kMaxExpansion) return false;
    out.append(value);
    return true;
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t special = text.find_first_of("%$", i);
    if (special == std::string_view::npos) special = n;
    out.append(text.substr(i, special - i));
    i = special;
    if (i >= n) break;

    if (text[i] == '%') {
      std::size_t close = text.find('%', i + 1);
      if (close != std::string_view::npos && close > i + 1) {
        std::string_view name = text.substr(i + 1, close - i - 1);
        // Only a pure identifier between the two signs counts, which leaves ordinary percent signs
        // in a word alone.
        if (ident_run(name, 0) == name.size()) {
          if (auto value = lookup_variable(variables, name)) {
            if (!insert(*value)) return std::nullopt;
            i = close + 1;
            continue;
          }
        }
      }
      // Only the one "%" is copied, because the closing one may open a real reference: in "%a
      // b%X%" the name "a b" is refused, and the scan then finds %X% at position 4.
      out += '%';
      ++i;
      continue;
    }

    auto form = dollar_form(text, i);
    if (!form) {
      out += '$';
      ++i;
      continue;
    }
    if (auto value = lookup_variable(variables, form->name)) {
      if (!insert(*value)) return std::nullopt;
    } else if (strict) {
      return std::nullopt;
    } else {
      // The whole form is kept as written, so "${X}/a" comes out unchanged when X is unset.
      out.append(text.substr(i, form->end - i));
    }
    i = form->end;
  }
  // Literal text is appended without a check above, so the total is tested once more here.
  if (out.size() > kMaxExpansion) return std::nullopt;
  return out;
}

// Lines are counted from 0 here and in the stored problem; only the log message adds 1. The
// problem gets a range only when current_span is not empty.
void add_problem(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string message) {
  if (!loader.annotate) ZLOG_INFO("build file problem: {}:{}: {}", file, std::uint64_t{line} + 1, message);
  BuildProblem problem{std::string(file), std::move(message), std::nullopt, line};
  if (loader.current_span.first < loader.current_span.second) problem.range = loader.current_span;
  loader.project.problems.push_back(std::move(problem));
}

// Splits at the first "=", so "A=b=c" sets A to "b=c"; text without "=" is ignored. Without
// overriding, a name already set in the table or the process environment keeps its value.
void set_variable(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view assignment,
                  bool overriding) {
  std::size_t eq = assignment.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view name = assignment.substr(0, eq);
  static const BuildVariables kEmpty;
  const BuildVariables& table = loader.variables ? *loader.variables : kEmpty;

  // Expanded against the table as it was before this change, so "P=$P:x" extends the old P. Being
  // non-strict, it fails only on size, and unset references stay in the value as text.
  auto value = expand_env(assignment.substr(eq + 1), table, false);
  if (!value) {
    add_problem(loader, file, line, fmt::format("{} would take more than {} MB; it is not set", name, 1));
    return;
  }
  if (!overriding && is_set(table, name)) {
    if (!loader.annotate) ZLOG_DEBUG("build: environment {} already set, kept", name);
    return;
  }

  // A table that an argument file's context still holds is copied by the
  // change, so the copy is counted too.
  std::uint64_t total = loader.variables_size + name.size() + value->size();
  if (loader.variables && loader.variables.use_count() > 1)
    for (const auto& [k, v] : table) total += k.size() + v.size();
  if (total > kMaxVariablesSize) {
    add_problem(loader, file, line,
                fmt::format("The build's variables take more than {} MB; {} is not set", 64, name));
    return;
  }
  // Stored only once the limit has been passed, so a refused assignment leaves the count as it
  // was.
  loader.variables_size = total;
  if (!loader.annotate) ZLOG_DEBUG("build: environment {} set", name);

  // Quotes go after the expansion, so those brought in at either end by a referenced value are
  // dropped too.
  std::string_view stored = *value;
  while (!stored.empty() && stored.front() == '"') stored.remove_prefix(1);
  while (!stored.empty() && stored.back() == '"') stored.remove_suffix(1);
  // name points into the assignment and stored into value, not into the table, so both stay valid
  // if the table is replaced here.
  auto& vars = variables_for_write(loader);
  if (auto it = vars.find(name); it != vars.end())
    it->second = std::string(stored);
  else
    vars.emplace(std::string(name), std::string(stored));
}

// For a word whose strict expansion has failed: works out the cause again and adds exactly one
// problem, naming the first unset variable if it finds one.
void report_expansion_failure(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word) {
  static const BuildVariables kEmpty;
  const BuildVariables& table = loader.variables ? *loader.variables : kEmpty;
  const std::size_t n = word.size();
  // Moves on by one byte rather than past the form, so a "$" nested inside another reference is
  // looked at too.
  for (std::size_t i = word.find('$'); i != std::string_view::npos && i < n; i = word.find('$', i + 1)) {
    std::string_view name;
    if (i + 1 < n && (word[i + 1] == '(' || word[i + 1] == '{')) {
      // Here the name ends at whichever closer comes first, or takes the rest.
      std::size_t close = word.find_first_of(")}", i + 2);
      name = word.substr(i + 2, close == std::string_view::npos ? std::string_view::npos : close - (i + 2));
    } else if (auto form = dollar_form(word, i)) {
      name = form->name;
    }
    // is_set also accepts values that are not valid UTF-8; such a name is passed over here and
    // ends in the general message below.
    if (name.empty() || is_set(table, name)) continue;
    add_problem(loader, file, line,
                fmt::format("Environment variable {} is not set (in {}); set it before starting the editor or with "
                            "+zandrel_setenv+",
                            name, word));
    return;
  }
  // A non-strict expansion can fail only on size, which tells the two remaining causes apart.
  if (!expand_env(word, table, false))
    add_problem(loader, file, line, fmt::format("{} expands to more than {} MB", word, 1));
  else
    add_problem(loader, file, line, fmt::format("Undefined environment variable in {}", word));
}

// An empty outer result means the path was refused and the problem is already added. An empty
// inner one means the path is allowed but its type is not known.
std::optional<std::optional<fsx::FileType>> allowed_path_status(BuildLoader& loader, std::string_view file,
                                                                std::uint32_t line, std::string_view path) {
  // A wildcard or class names no real file: only the literal part before it
  // leads anywhere, and the pattern walk checks every folder it lists.
  std::string base;
  std::string_view tested = path;
  if (glob::has_wildcards(path) || glob::has_class(path)) {
    base = glob::literal_base(path);
    tested = base;
  }
  // Made on first use and then kept in the loader, so later paths of the load share one checker.
  if (!loader.folder_checks) loader.folder_checks = std::make_shared<fsx::FolderChecks>();
  fsx::FolderChecks::Answer check = loader.folder_checks->check(tested);
  if (!check.forbidden) {
    std::optional<fsx::FileType> type;
    // The pointers are equal only when the path itself was tested. For a pattern the answer
    // describes its literal base, and that type must not be passed off as the path's own.
    if (tested.data() == path.data()) type = check.type;
    // The outer value is present even when type is empty, since callers read its absence as a
    // refusal.
    return std::optional<std::optional<fsx::FileType>>(std::in_place, type);
  }
  add_problem(loader, file, line,
              fmt::format("{} is on the network host {}, which is not among your allowed hosts "
                          "(security.allowedUNCHosts): it is not read",
                          path, *check.forbidden));
  return std::nullopt;
}

bool check_allowed_host(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view path) {
  return allowed_path_status(loader, file, line, path).has_value();
}

// An empty result means a problem has already been added, so callers need not report it again.
std::optional<std::string> expand_path_word(BuildLoader& loader, std::string_view file, std::uint32_t line,
                                            std::string_view word, std::string_view base) {
  static const BuildVariables kEmpty;
  auto expanded = expand_env(word, loader.variables ? *loader.variables : kEmpty, true);
  if (!expanded) {
    report_expansion_failure(loader, file, line, word);
    return std::nullopt;
  }
  std::string path = resolve_word_path(loader, *expanded, base);
  // Checked last, on the finished path, because a variable, a path-map rule or the base can each
  // decide which host it leads to.
  if (!check_allowed_host(loader, file, line, path)) return std::nullopt;
  return path;
}

}  // namespace zandrel::project
