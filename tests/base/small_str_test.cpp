#include "base/small_str.h"

#include <gtest/gtest.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <utility>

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

}  // namespace
}  // namespace zandrel
