// Which instances a factory override reaches: matching of the instance-path
// patterns that overrides are registered with.
#pragma once

#include <cstddef>
#include <string_view>

namespace zandrel::override_impact {

// Patterns and paths longer than this never match.
inline constexpr std::size_t kMaxPathBytes = 4096;

// Whether the whole instance path matches the glob pattern, code point by
// code point with letter case significant: "*" matches any run, "+" any
// non-empty run, "?" one code point, anything else itself. A pattern of
// more than one byte between two "/" is a regular expression, which this
// matcher does not evaluate: it never matches.
bool path_matches(std::string_view pattern, std::string_view path);

}  // namespace zandrel::override_impact
