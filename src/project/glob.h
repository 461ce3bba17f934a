// File patterns: matching a name or a path against a pattern, and expanding a
// path pattern into the existing paths it names by a bounded folder walk.
//
// In a pattern component "*" matches any run of characters, "?" one
// character, and "[...]" one character of a class ("!" or "^" negates, "a-z"
// ranges, "]" first is a member, "-" last is a member). Comparison is by code
// point and case-sensitive. In a path pattern a whole component "**" spans any
// number of components.
#ifndef ZANDREL_PROJECT_GLOB_H
#define ZANDREL_PROJECT_GLOB_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::glob {

// Most steps (walk calls and listed entries) of one expansion.
inline constexpr std::uint64_t kStepBudget = 2'000'000;
// Deepest level of one expansion (each part consumed and each folder
// descended counts one).
inline constexpr int kMaxDepth = 64;

// True when the text holds "*" or "?"; the "?" of a leading "\\?\" does not count.
bool has_wildcards(std::string_view text);

// True when some component (split at either separator) holds a complete
// bracket class at its first "[".
bool has_class(std::string_view text);

// Whether a build-file word is a pattern: it holds "*" or "?", or it holds a
// class and no file or folder of that literal name exists at `resolved`.
bool is_pattern(std::string_view text, std::string_view resolved);

// Matches one pattern component against one name.
bool wildcard_match(std::string_view pattern, std::string_view name);

// Matches a "/"-separated pattern against a path's components. A pattern that
// starts with "/" must match every component (prefix and root included); any
// other matches a final run of components.
bool path_matches(std::string_view pattern, std::string_view path);

// The components of a path pattern before the first one that holds a
// wildcard or a class, joined again ("" when the first one does; every
// component when none does).
std::string literal_base(std::string_view pattern);

struct GlobExpansion {
  std::vector<std::string> paths;  // in walk order, no path twice
  bool complete = true;            // false when the step budget ran out
};

// The existing paths that a path pattern names. The literal base (the
// components before the first one with a wildcard or a class) is checked
// against the allowed network hosts; the walk checks every folder it lists.
GlobExpansion expand(std::string_view pattern, std::uint64_t budget = kStepBudget);

}  // namespace zandrel::glob

#endif  // ZANDREL_PROJECT_GLOB_H
