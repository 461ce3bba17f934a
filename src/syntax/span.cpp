/*
 * Converts between byte offsets and editor positions through an index built by one pass over the
 * text. The index holds the line starts and the lines with non-ASCII bytes; on the other lines a
 * byte is one UTF-16 unit, so both conversions are plain arithmetic there. Only the listed lines
 * are walked byte by byte. Index and text must belong together.
 */
#include "syntax/span.h"

#include <algorithm>
#include <cstring>

#include <fmt/core.h>

namespace zandrel::span {

std::string to_debug(const Span& span) {
  return fmt::format("Span {{ file: {}, start: {}, end: {} }}", span.file, span.start, span.end);
}

LineIndex line_index(std::string_view text) {
  LineIndex index;
  index.line_starts.push_back(0);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::uint32_t line = 0;
  const auto take = [&](std::size_t i) {
    const unsigned char c = s[i];
    if (c == '\n') {
      index.line_starts.push_back(static_cast<std::uint32_t>(i + 1));
      ++line;
    } else if (c >= 0x80) {
      // Lines come in ascending order, so comparing with the last entry keeps the list sorted and
      // free of duplicates, as the binary search needs.
      if (index.non_ascii_lines.empty() || index.non_ascii_lines.back() != line)
        index.non_ascii_lines.push_back(line);
    }
  };
  // Eight bytes at a time: a word without a line feed and without a byte of
  // 128 or more is passed over whole (most words of a line).
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s + i, 8);
    const std::uint64_t feeds = word ^ (kOnes * '\n');  // a zero byte where a line feed is
    // Subtracting 1 from a zero byte sets its high bit, and `~feeds` rules out bytes that had it
    // already; `word` adds the non-ASCII bytes. Only whether any bit is set matters, so byte order
    // does not.
    if ((((feeds - kOnes) & ~feeds) | word) & kHighs)
      for (std::size_t j = i; j < i + 8; ++j) take(j);
  }
  for (; i < n; ++i) take(i);
  return index;
}

namespace {

bool holds_non_ascii(const LineIndex& index, std::uint32_t line) {
  return std::binary_search(index.non_ascii_lines.begin(), index.non_ascii_lines.end(), line);
}

// Bytes of the UTF-8 sequence led by `lead`; stray continuation bytes and
// invalid leads count as one byte so that a walk always advances.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

}  // namespace

std::uint32_t offset_at(const LineIndex& index, std::string_view text, std::uint32_t line,
                        std::uint32_t character) {
  const auto len = static_cast<std::uint32_t>(text.size());
  if (line >= index.line_starts.size()) return len;
  const std::uint32_t start = index.line_starts[line];
  const std::uint32_t end = line + 1 < index.line_starts.size() ? index.line_starts[line + 1] - 1 : len;
  if (!holds_non_ascii(index, line)) {
    // Added in 64 bits so that a huge `character` is clamped instead of wrapping.
    const std::uint64_t want = static_cast<std::uint64_t>(start) + character;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(want, end));
  }
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t units = 0;
  std::uint32_t pos = start;
  while (pos < end) {
    // A position inside a surrogate pair moves past the character: for a four-byte character at
    // the line start, `character` 1 gives byte 4.
    if (units >= character) return pos;
    const std::size_t n = sequence_length(s[pos]);
    units += n == 4 ? 2 : 1;
    pos = static_cast<std::uint32_t>(std::min<std::size_t>(pos + n, end));
  }
  return end;
}

Position position_at(const LineIndex& index, std::string_view text, std::uint32_t offset) {
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
  const auto it = std::upper_bound(index.line_starts.begin(), index.line_starts.end(), offset);
  const auto line = static_cast<std::uint32_t>(it - index.line_starts.begin()) - 1;
  const std::uint32_t start = index.line_starts[line];
  if (!holds_non_ascii(index, line)) return {line, offset - start};
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t at = offset;
  while (at > start && at < text.size() && (s[at] & 0xC0) == 0x80) --at;
  std::uint32_t units = 0;
  for (std::uint32_t i = start; i < at; ++i) {
    const unsigned char c = s[i];
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return {line, units};
}

}  // namespace zandrel::span
