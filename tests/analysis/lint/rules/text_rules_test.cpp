// The text and layout rules: trailing-whitespace, ascii-only, final-newline,
// line-length, end-label, end-comment and todo-format; and formatter-drift,
// which reads formatter settings files from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/lint/rules/rules.h"
#include "analysis/lint/fixture.h"
#include "project/fs_fixture.h"
#include "syntax/format/format.h"

namespace zandrel::lint {
namespace {

using testing::LintWorld;
using testing::Source;

// Offsets are byte positions into the text and the range is half-open, so `[10,13)` covers bytes
// 10, 11 and 12. Equality compares the three members, which lets a test compare whole lists at
// once. The stream operator makes gtest print a failed comparison as readable ranges.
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
  // Builds a world with one file, switches on only the given rule, and reduces each finding to its
  // span and message. What holds for all findings of these rules is checked here once: no
  // sub-check, no fixes, nothing counted as unknown. The checks are EXPECTs, so a failure still
  // returns the findings and the caller's comparison runs too.
  LintWorld lw;
  const world::World w = lw.build({Source{"/ws/t.sv", std::move(text)}});
  FileScope scope = testing::scope_with({rule});
  // The parameters go into the scope entry of the same rule, under an owned string because `rule`
  // is only a view. An empty map leaves the rule at its default values, such as the limit of 120
  // in the line-length test.
  scope.rules[std::string(rule)].params = std::move(params);
  const FileLintResult r = lint_file(w, lw.file("/ws/t.sv"), scope);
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
  // The first line takes bytes 0 to 9 with its line feed, so the three blanks of the second line
  // are 10 to 12. A line of nothing but blanks is reported over its full width.
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\n   \nendmodule\n"), (TextFindings{{10, 13, std::string(kMsg)}}));
  // The span holds the space at 9 and the tab at 10 but stops before the carriage return at 11: a
  // CRLF ending is part of the line end, not a blank.
  EXPECT_EQ(text_run("trailing-whitespace", "module m; \t\r\nendmodule\n"), (TextFindings{{9, 11, std::string(kMsg)}}));
  // A last line without a line feed counts too.
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\nendmodule  "), (TextFindings{{19, 21, std::string(kMsg)}}));
  // Blanks that belong to a multi-line string literal are part of the string.
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\n  string s = \"a  \\\n  b\";\nendmodule\n"), TextFindings{});
  EXPECT_EQ(text_run("trailing-whitespace", "module m;\nendmodule\n"), TextFindings{});
}

// Spans count bytes, not characters: the two-byte U+00A0 gives [12,14) and the four-byte U+1F600
// gives [3,7). The message pads the code point to at least four hex digits, hence `00A0` but
// `1F600`.
TEST(TextRules, AsciiOnly) {
  // Two non-breaking spaces on one line: one finding at the first.
  EXPECT_EQ(text_run("ascii-only", "module m;\n//\xC2\xA0x\xC2\xA0\nendmodule\n"),
            (TextFindings{{12, 14, "Character U+00A0 is not ASCII"}}));
  // A character on each of two lines: one finding per line.
  EXPECT_EQ(text_run("ascii-only", "// \xF0\x9F\x98\x80\n// \xE2\x80\x99\nmodule m; endmodule\n"),
            (TextFindings{{3, 7, "Character U+1F600 is not ASCII"}, {11, 14, "Character U+2019 is not ASCII"}}));
  // The tilde is the last printable ASCII character, so this guards the upper edge of the accepted
  // range.
  EXPECT_EQ(text_run("ascii-only", "module m; // plain ASCII ~\nendmodule\n"), TextFindings{});
}

// Two different faults with two kinds of span. Blank lines at the end are covered from the first
// line end after the content up to the end of the text; a missing line feed gives an empty span at
// the end of the text.
TEST(TextRules, FinalNewline) {
  const std::string blank = "The file ends with blank lines";
  const std::string missing = "The file does not end with a newline";
  // Worked cases: `x\r\n\r\n` is reported from 1 to 5, carriage returns included. A last line
  // holding only blanks is no blank line when it ends in a line feed (`x\n   \n` passes), and
  // counts as a missing newline when it does not (`x\n  ` gives [4,4)). The empty text and a lone
  // line feed pass.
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
  // The text is streamed into the failure message because the cases have no names; quotes around
  // it make blanks and line feeds at its end visible.
  for (const auto& [text, want] : cases) EXPECT_EQ(text_run("final-newline", text), want) << '"' << text << '"';
}

TEST(TextRules, LineLength) {
  // With the default tab width of 4 this line is 121 columns wide but only 118 bytes long. It
  // starts at byte 5, after `// x` and its line feed, so the span is [5,123) and leaves out the
  // carriage return, which does not count as a column either.
  const std::string tab_line = "\t" + std::string(117, 'a');  // 4 + 117 columns
  EXPECT_EQ(text_run("line-length", "// x\n" + tab_line + "\r\n"),
            (TextFindings{{5, 123, "This line is 121 characters long (the limit is 120)"}}));
  // Exactly 120 columns pass: the limit itself is allowed.
  EXPECT_EQ(text_run("line-length", std::string(120, 'a') + "\n"), TextFindings{});
  // A tab after three characters reaches the same stop as one at the start.
  EXPECT_EQ(text_run("line-length", "abc\t" + std::string(116, 'a') + "\n"), TextFindings{});
  // Width is counted in characters while the span is in bytes. The loop makes 121 two-byte
  // characters, and `substr(4)` below drops two of them, so the two slashes plus 119 characters
  // are 121 columns in 2 + 238 = 240 bytes.
  std::string wide;
  for (int i = 0; i < 121; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(text_run("line-length", "//" + wide.substr(4) + "\n"),
            (TextFindings{{0, 240, "This line is 121 characters long (the limit is 120)"}}));
  // The `max` parameter replaces the default limit and also appears in the message. The line of 81
  // is reported and the line of 80 is not.
  EXPECT_EQ(text_run("line-length", std::string(81, 'a') + "\n" + std::string(80, 'b') + "\n", {{"max", 80}}),
            (TextFindings{{0, 81, "This line is 81 characters long (the limit is 80)"}}));
  // With a tab width of 1 the two tabs add 2 columns to the 79 letters, giving 81. At the default
  // width they would add 8, so the number in the message proves that the parameter is used.
  EXPECT_EQ(text_run("line-length", "\t\t" + std::string(79, 'a') + "\n", {{"max", 80}, {"tab-width", 1}}),
            (TextFindings{{0, 81, "This line is 81 characters long (the limit is 80)"}}));
}

// Only some end keywords need a label. The text mixes those that are reported with ones that must
// stay silent: an `endclass` inside a macro definition, labelled ends, a plain `end` and
// `endgenerate`.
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
  const TextFindings found = text_run("end-label", text);
  // Looks up offsets in the text itself, so lines can be added to it without recounting. It
  // returns the first match, so a searched word must not occur earlier in the text than the place
  // that is meant.
  const auto at = [&](std::string_view word, std::size_t from = 0) {
    return static_cast<std::uint32_t>(text.find(word, from));
  };
  // The two leading spaces and the line feed pick out the `endclass` of class c: the one in the
  // define has a single space before it, and the one of class d is followed by its label. The `+
  // 2` steps over the spaces to the keyword.
  const std::uint32_t endclass = at("  endclass\n") + 2;
  // Findings are expected in text order, each spanning just the keyword: 8 bytes for `endclass`
  // and `endgroup`, 9 for `endmodule`.
  EXPECT_EQ(found, (TextFindings{
                       {endclass, endclass + 8, "`endclass` has no label: write `endclass : <name>`"},
                       {at("endgroup"), at("endgroup") + 8, "`endgroup` has no label: write `endgroup : <name>`"},
                       {at("endmodule"), at("endmodule") + 9, "`endmodule` has no label: write `endmodule : <name>`"},
                   }));
}

// A comment is reported only when it stands on the same line as the `end` before it; the one on
// the line below an `end` passes. The message names the last word before the comment, which is the
// label `blk` when there is one and otherwise `end` itself.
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
  // The span is the whole comment with its markers, 8 bytes for the line comment and 9 for the
  // block comment; the `end` is not part of it.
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
    // The span covers only the four letters of the marker, however much of the rest is malformed.
    const TextFindings want = bad ? TextFindings{{todo, todo + 4, msg}} : TextFindings{};
    EXPECT_EQ(found, want) << comment;
  }
  // A well-formed TODO then a malformed one in one comment: one finding at the second.
  EXPECT_EQ(text_run("todo-format", "// TODO:ann:P2: fix TODO later\nmodule m; endmodule\n"),
            (TextFindings{{20, 24, msg}}));
}

// A refused step stops a rule at once; what it reported before stays.
TEST(TextRules, RefusedStepStopsTheRule) {
  // Three findings each when the budget allows: one per line, one per run of lines.
  const std::pair<std::string_view, std::string> cases[] = {
      {"trailing-whitespace", "a  \nb  \nc  \n"},
      {"line-length", "a  \nb  \nc  \n"},
      {"formatter-drift", "module m;\n  wire a;  \n  wire b;\n  wire c;  \n  wire d;\n  wire e;  \nendmodule\n"},
  };
  // Each case yields three findings when nothing stops the rule. With two steps left, two findings
  // stay, the third is refused, and the result is marked incomplete.
  for (const auto& [id, text] : cases) {
    LintWorld lw;
    const world::World w = lw.build({Source{"/ws/t.sv", text}});
    const rules::RuleMeta& meta = *rules::find_rule(id);
    const rules::Rule* real = nullptr;
    // The metadata and the rule object come from two lookups by the same id. The object is needed
    // because the scripted rule below takes over the metadata but hands the actual check to it, so
    // every id in `cases` must be a registered one.
    for (const rules::Rule* rule : rules::registry())
      if (rule->meta().id == id) real = rule;
    // The budget has room for two more steps when the rule starts.
    const testing::ScriptedRule limited(meta, [&](LintContext& context) {
      // Must run before the real check: it puts the counter two steps short of the budget, so the
      // test needs no text large enough to use up the budget by itself.
      context.steps = kStepBudget - 2;
      real->check(context);
    });
    // The list holds a pointer and the scripted rule's lambda refers to `real`, so all three must
    // stay alive until the lint call returns.
    const rules::Rule* const list[] = {&limited};
    FileScope scope = testing::scope_with({id});
    // One set of options serves the three cases: a limit of 1 makes each three-column line too
    // long for line-length, and naming the formatter on the next line is what makes
    // formatter-drift run at all.
    scope.rules[std::string(id)].params = {{"max", 1}};
    scope.formatter = "zandrel";
    const FileLintResult r = lint_file_with_rules(w, lw.file("/ws/t.sv"), scope, std::nullopt, list);
    EXPECT_EQ(r.findings.size(), 2u) << id;
    // An ASSERT leaves the whole test, so a failure here also skips the remaining cases.
    ASSERT_FALSE(r.incomplete.empty()) << id;
  }
}

// --- formatter-drift ---

constexpr std::string_view kDriftRefused = "the formatter cannot format this file";

// Keeps apart two outcomes that both come without findings: a text that already matches the
// formatter, and a text the formatter refuses. A test that expects no findings needs `refused` to
// tell which one it got.
struct DriftRun {
  TextFindings findings;
  std::uint32_t refused = 0;  // texts counted as ones the formatter cannot format
};

// formatter-drift over `text` stored at `path`; the settings files are the
// real ones on disk above the path. The scope names this product's formatter
// unless `formatter` says otherwise.
DriftRun drift_run(const std::string& path, std::string text,
                   std::optional<std::string> formatter = std::string("zandrel")) {
  // The source text lives only in the world and need not exist on disk; its path matters because
  // the search for settings starts from there. Tests therefore place real settings files in a
  // temporary folder and pass a path below it.
  LintWorld lw;
  const world::World w = lw.build({Source{path, std::move(text)}});
  FileScope scope = testing::scope_with({"formatter-drift"});
  scope.formatter = std::move(formatter);
  const FileLintResult r = lint_file(w, lw.file(path), scope);
  EXPECT_TRUE(r.linted);
  DriftRun out;
  // The unknown counts are keyed by rule and reason. Any reason other than the formatter's refusal
  // fails the check, so a new kind of unknown cannot slip into `refused`.
  for (const auto& [key, count] : r.unknown) {
    EXPECT_EQ(key, (std::pair<std::string_view, std::string_view>{"formatter-drift", kDriftRefused}));
    out.refused += count;
  }
  for (const Finding& f : r.findings) {
    EXPECT_EQ(f.rule, "formatter-drift");
    EXPECT_FALSE(f.subcheck.has_value());
    EXPECT_TRUE(f.related.empty());
    EXPECT_TRUE(f.fixes.empty());
    out.findings.push_back({f.span.start, f.span.end, f.message});
  }
  return out;
}

// The span of lines `first` to `last` (1-based) of `text`, up to the line
// feed of the last one or the end of the text.
std::pair<std::uint32_t, std::uint32_t> drift_lines(std::string_view text, std::size_t first, std::size_t last) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < first; ++n) start = text.find('\n', start) + 1;
  std::size_t end = start;
  // The first search begins at `start`, later ones just after the line feed found before. Only the
  // last line asked for may lack a line feed: npos + 1 is 0, so one more round would search from
  // the beginning again. In the example above npos becomes the text size, giving [10,17).
  for (std::size_t n = first; n <= last; ++n) end = text.find('\n', n == first ? start : end + 1);
  if (end == std::string_view::npos) end = text.size();
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

TEST(FormatterDrift, ReportsRunsOfChangedLinesOnlyForItsOwnFormatter) {
  zandrel::testing::TempDir t;
  const std::string path = t / "rtl/bus_pkg.sv";
  const std::string text =
      "package bus_pkg;\n"
      "  class bus_item;\n"
      "  rand bit [7:0] data;\n"  // 3-5: one level short
      "  rand bit [3:0] kind;\n"
      "  rand bit       parity;\n"
      "    constraint c_kind { kind < 4'd9; }\n"
      "  endclass : bus_item\n"
      "  typedef bus_item item_q[$];\n"
      "typedef int count_t;\n"  // 9: one level short
      "endpackage : bus_pkg\n";
  // Spans start at the first byte of the first changed line, leading blanks included, and stop
  // before the line feed of the last one.
  const auto [a, b] = drift_lines(text, 3, 5);
  const auto [c, d] = drift_lines(text, 9, 9);
  const TextFindings expected = {
      {a, b, "Lines 3-5 are not as the formatter makes them: format the file (Format Document)"},
      {c, d, "Line 9 is not as the formatter makes them: format the file (Format Document)"}};
  EXPECT_EQ(drift_run(path, text).findings, expected);
  // Without this product's formatter named, nothing is checked.
  EXPECT_EQ(drift_run(path, text, std::nullopt).findings, TextFindings{});
  // A scope that names some other formatter is treated like one that names none.
  EXPECT_EQ(drift_run(path, text, "none").findings, TextFindings{});
  // The formatted file has no drift.
  const std::string formatted =
      "package bus_pkg;\n  class bus_item;\n    rand bit [7:0] data;\n  endclass : bus_item\n"
      "  typedef int count_t;\nendpackage : bus_pkg\n";
  EXPECT_EQ(drift_run(path, formatted).findings, TextFindings{});
  // A wrong last line without a line feed: the span reaches the end.
  const std::string open_end = "module m;\nwire w;";
  EXPECT_EQ(drift_run(path, open_end).findings,
            (TextFindings{{10, 17, "Line 2 is not as the formatter makes them: format the file (Format Document)"}}));
}

TEST(FormatterDrift, SettingsFromTheNearestFormatJson) {
  // Indented by four, or by a tab.
  const std::string by_four = "module m;\n    wire w;\nendmodule\n";
  // Same content as above with a tab, to tell `useTabs` apart from any number of columns.
  const std::string by_tab = "module m;\n\twire w;\nendmodule\n";
  // `text` is a reference to one of the two strings above, so those must outlive the list of
  // cases. A null `settings` means that no file is written, which differs from a file with
  // unusable content.
  struct Case {
    const char* what;
    std::optional<std::string> settings;  // none: no settings file
    const std::string& text;
    bool drift;
  };
  // The cases fix how settings are read: a value of the wrong type or out of range is ignored and
  // leaves the earlier value or the default, while a file that is not one valid JSON object counts
  // as no settings at all. Since the default is 2 columns, the text indented by four drifts
  // whenever its setting is not taken.
  const std::vector<Case> cases = {
      {"no settings file: 2 columns", std::nullopt, by_four, true},
      {"indentSize 4", R"({"indentSize": 4})", by_four, false},
      {"indentSize 0 keeps 2", R"({"indentSize": 0})", by_four, true},
      {"indentSize 17 keeps 2", R"({"indentSize": 17})", by_four, true},
      {"a fraction is no whole number", R"({"indentSize": 4.0})", by_four, true},
      {"a negative number is no whole number", R"({"indentSize": -4})", by_four, true},
      {"of a repeated key the last counts", R"({"indentSize": 4, "indentSize": 3})", by_four, true},
      {"of a repeated key the last counts (2)", R"({"indentSize": 3, "indentSize": 4})", by_four, false},
      {"a refused value leaves the one before", R"({"indentSize": 4, "indentSize": "8"})", by_four, false},
      {"invalid JSON: defaults", R"({"indentSize": 4)", by_four, true},
      {"comments are not JSON", "{\"indentSize\": 4} // four\n", by_four, true},
      {"not an object: defaults", R"([{"indentSize": 4}])", by_four, true},
      {"a byte-order mark: defaults", "\xEF\xBB\xBF{\"indentSize\": 4}", by_four, true},
      {"useTabs", R"({"useTabs": true})", by_tab, false},
      {"useTabs not a flag", R"({"useTabs": 1})", by_tab, true},
      {"enable false: off", R"({"enable": false})", by_four, false},
      {"enable: the last counts", R"({"enable": false, "enable": true})", by_four, true},
      {"enable not a flag", R"({"enable": "no"})", by_four, true},
      {"unknown keys are ignored", R"({"indent": 4, "indentSize": 4})", by_four, false},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that the settings file of one case cannot be found by the
    // next.
    zandrel::testing::TempDir t;
    // The settings lie one folder above the source's own folder, so each case also depends on the
    // search climbing upwards.
    if (c.settings) t.file("proj/.zandrel/format.json", *c.settings);
    const DriftRun r = drift_run(t / "proj/rtl/m.sv", c.text);
    // Only the middle line can differ, so drift means exactly one finding.
    EXPECT_EQ(r.findings.size(), c.drift ? 1u : 0u) << c.what;
    // Unusable settings must not make the text count as one that cannot be formatted; the rule
    // goes on with the defaults.
    EXPECT_EQ(r.refused, 0u) << c.what;
  }
}

TEST(FormatterDrift, SearchPassesOverFoldersNamedFormatJson) {
  zandrel::testing::TempDir t;
  t.file("proj/.zandrel/format.json", R"({"indentSize": 4})");
  // A folder with the name of the settings file, placed between the source and the real file. The
  // search has to go past it, and past the nearer `.zandrel` folder that holds only `lint.json`,
  // to reach the indent of 4.
  t.dir("proj/rtl/.zandrel/format.json");
  t.file("proj/rtl/fifo/.zandrel/lint.json", R"({"formatter": "zandrel"})");
  EXPECT_EQ(drift_run(t / "proj/rtl/fifo/m.sv", "module m;\n    wire w;\nendmodule\n").findings, TextFindings{});
  // The nearer file, once it is one, wins.
  t.file("proj/rtl/fifo/.zandrel/format.json", R"({"indentSize": 2})");
  // The same text now drifts because the nearer file asks for 2 columns. It was written after the
  // first run, so this run has to look at the disk again.
  EXPECT_EQ(drift_run(t / "proj/rtl/fifo/m.sv", "module m;\n    wire w;\nendmodule\n").findings.size(), 1u);
}

TEST(FormatterDrift, RefusedTextsAreCountedAndProtectedRegionsNeverReported) {
  zandrel::testing::TempDir t;
  const std::string path = t / "proj/m.sv";
  // Trimming the blanks inside an unterminated string would change a token.
  const std::string unterminated = "module m;\n  wire w;\n  x = \"abc   \nendmodule\n";
  DriftRun refused = drift_run(path, unterminated);
  EXPECT_EQ(refused.findings, TextFindings{});
  EXPECT_EQ(refused.refused, 1u);
  // With trimming off the formatter no longer has to touch the blanks inside the open string, so
  // the same text is accepted.
  t.file("proj/.zandrel/format.json", R"({"trimTrailingWhitespace": false})");
  EXPECT_EQ(drift_run(path, unterminated).refused, 0u);

  const std::string encrypted =
      "module m;\n"
      "wire a;\n"
      "`pragma protect begin_protected\n"
      "`pragma protect data_block\n"
      "      Zm9vYmFy   \n"
      "  YmF6\n"
      "`pragma protect end_protected\n"
      "endmodule\n";
  const auto [a, b] = drift_lines(encrypted, 2, 2);
  EXPECT_EQ(drift_run(t / "proj/enc.sv", encrypted).findings,
            (TextFindings{{a, b, "Line 2 is not as the formatter makes them: format the file (Format Document)"}}));
}

// --- The FIFO example ---

constexpr std::string_view kTextRuleIds[] = {"trailing-whitespace", "formatter-drift", "ascii-only", "final-newline",
                                             "line-length",         "end-label",       "end-comment", "todo-format"};

// Per file of a project folder (relative path), the rules and lines (from
// 1) of the findings of the eight text and layout rules.
std::map<std::string, std::vector<std::string>> fifo_text_findings(const std::string& root,
                                                                   std::optional<std::string> formatter) {
  const world::World w = testing::load_folder(root);
  FileScope scope;
  // Setting a level is what switches a rule on here; all eight run together in one pass over each
  // file.
  for (std::string_view id : kTextRuleIds) scope.rules[std::string(id)].level = LintLevel::Warning;
  scope.formatter = std::move(formatter);
  std::map<std::string, std::vector<std::string>> out;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    // The slash keeps out a sibling folder whose name merely starts with that of the root. The
    // comparison is on plain text, so callers must pass a root spelled the way the store spells
    // paths, with links and `..` resolved.
    if (!path.starts_with(root + "/")) continue;
    const std::string& text = *world::source_file(w, file)->text;
    const FileLintResult r = lint_file(w, file, scope);
    EXPECT_TRUE(r.linted) << path;
    EXPECT_TRUE(r.unknown.empty()) << path;
    // Taking the entry before the loop creates it even for a file without findings, so such a file
    // appears with an empty list. The test of the end labels relies on this for its count of 0.
    std::vector<std::string>& rows = out[path.substr(root.size() + 1)];
    for (const Finding& f : r.findings) {
      const auto line = 1 + std::count(text.begin(), text.begin() + f.span.start, '\n');
      rows.push_back(std::string(f.rule) + ":" + std::to_string(line));
    }
  }
  return out;
}

std::string fifo_root() {
  // `canonical` resolves the `..` parts and links, as the prefix test on store paths needs, and
  // throws if the folder does not exist, so a misplaced example fails loudly.
  return std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo")
      .string();
}

TEST(TextRulesRealistic, FifoExampleHasOnlyUnlabelledEndKeywords) {
  const std::map<std::string, std::vector<std::string>> found = fifo_text_findings(fifo_root(), std::nullopt);
  // Unlabelled end keywords per file; the one in the macro header lies in a
  // macro definition and is not reported.
  const std::map<std::string, std::size_t> expected = {
      {"lib/mini_uvm_macros.svh", 0}, {"lib/mini_uvm_pkg.sv", 35}, {"rtl/fifo_pkg.sv", 1}, {"rtl/sync_fifo.sv", 1},
      {"tb/fifo_if.sv", 2},           {"tb/fifo_tb_pkg.sv", 19},   {"tb/tb_top.sv", 1}};
  // Whole maps are compared, so a file that is added to or missing from the example fails the test
  // as surely as a changed count. Editing the example means updating these numbers.
  std::map<std::string, std::size_t> counts;
  for (const auto& [file, rows] : found) {
    counts[file] = rows.size();
    for (const std::string& row : rows) EXPECT_TRUE(row.starts_with("end-label:")) << file << " " << row;
  }
  EXPECT_EQ(counts, expected);
}

// Rewrites every SystemVerilog file under `root` through `change`; answers
// how many there were.
template <typename Change>
std::size_t fifo_rewrite(const std::string& root, Change&& change) {
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    if (!path.ends_with(".sv") && !path.ends_with(".svh")) continue;
    std::stringstream read;
    // Binary mode on both sides keeps line endings byte for byte. The input stream is a temporary
    // that closes at the end of this statement, before the same path is opened for writing and
    // truncated.
    read << std::ifstream(path, std::ios::binary).rdbuf();
    const std::string changed = change(path, read.str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << changed;
    ++files;
  }
  return files;
}

// Counts the drift findings and insists that everything else is a missing end label, the one other
// finding the example is known to have. Rewriting the files must therefore not set off another
// text rule.
std::size_t fifo_drift_count(const std::map<std::string, std::vector<std::string>>& found) {
  std::size_t n = 0;
  for (const auto& [file, rows] : found)
    for (const std::string& row : rows) {
      if (row.starts_with("formatter-drift:")) ++n;
      else EXPECT_TRUE(row.starts_with("end-label:")) << file << " " << row;
    }
  return n;
}

// The example with every line's indentation removed drifts; formatted once
// by the formatter with the settings the drift rule uses when no settings
// file exists, no file drifts any more: the formatter keeps what it makes.
TEST(TextRulesRealistic, FifoExampleFormattedOnceDoesNotDrift) {
  EXPECT_EQ(fifo_drift_count(fifo_text_findings(fifo_root(), "zandrel")), 0u);

  zandrel::testing::TempDir t;
  // The temporary folder may be reached through a link, so its path is resolved before it serves
  // as the prefix that store paths are compared with.
  const std::string root = std::filesystem::weakly_canonical(t.path()).string() + "/fifo";
  std::filesystem::copy(fifo_root(), root, std::filesystem::copy_options::recursive);
  const std::size_t files = fifo_rewrite(root, [](const std::string&, const std::string& text) {
    std::string flat;
    bool line_start = true;
    for (char c : text) {
      // The flag stays set while blanks are skipped, so a whole run of them goes, not just the
      // first: two spaces before `wire` and a tab before `end` both vanish, while blanks after the
      // first other character stay.
      if (line_start && (c == ' ' || c == '\t')) continue;
      line_start = c == '\n';
      flat += c;
    }
    return flat;
  });
  // The same seven files as in the end-label test; a different count would mean that some files
  // were not rewritten.
  EXPECT_EQ(files, 7u);
  // Makes sure that flattening really caused drift, since otherwise the final check for none would
  // prove nothing.
  EXPECT_GT(fifo_drift_count(fifo_text_findings(root, "zandrel")), 10u);

  fifo_rewrite(root, [](const std::string& path, const std::string& text) {
    const std::optional<std::vector<format::LineEdit>> edits = format::format_text(text, format::FormatOptions{});
    EXPECT_TRUE(edits.has_value()) << path;
    // If the formatter refuses a file, the text is written back unchanged and the expectation
    // above records which file it was.
    return edits ? format::apply_edits(text, *edits) : text;
  });
  EXPECT_EQ(fifo_drift_count(fifo_text_findings(root, "zandrel")), 0u);
}

}  // namespace
}  // namespace zandrel::lint
