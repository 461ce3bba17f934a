// Unsigned 128-bit arithmetic with overflow checks and its texts.
#include <gtest/gtest.h>

#include "base/wide.h"

namespace zandrel::wide {
namespace {

TEST(Wide, CheckedArithmeticAtTheEdges) {
  EXPECT_EQ(checked_add(kAllOnes - 1, 1), kAllOnes);
  EXPECT_EQ(checked_add(kAllOnes, 1), std::nullopt);
  // 2^64 times 2^63 is 2^127, which still fits in 128 bits. The product on the next line is 2^128,
  // one more than kAllOnes, so it has no value to give.
  EXPECT_EQ(checked_mul(U128{1} << 64, (U128{1} << 63)), U128{1} << 127);
  EXPECT_EQ(checked_mul(U128{1} << 64, U128{1} << 64), std::nullopt);
  EXPECT_EQ(checked_sub(5, 5), U128{0});
  EXPECT_EQ(checked_sub(3, 5), std::nullopt);
  EXPECT_EQ(low_bits(0x1f, 4), U128{0xf});
  EXPECT_EQ(low_bits(0x1f, 0), U128{0});
  EXPECT_EQ(low_bits(kAllOnes, 128), kAllOnes);
  EXPECT_EQ(low_bits(kAllOnes, 127), kAllOnes >> 1);
}

TEST(Wide, Texts) {
  EXPECT_EQ(hex_text(0), "0x0");
  EXPECT_EQ(hex_text(255), "0xff");
  EXPECT_EQ(hex_text(kAllOnes), "0x" + std::string(32, 'f'));
  EXPECT_EQ(decimal_text(0), "0");
  EXPECT_EQ(decimal_text(4294967296u), "4294967296");
  EXPECT_EQ(decimal_text(kAllOnes), "340282366920938463463374607431768211455");
  // The smallest value is -2^127, and +2^127 does not fit in a signed 128-bit integer. So 2^127 -
  // 1 is negated first and 1 taken off after that, which stays in range throughout.
  const __int128 most_negative = -static_cast<__int128>(kAllOnes >> 1) - 1;
  EXPECT_EQ(signed_decimal_text(-7), "-7");
  EXPECT_EQ(signed_decimal_text(12), "12");
  EXPECT_EQ(signed_decimal_text(most_negative), "-170141183460469231731687303715884105728");
}

}  // namespace
}  // namespace zandrel::wide
