/*
 * Checks a shared pool of emptied token lists, first directly and then through the preprocessor
 * that draws on it. The pool outlives a single test, so each test calls release_all before its
 * first take and again at the end; otherwise lists left by one test would change the counts in
 * another.
 */
#include "syntax/token_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/memory_source.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::token_buffers {
namespace {

std::vector<lexer::Token> list_of(std::size_t capacity, std::size_t filled) {
  std::vector<lexer::Token> list;
  list.reserve(capacity);
  // Keep filled at or below capacity, or the vector regrows and its capacity is no longer the one
  // asked for.
  for (std::size_t i = 0; i < filled; ++i)
    list.emplace_back(lexer::TokenKind::Ident, SmallStr("a_name_long_enough_to_be_shared_" + std::to_string(i)),
                      Span{0, 0, 1}, 0);
  return list;
}

// Lists come back empty with their storage, the largest first; lists
// without storage are not kept; past the limit the smallest storage goes.
TEST(TokenBuffers, KeepsTheLargestEmptiedLists) {
  release_all();
  EXPECT_EQ(take().capacity(), 0u);

  give_back(std::vector<lexer::Token>{});
  EXPECT_EQ(kept_count(), 0u);

  give_back(list_of(10, 3));
  give_back(list_of(1000, 1000));
  give_back(list_of(100, 0));
  EXPECT_EQ(kept_count(), 3u);
  for (std::size_t want : {1000u, 100u, 10u}) {
    const std::vector<lexer::Token> got = take();
    EXPECT_TRUE(got.empty());
    EXPECT_GE(got.capacity(), want);
    // The sizes lie a factor of ten apart, so a bound of twice the request shows which list came
    // out.
    EXPECT_LT(got.capacity(), want * 2);
  }
  EXPECT_EQ(kept_count(), 0u);

  // Capacities rise as 16, 32, 48, 64 and so on, three lists past the limit, so 16, 32 and 48 are
  // dropped and the smallest left is 64, or 4 * 16.
  for (std::size_t i = 1; i <= kKeptLists + 3; ++i) give_back(list_of(i * 16, i));
  EXPECT_EQ(kept_count(), kKeptLists);
  std::size_t smallest = SIZE_MAX;
  while (kept_count() > 0) smallest = std::min(smallest, take().capacity());
  EXPECT_GE(smallest, 4u * 16);
  release_all();
}

// A unit preprocessed into a recycled list gets the same output as one
// preprocessed into a new list: nothing of the list's last unit is left.
TEST(TokenBuffers, RecycledOutputEqualsFreshOutput) {
  release_all();
  zandrel::testing::MemorySource source;
  source.add("/p/a_if.svh",
             "interface a_if(input logic clk);\n  logic [7:0] data;\n  modport mp(input data);\nendinterface\n");
  const FileId small = source.add("/p/pkg.sv",
                                  "`define W 8\npackage p;\n  `include \"a_if.svh\"\n  typedef logic [`W-1:0] t;\n"
                                  "endpackage\n");
  std::string big_text = "`define N 4\nmodule big;\n";
  for (int i = 0; i < 500; ++i) big_text += "  assign x" + std::to_string(i) + " = y & `N;\n";
  big_text += "endmodule\n";
  const FileId big = source.add("/p/big.sv", big_text);

  preproc::IncludeSettings settings;
  settings.project_folder = "/p";
  // Runs while the pool is empty, so this result is the baseline built without recycled storage.
  const preproc::Preprocessed fresh = preproc::preprocess(source, settings, small, MacroTable{}, true);
  preproc::Preprocessed large = preproc::preprocess(source, settings, big, MacroTable{}, true);
  // The recycled list must have held more tokens than the small unit yields, or leftovers might
  // not show.
  ASSERT_GT(large.tokens.size(), fresh.tokens.size());
  give_back(std::move(large.tokens));
  ASSERT_EQ(kept_count(), 1u);

  const preproc::Preprocessed recycled = preproc::preprocess(source, settings, small, MacroTable{}, true);
  // An empty pool here shows that the second run really took the big unit's list.
  EXPECT_EQ(kept_count(), 0u);
  EXPECT_GE(recycled.tokens.capacity(), 500u);
  EXPECT_EQ(recycled.tokens, fresh.tokens);
  EXPECT_EQ(recycled.files, fresh.files);
  release_all();
}

}  // namespace
}  // namespace zandrel::token_buffers
