// Which characters quoted text shows as themselves. The table behind it is
// generated from one pinned version of the Unicode Character Database
// (scripts/gen_printable_table.py), so the answer never depends on the C
// library's locale tables or on the version a host happens to carry.
#ifndef ZANDREL_BASE_PRINTABLE_H
#define ZANDREL_BASE_PRINTABLE_H

#include <string_view>

namespace zandrel::printable {

// False for control, format, surrogate, private-use and unassigned code
// points, for line and paragraph separators, for every space separator but
// U+0020, and for grapheme extenders (combining marks and the like), which
// would otherwise merge into the character before them. True for all else,
// including U+FFFD.
bool is_printable(char32_t cp);

// The Unicode version the table was generated from.
std::string_view unicode_version();

}  // namespace zandrel::printable

#endif  // ZANDREL_BASE_PRINTABLE_H
