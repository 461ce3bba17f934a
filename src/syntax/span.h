// Source ranges, file ids, problems, and the line index that converts byte
// offsets to editor positions (line, UTF-16 code units) and back.
#ifndef ZANDREL_SYNTAX_SPAN_H
#define ZANDREL_SYNTAX_SPAN_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

// Index of a file in the file store; kNoFile marks text that belongs to no
// file (predefined and command-line macros and the tokens of their bodies).
using FileId = std::uint32_t;
inline constexpr FileId kNoFile = 0xFFFFFFFFu;

namespace span {

// A byte range [start, end) of one file.
struct Span {
  FileId file = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t length() const { return end - start; }
  friend bool operator==(const Span&, const Span&) = default;
  friend auto operator<=>(const Span&, const Span&) = default;
};

// "Span { file: 3, start: 10, end: 14 }".
std::string to_debug(const Span& span);

// The line structure of one text.
struct LineIndex {
  // Offset at which each line starts: 0, then one entry after each line feed.
  std::vector<std::uint32_t> line_starts;
  // Numbers of the lines that hold a byte of 128 or more, ascending, each once.
  std::vector<std::uint32_t> non_ascii_lines;

  std::uint32_t line_count() const { return static_cast<std::uint32_t>(line_starts.size()); }
  friend bool operator==(const LineIndex&, const LineIndex&) = default;
};

// An editor position: line from 0 and character in UTF-16 code units from 0.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

LineIndex line_index(std::string_view text);

// Byte offset of an editor position in `text` (the text `index` was built
// from). Lines past the end give the text's length; characters past the end
// of their line give the line's end (before its line feed).
std::uint32_t offset_at(const LineIndex& index, std::string_view text, std::uint32_t line,
                        std::uint32_t character);

// Editor position of a byte offset; offsets past the end are clamped, and an
// offset inside a multi-byte character maps to that character's start.
Position position_at(const LineIndex& index, std::string_view text, std::uint32_t offset);

}  // namespace span

using span::Span;

enum class Severity : std::uint8_t { Error = 0, Warning = 1, Info = 2 };

// One diagnostic found in the source.
struct Problem {
  std::string message;
  std::string_view code;  // a fixed upper snake case code with static storage
  Span span;
  Severity severity = Severity::Error;

  friend bool operator==(const Problem&, const Problem&) = default;
};

}  // namespace zandrel

#endif  // ZANDREL_SYNTAX_SPAN_H
