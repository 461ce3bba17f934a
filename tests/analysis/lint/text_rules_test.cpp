// The text and layout rules: trailing-whitespace, ascii-only, final-newline,
// line-length, end-label, end-comment and todo-format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/lint/rules/rules.h"
#include "lint_fixture.h"

namespace zandrel::lint {
namespace {

using testing::LintWorld;
using testing::Source;

// A finding reduced to what these tests compare: a half-open range of byte offsets and the
// message. The defaulted comparison takes in all three fields, and the stream operator lets the
// test library print a mismatch readably.
struct TextFinding {
  std::uint32_t start;
  std::uint32_t end;
  std::string message;
  friend bool operator==(const TextFinding&, const TextFinding&) = default;
  friend std::ostream& operator<<(std::ostream& os, const TextFinding& f) {
    return os << "[" << f.start << "," << f.end << ") " << f.message;
  }
};
using TextFindings = std::vector<TextFinding>;

// The findings of one rule over "/ws/t.sv" holding `text`.
TextFindings text_run(std::string_view rule, std::string text, ParamValues params = {}) {
  // Each call builds a fresh world with a single file, so offsets count from the start of the
  // given text and no state passes from one case to the next.
  LintWorld lw;
  const world::World w = lw.build({Source{"/ws/t.sv", std::move(text)}});
  FileScope scope = testing::scope_with({rule});
  // scope_with has already made the entry for the rule. Replacing just its params keeps the level
  // that turns it on.
  scope.rules[std::string(rule)].params = std::move(params);
  const FileLintResult r = lint_file(w, lw.file("/ws/t.sv"), scope);
  // Tells a file that was linted without findings from one that was skipped, which would also give
  // an empty list.
  EXPECT_TRUE(r.linted);
  EXPECT_TRUE(r.unknown.empty());
  TextFindings out;
  for (const Finding& f : r.findings) {
    EXPECT_EQ(f.rule, rule);
    EXPECT_FALSE(f.subcheck.has_value());
    EXPECT_TRUE(f.fixes.empty());
    out.push_back({f.span.start, f.span.end, f.message});
  }
  return out;
}

TEST(TextRules, TrailingWhitespace) {
  constexpr std::string_view kMsg = "Trailing whitespace";
  // "module m;\n" takes ten bytes, so the line of three blanks is [10,13). A line of nothing but
  // blanks is reported whole.
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\n   \nendmodule\n"), (TextFindings{{10, 13, std::string(kMsg)}}));
  // The space and the tab are at 9 and 10. The carriage return at 11 belongs to the line ending
  // and stays outside the span.
  EXPECT_EQ(text_run("trailing-whitespace", "module m; \t\r\nendmodule\n"), (TextFindings{{9, 11, std::string(kMsg)}}));
  // A last line without a line feed counts too.
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\nendmodule  "), (TextFindings{{19, 21, std::string(kMsg)}}));
  // Blanks that belong to a multi-line string literal are part of the string.
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\n  string s = \"a  \\\n  b\";\nendmodule\n"), TextFindings{});
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\nendmodule\n"), TextFindings{});
}

// Spans cover the whole UTF-8 sequence: U+00A0 after "//" takes two bytes, [12,14). In the second
// case the four-byte character is at [3,7), the next line starts at 8, and its three-byte
// character is at [11,14).
TEST(TextRules, AsciiOnly) {
  // Two non-breaking spaces on one line: one finding at the first.
  EXPECT_EQ(text_run("ascii-only", "module m;\n//\xC2\xA0x\xC2\xA0\nendmodule\n"),
            (TextFindings{{12, 14, "Character U+00A0 is not ASCII"}}));
  // A character on each of two lines: one finding per line.
  EXPECT_EQ(text_run("ascii-only", "// \xF0\x9F\x98\x80\n// \xE2\x80\x99\nmodule m; endmodule\n"),
            (TextFindings{{3, 7, "Character U+1F600 is not ASCII"}, {11, 14, "Character U+2019 is not ASCII"}}));
  EXPECT_EQ(text_run("ascii-only", "module m; // plain ASCII ~\nendmodule\n"), TextFindings{});
}

// Blank lines at the end are reported from the end of the last text, so "x\n\n" gives [1,3) with
// both line feeds. A missing newline gives an empty span at the end of the file, [4,4) for "x\n
// ". An empty file and a lone line feed pass, and so does a last line of blanks that ends in a
// line feed.
TEST(TextRules, FinalNewline) {
  const std::string blank = "The file ends with blank lines";
  const std::string missing = "The file does not end with a newline";
  const std::vector<std::pair<std::string, TextFindings>> cases = {
      {"", {}},
      {"\n", {}},
      {"x\n", {}},
      {"x\n   \n", {}},
      {"x\r\n", {}},
      {"x\n\n", {{1, 3, blank}}},
      {"x\r\n\r\n", {{1, 5, blank}}},
      {"\n\n", {{0, 2, blank}}},
      {"x", {{1, 1, missing}}},
      {"x\n  ", {{4, 4, missing}}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(text_run("final-newline", text), want) << '"' << text << '"';
}

TEST(TextRules, LineLength) {
  // The default tab width is four, so this line has 118 bytes but 121 columns.
  const std::string tab_line = "\t" + std::string(117, 'a');  // 4 + 117 columns
  // The span counts bytes and the message columns: the line starts at 5 and ends at 5 + 118 = 123,
  // before the carriage return.
  EXPECT_EQ(text_run("line-length", "// x\n" + tab_line + "\r\n"),
            (TextFindings{{5, 123, "This line is 121 characters long (the limit is 120)"}}));
  // Exactly 120 columns is still within the limit.
  EXPECT_EQ(text_run("line-length", std::string(120, 'a') + "\n"), TextFindings{});
  // A tab after three characters reaches the same stop as one at the start.
  EXPECT_EQ(text_run("line-length", "abc\t" + std::string(116, 'a') + "\n"), TextFindings{});
  // Each character here takes two bytes. Dropping four bytes removes two characters, and "//" puts
  // two back: 121 characters in 2 + 238 = 240 bytes. Counting bytes would give the wrong length in
  // the message.
  std::string wide;
  for (int i = 0; i < 121; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(text_run("line-length", "//" + wide.substr(4) + "\n"),
            (TextFindings{{0, 240, "This line is 121 characters long (the limit is 120)"}}));
  // The second line has exactly 80 columns and passes, so the lowered limit is inclusive as well.
  EXPECT_EQ(text_run("line-length", std::string(81, 'a') + "\n" + std::string(80, 'b') + "\n", {{"max", 80}}),
            (TextFindings{{0, 81, "This line is 81 characters long (the limit is 80)"}}));
  // With a tab width of 1 the line has 2 + 79 = 81 columns. With the default width it would have
  // 87, so the number in the message shows that the parameter was used.
  EXPECT_EQ(text_run("line-length", "\t\t" + std::string(79, 'a') + "\n", {{"max", 80}, {"tab-width", 1}}),
            (TextFindings{{0, 81, "This line is 81 characters long (the limit is 80)"}}));
}

TEST(TextRules, EndLabel) {
  const std::string text =
      "`define BUS_CLASS(n) class n; endclass\n"
      "package p;\n"
      "  class c;\n"
      "    function void f(); endfunction : f\n"
      "  endclass\n"
      "  class d;\n"
      "  endclass : d\n"
      "endpackage : p\n"
      "module m;\n"
      "  generate if (1) begin : g end endgenerate\n"
      "  covergroup cg; endgroup\n"
      "endmodule\n";
  // Three ends are expected. The endclass in the macro definition, the end of the labelled begin
  // and endgenerate are left alone, and the ends that carry a label pass.
  const TextFindings found = text_run("end-label", text);
  const auto at = [&](std::string_view word, std::size_t from = 0) {
    return static_cast<std::uint32_t>(text.find(word, from));
  };
  // A search for the bare word would stop at the endclass in the macro on the first line. The two
  // blanks and the line feed pick the one that closes class c, and adding 2 skips the blanks.
  const std::uint32_t endclass = at("  endclass\n") + 2;
  EXPECT_EQ(found, (TextFindings{
                       {endclass, endclass + 8, "`endclass` has no label: write `endclass : <name>`"},
                       {at("endgroup"), at("endgroup") + 8, "`endgroup` has no label: write `endgroup : <name>`"},
                       {at("endmodule"), at("endmodule") + 9, "`endmodule` has no label: write `endmodule : <name>`"},
                   }));
}

// A comment counts when it follows end, or the label of end, on the same line. The one on its own
// line after the inner end passes. The message names the token just before the comment, which is
// why the second says blk and not end.
TEST(TextRules, EndComment) {
  const std::string text =
      "module m;\n"
      "  initial begin\n"
      "    while (0) begin\n"
      "    end // while\n"
      "    begin : blk\n"
      "    end : blk /* blk */\n"
      "    begin\n"
      "    end\n"
      "    // next line\n"
      "  end\n"
      "endmodule\n";
  const auto at = [&](std::string_view s) { return static_cast<std::uint32_t>(text.find(s)); };
  EXPECT_EQ(text_run("end-comment", text),
            (TextFindings{{at("// while"), at("// while") + 8, "A comment after `end`: remove it (end comments go stale)"},
                          {at("/* blk */"), at("/* blk */") + 9,
                           "A comment after `blk`: remove it (end comments go stale)"}}));
}

TEST(TextRules, TodoFormat) {
  const std::string msg = "Write TODOs as `TODO:<owner>:<P1|P2|P3>: <text>`";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"// TODO:ann:P2: fix", false},
      {"// TODOs are tracked elsewhere", false},
      {"// MYTODO and TODO_LIST", false},
      {"/* TODO:a.b-c_d:P1: x */", false},
      {"// TODO:ann:P4: fix", true},
      {"// TODO:ann:P2:fix", true},
      {"// TODO::P2: fix", true},
      {"// TODO:ann:P2:   ", true},
      {"// TODO:a n:P2: fix", true},
      {"// TODO fix", true},
      {"// todo is not upper case", false},
  };
  for (const auto& [comment, bad] : cases) {
    const TextFindings found = text_run("todo-format", "module m;\n" + comment + "\nendmodule\n");
    const std::uint32_t todo = static_cast<std::uint32_t>(10 + comment.find("TODO"));
    const TextFindings want = bad ? TextFindings{{todo, todo + 4, msg}} : TextFindings{};
    EXPECT_EQ(found, want) << comment;
  }
  // A well-formed TODO then a malformed one in one comment: one finding at the second.
  EXPECT_EQ(text_run("todo-format", "// TODO:ann:P2: fix TODO later\nmodule m; endmodule\n"),
            (TextFindings{{20, 24, msg}}));
}

// A refused step stops a rule at once; what it reported before stays.
TEST(TextRules, RefusedStepStopsTheRule) {
  LintWorld lw;
  // Each of the three lines breaks both rules tested below, so a run without a stop would give
  // three findings.
  const world::World w = lw.build({Source{"/ws/t.sv", "a  \nb  \nc  \n"}});
  for (std::string_view id : {"trailing-whitespace", "line-length"}) {
    // The wrapper below takes over the real rule's meta, so the id, and with it the scope entry,
    // still fits.
    const rules::RuleMeta& meta = *rules::find_rule(id);
    const rules::Rule* real = nullptr;
    for (const rules::Rule* rule : rules::registry())
      if (rule->meta().id == id) real = rule;
    // The budget has room for two more steps when the rule starts.
    const testing::ScriptedRule limited(meta, [&](LintContext& context) {
      // Set inside the check, so steps spent before the rule starts do not matter. The two that
      // remain cover the first two lines, and the third is refused.
      context.steps = kStepBudget - 2;
      real->check(context);
    });
    const rules::Rule* const list[] = {&limited};
    FileScope scope = testing::scope_with({id});
    // A limit of 1 makes each three-column line too long for line-length.
    scope.rules[std::string(id)].params = {{"max", 1}};
    const FileLintResult r = lint_file_with_rules(w, lw.file("/ws/t.sv"), scope, std::nullopt, list);
    // Two findings mean that the rule kept what it had reported and did not go on after the
    // refusal. The incomplete note checked next tells the caller that the list may be short.
    EXPECT_EQ(r.findings.size(), 2u) << id;
    ASSERT_FALSE(r.incomplete.empty()) << id;
  }
}

}  // namespace
}  // namespace zandrel::lint
