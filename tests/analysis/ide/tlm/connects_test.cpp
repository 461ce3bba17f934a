// Connect calls read from method bodies: the receiver chain, whether it
// starts a statement, the argument (named or not) and what is no call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/tlm/tlm.h"
#include "syntax/lexer.h"

namespace zandrel::tlm {
namespace {

// Tokens are joined by one space, so an expected string reads `mon . ap` whatever the spacing of
// the source, and an empty list gives an empty string, as the argument of `connect()` does.
std::string tc_words(const std::vector<lexer::Token>& tokens) {
  std::string out;
  for (const lexer::Token& t : tokens) out += (out.empty() ? "" : " ") + std::string(t.view());
  return out;
}

// "receiver|argument|plain" per call.
std::string tc_calls(std::string_view text) {
  std::string out;
  // The result stays empty when no call is found, which is how the cases below state that a text
  // holds none.
  for (const ConnectCall& c : connects_in(lexer::lex(text, 1))) {
    if (!out.empty()) out += "; ";
    out += tc_words(c.receiver) + "|" + tc_words(c.argument) + "|" + (c.plain_chain ? "plain" : "other");
  }
  return out;
}

TEST(ConnectCalls, ReceiversAndArguments) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A chain starts a statement after `;`, a closed `if (...)`, `else`, a block label or at the
  // start of the text. An assignment or a call in the receiver makes it "other". A bare `super`, a
  // missing receiver and an unclosed argument list give no call.
  const Case cases[] = {
      {"x; env.agents[i].drv.seq_item_port.connect(sqr.seq_item_export);",
       "env . agents [ i ] . drv . seq_item_port|sqr . seq_item_export|plain"},
      {"x; get_port().connect(imp);", "get_port ( )|imp|other"},
      {"a; x = p.connect(b);", "x = p|b|other"},
      {"begin x = p.connect(b); end", "x = p|b|other"},
      {"super.connect(phase);", ""},
      {"; super.p.connect(q);", "super . p|q|plain"},
      {"; mon.ap.connect(.provider(x));", "mon . ap|x|plain"},
      {"; mon.ap.connect();", "mon . ap||plain"},
      {"; mon.ap.connect(", ""},
      {"; connect(x);", ""},
      {"; mon.connect x;", ""},
      {".connect(x)", ""},
      {"begin : wire_up mon.ap.connect(sb.imp); end", "mon . ap|sb . imp|plain"},
      {"if (active) drv.port.connect(sqr.export);", "drv . port|sqr . export|plain"},
      {"else this.p.connect(q);", "this . p|q|plain"},
      {"p.connect(q);", "p|q|plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(tc_calls(c.text), c.expected) << c.text;

  // Position and span are those of "connect"; the receiver keeps its last 32 tokens.
  std::string chain = "; a0";
  // This builds a0 to a39, which is 40 names and 39 dots, or 79 tokens, well over the limit.
  for (int k = 1; k < 40; ++k) chain += ".a" + std::to_string(k);
  chain += ".connect(b);";
  const auto tokens = lexer::lex(chain, 1);
  const auto calls = connects_in(tokens);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(tokens[calls[0].position].view(), "connect");
  EXPECT_EQ(calls[0].span, tokens[calls[0].position].span);
  ASSERT_EQ(calls[0].receiver.size(), kMaxReceiverTokens);
  // The cut drops tokens from the front, so the name next to `connect` survives.
  EXPECT_EQ(calls[0].receiver.back().view(), "a39");
  // The chain still counts as plain although the token that starts the statement is no longer
  // among those kept.
  EXPECT_TRUE(calls[0].plain_chain);
}

}  // namespace
}  // namespace zandrel::tlm
