#include "base/small_str.h"

#include <gtest/gtest.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zandrel {
namespace {

TEST(SmallStr, RepresentationFollowsLength) {
  const std::string s15(15, 'a'), s16(16, 'b');
  EXPECT_TRUE(SmallStr().is_inline());
  EXPECT_TRUE(SmallStr().empty());
  EXPECT_TRUE(SmallStr(s15).is_inline());
  EXPECT_EQ(SmallStr(s15), s15);
  EXPECT_TRUE(SmallStr(s16).is_shared());
  EXPECT_EQ(SmallStr(s16), s16);
  EXPECT_TRUE(SmallStr::from_static("static").is_static());
  EXPECT_TRUE(SmallStr::shared("x").is_shared());
  EXPECT_EQ(SmallStr(std::string_view("a\0b", 3)).size(), 3u);
}

TEST(SmallStr, CopiesShareOneBlock) {
  const std::string long_text(40, 'z');
  SmallStr a(long_text);
  {
    SmallStr b = a;
    SmallStr c;
    c = b;
    EXPECT_TRUE(a.same_block(b));
    EXPECT_TRUE(a.same_block(c));
    EXPECT_EQ(a.use_count(), 3u);
  }
  EXPECT_EQ(a.use_count(), 1u);
  SmallStr moved = std::move(a);
  EXPECT_EQ(moved.use_count(), 1u);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  SmallStr other(long_text);
  EXPECT_EQ(other, moved);
  EXPECT_FALSE(other.same_block(moved));
  other = moved;  // the old block of `other` is released, the new one shared
  EXPECT_EQ(moved.use_count(), 2u);
  other = other;
  EXPECT_EQ(moved.use_count(), 2u);
  other = SmallStr("short");
  EXPECT_EQ(moved.use_count(), 1u);
  EXPECT_EQ(other, "short");
}

TEST(SmallStr, EqualityOrderAndHashIgnoreRepresentation) {
  const SmallStr inl("abc"), stat = SmallStr::from_static("abc"), heap = SmallStr::shared("abc");
  EXPECT_EQ(inl, stat);
  EXPECT_EQ(stat, heap);
  EXPECT_EQ(std::hash<SmallStr>{}(inl), std::hash<SmallStr>{}(heap));
  EXPECT_LT(SmallStr("abc"), SmallStr("abd"));
  EXPECT_LT(SmallStr("ab"), std::string_view("abc"));
  std::unordered_set<SmallStr> set{inl, stat, heap};
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(fmt::format("<{}>", heap), "<abc>");
  boost::unordered_flat_map<SmallStr, int> map;
  map[inl] = 1;
  map[heap] += 1;
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map[stat], 2);
}

// Pooled texts read and compare as any other, and each block of the pool
// lives exactly as long as some text of it, whether the pool or the texts go
// first (the sanitizer build reports a block freed early or kept).
TEST(SmallStr, PooledTextsLiveAsLongAsTheirLastCopy) {
  std::vector<SmallStr> kept;
  std::vector<std::string> expected;
  {
    SmallStr::Pool pool;
    EXPECT_TRUE(pool.make("short").is_inline());
    for (int i = 0; i < 3000; ++i) {
      std::string text = fmt::format("u_core/alu/net_{:06}", i);
      SmallStr made = pool.make(text);
      ASSERT_TRUE(made.is_pooled());
      ASSERT_EQ(made, text);
      ASSERT_EQ(made, SmallStr::shared(text));
      // Every other text is let go at once, before its block is full.
      if (i % 2 == 0) {
        kept.push_back(made);
        expected.push_back(std::move(text));
      }
    }
    SmallStr copy = kept.back();
    EXPECT_TRUE(copy.same_block(kept.back()));
    EXPECT_FALSE(copy.same_block(kept.front()));
    const std::string huge(5000, 'h');
    SmallStr alone = pool.make(huge);
    EXPECT_TRUE(alone.is_shared());
    EXPECT_EQ(alone.use_count(), 1u);
  }
  for (std::size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i], expected[i]);
  // With the pool gone a block's count is that of its texts' owners.
  const std::size_t last = kept.size() - 1;
  SmallStr again = kept[last];
  EXPECT_GE(again.use_count(), 2u);
  // Dropped from the front and from the back: the blocks are freed as their
  // last texts go.
  kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2));
  kept.pop_back();
  EXPECT_EQ(again, expected[last]);
  kept.clear();
  EXPECT_EQ(again.use_count(), 1u);
  // A pool that made texts none of which is kept frees its block.
  { SmallStr::Pool pool; (void)pool.make(std::string(40, 'x')); }
}

// Views of lent characters read as copies would, keep their owner exactly
// as long as some view of it is held (the pool going first or last), and
// texts outside the lent range are copied as before.
TEST(SmallStr, ViewsKeepTheLentTextUntilTheLastGoes) {
  auto text = std::make_shared<const std::string>("module m; wire \\u_core/alu/net_000001 ; endmodule // a long comment");
  const std::weak_ptr<const std::string> watch = text;
  const std::string_view whole(*text);
  const std::string_view name = whole.substr(whole.find("u_core"), 20);
  std::vector<SmallStr> kept;
  {
    SmallStr::Pool pool;
    pool.lend(text, whole);
    text.reset();
    EXPECT_TRUE(pool.make(whole.substr(0, 6)).is_inline());
    SmallStr view = pool.make(name);
    ASSERT_TRUE(view.is_view());
    EXPECT_EQ(view.data(), name.data());
    EXPECT_EQ(view, SmallStr::shared("u_core/alu/net_00000"));
    EXPECT_EQ(std::hash<SmallStr>{}(view), std::hash<SmallStr>{}(SmallStr::shared(name)));
    kept.push_back(pool.make(whole.substr(whole.size() - 20)));
    EXPECT_TRUE(kept.back().is_view());
    // Characters outside the lent ones, even right past their end, are copied.
    const std::string outside = std::string(name) + "!";
    EXPECT_TRUE(pool.make(outside).is_pooled());
    EXPECT_TRUE(pool.make(std::string_view(whole.data() + whole.size() - 19, 20)).is_pooled());
    kept.push_back(view);
    EXPECT_TRUE(kept.back().same_block(view));
  }
  // The pool is gone: its record counts the views still held.
  EXPECT_EQ(kept.front().use_count(), 2u);
  EXPECT_FALSE(watch.expired());
  kept.pop_back();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(kept.front(), whole.substr(whole.size() - 20));
  kept.clear();
  EXPECT_TRUE(watch.expired());
  // A pool lent a text it made nothing of, or lent another one, lets the
  // first go at once; views made after a second lend keep the second.
  auto first = std::make_shared<const std::string>(std::string(64, 'a'));
  auto second = std::make_shared<const std::string>(std::string(64, 'b'));
  const std::weak_ptr<const std::string> watch_first = first, watch_second = second;
  SmallStr of_second;
  {
    SmallStr::Pool pool;
    pool.lend(first, *first);
    SmallStr of_first = pool.make(std::string_view(*first).substr(1, 30));
    pool.lend(second, *second);
    first.reset();
    second.reset();
    EXPECT_FALSE(watch_first.expired());
    of_first = SmallStr();
    EXPECT_TRUE(watch_first.expired());
    of_second = pool.make(std::string_view(*watch_second.lock()).substr(2, 40));
    EXPECT_TRUE(of_second.is_view());
  }
  EXPECT_FALSE(watch_second.expired());
  of_second = SmallStr();
  EXPECT_TRUE(watch_second.expired());
}

}  // namespace
}  // namespace zandrel
