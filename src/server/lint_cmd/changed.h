// The lines changed in a git working tree since a revision: the map that
// `lint --changed-since REF` filters findings with.
//
// git runs as a child process found through PATH, always as
//   git -C {folder} -c core.fsmonitor=false {command...}
// with no standard input and both output streams read together, so a large
// diff cannot stall the child on a full pipe. The revision typed by the user
// reaches git only after `--end-of-options`, as "{REF}^{commit}", so it can
// never be read as an option. Everything else here is plain text processing
// that tests drive without git.
#ifndef ZANDREL_SERVER_LINT_CMD_CHANGED_H
#define ZANDREL_SERVER_LINT_CMD_CHANGED_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zandrel::changed {

// What changed in one file: the whole file, or line ranges of the working
// tree's side (first, last), counted from 1, both ends included, in hunk
// order. A file may hold an empty list (only deletions at its end, or only a
// mode change).
struct ChangeExtent {
  bool whole_file = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;

  static ChangeExtent whole() { return {true, {}}; }
  friend bool operator==(const ChangeExtent&, const ChangeExtent&) = default;
};

// Keyed by git's top-level folder joined with the path git gives relative
// to it.
using ChangedLines = std::map<std::string, ChangeExtent>;

// Runs git in `folder` with `args` after the fixed leading arguments; the
// standard output, or an error text. Replaced by tests that check the calls.
using GitRunner = std::function<Result<std::string>(std::string_view folder, const std::vector<std::string>& args)>;

// The real runner. Errors: "cannot run git: {system error}" when git cannot
// be found or started; "git {args}: {standard error, trimmed}" when it exits
// with another code than 0 (the leading "-C"/"-c" arguments not shown), or,
// when git printed nothing there, "git {args}: exited with code {n}" (or
// "ended by signal {n}"); "git printed text that is not UTF-8".
Result<std::string> run_git(std::string_view folder, const std::vector<std::string>& args);

// The changed lines of the working tree of `folder` against the merge base of
// `ref` and HEAD (against `ref` itself when `exact`), plus every untracked
// file that is not ignored, as a whole. The first failing git call ends it;
// a `ref` that names no commit gives "{ref} is not a commit", and one without
// a merge base with HEAD says so, both with the remedy for a shallow clone
// when the clone is one.
Result<ChangedLines> changed_lines(std::string_view folder, std::string_view ref, bool exact);
Result<ChangedLines> changed_lines(std::string_view folder, std::string_view ref, bool exact, const GitRunner& git);

// Adds the files of a unified diff (`git diff --unified=0` with the a/ and b/
// prefixes) to `map`, keyed under `top_level`. New, renamed, copied and
// binary files count whole; deleted files are left out.
void parse_diff(ChangedLines& map, std::string_view top_level, std::string_view diff);

// (start, count) of the side `sign` ('+' or '-') of a hunk header's text
// after its leading "@@ ". An unreadable start reads 0, an unreadable or
// missing count 1; no word with the sign gives (0, 0).
std::pair<std::uint32_t, std::uint32_t> hunk_side(std::string_view header, char sign);

// A path as git prints it, with git's C-style quoting undone: octal byte
// escapes, \a \b \f \n \r \t \v, and a backslash before any other character.
// The bytes are decoded as UTF-8, invalid parts replaced by U+FFFD. A text
// that is not quoted comes back unchanged.
std::string unquote_path(std::string_view text);

// The executable `name` in the first absolute folder of `path_variable` (a
// PATH value) that holds it as a regular file. Relative entries, the empty
// one and "." included, are never searched: a project must not be able to
// supply the program run on it.
std::optional<std::string> find_program(std::string_view name, std::string_view path_variable);

}  // namespace zandrel::changed

#endif  // ZANDREL_SERVER_LINT_CMD_CHANGED_H
