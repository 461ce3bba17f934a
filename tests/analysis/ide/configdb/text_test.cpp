#include <gtest/gtest.h>

#include <string>

#include "analysis/ide/configdb/configdb.h"

namespace zandrel::configdb {
namespace {

TEST(ConfigDbJoinPath, JoinsOnlyNonEmptyParts) {
  struct Case {
    std::string_view context, instance, joined;
  };
  for (const Case& c : {Case{"uvm_test_top.env", "agent.*", "uvm_test_top.env.agent.*"},
                        Case{"", "uvm_test_top.env.*", "uvm_test_top.env.*"},
                        Case{"uvm_test_top.env.agent", "", "uvm_test_top.env.agent"}, Case{"", "", ""}}) {
    EXPECT_EQ(join_path(c.context, c.instance), c.joined) << c.context << " | " << c.instance;
  }
}

TEST(ConfigDbGlobMatch, WildcardsAndLiterals) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  const Case cases[] = {
      // "*" stands for any run, none included.
      {"uvm_test_top.env.*", "uvm_test_top.env.", true},
      {"uvm_test_top.env.*", "uvm_test_top.env.agent.drv", true},
      {"uvm_test_top.env.*", "uvm_test_top.env", false},
      {"*", "", true},
      {"**", "", true},
      {"*.drv", "uvm_test_top.env.agent.drv", true},
      {"*.drv", "uvm_test_top.env.agent.drv.x", false},
      {"*agent*", "uvm_test_top.env.agent[0].mon", true},
      // "+" needs at least one character.
      {"uvm_test_top.env.+", "uvm_test_top.env.", false},
      {"uvm_test_top.env.+", "uvm_test_top.env.a", true},
      {"uvm_test_top.env.+", "uvm_test_top.env.agent.mon", true},
      {"+", "", false},
      {"a+b", "ab", false},
      {"a+b", "abbb", true},
      // "?" is exactly one character.
      {"agent?", "agent1", true},
      {"agent?", "agent", false},
      {"agent?", "agent12", false},
      {"a??", "abc", true},
      // "[" and "/" and other characters only match themselves, case kept.
      {"agent[0]", "agent[0]", true},
      {"agent[0-3]", "agent2", false},
      {"agent[?]", "agent[7]", true},
      {"/env.*/", "/env.agent/", true},
      {"Env.*", "env.agent", false},
      // The whole text must be consumed, and an empty pattern matches only "".
      {"env", "env.agent", false},
      {"", "", true},
      {"", "x", false},
      // Characters are code points, not bytes.
      {"agent?", "agent\xC3\xA9", true},
      {"\xC3\xA9?", "\xC3\xA9x", true},
      {"?", "\xE2\x82\xAC", true},
      {"??", "\xE2\x82\xAC", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << '"' << c.pattern << "\" against \"" << c.text << '"';
  }
}

TEST(ConfigDbGlobMatch, BacktracksAcrossSeveralStars) {
  // A greedy reading of the first "*" would fail these; the position-set
  // evaluation must keep every alternative alive.
  EXPECT_TRUE(glob_match("*a*a*a", "xaxaxaxa"));
  EXPECT_FALSE(glob_match("*a*a*a", "xaxax"));
  EXPECT_TRUE(glob_match("+.+.mon", "top.env.agent.mon"));
  EXPECT_FALSE(glob_match("+.+.+.mon", "top.env.mon"));
  const std::string many(300, 'a');
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", many));
  EXPECT_TRUE(glob_match("*a*a*a*a*a*a*a*a*", many));
}

TEST(ConfigDbCollapseWhiteSpace, RunsBecomeOneSpace) {
  struct Case {
    std::string_view text, collapsed;
  };
  const Case cases[] = {
      {"uvm_config_db #(int)::set(this,\n      \"env.agent\",\r\n\t\"depth\", 4)",
       "uvm_config_db #(int)::set(this, \"env.agent\", \"depth\", 4)"},
      {"  \t lead and trail \n ", "lead and trail"},
      {"", ""},
      {" \n\t\v\f\r ", ""},
      {"one", "one"},
      // Non-ASCII white space (no-break space, ideographic space, line
      // separator, NEL) is white space too; other characters are kept whole.
      {"a\xC2\xA0\xC2\xA0" "b\xE3\x80\x80" "c\xE2\x80\xA8\xC2\x85" "d", "a b c d"},
      {"caf\xC3\xA9  \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      // Zero-width space is not White_Space.
      {"a\xE2\x80\x8B" "b", "a\xE2\x80\x8B" "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(collapse_white_space(c.text), c.collapsed) << c.text;
}

TEST(ConfigDbSkipWhiteSpace, StopsAtFirstOtherCodePoint) {
  struct Case {
    std::u32string_view points;
    std::size_t from, to;
  };
  const Case cases[] = {
      {U"  \t\"depth\"", 0, 3},
      {U"a  b", 1, 3},
      {U"a  b", 0, 0},
      {U"\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000\u0085\u000B\u000C\u000Dx", 0, 13},
      {U"\u200Bx", 0, 0},
      {U"\u2001\u2001", 0, 2},
      {U"   ", 1, 3},
      {U"", 0, 0},
      {U"ab", 2, 2},
  };
  for (const Case& c : cases) {
    std::size_t at = c.from;
    skip_white_space(c.points, at);
    EXPECT_EQ(at, c.to) << "from " << c.from;
  }
}

TEST(ConfigDbCallExcerpt, CollapsesAndCutsLongCalls) {
  const std::string call = "uvm_config_db#(int)::set(this,\n    \"env.agent\",\n    \"depth\", 4);";
  const std::string file = "  begin\n    " + call + "\n  end\n";
  const auto start = static_cast<std::uint32_t>(file.find("uvm_config_db"));
  const auto end = static_cast<std::uint32_t>(file.find(';') + 1);
  EXPECT_EQ(call_excerpt(file, start, end), "uvm_config_db#(int)::set(this, \"env.agent\", \"depth\", 4);");

  // 120 characters are shown whole; 121 become 119 and an ellipsis. The
  // count is of characters: a two-byte "é" counts once.
  struct Case {
    std::string text, shown;
  };
  const std::string e = "\xC3\xA9";
  std::string e120;
  for (int i = 0; i < 120; ++i) e120 += e;
  const Case cases[] = {
      {std::string(120, 'x'), std::string(120, 'x')},
      {std::string(121, 'x'), std::string(119, 'x') + "…"},
      {std::string(60, 'x') + "\n\n   " + std::string(59, 'y'), std::string(60, 'x') + " " + std::string(59, 'y')},
      {std::string(60, 'x') + "\n\n   " + std::string(60, 'y'), std::string(60, 'x') + " " + std::string(58, 'y') + "…"},
      {e120, e120},
      {e120 + e, e120.substr(0, 119 * e.size()) + "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_excerpt(c.text, 0, static_cast<std::uint32_t>(c.text.size())), c.shown) << c.text;
  }
}

TEST(ConfigDbCallExcerpt, BadOffsetsGiveNothing) {
  const std::string file = "set(\"caf\xC3\xA9\")";  // "é" takes bytes 8 and 9
  EXPECT_EQ(call_excerpt(file, 0, static_cast<std::uint32_t>(file.size())), file);
  EXPECT_EQ(call_excerpt(file, 0, 9), "");                                        // splits "é"
  EXPECT_EQ(call_excerpt(file, 9, 12), "");                                       // starts inside "é"
  EXPECT_EQ(call_excerpt(file, 0, static_cast<std::uint32_t>(file.size() + 1)), "");  // past the end
  EXPECT_EQ(call_excerpt(file, 5, 3), "");                                        // reversed
  EXPECT_EQ(call_excerpt(file, 4, 4), "");
}

}  // namespace
}  // namespace zandrel::configdb
