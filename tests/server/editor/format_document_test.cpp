// Formatting a document into the protocol's text edits.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/editor/format.h"
#include "support/log_capture.h"

namespace zandrel::format {
namespace {

TEST(FormatDocument, RequestLineRange) {
  struct Case {
    span::Position start, end;
    std::size_t first, last_plus_one;
  };
  const std::vector<Case> cases = {
      {{3, 0}, {10, 0}, 3, 10}, {{3, 5}, {3, 9}, 3, 4}, {{3, 0}, {10, 1}, 3, 11},
      {{3, 0}, {3, 0}, 3, 4},   {{5, 2}, {4, 0}, 5, 6},
  };
  for (const auto& c : cases) {
    LineRange r = request_line_range(c.start, c.end);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.end, c.last_plus_one);
  }
}

TEST(FormatDocument, EditsInUtf16) {
  // "ab", a tab, a character outside the BMP, then trailing spaces: the trim
  // starts at character 5 (the tab counts 1, the character 2).
  const std::string text = "ab\t\xF0\x9F\x98\x80  \n";
  auto edits = format_document(text, FormatOptions{}, std::nullopt);
  ASSERT_TRUE(edits);
  ASSERT_EQ(edits->size(), 1u);
  EXPECT_EQ((*edits)[0], (TextEdit{{0, 5}, {0, 7}, ""}));

  // ReIndentTrim gives two edits; a CR before the line feed is not part of the line.
  auto both = format_document("module m;\n// \xC3\xA9\n \t wire w; \r\nendmodule\n", FormatOptions{}, std::nullopt);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->size(), 3u);
  EXPECT_EQ((*both)[0], (TextEdit{{1, 0}, {1, 0}, "  "}));
  EXPECT_EQ((*both)[1], (TextEdit{{2, 0}, {2, 3}, "  "}));
  EXPECT_EQ((*both)[2], (TextEdit{{2, 10}, {2, 11}, ""}));
}

TEST(FormatDocument, DeleteAndRanges) {
  FormatOptions o;
  o.max_blank_lines = 1;
  // A Delete of the line before the last ends at character 0 of the last line.
  auto del = format_document("a;\n\n\n", o, std::nullopt);
  ASSERT_TRUE(del);
  ASSERT_EQ(del->size(), 1u);
  EXPECT_EQ((*del)[0], (TextEdit{{2, 0}, {3, 0}, ""}));

  const std::string text = "module m;\nwire a;\nwire b;\nwire c;\nendmodule\n";
  auto all = format_document(text, FormatOptions{}, std::nullopt);
  ASSERT_EQ(all->size(), 3u);
  auto part = format_document(text, FormatOptions{}, LineRange{2, 3});
  ASSERT_TRUE(part);
  ASSERT_EQ(part->size(), 1u);
  EXPECT_EQ((*part)[0].start.line, 2u);
}

TEST(FormatDocument, NothingToChangeAndRefusals) {
  // Already formatted: an empty list, not none.
  auto none = format_document("module m;\n  wire w;\nendmodule\n", FormatOptions{}, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A protected region only: every line is frozen.
  auto prot = format_document("   `protected  \n  abc  \n`endprotected   \n", FormatOptions{}, std::nullopt);
  ASSERT_TRUE(prot);
  EXPECT_TRUE(prot->empty());
  // A refused result (trimming would change a string) gives none.
  EXPECT_FALSE(format_document("x = \"a  \nb;\n", FormatOptions{}, std::nullopt));
  EXPECT_FALSE(format_document(std::string(kMaxFormatBytes + 1, 'a'), FormatOptions{}, LineRange{0, 1}));
}

TEST(FormatDocument, RangeInsideDisagreeingConditionalChangesNothing) {
  const std::string text = "module m;\n`ifdef A\ninitial begin\n`else\ninitial\n`endif\nx = 1;\nend\nendmodule\n";
  auto part = format_document(text, FormatOptions{}, LineRange{1, 6});
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->empty());
}

TEST(FormatDocument, Json) {
  std::vector<TextEdit> edits = {{{1, 0}, {1, 3}, "  "}, {{2, 4}, {2, 6}, ""}};
  EXPECT_EQ(boost::json::serialize(text_edits_to_json(edits)),
            R"([{"newText":"  ","range":{"end":{"character":3,"line":1},"start":{"character":0,"line":1}}},)"
            R"({"newText":"","range":{"end":{"character":6,"line":2},"start":{"character":4,"line":2}}}])");
  EXPECT_EQ(boost::json::serialize(text_edits_to_json({})), "[]");
}

}  // namespace
}  // namespace zandrel::format
