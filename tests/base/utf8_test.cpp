#include "base/utf8.h"

#include <gtest/gtest.h>

namespace zandrel::utf8 {
namespace {

TEST(Utf8Test, LossyReplacesEachMaximalInvalidPart) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one part; the next byte starts anew.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // Surrogates and overlong forms: each byte is its own part.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(lossy(in), want);
    EXPECT_EQ(is_valid(in), in == want);
  }
}

TEST(Utf8Test, ToLowerCoversUnicodeAndRepairs) {
  EXPECT_EQ(to_lower("WSL$"), "wsl$");
  EXPECT_EQ(to_lower("\xC3\x84" "BC"), "\xC3\xA4" "bc");          // Ä
  EXPECT_EQ(to_lower("\xCE\xA3"), "\xCF\x83");                   // Σ
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                  // İ becomes two code points
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zandrel::utf8
