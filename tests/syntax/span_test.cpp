/*
 * Checks the line index and the conversions built on it, between byte offsets in UTF-8 text and
 * line/character positions counted in UTF-16 units. Each conversion test first builds an index
 * with line_index, then passes it on together with the same text, since the two have to match.
 * Tables pin exact results, including input past the end of a line or text, and a round trip ties
 * both directions together. The last test covers the order, equality and debug text of spans.
 */
#include "syntax/span.h"

#include <gtest/gtest.h>

#include <string>

namespace zandrel::span {
namespace {

TEST(LineIndex, RecordsLineStartsAndNonAsciiLines) {
  const std::string text = "ab\n\xC3\xA9\xC3\xA9\nx\n\xF0\x9D\x84\x9E\n";
  const LineIndex index = line_index(text);
  // Lines count from zero. The line feed at byte 14 ends the text, yet it still opens an empty
  // last line at 15.
  EXPECT_EQ(index.line_starts, (std::vector<std::uint32_t>{0, 3, 8, 10, 15}));
  EXPECT_EQ(index.non_ascii_lines, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(line_index("").line_starts, (std::vector<std::uint32_t>{0}));
}

// The index is read eight bytes at a time: line feeds and non-ASCII bytes
// at every place of a word, and in the bytes after the last whole word.
TEST(LineIndex, FindsEveryLineFeedAndNonAsciiByteWhereverTheyFallInAWord) {
  // Up to 19 bytes gives two whole words and three bytes left over.
  for (std::size_t length = 0; length <= 19; ++length)
    for (std::size_t at = 0; at < length; ++at)
      for (const char mark : {'\n', '\xC3'}) {
        std::string text(length, 'a');
        text[at] = mark;
        const LineIndex index = line_index(text);
        const bool feed = mark == '\n';
        // With length 8 and the feed at 7, the last byte of a word, the second line starts at 8,
        // which is the text size.
        EXPECT_EQ(index.line_starts, feed ? (std::vector<std::uint32_t>{0, static_cast<std::uint32_t>(at + 1)})
                                          : std::vector<std::uint32_t>{0})
            << "length " << length << " at " << at;
        EXPECT_EQ(index.non_ascii_lines, feed ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{0})
            << "length " << length << " at " << at;
      }
  // A word holding several of both.
  const LineIndex dense = line_index("a\n\xC3\xA9\n\n\xE2" "b\ncdefghij\n");
  EXPECT_EQ(dense.line_starts, (std::vector<std::uint32_t>{0, 2, 5, 6, 9, 18}));
  EXPECT_EQ(dense.non_ascii_lines, (std::vector<std::uint32_t>{1, 3}));
}

struct OffsetCase {
  std::string text;
  std::uint32_t line, character, offset;
};

TEST(LineIndex, OffsetOfPosition) {
  const std::string three = "\xE2\x9C\x93";            // U+2713, one UTF-16 unit
  const std::string four = "\xF0\x9D\x84\x9E";         // U+1D11E, two UTF-16 units
  const std::string mixed = three + four + "x\nz";     // "x" at byte 7
  // A character past the end of its line stops before the line feed, and a line past the last
  // gives the text size. A carriage return counts as a character: in "ab\r\n", character 3 is byte
  // 3.
  const std::vector<OffsetCase> cases = {
      {"", 0, 5, 0},
      {"", 1, 0, 0},
      {"ab\nc", 0, 9, 2},
      {"ab\nc", 1, 0, 3},
      {"ab\nc", 1, 7, 4},
      {"ab\nc", 2, 0, 4},
      {"ab\nc", 0, 0xFFFFFFFFu, 2},
      {"ab\r\n", 0, 3, 3},
      {"ab\r\n", 0, 2, 2},
      {"ab\r\n", 1, 0, 4},
      {mixed, 0, 0, 0},
      {mixed, 0, 1, 3},
      {mixed, 0, 2, 7},  // between the two units of the pair: after the character
      {mixed, 0, 3, 7},
      {mixed, 0, 4, 8},
      {mixed, 0, 99, 8},
      {mixed, 1, 1, 10},
  };
  for (const auto& c : cases) {
    const LineIndex index = line_index(c.text);
    EXPECT_EQ(offset_at(index, c.text, c.line, c.character), c.offset)
        << "text '" << c.text << "' line " << c.line << " char " << c.character;
  }
}

struct PositionCase {
  std::string text;
  std::uint32_t offset;
  Position position;
};

TEST(LineIndex, PositionOfOffset) {
  const std::string mixed = "\xE2\x9C\x93\xF0\x9D\x84\x9Ex\n\xC3\xA9z";
  // An offset inside a character goes back to its start, whereas offset_at moves forward from the
  // middle of a pair. Offsets past the text count as its end.
  const std::vector<PositionCase> cases = {
      {"ab\nc", 2, {0, 2}},
      {"ab\nc", 3, {1, 0}},
      {"ab\nc", 4, {1, 1}},
      {"ab\nc", 99, {1, 1}},
      {"ab\r\n", 2, {0, 2}},
      {"ab\r\n", 3, {0, 3}},
      {"ab\r\n", 4, {1, 0}},
      {"", 0, {0, 0}},
      {mixed, 0, {0, 0}},
      {mixed, 1, {0, 0}},  // inside the three-byte character
      {mixed, 3, {0, 1}},
      {mixed, 5, {0, 1}},  // inside the four-byte character
      {mixed, 7, {0, 3}},  // "x": 1 + 2 units
      {mixed, 8, {0, 4}},  // the line feed: end of its line
      {mixed, 11, {1, 1}},
      {mixed, 12, {1, 2}},
  };
  for (const auto& c : cases) {
    const LineIndex index = line_index(c.text);
    const Position p = position_at(index, c.text, c.offset);
    EXPECT_EQ(p, c.position) << "text '" << c.text << "' offset " << c.offset << " gave (" << p.line << ", "
                             << p.character << ")";
  }
}

TEST(LineIndex, PositionsRoundTripAtCharacterStarts) {
  const std::string text = "module \xC3\xA9 ;\r\n  // \xF0\x9D\x84\x9E \xE2\x9C\x93 x\n\nend";
  const LineIndex index = line_index(text);
  for (std::uint32_t off = 0; off <= text.size(); ++off) {
    // Bytes of the form 10xxxxxx continue a character; their positions round down, so they can't
    // round trip. The end offset has no byte to test and is still checked.
    if (off < text.size() && (static_cast<unsigned char>(text[off]) & 0xC0) == 0x80) continue;
    const Position p = position_at(index, text, off);
    EXPECT_EQ(offset_at(index, text, p.line, p.character), off) << off;
  }
}

TEST(Span, DebugAndOrder) {
  EXPECT_EQ(to_debug(Span{4294967295u, 1, 2}), "Span { file: 4294967295, start: 1, end: 2 }");
  // Start decides before end: 1 is less than 2 although 5 exceeds 3. The file decides before both.
  EXPECT_LT((Span{0, 1, 5}), (Span{0, 2, 3}));
  EXPECT_LT((Span{0, 9, 9}), (Span{1, 0, 0}));
  EXPECT_EQ((Span{2, 3, 4}), (Span{2, 3, 4}));
  EXPECT_EQ(static_cast<int>(Severity::Info), 2);
}

}  // namespace
}  // namespace zandrel::span
