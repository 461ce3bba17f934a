// The token-run operations that method bodies are read with: bracket groups
// with one shared depth, call arguments, display texts, assigned names and
// assignment targets.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "syntax/lexer.h"

namespace zandrel::views {
namespace {

std::vector<lexer::Token> vt_lex(std::string_view text) { return lexer::lex(text, 1); }

// The texts of the ranges, each joined by the display rules.
std::vector<std::string> vt_argument_texts(std::string_view call) {
  const auto tokens = vt_lex(call);
  std::size_t open = 0;
  while (open < tokens.size() && tokens[open].text != "(") ++open;
  std::vector<std::string> out;
  for (const TokenRange& r : call_argument_ranges(tokens, open))
    out.push_back(tokens_text(std::span<const lexer::Token>(tokens).subspan(r.start, r.length)));
  return out;
}

TEST(ViewTokens, BracketGroupEnd) {
  struct Case {
    const char* text;
    std::size_t index;
    std::size_t expected;
  };
  const Case cases[] = {
      {"( a b", 0, 3},        // unclosed: the token count
      {"f ( a )", 9, 4},      // past the end
      {"", 0, 0},             // an empty list at 0
      {"( a [ b ) ]", 0, 6},  // one depth for all shapes: 0 only at the "]"
      {"( a ] b", 0, 3},      // a "]" closes a "("
      {"x ( a ) y", 0, 4},    // no bracket at the start: the first group after it
      {"] ( a )", 0, 4},      // a closer starts at -1, the ")" does not bring it to 0 ...
      {") ( ( a ) )", 0, 5},  // ... but a later closer may
      {"{ a , { b } } ;", 0, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(bracket_group_end(vt_lex(c.text), c.index), c.expected) << c.text;
}

TEST(ViewTokens, CallArgumentRanges) {
  EXPECT_EQ(vt_argument_texts("f(g(a, b), {c, d})"), (std::vector<std::string>{"g(a, b)", "{c, d}"}));
  EXPECT_EQ(vt_argument_texts("f()"), std::vector<std::string>{});
  EXPECT_EQ(vt_argument_texts("f(a, , b)"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(vt_argument_texts("f(a, )"), std::vector<std::string>{"a"});
  EXPECT_EQ(vt_argument_texts("f(a[1], m.x(2, 3) + 1)"), (std::vector<std::string>{"a[1]", "m.x(2, 3) + 1"}));
  // An unclosed call ends at its last token, which is left out as if it
  // were the closer.
  EXPECT_EQ(vt_argument_texts("f(a, b c"), (std::vector<std::string>{"a", "b"}));
  const auto tokens = vt_lex("add_reg(r, 8)");
  EXPECT_EQ(call_argument_ranges(tokens, 1), (std::vector<TokenRange>{{2, 1}, {4, 1}}));
  EXPECT_EQ(call_argument_ranges(tokens, 40), std::vector<TokenRange>{});
}

TEST(ViewTokens, TokensText) {
  EXPECT_EQ(tokens_text(vt_lex("a.b")), "a.b");
  EXPECT_EQ(tokens_text(vt_lex("f (x, y)")), "f (x, y)");
  EXPECT_EQ(tokens_text(vt_lex("m_seq.start(\n    m_env.m_agent.m_sqr,   // the sequencer\n    this)")),
            "m_seq.start( m_env.m_agent.m_sqr, this)");
  EXPECT_EQ(tokens_text(vt_lex("`uvm_info(\"BUS\", msg, UVM_LOW)")), "`uvm_info(\"BUS\", msg, UVM_LOW)");
  EXPECT_EQ(tokens_text(vt_lex("  x")), "x");  // never a leading space
}

TEST(ViewTokens, IsAssigned) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"count++;", true},
      {"--count;", true},
      {"count <<= 1;", true},
      {"x = 1; count += step;", true},
      {"count = count + 1;", true},
      {"count <= 1;", false},    // non-blocking
      {"count <<<= 1;", false},  // arithmetic shift-assignments do not count
      {"count >>>= 1;", false},
      {"cfg.count = 1;", false},  // a member of another object
      {"count[0] = 1;", false},   // an indexed target
      {"if (count == 1) x = count;", false},
      {"Count = 1;", false},  // exact case
  };
  for (const Case& c : cases) EXPECT_EQ(is_assigned(vt_lex(c.text), "count"), c.expected) << c.text;
}

TEST(ViewTokens, AssignmentTarget) {
  struct Case {
    const char* text;  // the first "=" is the assignment's
    std::optional<AssignmentTarget> expected;
  };
  const std::optional<AssignmentTarget> none;
  const Case cases[] = {
      {"this.m_agent = bus_agent::type_id::create(\"m_agent\", this);", AssignmentTarget{0, 2}},
      {"x = 1;", AssignmentTarget{0, 0}},
      {"m_env.agent = null;", AssignmentTarget{0, 2}},
      {"arr[i] = null;", AssignmentTarget{0, 0}},
      {"this = null;", none},
      {"= 1;", none},
      {"int unsigned n = 4;", AssignmentTarget{2, 2}},           // the declared name
      {"this.agents[i].drv = null;", AssignmentTarget{0, 7}},  // indices passed over
      {"a[1]] = 0;", none},                                      // no matching "["
      {"] = 0;", none},
      {". x = 0;", AssignmentTarget{1, 1}},  // a "." at the start ends the walk
      {"(a).b = 0;", AssignmentTarget{4, 4}},  // the ")" ends the walk after the "."
      {"[k] = 0;", none},
  };
  for (const Case& c : cases) {
    const auto tokens = vt_lex(c.text);
    std::size_t eq = 0;
    while (eq < tokens.size() && tokens[eq].text != "=") ++eq;
    EXPECT_EQ(assignment_target(tokens, eq), c.expected) << c.text;
  }
}

TEST(SplitAtCommas, EveryCommaStartsAPart) {
  auto texts = [](std::string_view source) {
    std::vector<std::vector<std::string>> out;
    const auto tokens = lexer::lex(source, 1);
    for (const auto& part : split_at_commas(tokens)) {
      out.emplace_back();
      for (const auto& t : part) out.back().emplace_back(t.view());
    }
    return out;
  };
  using Parts = std::vector<std::vector<std::string>>;
  EXPECT_EQ(texts("a b"), (Parts{{"a", "b"}}));
  EXPECT_EQ(texts("a,,f(b,c)"), (Parts{{"a"}, {}, {"f", "(", "b"}, {"c", ")"}}));
  EXPECT_EQ(texts("a,"), (Parts{{"a"}, {}}));
}

}  // namespace
}  // namespace zandrel::views
