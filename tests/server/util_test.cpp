#include "server/util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/span.h"

namespace zandrel::util {
namespace {

ContentChange ranged(std::uint32_t l0, std::uint32_t c0, std::uint32_t l1, std::uint32_t c1, std::string text) {
  return ContentChange{ChangeRange{{l0, c0}, {l1, c1}}, std::move(text)};
}
ContentChange whole(std::string text) { return ContentChange{std::nullopt, std::move(text)}; }

struct ChangeCase {
  const char* name;
  std::string before;
  std::vector<ContentChange> changes;
  std::string after;
};

TEST(ApplyContentChanges, Table) {
  const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::vector<ChangeCase> cases = {
      {"replace one character", "ab\ncd", {ranged(1, 0, 1, 1, "X")}, "ab\nXd"},
      {"whole text then ranged", "old text", {whole("one\ntwo"), ranged(1, 1, 1, 2, "W")}, "one\ntWo"},
      {"range past the last line appends", "ab\ncd", {ranged(7, 0, 9, 3, "!")}, "ab\ncd!"},
      {"end character stops before the line feed", "ab\ncd", {ranged(0, 1, 0, 99, "Z")}, "aZ\ncd"},
      {"character 2 after an astral character", astral + "x\ny", {ranged(0, 2, 0, 2, "|")}, astral + "|x\ny"},
      {"character 1 lands after it too", astral + "x\ny", {ranged(0, 1, 0, 1, "|")}, astral + "|x\ny"},
      {"second change on an earlier line", "aa\nbb\ncc", {ranged(2, 0, 2, 1, "C"), ranged(0, 1, 1, 1, "-")},
       "a-b\nCc"},
      {"second change ends on a line the first appended", "ab", {ranged(5, 0, 5, 0, "\nxy"), ranged(1, 0, 1, 1, "Q")},
       "ab\nQy"},
      {"end before start is an empty range at the start", "abcd", {ranged(0, 3, 0, 1, "+")}, "abc+d"},
      {"insertion that adds lines, then a typed character below it", "a\nb\nc",
       {ranged(0, 1, 0, 1, "\n\n"), ranged(3, 0, 3, 0, "X")}, "a\n\n\nXb\nc"},
      {"typing on the same line reuses the index", "line0\nline1\nline2",
       {ranged(1, 5, 1, 5, "x"), ranged(1, 6, 1, 6, "y"), ranged(1, 7, 1, 7, "z")}, "line0\nline1xyz\nline2"},
      {"deleting a line feed then editing the joined line", "ab\ncd\nef",
       {ranged(0, 2, 1, 0, ""), ranged(0, 3, 0, 4, "D")}, "abcD\nef"},
      {"a change on line 0, then one on a later line", "aa\nbb\ncc",
       {ranged(0, 0, 0, 0, "X"), ranged(2, 1, 2, 2, "Y")}, "Xaa\nbb\ncY"},
      {"no changes", "same", {}, "same"},
  };
  for (const ChangeCase& c : cases) {
    EXPECT_EQ(apply_content_changes(c.before, c.changes), c.after) << c.name;
  }
}

// The offset walks the text, not the index: a line start taken from an index
// of an older text must still stop at this text's line feed.
TEST(PositionOffset, WalksTheTextFromTheLineStart) {
  const std::string text = "ab\ncdef\ng";
  const span::LineIndex index = span::line_index(text);
  EXPECT_EQ(position_offset(text, index.line_starts, 0, 0), 0u);
  EXPECT_EQ(position_offset(text, index.line_starts, 1, 2), 5u);
  EXPECT_EQ(position_offset(text, index.line_starts, 1, 50), 7u);  // before the LF
  EXPECT_EQ(position_offset(text, index.line_starts, 2, 5), 9u);   // end of text
  EXPECT_EQ(position_offset(text, index.line_starts, 3, 0), 9u);   // past the last line

  // Only the first line start is known: line 1 is out of reach, line 0 is
  // walked in the text.
  const std::vector<std::uint32_t> stale = {0};
  EXPECT_EQ(position_offset(text, stale, 0, 9), 2u);
  EXPECT_EQ(position_offset(text, stale, 1, 0), 9u);
  // A line start beyond the text is cut to its length.
  const std::vector<std::uint32_t> beyond = {0, 100};
  EXPECT_EQ(position_offset(text, beyond, 1, 0), 9u);
}

TEST(PositionOffset, CountsUtf16Units) {
  // "é" (2 bytes, 1 unit), "中" (3 bytes, 1 unit), U+1F600 (4 bytes, 2 units).
  const std::string text = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z";
  const std::vector<std::uint32_t> starts = {0};
  EXPECT_EQ(position_offset(text, starts, 0, 1), 2u);
  EXPECT_EQ(position_offset(text, starts, 0, 2), 5u);
  EXPECT_EQ(position_offset(text, starts, 0, 3), 9u);
  EXPECT_EQ(position_offset(text, starts, 0, 4), 9u);
  EXPECT_EQ(position_offset(text, starts, 0, 5), 10u);
}

}  // namespace
}  // namespace zandrel::util
