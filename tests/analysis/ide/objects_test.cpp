// Sequence starts (start calls and the UVM sequence macros), uvm_config_db
// set calls, and how started sequences are filed into a sequence model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/objects.h"
#include "analysis/ide/views/views.h"
#include "syntax/lexer.h"

namespace zandrel::objects {
namespace {

// The second argument stays fixed at 1, so each token in these tests is lexed under the same id.
std::vector<lexer::Token> ob_lex(std::string_view text) { return lexer::lex(text, 1); }

// Joins tokens with one space, so token borders show in the expected strings: `m_env.agent.sqr`
// comes out as `m_env . agent . sqr`. An empty list gives an empty string.
std::string ob_words(const std::vector<lexer::Token>& tokens) {
  std::string out;
  for (const lexer::Token& t : tokens) out += (out.empty() ? "" : " ") + std::string(t.view());
  return out;
}

// "kind name [sequencer]" per start; "-" for an absent sequencer.
std::string ob_starts(std::string_view text) {
  std::string out;
  // Before C++23 the token vector made here is destroyed before the loop body runs, so the starts
  // must own what they hold and not point into it.
  for (const SequenceStart& s : sequence_starts(ob_lex(text))) {
    if (!out.empty()) out += "; ";
    // The kind is printed as its number, so reordering the enumerators changes the expected
    // strings: 0 is a start call, 1 the do macros, 2 create and 3 send.
    out += std::to_string(static_cast<int>(s.kind)) + " " + s.name + " " +
           (s.sequencer ? "[" + ob_words(*s.sequencer) + "]" : "-");
  }
  return out;
}

TEST(SequenceStarts, CallsAndMacros) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // An absent sequencer and an empty one differ: `seq.start()` gives `-`, while `seq.start(,
  // this)` has a first argument with no tokens and gives `[]`. The receiver has to be a plain
  // name, with or without `this.`; a member path, an index or `super` yields no start.
  const Case cases[] = {
      {"seq.start(m_env.agent.sqr);", "0 seq [m_env . agent . sqr]"},
      {"this.seq.start(null, this);", "0 seq [null]"},
      {"seq.start();", "0 seq -"},
      {"seq.start(.parent_sequence(this), .sequencer(sqr));", "0 seq [sqr]"},
      {"seq.start(.parent_sequence(this));", "0 seq -"},
      {"seq.start(, this);", "0 seq []"},
      {"m_env.seq.start(sqr);", ""},
      {"seqs[i].start(sqr);", ""},
      {"super.start(sqr);", ""},
      {"x = seq.start", ""},
      {"`uvm_do_on_pri_with(req, p_sequencer, 100, {len == 4;})", "1 req [p_sequencer]"},
      {"`uvm_do_on(req)", "1 req -"},
      {"`uvm_do_with(req, { cmd.op == OP_ADD; })", "1 req -"},
      {"`uvm_create_on(req, sqr)", "2 req [sqr]"},
      {"`uvm_rand_send_pri_with(req, 10, {len > 0;})", "3 req -"},
      {"`uvm_send(rsp)", "3 rsp -"},
      {"`uvm_do(this.req)", ""},
      {"`uvm_do(reqs[0])", ""},
      {"`uvm_do req", ""},
      {"`uvm_do_callbacks(req)", ""},
      // a start nested in the arguments of another is found too
      {"`uvm_do_on(req, get_sqr(sub.start(s)))", "1 req [get_sqr ( sub . start ( s ) )]; 0 sub [s]"},
  };
  for (const Case& c : cases) EXPECT_EQ(ob_starts(c.text), c.expected) << c.text;

  // The tokens are numbered a 0, `;` 1, seq 2, `.` 3, start 4. So `token` points at the method
  // name, while `name_span` covers the sequence variable at index 2.
  const auto tokens = ob_lex("a; seq.start(sqr);");
  const auto starts = sequence_starts(tokens);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].token, 4u);
  EXPECT_EQ(starts[0].name_span, tokens[2].span);
}

// "type|context|instance|field|value" per call.
std::string ob_sets(std::string_view text) {
  std::string out;
  for (const ConfigDbSet& s : config_db_sets(ob_lex(text))) {
    if (!out.empty()) out += "; ";
    // A dash marks an instance or field that is not a plain string literal, such as a
    // concatenation or $sformatf. An empty literal is a value and prints as nothing, which is why
    // the second bar pair in `int|this|-||4` is empty.
    out += ob_words(s.type) + "|" + ob_words(s.context) + "|" + (s.instance ? *s.instance : "-") + "|" +
           (s.field ? *s.field : "-") + "|" + ob_words(s.value);
  }
  return out;
}

TEST(ConfigDbSets, FourArguments) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Commas inside braces or parentheses do not split arguments, so `{"env.", name}` counts as one.
  // A call needs the `#(...)` type and exactly four arguments to be listed.
  const Case cases[] = {
      {"uvm_config_db #(uvm_object_wrapper)::set(this, \"env.agent.sqr.main_phase\", \"default_sequence\", "
       "my_seq::type_id::get());",
       "uvm_object_wrapper|this|env.agent.sqr.main_phase|default_sequence|my_seq :: type_id :: get ( )"},
      {"uvm_config_db#(int)::set(null, {\"env.\", name}, \"count\", 4);", "int|null|-|count|4"},
      {"uvm_config_db#(int)::set(this, $sformatf(\"a%0d\", i), \"\", 4);", "int|this|-||4"},
      {"uvm_config_db#(virtual bus_if #(8))::set(uvm_root::get(), \"*\", \"vif\", vif);",
       "virtual bus_if # ( 8 )|uvm_root :: get ( )|*|vif|vif"},
      {"uvm_config_db#(int)::set(this, \"a\", \"b\");", ""},
      {"uvm_config_db#(int)::set(this, \"a\", \"b\", 1, 2);", ""},
      {"uvm_config_db#(int)::get(this, \"a\", \"b\", v);", ""},
      {"uvm_config_db::set(this, \"a\", \"b\", 1);", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ob_sets(c.text), c.expected) << c.text;
}

ConditionList ob_if(const char* text, bool in_else = false) { return {views::IfContext{text, in_else}}; }

TEST(SequenceModel, NodesAlternativesAndLinks) {
  std::vector<SequenceNode> nodes;
  NodeIndex index;
  ParentLinks links;
  const RefPair parent{1, 2};
  // Each call files the same start text under the same parent and key pair, so name, conditions
  // and `replace` are all that vary.
  const auto start = [&](std::string name, const ConditionList& conditions, bool replace = false) {
    return sequencer_of(nodes, index, links, parent, {3, 4}, std::move(name), {"seq", "sqr", {5, 6}, {}, {}},
                        conditions, replace);
  };
  // Unconditional among three starts, in any order: one always-started node.
  for (int unconditional = 0; unconditional < 3; ++unconditional) {
    // The index and links refer to nodes by position, so all three are cleared together.
    nodes.clear();
    index.clear();
    links.clear();
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(start("s", k == unconditional ? ConditionList{} : ob_if(k == 0 ? "a" : "b")), 0u);
    ASSERT_EQ(nodes.size(), 1u);
    // The empty condition list absorbs the others: a, then unconditional, then b still leaves one
    // empty alternative.
    EXPECT_EQ(nodes[0].alternatives, std::vector<ConditionList>{ConditionList{}}) << unconditional;
    EXPECT_TRUE(nodes[0].started);
    EXPECT_EQ(nodes[0].first_text, "seq");
    EXPECT_EQ(nodes[0].first_ref, (RefPair{5, 6}));
  }
  // Seventeen different condition lists keep sixteen; a repeated one is kept once.
  for (int k = 0; k < 17; ++k) start("t", ob_if(("c" + std::to_string(k)).c_str()));
  // Here c0 to c15 are already stored and c16 was dropped as the seventeenth.
  start("t", ob_if("c0"));
  EXPECT_EQ(nodes[1].alternatives.size(), 16u);
  EXPECT_EQ(nodes[1].alternatives.back(), ob_if("c15"));
  // A different parent or key pair makes another node.
  EXPECT_EQ(sequencer_of(nodes, index, links, std::nullopt, {3, 4}, "t", {}, {}, false), 2u);
  EXPECT_EQ(sequencer_of(nodes, index, links, parent, {3, 7}, "t", {}, {}, false), 3u);

  // Links: once per (node, conditions); replace leaves only its own.
  links.clear();
  start("s", ob_if("a"));
  start("s", ob_if("a"));
  // This `true` goes to ob_if, not to `replace`: it is the else branch of a, a different
  // condition, and so adds the second link.
  start("s", ob_if("a", true));
  ASSERT_EQ(links[parent].size(), 2u);
  start("t", ob_if("z"), true);
  ASSERT_EQ(links[parent].size(), 1u);
  EXPECT_EQ(links[parent][0].node, 1u);
  EXPECT_EQ(links[parent][0].conditions, ob_if("z"));
  EXPECT_EQ(links.size(), 1u);  // no parent, no link
}

}  // namespace
}  // namespace zandrel::objects
