#include <gtest/gtest.h>

#include "project/project.h"

namespace zandrel::project {
namespace {

std::vector<std::string> texts(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& w : split_words(text)) out.push_back(w.text);
  return out;
}

using Words = std::vector<std::string>;

TEST(SplitWordsTest, CommentsBlanksAndQuotes) {
  const std::pair<const char*, Words> cases[] = {
      {"-f a.f // comment", {"-f", "a.f"}},
      {"a//b", {"a"}},
      {"# c\nx #y\na#b", {"x", "a#b"}},
      {"-- comment\nx -- y", {"x", "--", "y"}},
      {"  /* c */ -- still a comment\n", {}},
      {"a/*b*/c d", {"a/*b*/c", "d"}},
      {"x /* never closed\ny z", {"x"}},
      {"x \"never closed\ny z", {"x", "\"never closed\ny z"}},
      {"\"a b\"", {"a b"}},
      {"\"A=1\"", {"\"A=1\""}},
      {"'abc' it's", {"abc", "it's"}},
      {"+define+X='0 y", {"+define+X='0", "y"}},
      {"+define+X='x1' y", {"+define+X='x1'", "y"}},  // '0 only when no name byte follows
      {"8'h0F 'b", {"8'h0F", "'b"}},                   // a lone quote without a partner on its line
      {"pre\"x y\"post next", {"pre\"x y\"post", "next"}},
      {"\"a\\\" b\" c", {"a\\\" b", "c"}},
      {"a\vb", {"a\vb"}},
      {"", {}},
      {" \t\r\f\n ", {}},
      {"// only\n/* comments */ # here", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(texts(in), want) << in;
}

TEST(SplitWordsTest, LinesAndOffsetsReferToTheText) {
  // The quoted run spans a line feed: the word keeps its first line, the next
  // word counts the line feed inside the quotes.
  std::string text = "a\n  \"x\ny\" b /* 1\n2 */ c\n-- d\n e";
  auto words = split_words(text);
  ASSERT_EQ(words.size(), 5u);
  const std::uint32_t lines[] = {0, 1, 2, 3, 5};
  for (std::size_t k = 0; k < words.size(); ++k) {
    EXPECT_EQ(words[k].line, lines[k]) << k;
    ASSERT_LE(words[k].end, text.size());
    std::string raw = text.substr(words[k].start, words[k].end - words[k].start);
    if (k == 1)
      EXPECT_EQ(raw, "\"x\ny\"");
    else
      EXPECT_EQ(raw, words[k].text);
  }
  EXPECT_EQ(words[1].text, "x\ny");
  // "--" after a comment that spans lines is no longer at a line start.
  EXPECT_EQ(texts("x /* \n */ -- y"), (Words{"x", "--", "y"}));
}

TEST(SplitWordsTest, OpensQuote) {
  const std::tuple<const char*, std::size_t, bool> cases[] = {
      {"'a'", 0, true},      {"'a", 0, false},     {"'a\n'", 0, false}, {"x'a'", 1, false},
      {"_'a'", 1, false},    {"='0'", 1, false},   {"='z", 1, false},   {"='0a'", 1, true},
      {"='0$'", 1, true},    {"='2'", 1, true},    {"=''", 1, true},    {"('0')", 1, true},
  };
  for (const auto& [text, pos, want] : cases) EXPECT_EQ(opens_quote(text, pos), want) << text;
}

}  // namespace
}  // namespace zandrel::project
