// The text layer of build files: splitting a text into words, build variables
// with the expansion of variable references, and turning a word into a path
// that may be read. Included from project.h.
#ifndef ZANDREL_PROJECT_BUILD_TEXT_H
#define ZANDREL_PROJECT_BUILD_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/fsx.h"
#include "project/project.h"

namespace zandrel::project {

// ---------------------------------------------------------------------------
// Words

// One word of a build text. `start`/`end` are byte offsets into the text that
// was split; `text` is those bytes after the outer-quote rule.
struct BuildWord {
  std::string text;
  std::uint32_t line = 0;  // 0-based line of the first byte
  std::uint32_t start = 0;
  std::uint32_t end = 0;  // exclusive
  bool operator==(const BuildWord&) const = default;
};

// Splits a build text into words in the manner of a simulator argument file:
// blanks and comments ("//", "/* */", "#", and "--" before the first word of a
// line) are dropped, quoted runs stay together. A word whose first and last
// bytes are the same quote loses them unless it holds a "=". A leading UTF-8
// byte-order mark is skipped.
std::vector<BuildWord> split_words(std::string_view text);

// Whether the single quote at `pos` opens a quoted run: not after a letter,
// digit or "_" (8'h0F, it's), not as an unsized literal after "=" ('0, 'x),
// and only when another single quote follows on the same line.
bool opens_quote(std::string_view text, std::size_t pos);

// ---------------------------------------------------------------------------
// Problems

// Records a problem of `file` at the loader's current span (the range is kept
// only when it is not empty) and, unless annotating, logs it at info level.
void add_problem(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string message);

// ---------------------------------------------------------------------------
// Build variables

// Expansion results and the variables of one load are bounded.
inline constexpr std::size_t kMaxExpansion = 1'048'576;            // stated as 1 MB
inline constexpr std::uint64_t kMaxVariablesSize = 67'108'864;     // stated as 64 MB

// The value of a build variable: the load's table first (exact names), then
// the process environment (values that are not UTF-8 count as unset). The
// server's own token is never a value.
std::optional<std::string> lookup_variable(const BuildVariables& variables, std::string_view name);

// Replaces the references %NAME%, $NAME, ${NAME}, $(NAME), $:env(NAME) and
// $::env(NAME) in one left-to-right pass; inserted values are not scanned
// again. An unknown name is copied as written, or, when `strict`, fails the
// whole expansion ("%" forms never fail). A result above 1 MiB fails.
std::optional<std::string> expand_env(std::string_view text, const BuildVariables& variables, bool strict);

// Sets NAME=VALUE (VALUE expanded, not strictly; surrounding double quotes
// dropped when stored). Without `overriding` a name that is already set, in
// the table or the process environment, keeps its value. Refused with a
// problem when the value or the load's accounted variable bytes grow too big.
void set_variable(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view assignment,
                  bool overriding);

// Records why the strict expansion of `word` failed: the first unset name,
// or a result too large, or an undefined variable in general.
void report_expansion_failure(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view word);

// Whether `path` may be read; records the network-host problem when not. For
// a path holding a wildcard or a bracket class only its literal base (the
// components before the first such component) is tested.
bool check_allowed_host(BuildLoader& loader, std::string_view file, std::uint32_t line, std::string_view path);
// `check_allowed_host`, and what is at the path when the check learnt it on
// the way (see `fsx::FolderChecks`); none when the path is refused.
std::optional<std::optional<fsx::FileType>> allowed_path_status(BuildLoader& loader, std::string_view file,
                                                                std::uint32_t line, std::string_view path);

// A word of a build file as a readable path: expanded strictly, resolved
// against `base` (path-map rules first) and host-checked. None, with a problem
// recorded, when any step fails.
std::optional<std::string> expand_path_word(BuildLoader& loader, std::string_view file, std::uint32_t line,
                                            std::string_view word, std::string_view base);

// ---------------------------------------------------------------------------
// Word paths

// The first path-map rule whose "from" is an ASCII-case-insensitive prefix of
// the text (backslashes read as "/") ending at a "/" or the end gives its
// "to" followed by the rest; none when no rule applies. Rules are kept in
// descending order of the length of "from".
std::optional<std::string> map_path(const std::vector<std::pair<std::string, std::string>>& rules,
                                    std::string_view text);

// The word without its surrounding quotes, taken alone when absolute or else
// joined to `base`, then normalised lexically.
std::string join_path(std::string_view word, std::string_view base);

// The expanded word as a path: path-map rules first, then `join_path`.
std::string resolve_word_path(const BuildLoader& loader, std::string_view word, std::string_view base);

}  // namespace zandrel::project

#endif  // ZANDREL_PROJECT_BUILD_TEXT_H
