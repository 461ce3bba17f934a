#include "base/printable.h"

#include <gtest/gtest.h>

#include <utility>

namespace zandrel::printable {
namespace {

TEST(PrintableTest, CategoriesAndGraphemeExtenders) {
  const std::pair<char32_t, bool> cases[] = {
      {U'A', true},
      {U' ', true},         // the one space separator shown as itself
      {0x00A0, false},      // no-break space (Zs)
      {0x3000, false},      // ideographic space (Zs)
      {0x0000, false},      // Cc
      {0x007F, false},      // Cc
      {0x0085, false},      // Cc
      {0x00AD, false},      // soft hyphen (Cf)
      {0x200B, false},      // zero-width space (Cf)
      {0x200D, false},      // zero-width joiner (Cf, Grapheme_Extend)
      {0x2028, false},      // line separator (Zl)
      {0x2029, false},      // paragraph separator (Zp)
      {0xD800, false},      // surrogate (Cs)
      {0xE000, false},      // private use (Co)
      {0x10FFFD, false},    // private use, plane 16 (Co)
      {0x0378, false},      // unassigned (Cn)
      {0xFFFF, false},      // noncharacter (Cn)
      {0x0301, false},      // combining acute accent (Mn)
      {0x09BE, false},      // Bengali vowel sign AA: Mc, but Grapheme_Extend
      {0xFF9E, false},      // halfwidth voiced sound mark: Lm, but Grapheme_Extend
      {0x0903, true},       // Devanagari sign visarga: Mc, not an extender
      {0x00E9, true},       // é
      {U'\'', true},
      {0x4E2D, true},       // a CJK ideograph
      {0x1F600, true},      // an emoji (So)
      {0xFFFD, true},       // the replacement character
      {0x110000, false},    // beyond Unicode
  };
  for (const auto& [cp, want] : cases) EXPECT_EQ(is_printable(cp), want) << std::hex << static_cast<unsigned>(cp);
}

TEST(PrintableTest, PinnedVersion) { EXPECT_EQ(unicode_version(), "15.0.0"); }

}  // namespace
}  // namespace zandrel::printable
