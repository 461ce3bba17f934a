// Reading a build file: the Jinja pass, splitting into words, and handing
// each word to the option, plus-word, directive or source handlers.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/logging.h"
#include "project/fsx.h"
#include "project/jinja.h"
#include "project/project.h"

namespace zandrel::project {

namespace {

// Changes ASCII letters only and ignores the locale; bytes of multi-byte UTF-8 characters pass
// through, so the text keeps its length.
char reader_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = reader_lower(c);
  return out;
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The code points of a UTF-8 text; a byte that starts no valid sequence
// counts as one character of its own.
std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // lone continuation byte.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0xDC00u + b);  // a stand-in that no valid character equals
      ++i;
      continue;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07
    // for four. For C3 A9 this gives 3, and the loop below makes it (3 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? b : (b & (0xFF >> (len + 1)));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Drops the whole run of leading signs, so "--top" gives "top"; a text of signs alone gives an
// empty view.
std::string_view skip_signs(std::string_view text) {
  std::size_t k = text.find_first_not_of("-+");
  return k == std::string_view::npos ? std::string_view{} : text.substr(k);
}

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view word) {
  return std::find(table.begin(), table.end(), word) != table.end();
}

// A following word is a value unless it is missing, begins with "+", or is a
// dash option (a lone "-" is a value).
bool is_value(const std::vector<BuildWord>& words, std::size_t i) {
  if (i >= words.size()) return false;
  std::string_view t = words[i].text;
  if (t.starts_with('+')) return false;
  if (t.starts_with('-') && t.size() > 1) return false;
  return true;
}

// Used only to widen the current span over the value; the value itself is consumed by the
// handlers. An option that dash_option reads a value for belongs in this list too, or its hover
// would cover just the option word.
bool takes_value(std::string_view word) {
  static constexpr std::string_view kValued[] = {"-f",   "-F",      "-D",      "-y",      "-v",      "-top",
                                                 "-file", "-incdir", "-define", "-libext", "-setenv", "-uvmhome"};
  return std::find(std::begin(kValued), std::end(kValued), word) != std::end(kValued) ||
         in_table(kIgnoredOptions, word);
}

std::string design_top_hover(std::string_view name) {
  return fmt::format("**design top** `{}` of the Design Hierarchy", name);
}


// One reading of a build text: the words and the base folder of this file.
class Reader {
 public:
  // file, text and base are kept as views and must outlive the reader. Only base_ is an owned
  // copy, because directives can replace it during the run.
  Reader(BuildLoader& loader, std::string_view file, std::string_view text, std::string_view base)
      : loader_(loader), file_(file), text_(text), caller_base_(base), base_(base) {}

  void run() {
    if (!loader_.annotate)
      ZLOG_DEBUG("build: reading {} ({} bytes; relative paths from {})", file_, text_.size(), caller_base_);
    split();
    // Handlers advance i_ past the values they consume, so the loop goes by index and each
    // consumed value is skipped as a word of its own.
    for (i_ = 0; i_ < words_.size(); ++i_) handle_word();
  }

 private:
  void split() {
    // Text without template marks is split directly, so its word offsets already refer to the file
    // and need no mapping.
    const bool tagged = text_.find("{%") != std::string_view::npos || text_.find("{{") != std::string_view::npos ||
                        text_.find("{#") != std::string_view::npos;
    if (!tagged) {
      words_ = split_words(text_);
      return;
    }
    jinja::JinjaOutput out = jinja::render(text_, loader_.switches);
    for (const auto& problem : out.problems) {
      loader_.current_span = {problem.start, problem.end};
      std::size_t upto = std::min<std::size_t>(problem.start, text_.size());
      auto line = static_cast<std::uint32_t>(std::count(text_.begin(), text_.begin() + upto, '\n'));
      add_problem(loader_, file_, line, problem.text);
    }
    for (const auto& note : out.annotations) {
      // add_hover takes its range from the loader's current span, so the span is set first.
      loader_.current_span = {note.start, note.end};
      add_hover(loader_, file_, note.text);
    }
    words_ = split_words(out.text);
    // Spans refer to the text as read from the file.
    for (auto& w : words_) {
      // Words were split from the rendered text, so their offsets are translated through the table
      // to positions in the file. An offset beyond the table stays as it is.
      if (w.start < out.offsets.size()) w.start = out.offsets[w.start];
      if (w.end < out.offsets.size()) w.end = out.offsets[w.end];
    }
  }

  void problem(std::string message) { add_problem(loader_, file_, words_[i_].line, std::move(message)); }
  void hover(std::string text) { add_hover(loader_, file_, std::move(text)); }
  std::uint32_t line() const { return words_[i_].line; }

  void handle_word() {
    const BuildWord& w = words_[i_];
    loader_.current_span = {w.start, w.end};
    loader_.word_start = w.start;
    // Keeps the word as written in the file, for locate_value to search. A range that does not fit
    // the text leaves it empty, and then no value is located.
    if (w.start <= w.end && w.end <= text_.size())
      loader_.word_source.assign(text_.substr(w.start, w.end - w.start));
    else
      loader_.word_source.clear();
    loader_.value_cursor = 0;
    // Starts the value search behind the option name. In "+define+d" the second plus is at 7, so
    // the cursor is 8; from 0, the value "d" would be found inside "define".
    if (w.text.starts_with('+')) {
      std::size_t first = loader_.word_source.find('+');
      std::size_t second = first == std::string::npos ? first : loader_.word_source.find('+', first + 1);
      if (second != std::string::npos) loader_.value_cursor = static_cast<std::uint32_t>(second + 1);
    }
    // Extends the span over the following value: in "-y lib" it grows from 0..2 to 0..6.
    if (takes_value(w.text) && is_value(words_, i_ + 1)) loader_.current_span.second = words_[i_ + 1].end;

    if (w.text.starts_with('+')) {
      plus_word(w.text);
      // A base folder requested by a directive takes effect from the next word on; the plus word
      // itself was still resolved against the old base.
      take_pending_base();
    } else if (w.text.starts_with('-') && w.text.size() >= 2) {
      dash_option(w.text);
    } else {
      add_sources(loader_, file_, w.line, w.text, base_);
    }
  }

  // The exchange clears the request as it is read, so each one is applied once. Only this reader's
  // base_ changes; a reader further out keeps its own.
  void take_pending_base() {
    PendingBase pending = std::exchange(loader_.pending_base, PendingBase{});
    if (pending.kind == PendingBase::Folder)
      base_ = std::move(pending.folder);
    else if (pending.kind == PendingBase::Restore)
      base_ = std::string(caller_base_);
  }

  // The next word as the current option's value; none (and the problem
  // "{} needs {}") when there is no value.
  std::optional<std::string> value(std::string_view option, std::string_view needs) {
    // On failure i_ stays put, so the next word is still handled for itself: "-y +incdir+inc"
    // reports the missing directory and then reads the +incdir+ word.
    if (!is_value(words_, i_ + 1)) {
      problem(fmt::format("{} needs {}", option, needs));
      return std::nullopt;
    }
    ++i_;
    return words_[i_].text;
  }

  void dash_option(std::string_view word) {
    // Handlers below may advance i_ past the value; the option's line stays.
    const std::uint32_t at = line();
    if (word == "-f" || word == "-file" || word == "-F") {
      auto v = value(word, "a file name");
      if (!v) return;
      // The flag is true for -F in every mode. For -f and -file it depends on the pending
      // invocation: true in "default" and in modes starting with "vcs", false otherwise. It is
      // settled before the nested read, which can replace that invocation.
      bool own_folder = true;
      if (word != "-F") {
        const std::string& mode = pending_invocation(loader_).mode;
        own_folder = mode == "default" || mode.starts_with("vcs");
      }
      read_argument_file(loader_, file_, at, *v, base_, own_folder);
    } else if (word == "-D" || word == "-define") {
      if (auto v = value(word, "a macro (NAME or NAME=VALUE)")) add_define(loader_, *v);
    } else if (word == "-incdir") {
      if (auto v = value(word, "a directory")) add_include_dirs(loader_, file_, at, *v, base_);
    } else if (word == "-y" || word == "-v") {
      const bool folder = word == "-y";
      auto v = value(word, folder ? "a directory" : "a file name");
      if (!v) return;
      auto path = expand_path_word(loader_, file_, at, *v, base_);
      if (!path) return;
      // Needed for the hover only; when expansion fails, the value is shown as written.
      std::string expanded = expand_env(*v, variables_of(loader_), true).value_or(*v);
      hover(path_hover(loader_.path_map, *v, expanded, *path, folder ? "library directory" : "library file"));
      if (folder) {
        // A missing folder is reported but still recorded, and the same holds for a missing
        // library file below.
        if (!fsx::is_dir(*path)) add_problem(loader_, file_, at, fmt::format("Library directory not found: {}", *path));
        pending_invocation(loader_).library_dirs.push_back(*path);
      } else {
        add_link(loader_, file_, *path);
        if (!fsx::is_file(*path)) add_problem(loader_, file_, at, fmt::format("Library file not found: {}", *path));
        pending_invocation(loader_).library_files.push_back(*path);
      }
    } else if (word == "-libext") {
      auto v = value(word, "file extensions");
      if (!v) return;
      auto& inv = pending_invocation(loader_);
      std::string_view rest = *v;
      // Both "+" and "," separate extensions and empty pieces are dropped, so ".v+.sv,,.vh" adds
      // three.
      while (!rest.empty()) {
        std::size_t cut = rest.find_first_of("+,");
        std::string_view piece = rest.substr(0, cut);
        if (!piece.empty()) inv.library_extensions.emplace_back(piece);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
      }
    } else if (word == "-top") {
      auto v = value(word, "a module name");
      if (!v) return;
      hover(design_top_hover(*v));
      pending_invocation(loader_).tops.push_back(*v);
    } else if (word == "-setenv") {
      if (auto v = value(word, "NAME=VALUE")) set_variable(loader_, file_, at, *v, true);
    } else if (word == "-uvm" || word == "-ovm") {
      request_uvm(loader_, file_, at, std::nullopt, base_);
    } else if (word == "-uvmhome") {
      if (auto v = value(word, "the UVM directory")) request_uvm(loader_, file_, at, *v, base_);
    } else if (word == "-endlib") {
      // Closes a library block of -makelib; nothing to do.
    } else {
      other_dash_word(word);
    }
  }

  void other_dash_word(std::string_view word) {
    // The length test requires at least one character after "-top+". Trailing plus signs are then
    // stripped, so "-top+tb+" names "tb"; the problem is reported and the top is recorded all the
    // same.
    if (word.size() >= 6 && word.starts_with("-top+")) {
      std::string_view name = word.substr(5);
      while (name.ends_with('+')) name.remove_suffix(1);
      problem(fmt::format("{}: use \"-top {}\" (or +xmtop+{})", word, name, name));
      hover(design_top_hover(name));
      pending_invocation(loader_).tops.emplace_back(name);
      return;
    }
    const std::size_t eq = word.find('=');
    std::string_view name = word.substr(0, eq);
    // Only the form without "=" can have its value in the next word. That word is skipped here, or
    // it would be read as a source file.
    if (eq == std::string_view::npos && in_table(kIgnoredOptions, name)) {
      if (is_value(words_, i_ + 1)) ++i_;
      hover(fmt::format("`{}` and its value are simulator settings; Zandrel does not use them", word));
      return;
    }
    // Only a near miss of a known option is reported as a problem; other unknown options get just
    // a hover, since simulators have many that are of no use here.
    if (auto suggestion = closest_name(name, kDashOptions))
      problem(fmt::format("Unknown option {} (ignored); did you mean {}?", word, *suggestion));
    else
      hover(fmt::format("`{}` is a simulator option; Zandrel does not use it", word));
  }

  // Splits "+name+a++b" into name, the values "a" and "b" (empty ones dropped), and rest, the
  // uncut "a++b". The rest is kept because a plus may belong to a macro value.
  void plus_word(std::string_view word) {
    std::string_view after = word.substr(1);
    std::size_t cut = after.find('+');
    std::string_view name = after.substr(0, cut);
    std::string_view rest = cut == std::string_view::npos ? std::string_view{} : after.substr(cut + 1);
    std::vector<std::string> values;
    for (std::string_view r = rest; !r.empty();) {
      std::size_t k = r.find('+');
      if (k != 0) values.emplace_back(r.substr(0, k));
      if (k == std::string_view::npos) break;
      r.remove_prefix(k + 1);
    }

    // Directives are tested first, so such a name reaches neither the option table nor the
    // plusargs. The 8 characters removed are the prefix.
    if (name.starts_with("zandrel_")) {
      handle_directive(loader_, file_, line(), name.substr(8), values, rest, base_);
      return;
    }
    if (in_table(kPlusOptions, name)) {
      plus_option(name, values, rest);
      return;
    }
    plusarg(word, name, values);
  }

  void plus_option(std::string_view name, const std::vector<std::string>& values, std::string_view rest) {
    // A name added to kPlusOptions also needs a row here and a branch below; a name without its
    // own branch is taken as a top module.
    static constexpr std::pair<std::string_view, std::string_view> kNeeds[] = {
        {"incdir", "a directory"},  {"define", "a macro (NAME or NAME=VALUE)"}, {"undefine", "a macro name"},
        {"libext", "file extensions"}, {"xmtop", "a module name"},            {"nctop", "a module name"},
    };
    if (values.empty()) {
      auto it = std::find_if(std::begin(kNeeds), std::end(kNeeds), [&](const auto& e) { return e.first == name; });
      problem(fmt::format("+{}+ needs {}", name, it->second));
      return;
    }
    if (name == "incdir") {
      for (const auto& v : values) {
        // Narrows the current span to this one value, so that what is recorded for it does not
        // cover the whole word.
        locate_value(loader_, v);
        add_include_dirs(loader_, file_, line(), v, base_);
      }
    } else if (name == "define") {
      // Works on rest instead of values, because values has been cut at every plus and would break
      // a macro such as SUM=1+2.
      for (const auto& d : split_defines(rest)) {
        locate_value(loader_, d);
        add_define(loader_, d);
      }
    } else if (name == "undefine") {
      auto& inv = pending_invocation(loader_);
      inv.undefines.insert(inv.undefines.end(), values.begin(), values.end());
    } else if (name == "libext") {
      auto& inv = pending_invocation(loader_);
      inv.library_extensions.insert(inv.library_extensions.end(), values.begin(), values.end());
    } else {  // xmtop, nctop
      for (const auto& v : values) {
        locate_value(loader_, v);
        hover(design_top_hover(v));
        pending_invocation(loader_).tops.push_back(v);
      }
    }
  }

  // The value comes from "+NAME=value" or, without "=", from the first piece of "+NAME+value";
  // later pieces are not used. "+NAME=" gives an empty value, which differs from no value.
  void plusarg(std::string_view word, std::string_view piece, const std::vector<std::string>& values) {
    const std::size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    std::optional<std::string> value;
    if (eq != std::string_view::npos)
      value = std::string(piece.substr(eq + 1));
    else if (!values.empty())
      value = values.front();

    if (name.empty()) {
      problem(fmt::format("{}: a name is missing after +", word));
      return;
    }
    // A likely misspelling is reported, yet the word is still recorded as a plusarg below.
    if (eq == std::string_view::npos) {
      if (auto suggestion = closest_name(piece, kPlusOptions))
        problem(fmt::format("Unknown option +{}+ (taken as a plusarg); did you mean +{}+?", piece, *suggestion));
    }
    misspelled_directive(name);

    if (value) {
      // If the variables cannot be expanded, the value stays as written.
      if (auto expanded = expand_env(*value, variables_of(loader_), false)) value = std::move(*expanded);
    }
    hover(fmt::format("**plusarg** `{}`{}: {}", name, value ? fmt::format(" = `{}`", *value) : std::string(),
                      name == "UVM_TESTNAME" ? "the UVM test, for the Verification Hierarchy" : "a simulation argument"));
    pending_invocation(loader_).plusargs.push_back(Plusarg{std::string(name), std::move(value)});
  }

  // A plusarg whose name looks like "zandrel_..." misspelled is reported with
  // the directive it probably meant.
  void misspelled_directive(std::string_view name) {
    const std::string lowered = lower(name);
    constexpr std::string_view kPrefix = "zandrel";
    std::optional<std::string> candidate;
    // Each underscore is tried as the end of the prefix, with fewer than 3 edits allowed.
    // "zandral_x" is 1 edit away and leaves "x"; in "zan_drel_x" the part "zan" is 4 away, so the
    // next underscore is tried and fits.
    for (std::size_t k = lowered.find('_'); k != std::string::npos; k = lowered.find('_', k + 1)) {
      if (levenshtein(std::string_view(lowered).substr(0, k), kPrefix) < 3) {
        candidate = lowered.substr(k + 1);
        break;
      }
    }
    // Catches the prefix with no underscore after it: "zandrelfoo" leaves "foo".
    if (!candidate && lowered.starts_with(kPrefix)) candidate = lowered.substr(kPrefix.size());
    if (!candidate) return;
    std::string suffix;
    // The exact match is tested first because closest_name passes over an entry equal to the word
    // and rejects words under four characters.
    if (in_table(kDirectives, *candidate))
      suffix = fmt::format("; did you mean +zandrel_{}?", *candidate);
    else if (auto suggestion = closest_name(*candidate, kDirectives))
      suffix = fmt::format("; did you mean +zandrel_{}?", *suggestion);
    problem(fmt::format("Unknown directive +{} (taken as a plusarg){}", name, suffix));
  }

  BuildLoader& loader_;
  std::string_view file_;
  std::string_view text_;
  std::string_view caller_base_;
  std::string base_;
  std::vector<BuildWord> words_;
  std::size_t i_ = 0;
};

}  // namespace

const BuildVariables& variables_of(const BuildLoader& loader) {
  // Static, so the reference returned for a loader without variables stays valid after the call.
  static const BuildVariables kEmpty;
  return loader.variables ? *loader.variables : kEmpty;
}

// The text is not copied, so the caller must keep it alive and unchanged until the read ends,
// nested argument files included.
void read_build_file(BuildLoader& loader, std::string_view file, std::string_view text, std::string_view base) {
  // The loader's fields may be rewritten by nested reads; keep our own copies
  // of the texts the reader refers to.
  const std::string file_copy(file);
  const std::string base_copy(base);
  Reader(loader, file_copy, text, base_copy).run();
}

// Counts edits in characters, not bytes, so one accented letter costs 1. A single row is enough:
// before pass i, row[j] holds the distance from the first i - 1 characters of a to the first j of
// b.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  const auto x = characters(a);
  const auto y = characters(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // The old row[j] is saved before it is overwritten, as it is the diagonal neighbour of the
      // next column.
      std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[y.size()];
}

// Returns the first entry within the limit, not the nearest, so the order of the table decides
// between several. The result refers to the table's text, not to the word.
std::optional<std::string_view> closest_name(std::string_view word, std::span<const std::string_view> table) {
  const std::string lowered = lower(word);
  const std::string_view bare = skip_signs(lowered);
  const std::size_t length = characters(bare).size();
  if (length < 4) return std::nullopt;
  // Short names allow fewer edits: none are suggested below 4 characters, 1 edit is allowed for 4
  // or 5, and 2 from 6 on. Thus "incdr" (5) still reaches "incdir" (6) with one insertion.
  const std::size_t limit = length <= 5 ? 1 : 2;
  for (std::string_view entry : table) {
    const std::string entry_lowered = lower(entry);
    const std::string_view entry_bare = skip_signs(entry_lowered);
    if (entry_bare.empty() || entry_bare.front() != bare.front()) continue;
    if (entry == word) continue;  // a different spelling of an entry is still a suggestion
    // Signs were dropped for the length and first-letter tests only; here they count, so "--"
    // against "-" costs one edit.
    if (levenshtein(lowered, entry_lowered) <= limit) return entry;
  }
  return std::nullopt;
}

void locate_value(BuildLoader& loader, std::string_view value) {
  if (value.empty()) return;
  const std::string& source = loader.word_source;
  std::size_t from = std::min<std::size_t>(loader.value_cursor, source.size());
  std::size_t p = source.find(value, from);
  // When the value does not occur literally in the source, the span and the cursor stay as they
  // were.
  if (p == std::string::npos) return;
  loader.current_span = {static_cast<std::uint32_t>(loader.word_start + p),
                         static_cast<std::uint32_t>(loader.word_start + p + value.size())};
  // Moving the cursor on gives equal values their own places: in "+incdir+a+a" the first is found
  // at 8 and the second at 10.
  loader.value_cursor = static_cast<std::uint32_t>(p + value.size());
}

// Splits at a plus only when a letter or underscore follows: "A=1+B" gives "A=1" and "B", while
// "A=1+2" stays whole. A plus inside quotes never splits.
std::vector<std::string> split_defines(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (quote) {
      current += c;
      // Takes the escaped character along with its backslash, so \" does not end the quoted part.
      // This applies to double quotes only.
      if (quote == '"' && c == '\\' && i + 1 < n) {
        current += text[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '"' || (c == '\'' && opens_quote(text, i))) {
      quote = c;
      current += c;
      continue;
    }
    if (c == '+') {
      if (i + 1 < n && (ascii_letter(text[i + 1]) || text[i + 1] == '_')) {
        if (!current.empty()) out.push_back(std::move(current));
        current.clear();
      } else if (!current.empty()) {
        // A plus is kept only inside a started piece; leading ones are dropped, so no piece begins
        // with a plus.
        current += c;
      }
      continue;
    }
    current += c;
  }
  // Adds the last piece, which after an unclosed quote holds everything from there to the end.
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace zandrel::project
