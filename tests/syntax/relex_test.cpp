#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/lexer.h"

namespace zandrel::lexer {
namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// First difference between two token lists, for failure messages.
std::string first_difference(const std::vector<Token>& got, const std::vector<Token>& want) {
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    const Token* g = i < got.size() ? &got[i] : nullptr;
    const Token* w = i < want.size() ? &want[i] : nullptr;
    if (!g || !w || !(*g == *w)) return "token " + std::to_string(i) + ": got " + to_debug(g) + ", want " + to_debug(w);
  }
  return "none";
}

// Checks relex against a full lex and returns the relexed list.
std::vector<Token> check_relex(const std::string& old_text, const std::vector<Token>& old_tokens,
                               const std::string& new_text, FileId file = 5) {
  auto got = relex(old_text, old_tokens, new_text, file);
  const auto want = lex(new_text, file);
  EXPECT_TRUE(got == want) << first_difference(got, want);
  return got;
}

// Index of the first token with this text at or after `from`.
std::size_t find_text(const std::vector<Token>& toks, std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < toks.size(); ++i)
    if (toks[i].text == text) return i;
  ADD_FAILURE() << "no token " << text;
  return 0;
}

// Long identifier texts are separate allocations in texts of at most 64 KiB,
// so a shared block tells that relex reused the old token instead of lexing
// it again.
bool reused(const std::vector<Token>& old_toks, const std::vector<Token>& new_toks, std::string_view text,
            std::size_t occurrence = 0) {
  std::size_t io = 0, in = 0;
  for (std::size_t k = 0; k <= occurrence; ++k) {
    io = find_text(old_toks, text, k ? io + 1 : 0);
    in = find_text(new_toks, text, k ? in + 1 : 0);
  }
  return old_toks[io].text.same_block(new_toks[in].text);
}

constexpr std::string_view kLongA = "first_long_identifier_name_aaaa";
constexpr std::string_view kLongB = "second_long_identifier_name_bbb";
constexpr std::string_view kLongZ = "last_long_identifier_name_zzzzz";

TEST(Relex, EqualTextsGiveTheOldTokens) {
  const std::string text = "wire " + std::string(kLongA) + ";\n";
  const auto old = lex(text, 5);
  const auto got = relex(text, old, text, 5);
  EXPECT_EQ(got, old);
  EXPECT_TRUE(reused(old, got, kLongA));
}

TEST(Relex, ReusesTheTailAfterAnEdit) {
  const std::string old_text =
      "module m;\n  wire " + std::string(kLongA) + ";\n  assign x = 1;\n  wire " + std::string(kLongZ) + ";\nendmodule\n";
  const auto old = lex(old_text, 5);
  std::string new_text = old_text;
  new_text.replace(new_text.find("1;"), 1, "42 + y");
  const auto got = check_relex(old_text, old, new_text);
  EXPECT_TRUE(reused(old, got, kLongA));
  EXPECT_TRUE(reused(old, got, kLongZ));
}

TEST(Relex, InsertionAtOffsetZero) {
  const std::string old_text = "wire " + std::string(kLongA) + ";\nwire " + std::string(kLongZ) + ";\n";
  const auto old = lex(old_text, 5);
  const auto got = check_relex(old_text, old, "/* new */ x" + old_text);
  // The first line is lexed again; the splice applies after the first fresh line.
  EXPECT_FALSE(reused(old, got, kLongA));
  EXPECT_TRUE(reused(old, got, kLongZ));
  check_relex(old_text, old, "\n" + old_text);
  check_relex(old_text, old, old_text.substr(1));
  check_relex(old_text, old, "");
  check_relex("", {}, old_text);
}

TEST(Relex, TypingAfterAnIdentifier) {
  const std::string old_text = "wire b;\na = " + std::string(kLongA) + ";\nwire " + std::string(kLongZ) + ";\n";
  const auto old = lex(old_text, 5);
  std::string new_text = old_text;
  new_text.insert(12 + kLongA.size(), "q");
  const auto got = check_relex(old_text, old, new_text);
  EXPECT_EQ(got[5].text, std::string(kLongA) + "q");
  EXPECT_TRUE(reused(old, got, kLongZ));
}

TEST(Relex, OpeningABlockCommentOrMacroQuote) {
  const std::string old_text = "wire a;\nwire " + std::string(kLongA) + ";\nwire b;  \nwire " + std::string(kLongB) +
                               ";\n*/ wire c;\nwire " + std::string(kLongZ) + ";\n";
  const auto old = lex(old_text, 5);
  std::string commented = old_text;
  commented.insert(commented.find("wire b"), "/*");
  auto got = check_relex(old_text, old, commented);
  EXPECT_TRUE(reused(old, got, kLongA));
  EXPECT_TRUE(reused(old, got, kLongZ));

  std::string quoted = old_text;
  quoted.insert(quoted.find("b;"), "`\" // ");
  got = check_relex(old_text, old, quoted);
  EXPECT_TRUE(reused(old, got, kLongZ));
}

TEST(Relex, EditInsideAContinuedDirective) {
  const std::string old_text = "wire " + std::string(kLongA) + ";\n`define " + std::string(kLongB) +
                               "(a) \\\n  a + \\\n  b // tail \\\n  + c\nwire " + std::string(kLongZ) + ";\n";
  const auto old = lex(old_text, 5);
  std::string new_text = old_text;
  new_text.replace(new_text.find("+ c"), 3, "- d");
  const auto got = check_relex(old_text, old, new_text);
  // The restart point lies before the directive's first line.
  EXPECT_TRUE(reused(old, got, kLongA));
  EXPECT_FALSE(reused(old, got, kLongB));
  EXPECT_TRUE(reused(old, got, kLongZ));
}

TEST(Relex, BacksOffAtMost4096Tokens) {
  auto make = [](int count, std::string_view last_token) {
    std::string text = "wire " + std::string(kLongA) + ";\n";
    for (int i = 0; i < count; ++i) text += "a ";
    text += std::string(last_token) + "\nwire " + std::string(kLongZ) + ";\n";
    return text;
  };
  for (int count : {4000, 5000}) {
    const std::string old_text = make(count, "b");
    const auto old = lex(old_text, 5);
    const auto got = check_relex(old_text, old, make(count, "c"));
    // Within reach of the fresh line the edit is relexed locally; beyond it
    // the whole text is lexed again and nothing is reused.
    EXPECT_EQ(reused(old, got, kLongA), count == 4000) << count;
    EXPECT_EQ(reused(old, got, kLongZ), count == 4000) << count;
  }
}

TEST(Relex, KeepsSpansOfTheTailShifted) {
  const std::string old_text = "a;\nb;\nc;\n";
  const auto old = lex(old_text, 9);
  const auto longer = check_relex(old_text, old, "a;\nbbbb;\nc;\n", 9);
  EXPECT_EQ(longer.back().span, (Span{9, 10, 11}));
  const auto shorter = check_relex(old_text, old, "a;\n;\nc;\n", 9);
  EXPECT_EQ(shorter.back().span, (Span{9, 6, 7}));
}

TEST(DirectiveLineEnd, OnlyFreshLinesCount) {
  struct Case {
    std::string text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"   ", false},
      {" \n ", true},
      {" \\\n ", false},
      {" \\\r\n ", false},
      {" \\ x", false},
      {" /* \n */ ", false},
      {" /* \n */ \n", true},
      {" // c \\\n x", false},
      {" // c \\\r\n x", false},
      {" // c \n x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(directive_line_end(c.text, 0, c.text.size()), c.expected) << c.text;
  // A block comment is followed past `to`; a line feed at `to` does not count.
  EXPECT_FALSE(directive_line_end("a /* x */\n", 0, 4));
  EXPECT_FALSE(directive_line_end("ab\n", 0, 2));
}

// Deterministic generator for the differential test.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

// One random edit of the kind an editor makes: typing a fragment that changes
// lexer state, deleting a range, or pasting a piece of the text elsewhere.
std::string random_edit(const std::string& text, Rng& rng) {
  static const std::vector<std::string> fragments = {
      "/*", "*/", "//", "\n", "\\\n", "\\", "`\"", "\"", "\"\"\"", "'h", "8'", " 'b 1", "(*", ")", "*)", "@(*)",
      "end", " ", "begin ", "`define M(x) \\\n  x + \\\n", "`ifdef X\n", "$", "1.5e", "10ns", "\r\n", "\t",
      "\xC3\xA9", "\xF0\x9D\x84\x9E", "a_long_identifier_of_thirty_chars", "::", "<<<=", "\\esc ", "x", ";"};
  std::string out = text;
  const std::size_t at = rng.below(out.size() + 1);
  switch (rng.below(4)) {
    case 0:
      out.insert(at, fragments[rng.below(fragments.size())]);
      break;
    case 1:
      out.erase(at, rng.below(24));
      break;
    case 2:
      out.replace(at, rng.below(6), fragments[rng.below(fragments.size())]);
      break;
    default: {
      const std::size_t from = rng.below(out.size() + 1);
      out.insert(at, text.substr(from, rng.below(200)));
      break;
    }
  }
  return out;
}

void run_differential(const std::string& base, std::uint64_t seed, int steps) {
  Rng rng{seed};
  std::string text = base;
  auto tokens = lex(text, 3);
  for (int step = 0; step < steps; ++step) {
    const std::string next = random_edit(text, rng);
    auto got = relex(text, tokens, next, 3);
    const auto want = lex(next, 3);
    ASSERT_TRUE(got == want) << "seed " << seed << " step " << step << ": " << first_difference(got, want);
    text = next;
    tokens = std::move(got);
    // Now and then start over from the pristine sample so edits stay realistic.
    if (rng.below(40) == 0) {
      text = base;
      tokens = lex(text, 3);
    }
  }
}

TEST(Relex, MatchesFullLexUnderRandomEdits) {
  const std::string sample = read_fixture("syntax/relex_sample.sv");
  ASSERT_GT(sample.size(), 2000u);
  for (std::uint64_t seed = 1; seed <= 12; ++seed) run_differential(sample, seed, 300);
}

TEST(Relex, MatchesFullLexUnderRandomEditsOfLargeTexts) {
  // Over 64 KiB: interning is on in both the old and the new lexing run.
  const std::string sample = read_fixture("syntax/relex_sample.sv");
  std::string big;
  while (big.size() <= 70000) big += sample;
  for (std::uint64_t seed = 101; seed <= 103; ++seed) run_differential(big, seed, 60);
}

}  // namespace
}  // namespace zandrel::lexer
