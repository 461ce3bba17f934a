// Line edits, their application and the verification of formatted results.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "syntax/format/format.h"

namespace zandrel::format {
namespace {

using A = LineEdit::Action;

std::string formatted(const std::string& input, const FormatOptions& options = {}) {
  return apply_edits(input, line_edits(input, options));
}

TEST(FormatEdits, BlankLines) {
  FormatOptions o;
  o.max_blank_lines = 2;
  // Five blank lines keep the first two.
  EXPECT_EQ(formatted("a;\n\n\n\n\n\nb;\n", o), "a;\n\n\nb;\n");
  // A run reaching the end of the text never deletes the last line.
  auto edits = line_edits("a;\n\n\n\n", o);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].line, 3u);
  EXPECT_EQ(edits[0].action, A::Delete);
  EXPECT_EQ(formatted("a;\n\n\n\n", o), "a;\n\n\n");
  // With 0 every blank line stays.
  EXPECT_EQ(formatted("a;\n\n\n\n\n\nb;\n"), "a;\n\n\n\n\n\nb;\n");
  // A frozen line between blank lines restarts the count.
  o.max_blank_lines = 1;
  EXPECT_EQ(formatted("a = \\\n\n\nb;\n", o), "a = \\\n\n\n  b;\n");
}

TEST(FormatEdits, TrailingWhitespace) {
  // A blank line of spaces becomes empty when trimming is on, else stays.
  EXPECT_EQ(formatted("a;\n   \nb;  \t\n"), "a;\n\nb;\n");
  FormatOptions keep;
  keep.trim_trailing_whitespace = false;
  EXPECT_EQ(formatted("a;\n   \nb;  \t\n", keep), "a;\n   \nb;  \t\n");
  // A line ending in a backslash keeps its trailing spaces (an escaped
  // identifier "\" followed by blanks stays exactly as it was).
  EXPECT_EQ(formatted("x = \\   \n;\n"), "x = \\   \n  ;\n");
  // A multi-line comment: the first line is re-indented but keeps trailing
  // blanks; the lines inside are untouched.
  EXPECT_EQ(formatted("module m;\n/* a  \n   b   \n*/\nendmodule\n"), "module m;\n  /* a  \n   b   \n*/\nendmodule\n");
}

TEST(FormatEdits, EditKindsAndWidthLimit) {
  // ReIndentTrim with old length and offset measured in bytes.
  auto e = line_edits("module m;\n\t wire w;  \nendmodule\n", FormatOptions{});
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0], (LineEdit{1, A::ReIndentTrim, "  ", 2, 9}));

  // A decision past 512 columns keeps the indentation; trailing blanks still go.
  std::string deep;
  for (int i = 0; i < 257; ++i) deep += "begin\n";
  deep += "x;  \n";
  auto edits = line_edits(deep, FormatOptions{});  // 257 levels of 2 columns = 514
  ASSERT_FALSE(edits.empty());
  EXPECT_EQ(edits.back().line, 257u);
  EXPECT_EQ(edits.back().action, A::Trim);
  std::string ok;
  for (int i = 0; i < 256; ++i) ok += "begin\n";
  ok += "x;\n";
  auto at512 = line_edits(ok, FormatOptions{});
  EXPECT_EQ(at512.back().text.size(), 512u);

  // Tabs: a line at 3 levels gets three tabs.
  FormatOptions tabs;
  tabs.use_tabs = true;
  tabs.indent_size = 4;
  EXPECT_EQ(formatted("begin\nbegin\nbegin\nx;\nend\nend\nend\n", tabs),
            "begin\n\tbegin\n\t\tbegin\n\t\t\tx;\n\t\tend\n\tend\nend\n");
}

TEST(FormatEdits, ApplyKeepsLineEndingsAndHonoursRange) {
  const std::string crlf = "module m;\r\nwire w;  \r\nendmodule\r\n";
  EXPECT_EQ(formatted(crlf), "module m;\r\n  wire w;\r\nendmodule\r\n");

  std::vector<LineEdit> edits = {{0, A::ReIndent, "    ", 0, 0}, {1, A::Trim, {}, 0, 1}, {2, A::Delete, {}, 0, 0},
                                 {3, A::ReIndentTrim, "\t", 2, 3}};
  const std::string text = "a\nb  \nc\n  d \ne";
  EXPECT_EQ(apply_edits(text, edits), "    a\nb\n\td\ne");
  EXPECT_EQ(apply_edits(text, edits, LineRange{1, 3}), "a\nb\n  d \ne");
}

TEST(FormatVerify, RejectsAnyTokenChange) {
  const std::string in = "module m;\n  wire a; // c\nendmodule\n";
  EXPECT_EQ(verify(in, "module m;\nwire a; // c   \nendmodule\n", false), std::nullopt);
  struct Case {
    std::string out;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"module m;\n  wire b; // c\nendmodule\n", "lexeme 4: Word a became Word b"},
      {"module m;\n  wire a // c\nendmodule\n", "lexeme 5: Punct ; became LineComment // c"},
      {"module m;\n  wire a;\nendmodule\n", "lexeme 6: LineComment // c became Word endmodule"},
      {"module m;\n  wire a; // c\nendmodule\nx\n", "8 lexemes became 9"},
      {"module m;\n  wire a; // c\n\nendmodule\n", "the number of lines changed"},
      // Same lexemes, but the compiler's tokens differ: a merged line.
      {"module m;\n  wire a; // c\nendmodule", std::string()},
  };
  for (const auto& c : cases) {
    auto r = verify(in, c.out, false);
    ASSERT_TRUE(r.has_value()) << c.out;
    if (!c.message.empty()) {
      EXPECT_EQ(*r, c.message);
    }
  }
  // Blank lines may go when the line count may change.
  EXPECT_EQ(verify(in, "module m;\n  wire a; // c\n\nendmodule\n", true), std::nullopt);
  // Tokens joined across a removed line break: the lexemes agree, the tokens do not.
  auto merged = verify("a\n#1 b;", "a #1 b;", true);
  ASSERT_TRUE(merged.has_value());
  EXPECT_EQ(*merged, "token 1: Punct # 1 became Punct # 2");
  // An indented directive changes no token flag.
  EXPECT_EQ(verify("`ifdef X\nx;\n`endif\n", "  `ifdef X\n    x;\n  `endif\n", false), std::nullopt);
}

TEST(FormatText, LimitsAndRefusal) {
  EXPECT_EQ(format_text(std::string(kMaxFormatBytes + 1, ' '), FormatOptions{}), std::nullopt);
  auto edits = format_text("module m;\nwire w;\nendmodule\n", FormatOptions{});
  ASSERT_TRUE(edits.has_value());
  EXPECT_EQ(edits->size(), 1u);
  // An unterminated string with trailing blanks: trimming would change the
  // string, so the whole result is refused.
  EXPECT_EQ(format_text("module m;\nx = \"abc   \nendmodule\n", FormatOptions{}), std::nullopt);
  EXPECT_TRUE(format_text("module m;\nx = \"abc   \nendmodule\n", FormatOptions{.trim_trailing_whitespace = false}));
}

// Every SystemVerilog file among the fixtures, under several settings: the
// verification accepts the result, and formatting it again changes nothing.
TEST(FormatText, FixtureSet) {
  std::vector<FormatOptions> settings(4);
  settings[1].use_tabs = true;
  settings[1].indent_size = 4;
  settings[1].list_indent = ListIndent::Align;
  settings[2].max_blank_lines = 1;
  settings[2].preprocessor_indent = PreprocessorIndent::Indent;
  settings[2].indent_case_items = false;
  settings[3].continuation_indent = 2;
  settings[3].preprocessor_indent = PreprocessorIndent::Column0;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ZANDREL_FIXTURES)) {
    auto ext = entry.path().extension();
    if (ext != ".sv" && ext != ".svh" && ext != ".v") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    ++files;
    for (std::size_t s = 0; s < settings.size(); ++s) {
      const auto& o = settings[s];
      std::string once = apply_edits(text, line_edits(text, o));
      EXPECT_EQ(verify(text, once, o.max_blank_lines != 0), std::nullopt) << entry.path() << " settings " << s;
      ASSERT_TRUE(format_text(text, o).has_value()) << entry.path() << " settings " << s;
      EXPECT_EQ(apply_edits(once, line_edits(once, o)), once) << entry.path() << " settings " << s;
    }
  }
  EXPECT_GE(files, 3u);
}

TEST(FormatText, ExpectedFixtureOutput) {
  const std::string dir = std::string(ZANDREL_FIXTURES) + "/format/";
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string input = read(dir + "agent_messy.sv");
  const std::string expected = read(dir + "agent_formatted.sv");
  ASSERT_FALSE(input.empty());
  FormatOptions o;
  o.max_blank_lines = 1;
  EXPECT_EQ(formatted(input, o), expected);
}

}  // namespace
}  // namespace zandrel::format

namespace zandrel::format {
namespace {

// Random soups of keywords, brackets, directives, labels and line breaks: the
// engine never fails on unbalanced input, and (with no unterminated string or
// comment whose trailing blanks trimming would change) every result verifies.
TEST(FormatText, RandomSoupsVerify) {
  const std::vector<std::string> pieces = {
      "module", "endmodule", "begin", "end", "if", "else", "(", ")", "[", "]", "{", "}", "'{", "(*", "*)", ";",
      ":", "?", "case", "endcase", "default", "fork", "join", "wait", "disable", "class", "endclass", "function",
      "endfunction", "task", "typedef", "extern", "pure", "virtual", "interface", "constraint", "covergroup",
      "coverpoint", "bins", "do", "while", "for", "always", "@", "#", "*", "`ifdef A", "`else", "`endif",
      "`define M(a) \\", "`uvm_info(", "`uvm_object_utils_begin(x)", "`uvm_object_utils_end", "`protected",
      "`endprotected", "\"s\"", "/* c */", "// c", "\\", "\\esc ", "x", "1", "8'hFF", "\n", "\n", "\n", "\r\n",
      "\t", "assert", "property", "generate", "import", "\xF0\x9F\x98\x80"};
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  for (int it = 0; it < 1500; ++it) {
    std::string text;
    const std::size_t n = next() % 50;
    for (std::size_t i = 0; i < n; ++i) {
      text += pieces[next() % pieces.size()];
      if (next() % 3 != 0) text += ' ';
    }
    FormatOptions o;
    o.max_blank_lines = it % 3;
    o.list_indent = it % 2 ? ListIndent::Align : ListIndent::Indent;
    o.use_tabs = it % 5 == 0;
    o.preprocessor_indent = static_cast<PreprocessorIndent>(it % 3);
    auto edits = line_edits(text, o);
    std::string out = apply_edits(text, edits);
    EXPECT_EQ(verify(text, out, o.max_blank_lines != 0), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zandrel::format
