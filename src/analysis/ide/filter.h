// Filter texts that narrow the tree views and the file outline: a plain text
// that must occur in a name, or a pattern with the wildcards "?" (one
// character), "*" (a run that does not cross the separator) and "**" (any
// run). Letter case is ignored. A filter is compiled once per request.
#ifndef ZANDREL_ANALYSIS_IDE_FILTER_H
#define ZANDREL_ANALYSIS_IDE_FILTER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::filter {

// Wildcard elements lie above the largest code point.
inline constexpr std::uint32_t kAnyChar = 0x110000;  // "?"
inline constexpr std::uint32_t kAnyRun = 0x110001;   // "*"
inline constexpr std::uint32_t kAnyDeep = 0x110002;  // "**" and longer runs of "*"
// The wildcard matcher keeps its positions 0..n in one 64-bit word.
inline constexpr std::size_t kMaxElements = 63;

struct FilterPattern {
  std::string text;                     // trimmed and lower-cased, whole
  std::vector<std::uint32_t> elements;  // code points and wildcards, at most kMaxElements
  bool has_wildcard = false;            // a kept element is a wildcard
  friend bool operator==(const FilterPattern&, const FilterPattern&) = default;
};

// None when the text is empty after trimming.
std::optional<FilterPattern> compile_pattern(std::string_view text);

// Whether the name matches: it contains the text (without wildcards), or
// some contiguous part of it matches the elements.
bool matches(const FilterPattern& pattern, std::string_view name, char32_t separator);

}  // namespace zandrel::filter

#endif  // ZANDREL_ANALYSIS_IDE_FILTER_H
