/*
 * Checks two scans over lexed text: one splits a bracketed list into its arguments, the other
 * finds the token just past a bracket group. Positions passed in and returned count tokens, not
 * bytes. An argument is only a range of token indices, so it has meaning together with the token
 * list it was split from.
 */
#include "analysis/ide/brackets.h"

#include <gtest/gtest.h>

namespace zandrel::ide {
namespace {

std::vector<lexer::Token> lex(std::string_view text) { return lexer::lex(text, 0); }

// The token texts of each argument, joined by blanks.
std::vector<std::string> texts(const std::vector<lexer::Token>& t, const ArgumentSplit& split) {
  std::vector<std::string> out;
  for (const ArgumentRange& r : split.arguments) {
    std::string s;
    // `end` is exclusive, so an empty range gives "", as a blank argument should.
    for (std::size_t i = r.first; i < r.end; ++i) s += (i > r.first ? " " : "") + t[i].text.str();
    out.push_back(s);
  }
  return out;
}

TEST(SplitArguments, CutsAtTopLevelCommasOnly) {
  const auto t = lex("f(a, g(b, c), d[1, 2], {e, f}, (* attr, x *) h) ;");
  // Index 1 is the "(" itself, after the name at index 0.
  const ArgumentSplit split = split_arguments(t, 1);
  EXPECT_TRUE(split.closed);
  EXPECT_EQ(texts(t, split), (std::vector<std::string>{"a", "g ( b , c )", "d [ 1 , 2 ]", "{ e , f }",
                                                         "(* attr , x *) h"}));
  EXPECT_EQ(split.next, t.size() - 1);  // just past ")", at the ";"
}

TEST(SplitArguments, EmptyAndBlankArguments) {
  struct Case {
    std::string_view text;
    std::vector<std::string> args;
  };
  // A comma always separates two arguments, even blank ones, so "(a,)" has two. Without a comma,
  // blank brackets hold none.
  for (const Case& c : {Case{"()", {}}, Case{"( )", {}}, Case{"(a)", {"a"}}, Case{"(a,)", {"a", ""}},
                        Case{"(,)", {"", ""}}, Case{"(a, , b)", {"a", "", "b"}}}) {
    const auto t = lex(c.text);
    const ArgumentSplit split = split_arguments(t, 0);
    EXPECT_TRUE(split.closed) << c.text;
    EXPECT_EQ(texts(t, split), c.args) << c.text;
    EXPECT_EQ(split.next, t.size()) << c.text;
  }
}

TEST(SplitArguments, UnclosedListsGiveNothing) {
  {
    // The ";" ends the scan although a ")" comes later, and `next` stays on it.
    const auto t = lex("f(a, b; x)");
    const ArgumentSplit split = split_arguments(t, 1);
    EXPECT_FALSE(split.closed);
    EXPECT_TRUE(split.arguments.empty());
    EXPECT_TRUE(is_punct(t[split.next], ";"));
  }
  {
    // The ";" follows the ")" of an inner group: still not closed.
    const auto t = lex("f(a, g(x) ;");
    const ArgumentSplit split = split_arguments(t, 1);
    EXPECT_FALSE(split.closed);
    EXPECT_TRUE(split.arguments.empty());
  }
  {
    // With no ";" either, the scan runs to the end of the tokens.
    const auto t = lex("f(a, b");
    const ArgumentSplit split = split_arguments(t, 1);
    EXPECT_FALSE(split.closed);
    EXPECT_TRUE(split.arguments.empty());
    EXPECT_EQ(split.next, t.size());
  }
}

// From a plain token the scan moves on to the next group: "a [1] b" from 0 gives 4. A closing
// bracket of another kind also ends a group, so "(a] x" gives 3. An unclosed group, or a start
// past the end, gives the token count.
TEST(SkipBrackets, Groups) {
  struct Case {
    std::string_view text;
    std::size_t index;
    std::size_t want;
  };
  // (a[0]) x: tokens ( a [ 0 ] ) x
  for (const Case& c : {Case{"(a[0]) x", 0, 6}, Case{"(a[0]) x", 5, 6}, Case{"(a] x", 0, 3},
                        Case{"a [1] b", 0, 4}, Case{"(a (b", 0, 4}, Case{"x", 3, 1}, Case{"{a, (b)} c", 0, 7},
                        Case{"((* k *) a) b", 0, 6}}) {
    const auto t = lex(c.text);
    EXPECT_EQ(skip_brackets(t, c.index), c.want) << c.text << " @" << c.index;
  }
}

}  // namespace
}  // namespace zandrel::ide
