// Words of a build file that name things on disk: source files and file
// patterns, include folders, defines, and nested argument files, with the
// hovers that describe them in the editor.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "project/glob.h"
#include "project/project.h"

namespace zandrel::project {

namespace {


// Strips whole runs of either quote from both ends; a text of quotes alone gives an empty view.
std::string_view strip_quotes(std::string_view text) {
  std::size_t start = text.find_first_not_of("\"'");
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of("\"'") - start + 1);
}

// Orders paths component by component.
bool path_less(const std::string& a, const std::string& b) {
  // Plain string order would put a-b/x before a/x, because "-" sorts before "/". By component, a
  // comes before a-b, so the files of one folder stay together.
  auto ca = paths::components(a);
  auto cb = paths::components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(),
                                      [](const paths::Component& x, const paths::Component& y) { return x.text < y.text; });
}

// Bounds the work a single pattern can cause. pattern_matches reports when it is reached and still
// returns the matches found up to then.
constexpr std::uint64_t kWalkLimit = 2'000'000;

// The word expanded strictly and resolved to a path that may be read; none,
// with the problem recorded, when either step fails.
struct WordPath {
  std::string expanded;
  std::string path;
  // What is at the path when the host check learnt it (see `fsx::FolderChecks`).
  std::optional<fsx::FileType> status;
};
std::optional<WordPath> word_path(BuildLoader& loader, std::string_view file, std::uint32_t line,
                                  std::string_view word, std::string_view base) {
  // The last argument asks for strict expansion: a word that cannot be fully expanded is reported
  // and dropped, not turned into a wrong path.
  auto expanded = expand_env(word, variables_of(loader), true);
  if (!expanded) {
    report_expansion_failure(loader, file, line, word);
    return std::nullopt;
  }
  std::string path = resolve_word_path(loader, *expanded, base);
  // There are two levels of absence. No result means the path may not be read and the word ends
  // here; a result with an empty status means only that the type is unknown, and the callers then
  // ask the disk.
  auto status = allowed_path_status(loader, file, line, path);
  if (!status) return std::nullopt;
  return WordPath{std::move(*expanded), std::move(path), std::move(*status)};
}

// The paths a pattern names that pass `keep`, and whether the walk stopped at
// its limit (which is recorded as a problem).
std::vector<std::string> pattern_matches(BuildLoader& loader, std::string_view file, std::uint32_t line,
                                         const std::string& pattern, bool (*keep)(std::string_view)) {
  glob::GlobExpansion expansion = glob::expand(pattern, kWalkLimit);
  std::vector<std::string> matches;
  for (auto& p : expansion.paths)
    if (keep(p)) matches.push_back(std::move(p));
  if (!expansion.complete)
    add_problem(loader, file, line,
                fmt::format("{} looks at more than {} folders and files; it stopped there, and may have missed some",
                            pattern, kWalkLimit));
  return matches;
}

// This and the next function give the disk checks the plain function pointer type that
// pattern_matches takes as its filter.
bool regular_file(std::string_view p) { return fsx::is_file(p); }
bool folder(std::string_view p) { return fsx::is_dir(p); }

}  // namespace

bool is_not_systemverilog(std::string_view path) {
  std::string_view name = paths::file_name(path);
  std::size_t dot = name.rfind('.');
  // A name that only starts with a dot, such as ".c", has no extension. Otherwise the last dot
  // counts: x.CPP is another language, a.c.sv is not.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::string_view kOther[] = {"c", "o", "a", "cc", "so", "cpp", "cxx", "c++", "vhd", "vhdl"};
  return std::find(std::begin(kOther), std::end(kOther), ext) != std::end(kOther);
}

std::string path_hover(const std::vector<std::pair<std::string, std::string>>& rules, std::string_view word,
                       std::string_view expanded, std::string_view path, std::string_view kind) {
  auto m = fsx::metadata(path);
  // The wording of the kind decides the check: one ending in "directory" needs a folder, any other
  // needs something that is not a folder. Changing a caller's label can therefore change the
  // result.
  const bool found = m && (kind.ends_with("directory") ? m->is_dir() : !m->is_dir());
  std::string text = fmt::format("**{}** `{}` — {}", kind, path, found ? "found" : "**not found**");
  if (word != expanded) text += fmt::format("\n\n`{}` expands to `{}`", word, expanded);
  // The rules are asked about the expanded word without its quotes, not about the resolved path,
  // which may already be the rewritten one.
  if (auto mapped = map_path(rules, strip_quotes(expanded)))
    text += fmt::format("\n\n`{}` is read as `{}` (`+zandrel_path_map+`)", expanded, *mapped);
  return text;
}

std::string pattern_hover(std::string_view word, std::string_view expanded, std::string_view pattern,
                          std::span<const std::string> matches, std::string_view kind) {
  // With 12 matches, ten are listed and the last line says 2 more.
  constexpr std::size_t kShown = 10;
  std::string text = fmt::format("**{} {}** match `{}`", matches.size(), kind, pattern);
  for (std::size_t i = 0; i < matches.size() && i < kShown; ++i) text += fmt::format("\n- `{}`", matches[i]);
  if (matches.size() > kShown) text += fmt::format("\n- … and {} more", matches.size() - kShown);
  if (word != expanded) text += fmt::format("\n\n`{}` expands to `{}`", word, expanded);
  return text;
}

void add_sources(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word,
                 std::string_view base) {
  auto resolved = word_path(loader, file, line, word, base);
  if (!resolved) return;
  const auto& [expanded, path, status] = *resolved;

  std::vector<std::string> matches;
  if (glob::is_pattern(expanded, path)) {
    matches = pattern_matches(loader, file, line, path, regular_file);
    // Sorting gives the matches a fixed order in the invocation, whatever order the walk found
    // them in.
    std::sort(matches.begin(), matches.end(), path_less);
  }
  // A word with wildcards stays a pattern even when nothing matches, and that is reported. A word
  // that is_pattern accepts without wildcards in its expansion counts as one only if something
  // matched; otherwise it goes on below as a single file name.
  if (glob::has_wildcards(expanded) || !matches.empty()) {
    // Log lines are left out when annotating. Line numbers are counted from 0 inside and shown
    // from 1; widening first keeps the addition from wrapping.
    if (!loader.annotate)
      ZLOG_DEBUG("build: {}:{}: {} matches {} files", file, std::uint64_t{line} + 1, word, matches.size());
    add_hover(loader, file, pattern_hover(word, expanded, path, matches, "files"));
    if (matches.empty()) add_problem(loader, file, line, fmt::format("No files match {}", path));
    // Removed only after the hover and the empty check, so a pattern that matches nothing but C
    // files shows its matches, raises no problem and adds no source.
    std::erase_if(matches, [](const std::string& p) { return is_not_systemverilog(p); });
    auto& files = pending_invocation(loader).files;
    files.insert(files.end(), std::make_move_iterator(matches.begin()), std::make_move_iterator(matches.end()));
    return;
  }

  const bool other_language = is_not_systemverilog(path);
  if (other_language && !loader.annotate)
    ZLOG_DEBUG("build: {}:{}: {} is not SystemVerilog, skipped", file, std::uint64_t{line} + 1, path);
  // The hover looks the file up on disk: only made when it is kept.
  if (loader.annotate)
    add_hover(loader, file,
              path_hover(loader.path_map, word, expanded, path,
                         other_language ? "file (not SystemVerilog; skipped)" : "source file"));
  add_link(loader, file, path);
  // The host check has mostly learnt what the path is already.
  const bool found = status ? *status == fsx::FileType::File : fsx::is_file(path);
  if (!found) add_problem(loader, file, line, fmt::format("File not found: {}", path));
  // A missing file is still added after its problem is recorded, so the invocation keeps what the
  // build file asked for. A file of another language gets its hover, link and existence check but
  // is left out here.
  if (!other_language) pending_invocation(loader).files.push_back(path);
}

void add_include_dirs(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word,
                      std::string_view base) {
  auto resolved = word_path(loader, file, line, word, base);
  if (!resolved) return;
  const auto& [expanded, path, status] = *resolved;

  std::vector<std::string> matches;
  // Only folders pass the filter, and unlike source files the matches keep the order in which the
  // expansion returned them.
  if (glob::is_pattern(expanded, path)) matches = pattern_matches(loader, file, line, path, folder);
  // The same rule as in add_sources: wildcards or at least one match make it a pattern, anything
  // else is one folder.
  if (glob::has_wildcards(expanded) || !matches.empty()) {
    if (!loader.annotate)
      ZLOG_DEBUG("build: {}:{}: +incdir+{} matches {} directories", file, std::uint64_t{line} + 1, word,
                 matches.size());
    add_hover(loader, file, pattern_hover(word, expanded, path, matches, "include directories"));
    if (matches.empty()) add_problem(loader, file, line, fmt::format("No directories match {}", path));
    auto& dirs = pending_invocation(loader).include_dirs;
    dirs.insert(dirs.end(), std::make_move_iterator(matches.begin()), std::make_move_iterator(matches.end()));
    return;
  }

  add_hover(loader, file, path_hover(loader.path_map, word, expanded, path, "include directory"));
  const bool found = status ? *status == fsx::FileType::Directory : fsx::is_dir(path);
  if (!found) add_problem(loader, file, line, fmt::format("Include directory not found: {}", path));
  // Added even when the folder was not found; the problem above is the only effect of its absence.
  pending_invocation(loader).include_dirs.push_back(path);
}

void add_define(BuildLoader& loader, std::string_view text) {
  // Only the first "=" splits, so A=b=c has the value b=c. "N" leaves the value unset while "N="
  // sets an empty one, and the two stay distinct.
  const std::size_t eq = text.find('=');
  Define define;
  define.name = std::string(text.substr(0, eq));
  if (eq != std::string_view::npos) {
    std::string_view raw = text.substr(eq + 1);
    // Expansion is not strict here: if it gives nothing, the text is kept as written and the
    // define is not lost.
    define.value = expand_env(raw, variables_of(loader), false).value_or(std::string(raw));
  }
  // A text such as "=5" has no name and is dropped without a problem.
  if (define.name.empty()) return;
  if (!loader.annotate) {
    if (define.value)
      ZLOG_DEBUG("build: define {}={}", define.name, *define.value);
    else
      ZLOG_DEBUG("build: define {}", define.name);
  }
  pending_invocation(loader).defines.push_back(std::move(define));
}

void read_argument_file(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word,
                        std::string_view base, bool own_folder) {
  // Both limits are tested before the word is expanded or the disk is touched, so a refused file
  // costs nothing more and adds no second problem.
  if (loader.depth >= kMaxArgumentFileDepth) {
    add_problem(loader, file, line, "Argument files nested too deeply");
    return;
  }
  if (loader.count >= kMaxArgumentFiles) {
    // Moving the count one past the limit marks the problem as reported: the word that finds it at
    // 10,000 raises it to 10,001, and later words return silently.
    if (loader.count == kMaxArgumentFiles) {
      loader.count = kMaxArgumentFiles + 1;
      add_problem(loader, file, line,
                  fmt::format("More than {} argument files read; the rest are skipped", kMaxArgumentFiles));
    }
    return;
  }
  auto path = expand_path_word(loader, file, line, word, base);
  if (!path) return;

  // expand_path_word gives only the final path, so the word is expanded again for the log line and
  // the hover.
  const std::string expanded = expand_env(word, variables_of(loader), true).value_or("");
  if (!loader.annotate)
    ZLOG_DEBUG("build: {}:{}: argument file {}{} -> {}", file, std::uint64_t{line} + 1, word,
               expanded != word ? fmt::format(" (= {})", expanded) : std::string(), *path);
  add_hover(loader, file, path_hover(loader.path_map, word, expanded, *path, "argument file"));
  add_link(loader, file, *path);

  // Comparing canonical paths finds a loop even when the file is named through another spelling or
  // a link. Only files still open are compared, so naming the same file twice in a row is allowed.
  // If the path cannot be made canonical, it is compared as it stands.
  auto canonical_result = fsx::canonicalize(*path);
  const std::string canonical = canonical_result ? *canonical_result : *path;
  if (std::any_of(loader.open_files.begin(), loader.open_files.end(),
                  [&](const std::string& open) { return paths::equivalent(open, canonical); })) {
    add_problem(loader, file, line, fmt::format("Argument file {} includes itself", *path));
    return;
  }

  // Counted and passed to add_input before the read, so a missing or unreadable file also uses up
  // the limit and is still recorded.
  ++loader.count;
  add_input(loader, *path);
  auto bytes = read_limited(*path, kBuildFileLimit);
  if (!bytes.ok()) {
    // The read error alone does not tell a missing file from one that exists but cannot be read,
    // so the disk is asked which message fits.
    if (!fsx::metadata(*path))
      add_problem(loader, file, line, fmt::format("Argument file not found: {}", *path));
    else
      add_problem(loader, file, line, fmt::format("Cannot read argument file {}: {}", *path, bytes.error()));
    return;
  }
  const std::string text = utf8::lossy(*bytes);

  std::string nested_base;
  // With its own folder as base, /p/sub/a.f resolves names from /p/sub. Otherwise the compilation
  // root in force now is used, not the base of the naming file.
  if (own_folder) {
    auto parent = paths::parent(*path);
    nested_base = parent ? std::string(*parent) : std::string(base);
  } else {
    nested_base = loader.compilation_root;
  }

  // Taken before the nested read, because directives inside the file can change the root,
  // switches, path map and variables; the context must show them as they were on entry.
  if (!loader.annotate) {
    const std::string mode = pending_invocation(loader).mode;
    loader.project.argument_files.push_back(ArgumentFileContext{*path, nested_base, mode, loader.compilation_root,
                                                                loader.switches, loader.path_map, loader.variables,
                                                                loader.variables_size});
  }

  // The nested reading moves the word fields; the word that named the file
  // gets them back afterwards, also when the reading throws.
  struct Restore {
    BuildLoader& loader;
    Span32 span;
    std::uint32_t word_start;
    std::string word_source;
    std::uint32_t value_cursor;
    ~Restore() {
      // Undoes the open-file entry and the depth step made right after the guard is built. Each
      // change made there needs its counterpart here. Other loader state is not put back by this
      // guard.
      loader.open_files.pop_back();
      --loader.depth;
      loader.current_span = span;
      loader.word_start = word_start;
      loader.word_source = std::move(word_source);
      loader.value_cursor = value_cursor;
    }
  };
  // The initialisers follow the member order. word_source is moved, so during the nested read the
  // guard holds the only copy of it.
  Restore restore{loader, loader.current_span, loader.word_start, std::move(loader.word_source), loader.value_cursor};
  loader.word_start = 0;
  loader.word_source.clear();
  ++loader.depth;
  loader.open_files.push_back(canonical);

  // The nested text can name further argument files and so come back to this function, which is
  // why the depth and open-file list must be updated before this call.
  read_build_file(loader, *path, text, nested_base);
}

}  // namespace zandrel::project
