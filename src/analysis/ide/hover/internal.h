// Text helpers shared by the hover's topic files.
#ifndef ZANDREL_ANALYSIS_IDE_HOVER_INTERNAL_H
#define ZANDREL_ANALYSIS_IDE_HOVER_INTERNAL_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace zandrel::hover::detail {

inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether `offset` is the start of a character or the end of the text.
inline bool on_char_boundary(std::string_view text, std::size_t offset) {
  return offset <= text.size() && (offset == text.size() || !is_continuation_byte(text[offset]));
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

inline std::string_view trim_end_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

inline std::string_view trim_start_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

// The lines of a text split at line feeds, a carriage return before each
// dropped; a final line feed gives a last empty line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (true) {
    const std::size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return lines;
}

}  // namespace zandrel::hover::detail

#endif  // ZANDREL_ANALYSIS_IDE_HOVER_INTERNAL_H
