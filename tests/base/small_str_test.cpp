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


// A token's text in each of its forms: what it holds, what it reads as, and
// the SmallStr it converts to and back from, which shares its block above
// 15 bytes and copies it inline up to there.
TEST(TokenText, FormsReadAndConvertAsTheirTexts) {
  auto text = std::make_shared<const std::string>(std::string(70000, 'v'));
  SmallStr::Pool pool;
  pool.lend(text, *text);
  const std::string_view lent(*text);
  const std::string s12(12, 'p'), s30(30, 'q'), s2000(2000, 's'), s5000(5000, 'b');
  struct Case {
    const char* what;
    TokenText made;
    bool (TokenText::*form)() const;
    std::string_view expected;
  };
  const Case cases[] = {
      {"empty", TokenText(), &TokenText::is_inline, ""},
      {"7 bytes inline", TokenText(SmallStr("seven_7")), &TokenText::is_inline, "seven_7"},
      {"static keyword", TokenText::from_static("endmodule"), &TokenText::is_static, "endmodule"},
      {"static, too long to point at", TokenText::from_static(s5000), &TokenText::is_boxed, s5000},
      {"inline SmallStr of 12", TokenText(SmallStr(s12)), &TokenText::is_shared, s12},
      {"shared block", TokenText(SmallStr::shared(s2000)), &TokenText::is_shared, s2000},
      {"shared, too long to point at", TokenText(SmallStr(s5000)), &TokenText::is_boxed, s5000},
      {"pooled name", pool.make_token(s12), &TokenText::is_pooled, s12},
      {"pooled SmallStr", TokenText(pool.make(s30)), &TokenText::is_pooled, s30},
      {"view", pool.make_token(lent.substr(10, 20)), &TokenText::is_view, lent.substr(10, 20)},
      {"viewed SmallStr", TokenText(pool.make(lent.substr(100, 40))), &TokenText::is_view, lent.substr(100, 40)},
      {"view too long to pack", pool.make_token(lent.substr(0, 65536)), &TokenText::is_boxed, lent.substr(0, 65536)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE((c.made.*c.form)());
    EXPECT_EQ(c.made.view(), c.expected);
    EXPECT_EQ(c.made.size(), c.expected.size());
    EXPECT_EQ(hash_value(c.made), std::hash<std::string_view>{}(c.expected));
    const SmallStr small = c.made;
    EXPECT_EQ(small, c.expected);
    if (!c.made.is_static()) {
      EXPECT_EQ(small.is_inline(), c.expected.size() <= SmallStr::kInlineCapacity);
    }
    if (c.made.is_view()) {
      EXPECT_EQ(c.made.data(), small.data());
    }
    const TokenText back(small);
    EXPECT_EQ(back, c.made);
    EXPECT_EQ(back, small);
    TokenText copy = c.made;
    EXPECT_EQ(copy, c.made);
    if (c.made.use_count() > 0) {
      EXPECT_TRUE(copy.same_block(c.made));
      const std::size_t held = c.made.use_count();
      copy = TokenText();
      EXPECT_EQ(c.made.use_count(), held - 1);
    }
  }
  EXPECT_LT(TokenText(SmallStr("abc")), TokenText(SmallStr("abd")));
}

// Texts and views count their holders as SmallStr copies do: a view made
// from a token keeps the lent text, a SmallStr handed over gives its count
// up, and a text lent in a run beyond what one record can reach gets a
// record per stretch of it.
TEST(TokenText, CopiesCountAndViewsKeepTheText) {
  const std::size_t big = SmallStr::kLenderSpan + 4096;
  auto text = std::make_shared<const std::string>(std::string(big, 'n'));
  const std::weak_ptr<const std::string> watch = text;
  const std::string_view lent(*text);
  TokenText near, far;
  SmallStr taken;
  {
    SmallStr::Pool pool;
    pool.lend(text, lent);
    text.reset();
    near = pool.make_token(lent.substr(5, 30));
    far = pool.make_token(lent.substr(big - 100, 30));
    ASSERT_TRUE(near.is_view());
    ASSERT_TRUE(far.is_view());
    EXPECT_FALSE(near.same_block(far));
    EXPECT_EQ(far.data(), lent.data() + big - 100);
    // A view SmallStr past the first record's reach packs as a view too.
    const TokenText packed(pool.make(lent.substr(big - 50, 20)));
    EXPECT_TRUE(packed.is_view());
    EXPECT_EQ(packed.data(), lent.data() + big - 50);
    taken = near;
  }
  EXPECT_EQ(near.use_count(), 2u);
  near = TokenText();
  far = TokenText();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(taken.size(), 30u);
  taken = SmallStr();
  EXPECT_TRUE(watch.expired());

  SmallStr shared = SmallStr::shared(std::string(40, 'h'));
  SmallStr second = shared;
  const TokenText moved(std::move(second));
  EXPECT_TRUE(second.empty());  // NOLINT(bugprone-use-after-move): handed over
  EXPECT_EQ(shared.use_count(), 2u);
  {
    const TokenText copied(shared);
    EXPECT_EQ(shared.use_count(), 3u);
    EXPECT_TRUE(copied.same_block(shared));
  }
  EXPECT_EQ(shared.use_count(), 2u);
}

}  // namespace
}  // namespace zandrel
