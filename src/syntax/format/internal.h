// Helpers that the formatter's files share (scan, line marks, engine, edits);
// the formatter's public face is format.h.
#ifndef ZANDREL_SYNTAX_FORMAT_INTERNAL_H
#define ZANDREL_SYNTAX_FORMAT_INTERNAL_H

#include <string_view>

namespace zandrel::format::detail {

inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

// A byte that continues a UTF-8 sequence.
inline bool is_cont_byte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Without trailing spaces, tabs and carriage returns.
inline std::string_view rtrim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace zandrel::format::detail

#endif  // ZANDREL_SYNTAX_FORMAT_INTERNAL_H
