/*
 * Pins the lexer's behaviour from single tokens up to texts of more than a megabyte. Tables
 * compare kinds, texts, spans and flags with literal expectations, and next_token is driven by
 * hand to check the position and line-start state kept in Lexer and the pending flags its caller
 * passes along. Further tests take the result of lex as the reference and require the same tokens
 * from a range, from chunks and from a token-by-token loop. Others check how token text is stored
 * and how long shared storage lives, because equal text does not reveal that. The last ones cover
 * the keyword and operator tables and Token itself.
 */
#include "syntax/lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zandrel::lexer {
namespace {

using K = TokenKind;

// Holds just kind and text, so table rows need not spell out spans and flags, which have tests of
// their own. The text is a std::string, so it does not depend on the token list it came from.
struct Lexed {
  K kind;
  std::string text;
  friend bool operator==(const Lexed&, const Lexed&) = default;
};

// googletest finds this function by argument-dependent lookup, so it must stay in the same
// namespace as Lexed. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Lexed& t, std::ostream* os) { *os << kind_name(t.kind) << " \"" << t.text << '"'; }

// Runs the whole text through lex and drops what the table does not compare. Text without tokens,
// such as blanks and comments, gives an empty list.
std::vector<Lexed> kinds_and_texts(std::string_view text) {
  std::vector<Lexed> out;
  for (const Token& t : lex(text, 0)) out.push_back({t.kind, t.text.str()});
  return out;
}

// The expected list is complete: a missing or an extra token fails the row just as a wrong one
// does.
struct TokenCase {
  std::string input;
  std::vector<Lexed> expected;
};

// Token text is not always the source text. A directive loses its backquote ("`define" gives
// "define") and an escaped identifier its backslash, while strings keep their quotes and a based
// number keeps its inner blanks, as in "8 'h FF".
TEST(Lexer, TokenKindsAndTexts) {
  // Many rows come in pairs around one decision. "10ns" is one number, but "3ms2" is 3 and the
  // identifier ms2, because the unit must end where the word ends. "2.5e-3" is one number, but
  // "1.5e+" has no exponent digits, so it falls back to 1.5, e and +. Likewise ":/" is an operator
  // unless the slash opens a comment. Keep both sides of a pair when changing one.
  const std::vector<TokenCase> cases = {
      {"", {}},
      {"  \t// only a comment\n/* and a\nblock */  \r\n", {}},
      {"module m; endmodule", {{K::Keyword, "module"}, {K::Ident, "m"}, {K::Punct, ";"}, {K::Keyword, "endmodule"}}},
      {"Module a$b _x1", {{K::Ident, "Module"}, {K::Ident, "a$b"}, {K::Ident, "_x1"}}},
      // Numbers that are one token.
      {"8'hFF", {{K::Number, "8'hFF"}}},
      {"8 'h FF", {{K::Number, "8 'h FF"}}},
      {"'h1F", {{K::Number, "'h1F"}}},
      {"'h 1F", {{K::Number, "'h 1F"}}},
      {"4 'sb 1010", {{K::Number, "4 'sb 1010"}}},
      {"'1", {{K::Number, "'1"}}},
      {"'x", {{K::Number, "'x"}}},
      {"1step", {{K::Number, "1step"}}},
      {"10ns", {{K::Number, "10ns"}}},
      {"1.5s", {{K::Number, "1.5s"}}},
      {"2.5e-3", {{K::Number, "2.5e-3"}}},
      {"1E+6", {{K::Number, "1E+6"}}},
      {"1_000", {{K::Number, "1_000"}}},
      {"16'b1010_xz?Z", {{K::Number, "16'b1010_xz?Z"}}},
      // Numbers that split.
      {"'{", {{K::Punct, "'"}, {K::Punct, "{"}}},
      {"4'(x)", {{K::Number, "4"}, {K::Punct, "'"}, {K::Punct, "("}, {K::Ident, "x"}, {K::Punct, ")"}}},
      {"1.", {{K::Number, "1"}, {K::Punct, "."}}},
      {"3ms2", {{K::Number, "3"}, {K::Ident, "ms2"}}},
      {"2e", {{K::Number, "2"}, {K::Ident, "e"}}},
      {"1.5e+", {{K::Number, "1.5"}, {K::Ident, "e"}, {K::Punct, "+"}}},
      {"'1a", {{K::Punct, "'"}, {K::Number, "1"}, {K::Ident, "a"}}},
      {"'h`W", {{K::Number, "'h"}, {K::Directive, "W"}}},
      {"8'h`W", {{K::Number, "8"}, {K::Number, "'h"}, {K::Directive, "W"}}},
      {"'signed(x)", {{K::Punct, "'"}, {K::Keyword, "signed"}, {K::Punct, "("}, {K::Ident, "x"}, {K::Punct, ")"}}},
      // Operators and their special cases.
      {"@(*)", {{K::Punct, "@"}, {K::Punct, "("}, {K::Punct, "*"}, {K::Punct, ")"}}},
      {"(* full_case *)", {{K::Punct, "(*"}, {K::Ident, "full_case"}, {K::Punct, "*)"}}},
      {"a :// c", {{K::Ident, "a"}, {K::Punct, ":"}}},
      {"a :/* c */ b", {{K::Ident, "a"}, {K::Punct, ":"}, {K::Ident, "b"}}},
      {"a :/ b", {{K::Ident, "a"}, {K::Punct, ":/"}, {K::Ident, "b"}}},
      {"a<<<=b", {{K::Ident, "a"}, {K::Punct, "<<<="}, {K::Ident, "b"}}},
      {"a|->b##1c", {{K::Ident, "a"}, {K::Punct, "|->"}, {K::Ident, "b"}, {K::Punct, "##"}, {K::Number, "1"}, {K::Ident, "c"}}},
      {"$", {{K::Punct, "$"}}},
      {"$display(x)", {{K::SysIdent, "$display"}, {K::Punct, "("}, {K::Ident, "x"}, {K::Punct, ")"}}},
      // Directives and macro punctuation.
      {"`define X", {{K::Directive, "define"}, {K::Ident, "X"}}},
      {"`1", {{K::Unknown, "`"}, {K::Number, "1"}}},
      {"a``b", {{K::Ident, "a"}, {K::MacroPaste, "``"}, {K::Ident, "b"}}},
      {"`\\`\"", {{K::MacroEscQuote, "`\\`\""}}},
      {"`\\x", {{K::Unknown, "`"}, {K::Ident, "x"}}},
      // Strings.
      {"\"a \\\" b\" c", {{K::String, "\"a \\\" b\""}, {K::Ident, "c"}}},
      {"\"abc\ndef", {{K::String, "\"abc"}, {K::Ident, "def"}}},
      {"\"a\\\nb\" c", {{K::String, "\"a\\\nb\""}, {K::Ident, "c"}}},
      {"\"a\\\r\nb\" c", {{K::String, "\"a\\\r\nb\""}, {K::Ident, "c"}}},
      {"\"\"\"a \"q\" \\\" b\"\"\" x", {{K::String, "\"\"\"a \"q\" \\\" b\"\"\""}, {K::Ident, "x"}}},
      {"\"\"\"open", {{K::String, "\"\"\"open"}}},
      {"\"\" x", {{K::String, "\"\""}, {K::Ident, "x"}}},
      // Escaped identifiers and stray characters.
      {"\\bus[3] x", {{K::Ident, "bus[3]"}, {K::Ident, "x"}}},
      {"\\a\vb c", {{K::Ident, "a\vb"}, {K::Ident, "c"}}},
      {"\\", {{K::Ident, ""}}},
      {"\xC3\xA9x", {{K::Unknown, "\xC3\xA9"}, {K::Ident, "x"}}},
      {"\xF0\x9D\x84\x9E", {{K::Unknown, "\xF0\x9D\x84\x9E"}}},
      {std::string("a\x01", 2), {{K::Ident, "a"}, {K::Unknown, "\x01"}}},
      // Macro-quoted strings: no comments inside, backslash escapes are pairs.
      {"`\"a // b \\n`\" c",
       {{K::MacroQuote, "`\""}, {K::Ident, "a"}, {K::Punct, "/"}, {K::Punct, "/"}, {K::Ident, "b"},
        {K::Punct, "\\n"}, {K::MacroQuote, "`\""}, {K::Ident, "c"}}},
      {"`\"/*x*/`\"",
       {{K::MacroQuote, "`\""}, {K::Punct, "/"}, {K::Punct, "*"}, {K::Ident, "x"}, {K::Punct, "*"}, {K::Punct, "/"},
        {K::MacroQuote, "`\""}}},
      // A line feed of the skip step leaves the macro-quoted string...
      {"`\"a\n// c", {{K::MacroQuote, "`\""}, {K::Ident, "a"}}},
      // ...a continuation does not.
      {"`\"a \\\n// x`\"",
       {{K::MacroQuote, "`\""}, {K::Ident, "a"}, {K::Punct, "/"}, {K::Punct, "/"}, {K::Ident, "x"},
        {K::MacroQuote, "`\""}}},
  };
  // Each row is lexed as a text of its own, so no state such as an open macro-quoted string
  // carries over from the row before.
  for (const auto& c : cases) EXPECT_EQ(kinds_and_texts(c.input), c.expected) << "input: " << c.input;
}

// Spans are half-open byte offsets into the source, tagged with the file number given to lex. They
// cover the source form of a token even where its text is shorter.
TEST(Lexer, SpansCoverWholeTokens) {
  const auto toks = lex("`define \\bus[3] @(*)", 7);
  // The count is six because "(*)" gives three tokens here, not an attribute opener followed by a
  // parenthesis.
  ASSERT_EQ(toks.size(), 6u);
  // Directive: the span includes the backquote; escaped identifier: the backslash.
  EXPECT_EQ(toks[0].span, (Span{7, 0, 7}));
  // The span is seven bytes long, 8 to 15, while the text checked next has six characters: the
  // backslash belongs to the span alone.
  EXPECT_EQ(toks[1].span, (Span{7, 8, 15}));
  EXPECT_EQ(toks[1].text, "bus[3]");
  EXPECT_EQ(toks[2].span, (Span{7, 16, 17}));
  EXPECT_EQ(toks[3].span, (Span{7, 17, 18}));
  EXPECT_EQ(toks[4].span, (Span{7, 18, 19}));
  EXPECT_EQ(toks[5].span, (Span{7, 19, 20}));
  // The special file value is passed through to the span unchanged, like an ordinary file number.
  EXPECT_EQ(lex("x", kNoFile)[0].span.file, kNoFile);
}

// The index picks the one token whose flags are checked. The comparison is on the exact mask, so
// an extra bit fails as well as a missing one.
struct FlagCase {
  std::string input;
  std::size_t index;
  TokenFlags flags;
};

// Flags gather over everything skipped since the previous token and go to the next one. In "a //
// c" followed by a new line, "b" gets the blank before the comment and the line feed after it. If
// the comment ends in a backslash, the line feed counts as a continuation and not as a new line.
// Rows with plain numbers pin the numeric values of the mask, not just the names.
TEST(Lexer, FlagsAccumulateBetweenTokens) {
  const std::vector<FlagCase> cases = {
      {"a", 0, NEWLINE_BEFORE},
      {" a", 0, NEWLINE_BEFORE | SPACE_BEFORE},
      {"a b", 1, SPACE_BEFORE},
      {"ab;", 1, 0},
      {"a\nb", 1, NEWLINE_BEFORE},
      {"a\n    b", 1, NEWLINE_BEFORE | SPACE_BEFORE},
      {"a\n\n\nb", 1, NEWLINE_BEFORE},
      {"a \n\n b", 1, NEWLINE_BEFORE | SPACE_BEFORE},
      {"a\r\nb", 1, 0x03},
      {"X a \\\nb", 2, 0x22},
      {"X a \\\r\nb", 2, 0x22},
      {"a // c \\\nb", 1, SPACE_BEFORE | CONTINUATION},
      {"a // c \\\r\r\nb", 1, SPACE_BEFORE | CONTINUATION},
      {"a // c\nb", 1, SPACE_BEFORE | NEWLINE_BEFORE},
      {"a /* x\ny */b", 1, SPACE_BEFORE | NEWLINE_BEFORE},
      {"a /* x */b", 1, SPACE_BEFORE},
      {"a\v\fb", 1, SPACE_BEFORE},
      // "(*)": the first of the three tokens takes the pending flags.
      {"@ (*)", 1, SPACE_BEFORE},
      {"@ (*)", 2, 0},
      {"@ (*)", 3, 0},
  };
  for (const auto& c : cases) {
    const auto toks = lex(c.input, 0);
    // Guards the index below; a token list that is too short ends the test at this row.
    ASSERT_LT(c.index, toks.size()) << c.input;
    EXPECT_EQ(toks[c.index].flags, c.flags) << "input: " << c.input << " token " << c.index;
  }
}

TEST(Lexer, NextTokenReportsLineStart) {
  // Only a line feed of the skip step starts a fresh line: not one inside a
  // block comment, after a continuation, or at the end of a continued comment.
  const std::string text = "a /*\n*/ b \\\nc // d \\\ne\nf\n\n  g";
  Lexer lx(text, 0);
  // The caller owns the pending flags and seeds them. The start of a text counts as following a
  // new line, which is also what lex reports for its first token.
  TokenFlags flags = NEWLINE_BEFORE;
  std::vector<std::pair<std::string, bool>> seen;
  while (next_token(lx, flags)) seen.emplace_back(lx.tokens.back().text.str(), lx.token_at_line_start);
  // The last token has taken the pending flags and nothing was skipped after it, so none remain.
  EXPECT_EQ(flags, 0);
  // The line feed inside the comment before "b" sets the NEWLINE_BEFORE flag in the table above,
  // yet "b" is not at a line start here. The flag and token_at_line_start answer different
  // questions and cannot replace each other.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"a", true}, {"b", false}, {"c", false}, {"e", false}, {"f", true}, {"g", true}};
  EXPECT_EQ(seen, expected);
  // Running out of tokens leaves the position at the very end of the text, with nothing left
  // unread.
  EXPECT_EQ(lx.pos, text.size());
}

TEST(Lexer, NextTokenFromTheMiddle) {
  const std::string text = "abc def\nghi";
  // Starts at offset 3, the blank after "abc", so the first token found is "def".
  Lexer lx(text, 3, 3);
  // The lexer does not look back at what precedes its starting offset, so the caller states that
  // it begins in the middle of a line.
  lx.line_start = false;
  TokenFlags flags = 0;
  ASSERT_TRUE(next_token(lx, flags));
  // Offsets count from the start of the text, not from where lexing began: "def" is 4 to 7. Its
  // flags hold the blank alone, because the pending flags were seeded with zero.
  EXPECT_EQ(lx.tokens.back(), Token(K::Ident, SmallStr("def"), Span{3, 4, 7}, SPACE_BEFORE));
  EXPECT_FALSE(lx.token_at_line_start);
  ASSERT_TRUE(next_token(lx, flags));
  EXPECT_TRUE(lx.token_at_line_start);
  // Reaching the end returns false and appends nothing, which the size check below confirms.
  EXPECT_FALSE(next_token(lx, flags));
  EXPECT_EQ(lx.tokens.size(), 2u);
}

// Compares each pair of token boundaries with a slice of the full run, once over a plain string
// and once over a shared one. The range text mixes a comment, a string, escaped names and a
// keyword-free tail so that short and long texts both occur.
TEST(Lexer, RangeOfAText) {
  const std::string text =
      "a b /* c\n d */ e \"f g and a long string\" \\esc/name \\u_core/alu/net_0001  h; i j long_identifier_name";
  const auto shared = std::make_shared<const std::string>(text);
  const std::vector<Token> all = lex(text, 4);
  // From each token start, up to each later token's start, with the comment
  // and the string across the range's end read whole; the same over the
  // shared text, whose long names view it.
  for (std::size_t from = 0; from < all.size(); ++from)
    for (std::size_t to = from; to <= all.size(); ++to) {
      // The end is the start of the first token left out, or the end of the text for the last
      // range. With from equal to to, the range is empty and must give no tokens.
      const std::size_t end = to < all.size() ? all[to].span.start : text.size();
      const std::vector<Token> range = lex_range(text, 4, all[from].span.start, end);
      const std::vector<Token> viewed = lex_range(shared, 4, all[from].span.start, end, to - from);
      // Both sizes are asserted first because the loop below indexes the two lists in parallel.
      // Flags are not among the fields it compares.
      ASSERT_EQ(range.size(), to - from) << from << " " << to;
      ASSERT_EQ(viewed.size(), to - from) << from << " " << to;
      for (std::size_t k = 0; k < range.size(); ++k) {
        EXPECT_EQ(range[k].span, all[from + k].span);
        EXPECT_EQ(range[k].kind, all[from + k].kind);
        EXPECT_EQ(range[k].text, all[from + k].text);
        EXPECT_EQ(viewed[k].span, range[k].span);
        EXPECT_EQ(viewed[k].kind, range[k].kind);
        EXPECT_EQ(viewed[k].text, range[k].text);
        // Checked in both directions: a long non-keyword text must be a view, and a keyword or a
        // text that fits inline must not be one, so short tokens do not keep the source alive.
        EXPECT_EQ(viewed[k].text.is_view(),
                  viewed[k].kind != TokenKind::Keyword && viewed[k].text.size() > TokenText::kInlineCapacity);
      }
    }
  // An end inside a token keeps the token that starts before it.
  EXPECT_EQ(lex_range(text, 4, 0, 1).size(), 1u);
  // The viewed names keep the text after its last other holder lets go.
  auto own = std::make_shared<const std::string>(text);
  // A weak pointer observes the string without counting as a holder. The string is a fresh copy,
  // so the lists made earlier in this test have no part in its lifetime.
  const std::weak_ptr<const std::string> watch = own;
  std::vector<Token> kept = lex_range(own, 4, 0, text.size());
  own.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(kept.back().text, "long_identifier_name");
  // Destroying the tokens releases the last references, so the source must be gone right after
  // this.
  kept.clear();
  EXPECT_TRUE(watch.expired());
}

// Both helpers take the start of the lexeme and use the current position as its end, so the
// position has to be moved past the lexeme before either is called. With position 5 and start 0
// they give "hello" and the span 0 to 5.
TEST(Lexer, LexemeTextAndPushToken) {
  Lexer lx("hello world", 2);
  lx.pos = 5;
  EXPECT_EQ(lexeme_text(lx, 0), "hello");
  push_token(lx, K::Ident, 0, SmallStr("hello"), NEWLINE_BEFORE);
  ASSERT_EQ(lx.tokens.size(), 1u);
  EXPECT_EQ(lx.tokens[0].span, (Span{2, 0, 5}));
}

// Checks where the text of each sort of token is kept, which affects cost but not content.
TEST(Lexer, PunctuationAndKeywordsNeedNoAllocation) {
  for (std::string_view op : operators()) {
    const auto toks = lex(op, 0);
    // An operator in the table must come back as one token; an entry that the lexer splits into
    // shorter ones would fail here.
    ASSERT_EQ(toks.size(), 1u) << op;
    EXPECT_EQ(toks[0].kind, K::Punct) << op;
    EXPECT_EQ(toks[0].text, op);
    EXPECT_FALSE(toks[0].text.is_shared()) << op;
  }
  // The sort of word matters, not just its length: the 19-character keyword refers to static text,
  // while an identifier of 15 characters is already too long to be stored inline.
  const auto toks = lex("pulsestyle_ondetect endmodule ident_7 identifier_15ch identifier_of_16", 0);
  EXPECT_EQ(toks[0].kind, K::Keyword);
  EXPECT_EQ(toks[0].text, "pulsestyle_ondetect");
  EXPECT_TRUE(toks[0].text.is_static());
  EXPECT_TRUE(toks[1].text.is_static());
  EXPECT_TRUE(toks[2].text.is_inline());
  // Longer names share the run's pool blocks rather than get one each.
  EXPECT_EQ(toks[3].text.size(), 15u);
  EXPECT_TRUE(toks[3].text.is_pooled());
  EXPECT_EQ(toks[4].kind, K::Ident);
  EXPECT_EQ(toks[4].text, "identifier_of_16");
  EXPECT_TRUE(toks[4].text.is_pooled());
}

// Builds the same text at two sizes one byte apart to fix the limit: at 65537 bytes the two equal
// names share a block, at 65536 they do not.
TEST(Lexer, LongIdentifiersAreInternedOnlyInLargeTexts) {
  const std::string id = "a_thirty_character_identifier_";
  ASSERT_EQ(id.size(), 30u);
  auto with_padding = [&](std::size_t total) {
    std::string text = id + " ";
    // Two names and two separate blanks take 2 * 30 + 2 = 62 characters, and padding fills the
    // rest: 65474 blanks for a total of 65536. The total must be at least 62, or the unsigned
    // subtraction wraps around.
    text += std::string(total - 2 * id.size() - 2, ' ');
    text += " " + id;
    EXPECT_EQ(text.size(), total);
    return text;
  };
  const auto big = lex(with_padding(65537), 0);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_TRUE(big[0].text.same_block(big[1].text));
  // Just the two tokens hold the block; whatever the lexer used to find the repeated name has let
  // go of it by now.
  EXPECT_EQ(big[0].text.use_count(), 2u);

  const auto small = lex(with_padding(65536), 0);
  ASSERT_EQ(small.size(), 2u);
  EXPECT_EQ(small[0].text, small[1].text);
  // The contents are equal, as checked above, so only the identity of the block tells the two
  // cases apart.
  EXPECT_FALSE(small[0].text.same_block(small[1].text));
}

// Checks general rules of spans rather than exact values: no token is empty, none reaches past the
// text, and none overlaps its predecessor. Gaps are allowed, since blanks and comments yield no
// tokens.
TEST(Lexer, TokensTileTheSourceInOrder) {
  const std::string text =
      "module m #(parameter W = 8) (input logic [W-1:0] a);\n"
      "  // comment\n  always_comb begin /* x */ y = a ? 8'hFF : '0; end\n"
      "  `ifdef X $display(\"s\\n\"); `endif\nendmodule\n";
  const auto toks = lex(text, 1);
  ASSERT_FALSE(toks.empty());
  for (std::size_t i = 0; i < toks.size(); ++i) {
    EXPECT_LT(toks[i].span.start, toks[i].span.end);
    EXPECT_LE(toks[i].span.end, text.size());
    if (i > 0) {
      EXPECT_LE(toks[i - 1].span.end, toks[i].span.start);
    }
  }
}

// Long runs of identifier characters and blanks are scanned many bytes at a
// time; compare with a plain split of words at every length and position.
TEST(Lexer, LongIdentifierAndBlankRuns) {
  // A fixed seed makes the 300 random texts the same on each run, so a failure can be reproduced.
  std::uint64_t state = 12345;
  auto next = [&] {
    // A linear congruential step; the unsigned overflow wraps and is intended. The low bits of
    // such a generator repeat quickly, so the result uses the upper 31.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>(state >> 33);
  };
  // Leaves out digits and the dollar sign, because a word beginning with one of those would not be
  // an identifier.
  const std::string first = "abcxyzABCXYZ_";
  const std::string rest = "abcxyzABCXYZ_$0189";
  const std::vector<std::string> separators = {" ", "\t", "\n", ";", "\xC3\xA9", "(", "@"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> words;
    const std::size_t count = 1 + next() % 6;
    for (std::size_t w = 0; w < count; ++w) {
      // Between 0 and 39 blanks, followed by a word of 1 to 40 characters, so the runs have many
      // different lengths and starting offsets.
      text += std::string(next() % 40, ' ');
      std::string word(1, first[next() % first.size()]);
      for (std::size_t k = next() % 40; k > 0; --k) word += rest[next() % rest.size()];
      // The offset is the text size before the word is appended, so this line must come before the
      // append.
      words.emplace_back(text.size(), word);
      text += word;
      // A separator follows each word, so two words stay apart even when the blank run between
      // them is empty.
      text += separators[next() % separators.size()];
    }
    std::size_t w = 0;
    for (const Token& t : lex(text, 0)) {
      // Separators such as the semicolon produce tokens too; they are skipped so that w counts
      // words.
      if (t.kind != K::Ident && t.kind != K::Keyword) continue;
      ASSERT_LT(w, words.size()) << text;
      EXPECT_EQ(t.text, words[w].second) << text;
      EXPECT_EQ(t.span.start, words[w].first) << text;
      EXPECT_EQ(t.span.end, words[w].first + words[w].second.size()) << text;
      // A random word can happen to spell a keyword, so the expected kind is looked up and not
      // assumed.
      EXPECT_EQ(t.kind, is_keyword(words[w].second) ? K::Keyword : K::Ident);
      ++w;
    }
    // The loop catches wrong and extra words; this catches words missing at the end.
    EXPECT_EQ(w, words.size()) << text;
  }
}

// A text lexed in chunks equals a single run for every chunk size, so that
// each seam case below meets a chunk start on each of its lines: the state
// that crosses a line (block comment, string with an escaped line feed,
// triple-quoted string, continued directive or line comment, macro-quoted
// string) and the flags pending at a seam (comments, trailing blanks, lines
// with no token, carriage returns).
TEST(Lexer, ChunkedLexEqualsOneRunAtEverySeam) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"block comment across lines", "logic a; /* one\n two; \n three */ logic b;\nassign a = b;\n"},
      {"block comment at line start", "wire w;\n/*\nmodule fake;\n*/\nwire v;\n"},
      {"string with escaped line feed", "initial $display(\"first \\\nsecond\");\nx = 1;\n"},
      {"string with escaped CRLF", "s = \"a\\\r\nb\";\r\ny = 2;\r\n"},
      {"triple-quoted string", "s = \"\"\"line one\nline \"two\"\n\"\"\";\nz = 3;\n"},
      {"define with continuations",
       "`define uvm_field_check(ARG) \\\n  if (ARG == null) \\\n    `uvm_error(\"CHK\", `\"ARG`\")\nclass c; endclass\n"},
      {"define with CRLF continuations", "`define M(a) \\\r\n  a + 1 \\\r\n  - 2\r\nint x = `M(3);\r\n"},
      {"line comment ending in a backslash", "int a; // note \\\nint b;\n// plain\nint c;\n"},
      {"macro-quoted string over a line", "`define S(x) `\"x \\\n y`\"\nstring s = `S(q);\n"},
      {"escaped identifiers at line ends", "wire \\bus[0] ;\nassign \\a+b\n= 1'b0;\n\\end\n"},
      {"pending flags at seams", "a  \nb /*c*/\nd // e\n\n\n   \n// only a comment\n/* and\nanother */\n  f\tg\n"},
      {"event control and CRLF", "always @(*) begin\r\n  y <= a;\r\nend\r\n@(*)\r\n"},
      {"protected envelope",
       "`pragma protect begin_protected\n`pragma protect encoding=(enctype=\"base64\")\n"
       "`pragma protect data_block\nQmFzZTY0IGRhdGEgbGluZQ==\n/* x\n`pragma protect end_protected\nwire w;\n"},
      {"no final line feed", "package p;\n  `include \"c.svh\"\nendpackage"},
      {"unclosed block comment", "int a;\n/* never closed\nint b;\nint c;\n"},
      {"unclosed string", "x = \"open\ny = 1;\n"},
  };
  for (const auto& [name, text] : cases) {
    const std::vector<Token> single = lex(text, 3);
    // Runs from the smallest chunk up to the size of the whole text, so a seam gets the chance to
    // fall inside every construct listed.
    for (std::size_t chunk = 1; chunk <= text.size(); ++chunk) {
      const std::vector<Token> chunked = lex_in_chunks(text, 3, chunk);
      ASSERT_EQ(chunked.size(), single.size()) << name << ", chunks of " << chunk;
      // Comparing the debug renderings covers kind, text, span and flags at once and makes a
      // mismatch readable in the failure message.
      for (std::size_t i = 0; i < single.size(); ++i)
        ASSERT_EQ(to_debug(chunked[i]), to_debug(single[i])) << name << ", chunks of " << chunk << ", token " << i;
    }
  }
}

// In a large text the long identifiers of all chunks share one block per
// text, as in a single run.
TEST(Lexer, ChunkedLexSharesLongIdentifiersAcrossChunks) {
  std::string text = "class my_long_sequence_item_name extends uvm_sequence_item;\n";
  // The text grows past 70000 bytes, above the size at which long identifiers begin to share
  // blocks, so sharing can be expected at all.
  for (int i = 0; text.size() <= 70000; ++i)
    text += "  my_long_sequence_item_name req_" + std::to_string(i) + " = my_long_sequence_item_name::type_id::create();\n";
  text += "endclass\n";
  const std::vector<Token> single = lex(text, 0);
  const std::vector<Token> chunked = lex_in_chunks(text, 0, 4096);
  // Equality compares content and would hold without sharing, so the identity of the blocks is
  // checked separately below.
  ASSERT_EQ(chunked, single);
  std::vector<std::size_t> long_names;
  for (std::size_t i = 0; i < chunked.size(); ++i)
    if (chunked[i].text == "my_long_sequence_item_name") long_names.push_back(i);
  // Keeps the test meaningful: with few occurrences the name might not turn up in many chunks.
  ASSERT_GT(long_names.size(), 1000u);
  for (std::size_t i : long_names) {
    ASSERT_TRUE(chunked[i].text.same_block(chunked[long_names[0]].text)) << i;
    ASSERT_TRUE(single[i].text.same_block(single[long_names[0]].text)) << i;
  }
  // The count equals the number of tokens with this name, so no chunk keeps a leftover reference
  // and the single run has a block of its own.
  EXPECT_EQ(chunked[long_names[0]].text.use_count(), long_names.size());
}

// A text whose token list is faulted in ahead of the lexer (a megabyte or
// more, below the size lexed in chunks) lexes as a token-by-token run does.
TEST(Lexer, LargeTextLexesAsTokenByTokenRun) {
  std::string text = "`include \"uvm_macros.svh\"\npackage big_pkg;\n  import uvm_pkg::*;\n";
  // 3 << 19 is 1572864 bytes, one and a half megabytes, which puts the text in the size range
  // described above.
  for (int i = 0; text.size() < (std::size_t{3} << 19); ++i) {
    const std::string n = std::to_string(i);
    text += "  class item_" + n + " #(int W = " + n + ") extends uvm_sequence_item;\n"
            "    rand bit [W-1:0] data_" + n + "; // payload\n"
            "    `uvm_object_param_utils(item_" + n + "#(W))\n"
            "    function new(string name = \"item_" + n + "\"); super.new(name); endfunction\n"
            "  endclass\n";
  }
  text += "endpackage\n";
  const std::vector<Token> whole = lex(text, 2);
  Lexer lexer(text, 2);
  // Must be the same seed that lex uses for the start of a text, or the first token's flags would
  // differ.
  TokenFlags flags = NEWLINE_BEFORE;
  while (next_token(lexer, flags)) {
  }
  // Sizes are asserted before the loop, because it indexes both lists with one counter.
  ASSERT_EQ(whole.size(), lexer.tokens.size());
  for (std::size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(whole[i], lexer.tokens[i]) << "token " << i;
}

// A shared list large enough to have its pages given back when dropped: the
// tokens (and the long texts they share) stay intact while any holder keeps
// the list, and the last holder frees it (the sanitizers of the test build
// catch a page given back too early and a list never freed).
TEST(Lexer, SharedLargeListStaysWholeWhileHeld) {
  std::string text = "module wide_m;\n";
  for (int i = 0; text.size() < (std::size_t{1} << 20); ++i)
    text += "  assign sum_" + std::to_string(i) + " = a_very_long_operand_name_for_interning & b_" + std::to_string(i) + ";\n";
  text += "endmodule\n";
  std::vector<Token> tokens = lex(text, 1);
  // Enlarges the capacity, not the number of tokens. Reserving room for 40 megabytes leaves a
  // margin above the 32 asserted next, and the integer division loses less than one token.
  tokens.reserve((std::size_t{40} << 20) / sizeof(Token));
  ASSERT_GE(tokens.capacity() * sizeof(Token), std::size_t{32} << 20);
  // Copied before the list is moved away, since the original must not be read after that.
  const std::vector<Token> expected = tokens;
  auto shared = share(std::move(tokens));
  auto second = shared;
  // Drops one of two holders. The list must survive this and compare equal, which reads every
  // token again.
  shared.reset();
  ASSERT_EQ(*second, expected);
  std::weak_ptr<const std::vector<Token>> watch = second;
  // This was the last holder, so the weak pointer must see the list gone at once.
  second.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Keywords, TableAndPredicates) {
  const auto kw = keywords();
  ASSERT_EQ(kw.size(), 248u);
  // The duplicate check on the next line compares neighbours and so relies on this order.
  EXPECT_TRUE(std::is_sorted(kw.begin(), kw.end()));
  EXPECT_EQ(std::adjacent_find(kw.begin(), kw.end()), kw.end());
  for (std::string_view k : kw) {
    EXPECT_TRUE(is_keyword(k)) << k;
    // Ties the table to the lexer: each keyword, lexed alone, must begin with a keyword token.
    EXPECT_EQ(lex(k, 0)[0].kind, K::Keyword) << k;
  }
  // Near misses: another case, one letter more or less, the empty string, and names that are
  // directives or system calls rather than keywords.
  for (std::string_view w : {"Module", "modules", "modul", "", "x", "uvm_component", "define", "$display", "endmodule_"})
    EXPECT_FALSE(is_keyword(w)) << w;

  std::size_t nets = 0, data = 0, ends = 0;
  for (std::string_view k : kw) {
    // Each predicate adds 0 or 1, so the sums count the keywords in each group. The exact totals
    // below have to be updated together with the table.
    nets += is_net_type_keyword(k);
    data += is_data_type_keyword(k);
    ends += is_end_keyword(k);
  }
  EXPECT_EQ(nets, 13u);
  EXPECT_EQ(data, 22u);
  EXPECT_EQ(ends, 22u);
  EXPECT_TRUE(is_net_type_keyword("wand") && is_net_type_keyword("wor") && is_net_type_keyword("tri0"));
  EXPECT_FALSE(is_net_type_keyword("logic"));
  EXPECT_TRUE(is_data_type_keyword("signed") && is_data_type_keyword("void") && is_data_type_keyword("event"));
  EXPECT_FALSE(is_data_type_keyword("var") || is_data_type_keyword("wire"));
  EXPECT_TRUE(is_end_keyword("join_none") && is_end_keyword("endprimitive"));
  // The group cannot be decided by prefix: "endsequencer" begins with "end" and is no keyword,
  // while "join_none" belongs to the group.
  EXPECT_FALSE(is_end_keyword("endsequencer") || is_end_keyword("begin"));
}

TEST(Operators, TableOrder) {
  const auto ops = operators();
  ASSERT_EQ(ops.size(), 78u);
  // Lengths never increase, so a search from the front meets "<<<=" before "<<". Operators of
  // equal length may stand in any order.
  for (std::size_t i = 1; i < ops.size(); ++i) EXPECT_GE(ops[i - 1].size(), ops[i].size()) << ops[i];
}

TEST(Token, DebugRendering) {
  // The text holds quotes, a backslash and a real line feed, so the rendering has to escape all
  // three. The flags 0x23 are printed in decimal, as 35.
  const Token t(K::String, SmallStr("\"a\\b\"\n"), Span{3, 10, 16}, 0x23);
  EXPECT_EQ(to_debug(t),
            R"(Token { kind: String, text: "\"a\\b\"\n", span: Span { file: 3, start: 10, end: 16 }, flags: 35 })");
  // The cast gives the null pointer the type that selects the pointer overload, which renders it
  // as "None".
  EXPECT_EQ(to_debug(static_cast<const Token*>(nullptr)), "None");
  EXPECT_EQ(to_debug(&t), to_debug(t));
  EXPECT_EQ(kind_name(K::MacroEscQuote), "MacroEscQuote");
  EXPECT_EQ(kind_name(K::Eof), "Eof");
  // An upper bound on the size, since a text becomes one long list of tokens and growth here is
  // paid once per token.
  EXPECT_LE(sizeof(Token), 40u);
}

TEST(Token, EqualityLooksAtAllFieldsAndTextContent) {
  const Token a(K::Ident, SmallStr("a_name_longer_than_twenty_three"), Span{0, 0, 31}, 1);
  // Same 31 characters as above, but built through another factory function, so equality must look
  // at the content and not at the storage.
  Token b(K::Ident, SmallStr::shared("a_name_longer_than_twenty_three"), Span{0, 0, 31}, 1);
  EXPECT_EQ(a, b);
  b.flags = 3;
  EXPECT_NE(a, b);
  // Each field is restored before the next one changes, so every inequality has a single cause.
  b.flags = 1;
  b.kind = K::Keyword;
  EXPECT_NE(a, b);
  b.kind = K::Ident;
  b.span.file = 1;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zandrel::lexer
