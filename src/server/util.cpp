#include "server/util.h"

#include <algorithm>

#include "base/utf8.h"
#include "syntax/span.h"

namespace zandrel::util {

std::uint32_t position_offset(std::string_view text, std::span<const std::uint32_t> line_starts, std::uint32_t line,
                              std::uint32_t character) {
  const auto length = static_cast<std::uint32_t>(text.size());
  if (line >= line_starts.size()) return length;
  std::size_t at = std::min(line_starts[line], length);
  std::uint64_t units = 0;
  while (at < text.size()) {
    if (units >= character) return static_cast<std::uint32_t>(at);
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') return static_cast<std::uint32_t>(at);
    if (byte < 0x80) {
      units += 1;
      at += 1;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode_at(text, at);
    units += decoded.code_point > 0xFFFF ? 2 : 1;
    at += std::max<std::size_t>(decoded.length, 1);
  }
  return length;
}

std::string apply_content_changes(std::string_view text, std::vector<ContentChange> changes) {
  std::string current(text);
  // The line index of `current` as it was when built; still right for every
  // line up to `reuse_limit`, the start line of the last ranged change,
  // since a change alters nothing before its own start.
  std::optional<span::LineIndex> index;
  std::uint32_t reuse_limit = 0;
  for (ContentChange& change : changes) {
    if (!change.range) {
      current = std::move(change.text);
      index.reset();
      continue;
    }
    const ChangeRange& range = *change.range;
    // Both ends must lie on lines the held index still knows: a change that
    // appended lines at the end leaves them out of the index.
    const std::uint32_t last_line = std::max(range.start.line, range.end.line);
    if (!index || last_line > reuse_limit || reuse_limit >= index->line_count()) index = span::line_index(current);
    const auto length = static_cast<std::uint32_t>(current.size());
    std::uint32_t start =
        std::min(position_offset(current, index->line_starts, range.start.line, range.start.character), length);
    std::uint32_t end =
        std::min(position_offset(current, index->line_starts, range.end.line, range.end.character), length);
    end = std::max(end, start);
    current.replace(start, end - start, change.text);
    reuse_limit = range.start.line;
  }
  return current;
}

}  // namespace zandrel::util
