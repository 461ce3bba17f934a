// Creation statements read from token runs: factory creates and
// constructor calls, their names (literals, variables and constant
// $sformatf formats), parents and contexts, and the plain-"=" test.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "syntax/lexer.h"

namespace zandrel::views {
namespace {

// Each text handed in is a string literal, so its characters outlive the returned tokens and a
// test may still read a token's view() afterwards.
std::vector<lexer::Token> vc_lex(std::string_view text) { return lexer::lex(text, 1); }

// The creation of the first assignment of the text, if any.
std::optional<CreationStatement> vc_first(std::string_view text) {
  const auto tokens = vc_lex(text);
  const auto found = body_creations(tokens);
  // A text without a creation becomes nullopt, which vc_summary prints as "none". That keeps a
  // rejected statement apart from a creation whose fields are merely empty, and front() is not
  // reached on an empty vector.
  if (found.empty()) return std::nullopt;
  return found.front().creation;
}

// "target|type|parent|name|variable|format|context|factory,notliteral,param"
std::string vc_summary(const std::optional<CreationStatement>& c) {
  if (!c) return "none";
  // An absent optional prints "-", while a plain string that is empty prints as nothing. In
  // "cfg|my_cfg||cfg|-|-|-|F--" the parent is therefore an empty string and the variable, format
  // and context are absent.
  const auto opt = [](const std::optional<std::string>& s) { return s ? *s : std::string("-"); };
  // The last field packs three flags by position: "F-P" is a factory create with a parameterized
  // type, "FC-" a factory create whose context is not a literal, and "n--" a constructor call.
  return c->target + "|" + c->type_name + "|" + c->parent + "|" + opt(c->name) + "|" + opt(c->name_variable) + "|" +
         opt(c->name_format) + "|" + opt(c->context) + "|" + (c->factory ? "F" : "n") +
         (c->context_not_literal ? "C" : "-") + (c->parameterized ? "P" : "-");
}

TEST(CreationStatements, ShapesNamesAndParents) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A formatted name is worked out when its arguments are constants and its specifiers are simple:
  // "agent_%0d" with 3 gives agent_3, and "agent_%d" with 007 gives agent_7. A variable or an
  // expression as argument, a width as in %2d, the %h specifier, a surplus argument or a lone %
  // leaves the name absent. The format itself is still reported in its own field, so
  // "-|-|agent_%0d" is the expected middle part for a loop index.
  const Case cases[] = {
      {"m_env = my_env::type_id::create(\"m_env\", this);", "m_env|my_env|this|m_env|-|-|-|F--"},
      {"agents[i] = agent::type_id::create($sformatf(\"agent_%0d\", i), this);",
       "agents[i]|agent|this|-|-|agent_%0d|-|F--"},
      {"agents[3] = agent::type_id::create($sformatf(\"agent_%0d\", 3), this);",
       "agents[3]|agent|this|agent_3|-|agent_%0d|-|F--"},
      {"a = agent::type_id::create($sformatf(\"agent_%d\", 007), this);", "a|agent|this|agent_7|-|agent_%d|-|F--"},
      {"a = agent::type_id::create($psprintf(\"agent_%0d\", 0), this);", "a|agent|this|agent_0|-|agent_%0d|-|F--"},
      {"a = agent::type_id::create($sformatf(\"agent_%2d\", 3), this);", "a|agent|this|-|-|agent_%2d|-|F--"},
      {"a = agent::type_id::create($sformatf(\"%3s\", \"x\"), this);", "a|agent|this|-|-|%3s|-|F--"},
      {"a = agent::type_id::create($sformatf(\"a_%h\", 3), this);", "a|agent|this|-|-|a_%h|-|F--"},
      {"a = agent::type_id::create($sformatf(\"a_%0d\", 3, 4), this);", "a|agent|this|-|-|a_%0d|-|F--"},
      {"a = agent::type_id::create($sformatf(\"a_%s_%%\", \"b\"), this);", "a|agent|this|a_b_%|-|a_%s_%%|-|F--"},
      {"a = agent::type_id::create($sformatf(\"a_%0d\", i + 1), this);", "a|agent|this|-|-|a_%0d|-|F--"},
      {"a = agent::type_id::create($sformatf(\"plain\"), this);", "a|agent|this|plain|-|plain|-|F--"},
      {"a = agent::type_id::create($sformatf(\"a_%\"), this);", "a|agent|this|-|-|a_%|-|F--"},
      {"a = agent::type_id::create(name, p);", "a|agent|p|-|name|-|-|F--"},
      {"cfg = my_cfg::type_id::create(\"cfg\");", "cfg|my_cfg||cfg|-|-|-|F--"},
      {"a = agent::type_id::create(\"a\", this, \"ctx\");", "a|agent|this|a|-|-|ctx|F--"},
      {"a = agent::type_id::create(\"a\", this, path);", "a|agent|this|a|-|-|-|FC-"},
      {"a = agent::type_id::create(\"a\", this, \"\");", "a|agent|this|a|-|-|-|F--"},
      {"m = pkg::my_comp #(8)::type_id::create(\"m\", this);", "m|my_comp|this|m|-|-|-|F-P"},
      {"m = type_id::create(\"m\", this);", "m||this|m|-|-|-|F--"},
      {"this.m_agent = new(\"m_agent\", null);", "this.m_agent|||m_agent|-|-|-|n--"},
      {"x = new;", "x|||-|-|-|-|n--"},
      {"env.agent = new(\"agent\", this);", "env.agent||this|agent|-|-|-|n--"},
      // not creations
      {"t = T::type_id::create(\"t\", get_parent());", "none"},
      {"t = T::type_id::create(\"t\", m_env.agent);", "none"},
      {"x = new[4];", "none"},
      {"x = y::type_id::get();", "none"},
      {"x = create(\"x\", this);", "none"},
      {"x += T::type_id::create(\"x\", this);", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(vc_summary(vc_first(c.text)), c.expected) << c.text;
}

TEST(CreationStatements, SpansAndReturns) {
  const auto tokens = vc_lex("m = pkg::my_comp #(8)::type_id::create(\"m\", this);");
  const auto found = body_creations(tokens);
  // The size check must abort the test, because the lines below index found[0].
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].token, 0u);
  EXPECT_EQ(found[0].creation.target_span, tokens[0].span);
  ASSERT_TRUE(found[0].creation.type_span);
  // The tokens run m, =, pkg, ::, my_comp, so index 4 is the class name and the package prefix
  // stays outside the type span.
  EXPECT_EQ(*found[0].creation.type_span, tokens[4].span);  // on my_comp

  const auto made = vc_lex(
      "function my_comp make(string name, uvm_component parent);\n"
      "  if (name == \"\") return null;\n"
      "  return my_comp::type_id::create(name, parent);\n"
      "endfunction");
  // The range counts tokens, here the whole function. The "return null" inside it is no creation,
  // hence the single result expected next.
  const auto returned = collect_creations(made, {0, made.size()});
  ASSERT_EQ(returned.size(), 1u);
  // A returned creation has no target, so the first field is empty. Its target span and token
  // index fall back to the return keyword, as the next two checks require.
  EXPECT_EQ(vc_summary(returned[0].creation), "|my_comp|parent|-|name|-|-|F--");
  EXPECT_EQ(made[returned[0].token].view(), "return");
  EXPECT_EQ(returned[0].creation.target_span, made[returned[0].token].span);
  // The range limits the search.
  EXPECT_TRUE(collect_creations(made, {0, returned[0].token}).empty());
  // Two creations in one run, by the first token of the target.
  const auto two = body_creations(vc_lex("a = new; b.c[1] = new(\"c\");"));
  ASSERT_EQ(two.size(), 2u);
  // The first statement takes tokens 0 to 3 (a, =, new and the semicolon), so b is token 4.
  EXPECT_EQ(two[1].token, 4u);
  EXPECT_EQ(two[1].creation.target, "b.c[1]");
}

TEST(CreationStatements, PlainAssignment) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The name has to be followed directly by a single "=". A type before it does no harm, but a
  // member access such as x.parent is another variable, and compound assignment, increment and
  // comparison do not count.
  const Case cases[] = {
      {"parent = null;", true},
      {"uvm_component parent = null", true},  // a default in the header
      {"x.parent = null;", false},
      {"parent += 1;", false},
      {"parent++;", false},
      {"parent == null", false},
      {"parent", false},
  };
  for (const Case& c : cases) EXPECT_EQ(assigns_with_equals(vc_lex(c.text), "parent"), c.expected) << c.text;
}

}  // namespace
}  // namespace zandrel::views
