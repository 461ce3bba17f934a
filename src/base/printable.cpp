/*
 * Looks a code point up by binary search in a table of inclusive ranges to escape, which must be
 * sorted and must not overlap.
 */
#include "base/printable.h"

#include <algorithm>
#include <iterator>

namespace zandrel::printable {

namespace {

struct EscapedRange {
  char32_t first;
  char32_t last;
};

#include "base/printable_table.inc"

}  // namespace

bool is_printable(char32_t cp) {
  if (cp > 0x10FFFF) return false;
  // The first range that does not end before `cp`.
  const auto* it = std::lower_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), cp,
                                    [](const EscapedRange& r, char32_t c) { return r.last < c; });
  // Past the last range, or in the gap before the one found.
  return it == std::end(kEscapedRanges) || cp < it->first;
}

std::string_view unicode_version() { return kPrintableUnicodeVersion; }

}  // namespace zandrel::printable
