// Packed token lists: the bytes of each integer, the flat list back, and a
// builder used again after `clear`. The ends two lists share are checked
// through the deltas they give (tests/server/shared_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "analysis/ide/packed_tokens.h"

namespace zandrel::ide {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Flat = std::vector<std::uint32_t>;

Bytes bytes_of(const PackedTokens& list) { return Bytes(list.bytes().begin(), list.bytes().end()); }

TEST(PackedTokens, EachIntegerIsItsSevenBitGroupsLowFirst) {
  struct Case {
    std::uint32_t n;
    Bytes want;
  };
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7f}},
      {128, {0x80, 0x01}},
      {300, {0xac, 0x02}},
      {16383, {0xff, 0x7f}},
      {16384, {0x80, 0x80, 0x01}},
      {(1u << 21) - 1, {0xff, 0xff, 0x7f}},
      {1u << 21, {0x80, 0x80, 0x80, 0x01}},
      {1u << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {4294967295u, {0xff, 0xff, 0xff, 0xff, 0x0f}},
  };
  for (const Case& c : cases) {
    const Flat flat{c.n, 1, c.n, 2, c.n};
    const PackedTokens list = PackedTokens::from_flat(flat);
    Bytes want = c.want;
    want.push_back(1);
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.push_back(2);
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(bytes_of(list), want) << c.n;
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.flat(), flat) << c.n;
  }
}

TEST(PackedTokens, RoundTripsWholeTokensAndLeavesTheRestOut) {
  Flat flat;
  for (std::uint32_t k = 0; k < 20000; ++k) flat.push_back(k % 3 == 0 ? k * 2654435761u : k % 200);
  const PackedTokens list = PackedTokens::from_flat(flat);
  EXPECT_EQ(list.size(), 4000u);
  EXPECT_EQ(list.flat(), flat);

  // Integers past the last whole token are no token.
  const PackedTokens cut = PackedTokens::from_flat(Flat{1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut.flat(), (Flat{1, 2, 3, 4, 5}));
  EXPECT_TRUE(PackedTokens::from_flat(Flat{1, 2}).empty());
  EXPECT_TRUE(PackedTokens().flat().empty());

  // Equal lists have equal bytes; any integer changed changes them.
  EXPECT_EQ(PackedTokens::from_flat(flat), list);
  Flat changed = flat;
  changed[12345] ^= 1;
  EXPECT_NE(PackedTokens::from_flat(changed), list);
  EXPECT_EQ(PackedTokens(), PackedTokens::from_flat(Flat{}));

  // A builder cleared (the windows of a file given up on) starts again,
  // past the room it reserved and grew.
  PackedTokens::Builder builder;
  builder.reserve(2);
  for (int k = 0; k < 5000; ++k) builder.add(4294967295u, 1, 2, 3, 4);
  builder.clear();
  for (std::size_t i = 0; i < flat.size(); i += PackedTokens::kWidth)
    builder.add(flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4]);
  EXPECT_EQ(std::move(builder).finish(), list);
}

}  // namespace
}  // namespace zandrel::ide
