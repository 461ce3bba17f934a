/*
 * Finds line boundaries by searching for line feeds: one function reads a file's text from the
 * snapshot, the other works on text its caller passes in, and they share no state.
 */
#include "analysis/ide/hover.h"

namespace zandrel::hover {

namespace {

// In UTF-8 the second and later bytes of a character have the bit form 10xxxxxx.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::uint32_t line_start(const world::World& world, FileId file, std::uint32_t offset) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return offset;
  const std::string_view text = *source->text;
  if (offset > text.size() || (offset < text.size() && is_continuation_byte(text[offset]))) return 0;
  const std::size_t feed = text.substr(0, offset).rfind('\n');
  return feed == std::string_view::npos ? 0 : static_cast<std::uint32_t>(feed + 1);
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t feed = text.find('\n', at);
    std::string_view line = text.substr(at, feed == std::string_view::npos ? std::string_view::npos : feed - at);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // Tests the position and not `out`, so leading empty lines keep their breaks: "\n\nb" stays
    // unchanged, while "a\r\nb\n" becomes "a\nb".
    if (at > 0) out += '\n';
    out += line;
    if (feed == std::string_view::npos) break;
    at = feed + 1;
  }
  return out;
}

}  // namespace zandrel::hover
