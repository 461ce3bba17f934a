// Line ending counts, offsets carried through applied edits, site sets and
// their texts, and inventory keys.
#include <gtest/gtest.h>

#include <ostream>

#include "server/check/writes/writes.h"

namespace zandrel::writes {

// Failures show the three counts.
void PrintTo(const LineEndingCounts& counts, std::ostream* out) {
  *out << "(" << counts.crlf << ", " << counts.lf << ", " << counts.cr << ")";
}

namespace {

TEST(WritesLineEndingsTest, CountsPairsLoneFeedsAndLoneReturns) {
  struct Row {
    std::string_view text;
    LineEndingCounts expected;
  };
  const std::vector<Row> rows{
      {"a\r\nb\nc\r", {1, 1, 1}},
      {"", {0, 0, 0}},
      {"module m;\r\nendmodule\r\n", {2, 0, 0}},
      {"\r\r\n\n", {1, 1, 1}},  // a CR before a pair, an LF after it
      {"\n\r", {0, 1, 1}},      // LF then CR is no pair
  };
  for (const Row& row : rows) {
    EXPECT_EQ(line_ending_counts(row.text), row.expected) << ::testing::PrintToString(row.text);
  }
}

TEST(WritesMapOffsetTest, CarriesOffsetsThroughEdits) {
  // Old name "clk"; the edits of one file, sorted as applied.
  const std::vector<ChangedFile> changed{
      {"/p/rtl/other.sv", "", {{0, 100, ""}}, nullptr},
      {"/p/rtl/top.sv",
       "",
       {
           {10, 10, "abc"},            // +3
           {20, 23, "clk_rn1"},        // +4
           {30, 33, "clk_rn1(clk)"},   // +9, the new name first
           {40, 43, "clk(clk_rn1)"},   // +9, the reference inside the parentheses
           {50, 60, "x"},              // -9
       },
       nullptr},
  };
  struct Row {
    const char* path;
    std::uint32_t offset;
    std::uint32_t expected;
  };
  const std::vector<Row> rows{
      {"/p/rtl/top.sv", 5, 5},       // before every edit
      {"/p/rtl/top.sv", 10, 13},     // an insertion exactly there moves it
      {"/p/rtl/top.sv", 15, 18},     // after the insertion
      {"/p/rtl/top.sv", 20, 23},     // at a replacement's start
      {"/p/rtl/top.sv", 22, 25},     // inside a replacement
      {"/p/rtl/top.sv", 30, 37},     // "clk_rn1(clk)": mapped plainly
      {"/p/rtl/top.sv", 40, 60},     // "clk(clk_rn1)": 56 plus "clk("
      {"/p/rtl/top.sv", 55, 76},     // inside a shorter replacement: clamped to its end
      {"/p/rtl/top.sv", 70, 86},     // after everything
      {"/p/rtl/./top.sv", 70, 86},   // the path compared as a path
      {"/p/rtl/pkg.sv", 70, 70},     // a file without edits
  };
  for (const Row& row : rows) {
    EXPECT_EQ(map_offset_through_edits(changed, "clk", row.path, row.offset), row.expected)
        << row.path << " " << row.offset;
  }
}

TEST(WritesSitesTest, OrdersComponentWiseAndListsTheFirstFour) {
  const SiteSet sites{
      {"/p/rtl-x/a.sv", 1}, {"/p/rtl/top.sv", 120}, {"/p/rtl/top.sv", 9}, {"/p/rtl/sub/x.sv", 4},
      {"/p/tb/say\"hi\".sv", 3}, {"/elsewhere/lib.sv", 0},
  };
  std::vector<std::string> texts;
  for (const Site& site : sites) texts.push_back(site_text("/p", site));
  // "rtl" before "rtl-x" although "-" sorts before "/"; offsets ascend.
  EXPECT_EQ(texts, (std::vector<std::string>{"/elsewhere/lib.sv@0", "rtl/sub/x.sv@4", "rtl/top.sv@9",
                                             "rtl/top.sv@120", "rtl-x/a.sv@1", "tb/say\"hi\".sv@3"}));
  EXPECT_EQ(site_list("/p", sites),
            R"(["/elsewhere/lib.sv@0", "rtl/sub/x.sv@4", "rtl/top.sv@9", "rtl/top.sv@120"])");
  EXPECT_EQ(site_list("/p", SiteSet{{"/p/tb/say\"hi\".sv", 3}}), R"(["tb/say\"hi\".sv@3"])");
  EXPECT_EQ(site_list("/p", SiteSet{}), "[]");

  const SiteSet references{{"/p/rtl/top.sv", 9}, {"/p/rtl/top.sv", 30}};
  EXPECT_EQ(site_list("/p", site_difference(references, sites)), R"(["rtl/top.sv@30"])");
  EXPECT_EQ(site_difference(references, references), SiteSet{});
}

TEST(WritesInventoryTest, KeysOrderByPathLineAndCode) {
  const ProblemInventory inventory{
      {{"/p/rtl/top.sv", 11, "UNDECLARED_IDENTIFIER"}, 1},
      {{"/p/rtl/top.sv", 2, "UNUSED_VARIABLE"}, 2},
      {{"/p/rtl/top.sv", 11, "TYPE_MISMATCH"}, 1},
      {{"/p/rtl-x/a.sv", 0, "PARSE_ERROR"}, 1},
      {{"/p/rtl/pkg.sv", 40, "PARSE_ERROR"}, 3},
  };
  std::vector<std::string> texts;
  for (const auto& [key, count] : inventory) texts.push_back(inventory_text("/p", key));
  EXPECT_EQ(texts, (std::vector<std::string>{"rtl/pkg.sv:41 PARSE_ERROR", "rtl/top.sv:3 UNUSED_VARIABLE",
                                             "rtl/top.sv:12 TYPE_MISMATCH", "rtl/top.sv:12 UNDECLARED_IDENTIFIER",
                                             "rtl-x/a.sv:1 PARSE_ERROR"}));
}

}  // namespace
}  // namespace zandrel::writes
