// Lexeme scan, line split and line marks of the formatter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/format/format.h"

namespace zandrel::format {
namespace {

struct Lx {
  LexemeKind kind;
  std::string text;
  bool operator==(const Lx&) const = default;
};

std::vector<Lx> scan(std::string_view text) {
  std::vector<Lx> out;
  for (const Lexeme& l : lexemes(text)) out.push_back({l.kind, std::string(l.text(text))});
  return out;
}

std::string render(const std::vector<Lx>& v) {
  std::string s;
  for (const auto& l : v) s += std::string(kind_name(l.kind)) + "[" + l.text + "] ";
  return s;
}

using K = LexemeKind;

TEST(FormatLexemes, ScanTable) {
  struct Case {
    std::string input;
    std::vector<Lx> expected;
  };
  const std::vector<Case> cases = {
      {"a<=b", {{K::Word, "a"}, {K::Punct, "<="}, {K::Word, "b"}}},
      {"x===y", {{K::Word, "x"}, {K::Punct, "=="}, {K::Punct, "="}, {K::Word, "y"}}},
      {"8'hFF", {{K::Number, "8"}, {K::Punct, "'"}, {K::Word, "hFF"}}},
      {"1.5e3_0$x", {{K::Number, "1.5e3_0"}, {K::Word, "$x"}}},
      {"\\ x", {{K::Escaped, "\\"}, {K::Word, "x"}}},
      {"\\bus[0] y", {{K::Escaped, "\\bus[0]"}, {K::Word, "y"}}},
      {"a \\\r\nb", {{K::Word, "a"}, {K::Continuation, "\\"}, {K::Word, "b"}}},
      {"a \\", {{K::Word, "a"}, {K::Continuation, "\\"}}},
      {"`define X `x `` `", {{K::Directive, "`define"}, {K::Word, "X"}, {K::Directive, "`x"},
                             {K::Punct, "``"}, {K::Punct, "`"}}},
      {"a->>b |-> c |=> d", {{K::Word, "a"}, {K::Punct, "->>"}, {K::Word, "b"}, {K::Punct, "|->"},
                             {K::Word, "c"}, {K::Punct, "|=>"}, {K::Word, "d"}}},
      {"x<<=2", {{K::Word, "x"}, {K::Punct, "<<"}, {K::Punct, "="}, {K::Number, "2"}}},
      {"(*a*)'{1}", {{K::Punct, "(*"}, {K::Word, "a"}, {K::Punct, "*)"}, {K::Punct, "'{"},
                     {K::Number, "1"}, {K::Punct, "}"}}},
      {"s = \"a\\\"b\"; // c  ", {{K::Word, "s"}, {K::Punct, "="}, {K::Str, "\"a\\\"b\""}, {K::Punct, ";"},
                                 {K::LineComment, "// c  "}}},
      {"\"open\nx", {{K::Str, "\"open\n"}, {K::Word, "x"}}},
      {"\"a\\\nb\" c", {{K::Str, "\"a\\\nb\""}, {K::Word, "c"}}},
      {"\"\"\"x\n\"y\"\n\"\"\" z", {{K::Str, "\"\"\"x\n\"y\"\n\"\"\""}, {K::Word, "z"}}},
      {"/* a\n*/ b /*", {{K::BlockComment, "/* a\n*/"}, {K::Word, "b"}, {K::BlockComment, "/*"}}},
      {"/*/ x */", {{K::BlockComment, "/*/ x */"}}},
      {"// c\r\nx", {{K::LineComment, "// c"}, {K::Word, "x"}}},
      {"a\xC3\xA9 \xE2\x82\xAC", {{K::Word, "a"}, {K::Punct, "\xC3\xA9"}, {K::Punct, "\xE2\x82\xAC"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(render(scan(c.input)), render(c.expected)) << c.input;
}

TEST(FormatLexemes, ProtectedRegionsAreOpaque) {
  const std::string pragma =
      "module m;\n"
      "  `pragma protect begin_protected\n"
      "  garbage \" /* ( begin\n"
      "  `pragma protect end_protected\r\n"
      "endmodule\n";
  auto v = scan(pragma);
  ASSERT_EQ(v.size(), 5u) << render(v);
  EXPECT_EQ(v[3].kind, K::Opaque);
  EXPECT_EQ(v[3].text,
            "`pragma protect begin_protected\n  garbage \" /* ( begin\n  `pragma protect end_protected\r");
  EXPECT_EQ(v[4].text, "endmodule");

  auto p = scan("`protected\nx y\n`endprotected\nz");
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].text, "`protected\nx y\n`endprotected");
  EXPECT_EQ(p[1].text, "z");

  // Without its end the region runs to the end of the text.
  auto open = scan("a\n`protected\nb\nc\n");
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[1].kind, K::Opaque);
  EXPECT_EQ(open[1].text, "`protected\nb\nc\n");

  // Other text before the opening words: no region.
  auto not_region = scan("x `pragma protect begin_protected\ny");
  EXPECT_EQ(not_region.size(), 5u);
  // The closing words must match the opening kind.
  auto mismatch = scan("`protected\n`pragma protect end_protected\n`endprotected\nq");
  ASSERT_EQ(mismatch.size(), 2u);
  EXPECT_EQ(mismatch[1].text, "q");
}

TEST(FormatLines, Split) {
  auto two = split_lines("a\n");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].start, 2u);
  EXPECT_EQ(two[1].end, 2u);

  auto crlf = split_lines("a\r\nb");
  ASSERT_EQ(crlf.size(), 2u);
  EXPECT_EQ(crlf[0].end, 1u);
  EXPECT_EQ(crlf[1].start, 3u);

  EXPECT_EQ(split_lines("").size(), 1u);

  auto l = split_lines(" \t x \r y\t \n \t\n\\ \n");
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].indent_end, 3u);
  EXPECT_EQ(l[0].content_end, 8u);  // the lone carriage return is an ordinary character
  EXPECT_EQ(l[0].end, 10u);
  EXPECT_TRUE(l[1].blank());
  EXPECT_EQ(l[1].content_end, l[1].end);
  EXPECT_TRUE(l[2].keeps_trailing);
  EXPECT_FALSE(l[0].keeps_trailing);
}

struct Marks {
  std::string frozen, keeps, define;  // one character per line
};

Marks marks_of(std::string_view text) {
  auto lx = lexemes(text);
  auto lines = split_lines(text);
  mark_lines(text, lx, lines);
  Marks m;
  for (const auto& l : lines) {
    m.frozen += l.frozen ? 'F' : '.';
    m.keeps += l.keeps_trailing ? 'K' : '.';
    m.define += l.in_define ? 'D' : '.';
  }
  return m;
}

TEST(FormatLines, Marks) {
  // A multi-line block comment: first line keeps trailing blanks, the rest frozen.
  auto c = marks_of("x; /* a  \n b\n c */ y;\nz;");
  EXPECT_EQ(c.frozen, ".FF.");
  EXPECT_EQ(c.keeps, "K...");

  // A line continuation: its line keeps trailing blanks, the next is frozen.
  auto k = marks_of("a = b + \\\n  c;\nd;");
  EXPECT_EQ(k.frozen, ".F.");
  EXPECT_EQ(k.keeps, "K..");

  // A protected region without its end freezes every line.
  auto p = marks_of("a;\n`protected\nb\nc");
  EXPECT_EQ(p.frozen, ".FFF");

  // A one-line define, a continued define, a define ending in a continuation.
  auto d1 = marks_of("  `define A 1  \nx;");
  EXPECT_EQ(d1.frozen, "F.");
  EXPECT_EQ(d1.define, "D.");
  auto d2 = marks_of("`define B(x) \\\n  x + \\\n  1\ny;");
  EXPECT_EQ(d2.define, "DDD.");
  // A definition that ends in a continuation also takes the line after it.
  auto d3 = marks_of("x;\n`define C \\\n");
  EXPECT_EQ(d3.define, ".DD");
  // A line comment ending in a backslash continues the definition.
  auto d4 = marks_of("`define D 1 // \\\n  + 2\nq;");
  EXPECT_EQ(d4.define, "DD.");

  // A function-like macro whose parameters span lines without backslashes,
  // then continues only through continuations once the list is closed.
  auto f = marks_of("`define F(a,\n  b) a + \\\n  b\nnext;\nmore;");
  EXPECT_EQ(f.define, "DDD..");
  // Not function-like: a space before "(".
  auto g = marks_of("`define G (a,\n  b)\nnext;");
  EXPECT_EQ(g.define, "D..");
}

TEST(FormatLines, LineOf) {
  auto lines = split_lines("ab\ncd\n\nef");
  EXPECT_EQ(line_of(lines, 0), 0u);
  EXPECT_EQ(line_of(lines, 2), 0u);
  EXPECT_EQ(line_of(lines, 3), 1u);
  EXPECT_EQ(line_of(lines, 6), 2u);
  EXPECT_EQ(line_of(lines, 7), 3u);
  EXPECT_EQ(line_of(lines, 100), 3u);
}

}  // namespace
}  // namespace zandrel::format
