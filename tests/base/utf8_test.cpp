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

TEST(Utf8Test, ToLowerTextEndsWordsWithTheFinalSigma) {
  const std::pair<std::string, std::string> cases[] = {
      {"ΟΔΟΣ", "οδος"},                // at the end of the text
      {"ΟΔΟΣ ΑΣ", "οδος ας"},          // before a blank
      {"ΑΣ.sv", "ασ.sv"},              // a full stop is passed over: a letter follows
      {"ΑΣ*", "ας*"},
      {"ΑΣ'", "ας'"},                  // nothing cased after the apostrophe
      {"ΑΣΑ", "ασα"},                  // inside a word
      {"Σ", "σ"},                      // no letter before
      {" Σ", " σ"},
      {"1Σ", "1σ"},                    // a digit has no case
      {"Α'Σ", "α'ς"},                  // an apostrophe before is passed over
      {"ΑΣ\u0301", "ας\u0301"},        // so is a combining accent after
      {"ΑΣ\u0301Β", "ασ\u0301β"},
      {"A\xFFΣ", "a\xEF\xBF\xBDσ"},    // the replacement character has no case
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(to_lower_text(in), want) << in;
  EXPECT_EQ(to_lower_text("WSL$ \xC4\xB0"), to_lower("WSL$ \xC4\xB0"));
}

TEST(Utf8Test, CodePointClassesAndWhiteSpaceTrim) {
  EXPECT_EQ(decode_at("\xC3\xA9x", 0).code_point, U'\u00E9');
  EXPECT_EQ(decode_at("\xC3\xA9x", 0).length, 2u);
  EXPECT_EQ(decode_at("\xE2\x82x", 0).code_point, U'\uFFFD');
  EXPECT_EQ(decode_at("\xE2\x82x", 0).length, 2u);
  for (char32_t ws : {U' ', U'\t', U'\v', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'}) EXPECT_TRUE(is_white_space(ws));
  for (char32_t no : {U'a', U'_', U'\u200B', U'\uFEFF'}) EXPECT_FALSE(is_white_space(no));
  // Letters and digits of any script; punctuation and "_" are neither.
  for (char32_t yes : {U'a', U'Z', U'7', U'\u00E9', U'\u03A3', U'\u0663', U'\u4E2D'}) EXPECT_TRUE(is_alphanumeric(yes));
  for (char32_t no : {U'_', U'-', U'.', U'\u00B7', U'\u2192', U' '}) EXPECT_FALSE(is_alphanumeric(no));
  EXPECT_EQ(trim_white_space("\u3000 a b\t\u00A0"), "a b");
  EXPECT_EQ(trim_white_space(" \n "), "");
}

}  // namespace
}  // namespace zandrel::utf8
