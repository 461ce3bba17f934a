/*
 * Checks how macro definitions that come from no source file are built, printed and compared.
 * Definitions made by predefine are adjusted field by field, then passed to render_define,
 * predefined_macro_doc or defs_equal, while params_differ is given bare formal lists. Each test
 * builds its own values, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include "syntax/preproc/preproc.h"

namespace zandrel::preproc {
namespace {

// No default_text leaves default_value unset, while "" sets it to whatever lexing an empty string
// yields. The tests rely on that difference: the first prints as "a", the second as "c=".
MacroParam formal(std::string_view name, std::optional<std::string_view> default_text = std::nullopt) {
  MacroParam p{SmallStr(name), std::nullopt};
  if (default_text) p.default_value = lexer::lex(*default_text, kNoFile);
  return p;
}

TEST(Predefine, BuildsObjectLikeDefinitionsWithoutFile) {
  const MacroDef empty = predefine("EMPTY", std::nullopt);
  EXPECT_EQ(empty.name, "EMPTY");
  EXPECT_FALSE(empty.params);
  EXPECT_TRUE(empty.body.empty());
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.site, (Span{kNoFile, 0, 0}));

  const MacroDef ab = predefine("AB", std::string_view("a b"));
  EXPECT_EQ(ab.text, "a b");
  ASSERT_EQ(ab.body.size(), 2u);
  for (const auto& t : ab.body) {
    EXPECT_EQ(t.kind, TokenKind::Ident);
    EXPECT_EQ(t.span.file, kNoFile);
  }
}

TEST(Predefine, SimulatorMacrosAndTheirDocumentation) {
  const auto sims = simulator_macros();
  ASSERT_EQ(sims.size(), 2u);
  EXPECT_EQ(sims[0]->name, "wrealZState");
  EXPECT_EQ(sims[1]->name, "wrealXState");
  for (const auto& d : sims) {
    EXPECT_EQ(d->text, "0.0");
    // Both kinds of definition use kNoFile, so the offset tells them apart: 1 here, 0 for the
    // result of predefine.
    EXPECT_EQ(d->site, (Span{kNoFile, 1, 1}));
    EXPECT_TRUE(predefined_macro_doc(*d));
  }
  EXPECT_EQ(*predefined_macro_doc(*sims[1]),
            "Predefined by Xcelium for real-number models: the unknown value of a `wreal` net. Zandrel reads it as "
            "`0.0`.");
  // A build define of the same name (site start 0) has no documentation, nor
  // does another name at the simulator site.
  EXPECT_FALSE(predefined_macro_doc(predefine("wrealZState", std::string_view("0.0"))));
  MacroDef other = predefine("OTHER", std::nullopt);
  other.site = Span{kNoFile, 1, 1};
  EXPECT_FALSE(predefined_macro_doc(other));
}

TEST(RenderDefine, HeaderAsHoverShowsIt) {
  MacroDef m = predefine("M", std::string_view("x"));
  EXPECT_EQ(render_define(m), "`define M");
  // An engaged but empty list means function-like without formals, hence "M()"; an unset one
  // prints plain "M".
  m.params.emplace();
  EXPECT_EQ(render_define(m), "`define M()");
  // In the default of b, the two blanks and the line break with its blank each print as one blank,
  // giving "1 + 2".
  m.params = std::vector<MacroParam>{formal("a"), formal("b", "1  +\n 2"), formal("c", "")};
  EXPECT_EQ(render_define(m), "`define M(a, b=1 + 2, c=)");
}

TEST(DefinitionEquality, DefaultsCompareByTokensThenByText) {
  struct Case {
    std::optional<std::string_view> a, b;
    bool differ;
  };
  const Case cases[] = {
      {"1+2", "1 + 2", true},        // blanks between tokens matter
      {"1 + 2", "1 +\n2", false},    // a line break counts like a blank
      {"1 + 2", "1  +   2", false},  // the amount of blank does not
      {"a", "b", true},
      {std::nullopt, std::nullopt, false},
      {"1", std::nullopt, true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    const MacroParam pa[] = {formal("x", c.a)};
    const MacroParam pb[] = {formal("x", c.b)};
    EXPECT_EQ(params_differ(pa, pb), c.differ) << (c.a ? *c.a : "none") << " / " << (c.b ? *c.b : "none");
  }
  const MacroParam named_a[] = {formal("a")};
  const MacroParam named_b[] = {formal("b")};
  EXPECT_TRUE(params_differ(named_a, named_b));
  // Only the common length is compared.
  const MacroParam longer[] = {formal("a"), formal("z")};
  // Only "a" is compared with "a" here; the extra "z" goes unnoticed, so a caller must check the
  // counts itself.
  EXPECT_FALSE(params_differ(named_a, longer));
}

TEST(DefinitionEquality, NameTextAndFormalsButNotBodyOrSite) {
  MacroDef a = predefine("M", std::string_view("x + 1"));
  MacroDef b = a;
  b.body = lexer::lex("other tokens", 3);
  b.site = Span{3, 10, 11};
  EXPECT_TRUE(defs_equal(a, b));
  // Starting again from a copy of a keeps each check down to a single differing field.
  b = a;
  b.text = "x+1";
  EXPECT_FALSE(defs_equal(a, b));
  b = a;
  b.name = SmallStr("N");
  EXPECT_FALSE(defs_equal(a, b));
  b = a;
  b.params.emplace();  // function-like with no formals vs object-like
  EXPECT_FALSE(defs_equal(a, b));
  a.params = std::vector<MacroParam>{formal("p")};
  // The shared formal "p" matches, so only the count, one against two, can make these unequal.
  b.params = std::vector<MacroParam>{formal("p"), formal("q")};
  EXPECT_FALSE(defs_equal(a, b));
  b.params = std::vector<MacroParam>{formal("p")};
  EXPECT_TRUE(defs_equal(a, b));
}

}  // namespace
}  // namespace zandrel::preproc
