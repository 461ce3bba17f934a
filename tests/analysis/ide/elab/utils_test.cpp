// Evaluator utilities: declared-type tokens before a name, unassigned
// values, matching brackets and parameter fingerprints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"

namespace zandrel::elab {
namespace {

// The type tokens before the last token whose text is `name`, joined by
// blanks; "none" when there is no answer.
std::string type_before(std::string_view text, std::string_view name) {
  const std::vector<Token> t = lexer::lex(text, 0);
  std::size_t at = t.size();
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].text == name) at = i;
  if (at == t.size()) return "no such name";
  const auto type = type_tokens_before(t, at);
  if (!type) return "none";
  std::string out;
  for (const Token& tok : *type) out += (out.empty() ? "" : " ") + tok.text.str();
  return out;
}

TEST(ElabUtils, TypeTokensBeforeAName) {
  struct Case {
    std::string_view text;
    std::string_view name;
    std::string_view type;
  };
  for (const Case& c : {
           Case{"input logic [7:0] a", "a", "logic [ 7 : 0 ]"},
           Case{"parameter int unsigned N = 2", "N", "int unsigned"},
           Case{"parameter N = 4", "N", ""},
           Case{"localparam logic signed [W-1:0] M = 0;", "M", "logic signed [ W - 1 : 0 ]"},
           Case{"int a = 1, b", "b", "int"},
           Case{"int a = f(1, 2), b", "b", "int"},
           Case{"logic [3:0] m [2], n", "n", "logic [ 3 : 0 ]"},
           Case{"module m #(parameter W = 8, D = 2) ();", "D", ""},
           Case{"module m #(parameter int W = 8, D = 2) ();", "D", "int"},
           Case{"function automatic int f(input int x, y);", "y", "int"},
           Case{"task t", "t", ""},
           Case{"ref pkg::word_t w", "w", "pkg :: word_t"},
           Case{"cfg #(8, 4) h", "h", "cfg # ( 8 , 4 )"},
           Case{"x ] a", "a", "none"},         // a "]" without its "["
           Case{"f(x) a", "a", ""},             // a group without "#" ends the type
           Case{"int a [3] = '{1,2,3}, b", "b", "int"},
       }) {
    EXPECT_EQ(type_before(c.text, c.name), c.type) << c.text;
  }
}

TEST(ElabUtils, DeclarationListStepsAreLimited) {
  // The type of the k-th name of a list is found through k steps back.
  std::string list = "int a0";
  for (int i = 1; i <= 257; ++i) list += ", a" + std::to_string(i);
  EXPECT_EQ(type_before(list, "a256"), "int");
  EXPECT_EQ(type_before(list, "a257"), "none");
}

TEST(ElabUtils, UnassignedValues) {
  auto shown = [](const EvalResult& r) -> std::string {
    if (!r) return "refused: " + r.why().reason;
    if (const Number* n = std::get_if<Number>(&*r))
      return std::to_string(n->bits) + (n->is_signed ? "s" : "u") + std::to_string(n->width);
    if (const Str* s = std::get_if<Str>(&*r)) return "\"" + s->text + "\"";
    return "type";
  };
  EXPECT_EQ(shown(unassigned_value({32, true, TypeKind::TwoState})), "0s32");
  EXPECT_EQ(shown(unassigned_value({4, false, TypeKind::TwoState})), "0u4");
  EXPECT_EQ(shown(unassigned_value({0, false, TypeKind::String})), "\"\"");
  for (TypeKind kind : {TypeKind::FourState, TypeKind::Untyped, TypeKind::SignOnly}) {
    const EvalResult r = unassigned_value({1, false, kind});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.why(), undetermined("an x value (a four-state variable not yet assigned)"));
  }
}

TEST(ElabUtils, MatchingBracket) {
  const std::vector<Token> t = lexer::lex("f ( a [ 1 ] , ( b ) )", 0);
  ASSERT_EQ(t.size(), 11u);
  EXPECT_EQ(matching_bracket(t, 1), std::optional<std::size_t>(10));
  EXPECT_EQ(matching_bracket(t, 3), std::optional<std::size_t>(5));
  EXPECT_EQ(matching_bracket(t, 7), std::optional<std::size_t>(9));
  EXPECT_EQ(matching_bracket(t, 0), std::nullopt);   // not a bracket
  EXPECT_EQ(matching_bracket(t, 99), std::nullopt);  // past the end
  // Only its own shape counts: the "]" and "}" inside do not close "(".
  const std::vector<Token> mixed = lexer::lex("( ] } ( ) )", 0);
  EXPECT_EQ(matching_bracket(mixed, 0), std::optional<std::size_t>(5));
  const std::vector<Token> open = lexer::lex("( ( a )", 0);
  EXPECT_EQ(matching_bracket(open, 0), std::nullopt);
  // Brackets inside a string token do not count.
  const std::vector<Token> quoted = lexer::lex("( \")\" )", 0);
  EXPECT_EQ(matching_bracket(quoted, 0), std::optional<std::size_t>(2));
}

TEST(ElabUtils, ParameterFingerprints) {
  auto param = [](std::string name, std::optional<std::string> value, std::optional<std::string> why) {
    BoundParameter p;
    p.name = std::move(name);
    p.value = std::move(value);
    p.why = std::move(why);
    return p;
  };
  const std::vector<BoundParameter> a{param("W", "4", std::nullopt), param("D", std::nullopt, "`X` is not resolved")};
  std::vector<BoundParameter> b = a;
  b[0].origin = ValueOrigin::Override;
  b[0].kind = ParameterKind::Localparam;
  b[1].state = UndeterminedKind::Missing;
  EXPECT_EQ(parameter_fingerprint(a), parameter_fingerprint(b));  // origin, kind and state do not count
  EXPECT_EQ(parameter_fingerprint({}), 0u);

  const std::vector<BoundParameter> value4{param("W", "4", std::nullopt)};
  const std::vector<BoundParameter> reason4{param("W", std::nullopt, "4")};
  EXPECT_NE(parameter_fingerprint(value4), parameter_fingerprint(reason4));
  // Texts do not run together, and the order counts.
  const std::vector<BoundParameter> ab{param("A", "12", std::nullopt)};
  const std::vector<BoundParameter> a1b{param("A1", "2", std::nullopt)};
  EXPECT_NE(parameter_fingerprint(ab), parameter_fingerprint(a1b));
  const std::vector<BoundParameter> swapped{a[1], a[0]};
  EXPECT_NE(parameter_fingerprint(a), parameter_fingerprint(swapped));
  // Fixed for the run and across runs: no seed.
  EXPECT_EQ(parameter_fingerprint(value4), parameter_fingerprint(std::vector<BoundParameter>(value4)));
}

TEST(ElabUtils, RecordTexts) {
  EXPECT_EQ(kind_text(UndeterminedKind::Missing), "unresolved");
  EXPECT_EQ(kind_text(UndeterminedKind::Reason), "unsupported");
  EXPECT_EQ(kind_text(UndeterminedKind::Cycle), "invalid");
  EXPECT_EQ(kind_text(UndeterminedKind::Stopped), "incomplete");
  EXPECT_EQ(state_text(std::nullopt), "evaluated");
  EXPECT_EQ(origin_text(ValueOrigin::Defparam), "defparam");
  EXPECT_EQ(parameter_kind_text(ParameterKind::Type), "type");
}

}  // namespace
}  // namespace zandrel::elab
