// Waiver and suppression comments: their syntax, what a waiver covers, the
// suppression regions, how findings are marked, where a new waiver goes,
// the five rules about lint comments and a round trip over the lint fixtures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/lint/config/config.h"
#include "analysis/lint/waivers.h"
#include "analysis/lint/fixture.h"

namespace zandrel::waivers {
namespace {

namespace fs = std::filesystem;
using lint::testing::LintWorld;
using lint::testing::ScriptedRule;

// "kind ids | reason" or "none".
std::string lint_comment_text(const std::optional<LintComment>& c) {
  // A rejected comment prints as "none", which differs from an accepted one with nothing in it: "
  // zandrel-lint: disable=" parses and prints "disable [] | ", with one empty ID and an empty
  // reason.
  if (!c) return "none";
  static constexpr std::string_view kKinds[] = {"waive", "disable", "enable", "disable-file"};
  // The enumerator's numeric value indexes kKinds, so the names must stay in the order in which
  // LintCommentKind declares its kinds, and a new kind needs its name at the matching place.
  std::string out(kKinds[static_cast<int>(c->kind)]);
  // Brackets keep an empty ID visible. Without them the two IDs "a" and "" would print almost like
  // "a" alone.
  for (const std::string& id : c->ids) out += " [" + id + "]";
  return out + " | " + c->reason;
}

// Both notations go through the one parser, parse_lint_comment, which takes the comment text
// without its slashes. The expected strings spell out kind, IDs and trimmed reason together, so a
// case fails when any of the three is split off wrongly.
TEST(LintCommentSyntax, WaiversAndSuppressions) {
  struct Case {
    std::string text;  // after "//"
    std::string expected;
  };
  // The two notations treat bad ID lists differently. A waiver with an empty piece or a space
  // inside an ID is rejected whole. A zandrel-lint list ends at the first white space and keeps
  // empty pieces: in "disable=a, b reason" the list is "a,", giving the IDs "a" and "", and "b
  // reason" becomes the reason. A no-break space ends the list too.
  const std::vector<Case> cases = {
      {" line-length waived: too long", "waive [line-length] | too long"},
      {" FMT-3, end-label waived: generated table ", "waive [FMT-3] [end-label] | generated table"},
      {" line-length waived:", "waive [line-length] | "},
      {" waived: no id", "none"},
      {"waived: no id", "none"},
      {" line length waived: space in the id", "none"},
      {" a,,b waived: empty piece", "none"},
      {" a, waived: trailing comma", "none"},
      {" FMT-3 waived : spaced colon", "waive [FMT-3] | spaced colon"},
      // The first " waived:" counts even after a " waived :".
      {" a waived : b waived: c", "none"},
      {" see line-length waived:x", "none"},
      {" zandrel-lint: disable=a, b reason", "disable [a] [] | b reason"},
      {" zandrel-lint: disable=a,b  why not", "disable [a] [b] | why not"},
      {" zandrel-lint:disable-file=FMT-2", "disable-file [FMT-2] | "},
      {" zandrel-lint: enable=line-length", "enable [line-length] | "},
      {" zandrel-lint: disable=", "disable [] | "},
      {" zandrel-lint: disable =x", "none"},
      {" zandrel-lint: off", "none"},
      {" zandrel-lint: disable=a\xC2\xA0" "reason after a no-break space", "disable [a] | reason after a no-break space"},
      {" ZANDREL-LINT: disable=a", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(lint_comment_text(parse_lint_comment(c.text)), c.expected) << c.text;
}

// The file mixes CRLF and LF line ends and hides waiver text in a block comment, an inactive
// `ifdef branch and a string literal. Two levels are checked: which comments the facts record, and
// which of those are then read as lint comments.
TEST(LintCommentSyntax, OnlyLineCommentsBetweenActiveTokens) {
  LintWorld lw;
  const std::string text =
      "module m;\r\n"
      "  /* line-length waived: in a block comment */\n"
      "  int a; // line-length waived: at the end of a line\r\n"
      "`ifdef NEVER\n"
      "  // line-length waived: inactive\n"
      "`endif\n"
      "  string s = \"// line-length waived: in a string\";\n"
      "endmodule\n"
      "// trailing";
  const world::World w = lw.build({{"/ws/m.sv", text}});
  const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(w, 1, lw.file("/ws/m.sv"));
  std::vector<std::string> comments;
  // Each entry is cut out of the source by its span, so the span itself is tested: it includes the
  // comment signs and leaves out the "\r" before the line end. "@" marks a line comment, "#" a
  // block comment, and the number is the index of the next active token. Before "int" that is 3,
  // after "module", "m" and ";".
  for (const SourceComment& c : f->comments)
    comments.push_back(text.substr(c.span.start, c.span.end - c.span.start) + (c.line ? " @" : " #") +
                       std::to_string(c.next_token));
  // Nothing follows the last comment, so its next_token equals tokens.size(). Code that uses
  // next_token as an index has to check for that value first.
  EXPECT_EQ(comments, (std::vector<std::string>{"/* line-length waived: in a block comment */ #3",
                                                "// line-length waived: at the end of a line @6",
                                                "// trailing @" + std::to_string(f->tokens.size())}));
  // Three comments are recorded but one is a lint comment: the block comment has the waiver
  // wording yet does not count, and "// trailing" has no such wording. The assertion stops the
  // test before element 0 is read from an empty list.
  ASSERT_EQ(f->waiver_scan.lint_comments.size(), 1u);
  EXPECT_EQ(f->waiver_scan.lint_comments[0].reason, "at the end of a line");
}

// The covered text of the single waiver in `body` (placed in a class method
// of a package), or "unattached".
std::string covered_by_waiver(const std::string& body) {
  // The body is wrapped in a package so that classes, methods and loose declarations can all be
  // tried. The result is source text rather than offsets, which keeps the expected values readable
  // and shows leading blanks that belong to the cover.
  LintWorld lw;
  const std::string text = "package p;\n" + body + "endpackage : p\n";
  const world::World w = lw.build({{"/ws/p.sv", text}});
  const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(w, 1, lw.file("/ws/p.sv"));
  // The loop answers for the first waiver it meets, so a body should hold just one. Suppression
  // comments are passed over.
  for (const LintComment& c : f->waiver_scan.lint_comments) {
    if (c.kind != LintCommentKind::Waive) continue;
    // The attached flag is tested before the covered range is used; an unattached waiver has no
    // statement to take a range from.
    if (!c.attached) return "unattached";
    // The range is half open: covered_end is the offset just past the last covered byte.
    return text.substr(c.covered_start, c.covered_end - c.covered_start);
  }
  return "no waiver";
}

TEST(WaiverCoverage, WhatTheStatementAfterTheWaiverSpans) {
  // head opens a class and a method and leaves both open, and tail closes them, so a case only
  // supplies the statements between. Cases about the class or a method declaration write the whole
  // class themselves.
  const std::string head = "  class c;\n    int x;\n    function void f(int a);\n";
  const std::string tail = "    endfunction : f\n  endclass : c\n";
  struct Case {
    const char* name;
    std::string body;
    std::string covered;
  };
  // A waiver covers the next statement or declaration, normally from the start of its line. When
  // the next token is "end", "else" or "endfunction", no statement starts there and the waiver
  // stays unattached. How far the cover reaches depends on the construct: a class gives its header
  // line only, a method runs to "endfunction" without the ": g" label, and a labelled block
  // includes its "end : blk".
  const std::vector<Case> cases = {
      {"line before a statement", head + "      // line-length waived: ok\n      x = a;\n      x++;\n" + tail,
       "      x = a;"},
      {"empty reason", head + "      // line-length waived:\n      x = a;\n" + tail, "      x = a;"},
      {"end of a code line", head + "      x = 0; // line-length waived: ok\n      x = a + 1;\n" + tail,
       "      x = a + 1;"},
      {"before end", head + "      begin\n        x = a;\n        // line-length waived: ok\n      end\n" + tail,
       "unattached"},
      {"before else", head + "      if (a) x = 1;\n      // line-length waived: ok\n      else x = 2;\n" + tail,
       "unattached"},
      {"before endfunction", head + "      x = a;\n      // line-length waived: ok\n" + tail, "unattached"},
      {"before a virtual function", "  class c;\n    // line-length waived: ok\n    virtual function void g();\n"
                                    "      return;\n    endfunction : g\n  endclass : c\n",
       "    virtual function void g();\n      return;\n    endfunction"},
      {"before an extern prototype", "  class c;\n    // line-length waived: ok\n    extern function void g(int a);\n"
                                     "  endclass : c\n",
       "    extern function void g(int a);"},
      {"before a class", "  // line-length waived: ok\n  class c extends b;\n    int x;\n  endclass : c\n",
       "  class c extends b;"},
      {"before a labelled block", head + "      // line-length waived: ok\n      blk: begin\n        x = a;\n"
                                         "      end : blk\n" + tail,
       "      blk: begin\n        x = a;\n      end : blk"},
      {"before a case item", head + "      case (a)\n        // line-length waived: ok\n        1: x = a;\n"
                                    "        default: x = 0;\n      endcase\n" + tail,
       "        1: x = a;"},
      {"before a macro call", head + "      // line-length waived: ok\n      `uvm_info(\"ID\", \"text\", 0)\n"
                                     "      x = a;\n" + tail,
       "      `uvm_info(\"ID\", \"text\", 0)"},
      // The cover starts after the attributes, so not at the line start.
      {"after attributes", head + "      // line-length waived: ok\n      (* mark *) x = a;\n" + tail, "x = a;"},
  };
  for (const Case& c : cases) EXPECT_EQ(covered_by_waiver(c.body), c.covered) << c.name;
  // Outside a class the same holds: the declaration before the waiver does not count, and
  // "endpackage" after it starts nothing to cover.
  EXPECT_EQ(covered_by_waiver("  int x;\n  // line-length waived: ok\n"), "unattached");
}

// A rule on a registry row that reports at each given offset of the file.
struct OffsetReporter {
  // Byte offsets into the file, each of which yields one finding per rule that uses this reporter.
  std::vector<std::uint32_t> offsets;
  FileId file = 0;
  void operator()(lint::LintContext& c) const {
    // The span is one byte wide, so each finding sits at a single position and cannot straddle the
    // edge of a suppression region.
    for (std::uint32_t at : offsets) rules::report(c, std::nullopt, {file, at, at + 1}, "here");
  }
};

// Answers the first occurrence, so a needle must be long enough to pick the intended place. A
// missing needle records a failure but does not stop the test; the offset returned is then npos
// cut down to 32 bits.
std::uint32_t waiver_test_offset(const std::string& text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return static_cast<std::uint32_t>(at);
}

// One source holds a disable of two IDs, an enable that matches, a whole-file disable, an enable
// that matches nothing, a waiver and a disable left open. The regions are checked first, then the
// marks that they and the waiver leave on findings at five places.
TEST(Suppressions, RegionsAndMarks) {
  LintWorld lw;
  const std::string text =
      "module m; // zandrel-lint: disable=line-length,FMT-2 long tables\n"
      "  int a;\n"
      "  int b; // zandrel-lint: enable=line-length\n"
      "  // zandrel-lint: disable-file=FMT-2\n"
      "  // zandrel-lint: enable=line-length\n"
      "  // end-label, waiver-unknown-id waived: checked by hand\n"
      "  int c;\n"
      "  // zandrel-lint: disable=end-label\n"
      "  int d;\n"
      "endmodule\n";
  const world::World w = lw.build({{"/ws/m.sv", text}});
  const FileId file = lw.file("/ws/m.sv");
  const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(w, 1, file);
  std::vector<std::string> regions;
  // The number after "#" is the position among the lint comments, ordinary comments not counted.
  // In this source the whole-file disable is #2, the waiver #4 and the last disable #5.
  for (const SuppressionRegion& r : f->waiver_scan.regions)
    regions.push_back(r.id + " " + std::to_string(r.start) + "-" +
                      (r.end == kToEndOfFile ? std::string("eof") : std::to_string(r.end)) + " #" +
                      std::to_string(r.comment));
  // A disable starts to work at the end of its own comment, hence the 11 characters of "long
  // tables" are added. That gives 64 here, and the matching enable comment starts at 83, so the
  // region is 64-83: "int a" at 67 and "int b" at 76 lie inside, "module" at 0 does not.
  const std::uint32_t first_end = waiver_test_offset(text, "long tables") + 11;
  const std::uint32_t enable_start = waiver_test_offset(text, "// zandrel-lint: enable=line-length");
  // The needle runs on into the next line because "end-label" alone would first be found in the
  // waiver above. Adding 9, the length of "end-label", gives the end of the disable comment.
  const std::uint32_t last_end = waiver_test_offset(text, "end-label\n  int d") + 9;
  // Order matters in this comparison. The closed region and the whole-file region come first, and
  // those still open at the end of the file follow. The FMT-2 of comment #0 gets its own region
  // although the whole-file one already spans it.
  EXPECT_EQ(regions, (std::vector<std::string>{
                         "line-length " + std::to_string(first_end) + "-" + std::to_string(enable_start) + " #0",
                         "FMT-2 0-eof #2",
                         "FMT-2 " + std::to_string(first_end) + "-eof #0",
                         "end-label " + std::to_string(last_end) + "-eof #5",
                     }));
  // The first enable has already closed line-length, so the second finds no open region and is
  // kept here, where a rule can report it.
  ASSERT_EQ(f->waiver_scan.unmatched_enables.size(), 1u);
  EXPECT_EQ(f->waiver_scan.unmatched_enables[0].id, "line-length");

  auto row = [](std::string_view id) -> const rules::RuleMeta& { return *rules::find_rule(id); };
  const OffsetReporter at_lines{{waiver_test_offset(text, "module"), waiver_test_offset(text, "int a"), waiver_test_offset(text, "int b"),
                                 waiver_test_offset(text, "int c"), waiver_test_offset(text, "int d")},
                                file};
  // The scripted rules borrow real registry rows, so their IDs resolve as in a normal run, while
  // the positions of the findings are fixed by the test.
  const ScriptedRule length(row("line-length"), at_lines);
  const ScriptedRule trailing(row("trailing-whitespace"), at_lines);
  const ScriptedRule ascii(row("ascii-only"), at_lines);
  const ScriptedRule labels(row("end-label"), at_lines);
  const ScriptedRule unknown(row("waiver-unknown-id"), at_lines);
  const std::vector<const rules::Rule*> list = {&length, &trailing, &ascii, &labels, &unknown};
  const lint::FileScope scope = lint::testing::scope_with(
      {"line-length", "trailing-whitespace", "ascii-only", "end-label", "waiver-unknown-id"});
  const lint::FileLintResult r = lint::lint_file_with_rules(w, file, scope, std::nullopt, list);
  // Five rules at five offsets make 25 findings. The full count also shows that suppressed
  // findings stay in the result and are only marked.
  ASSERT_EQ(r.findings.size(), 25u);
  std::map<std::string, std::string> marks;  // "rule@line" -> mark
  for (const lint::Finding& finding : r.findings) {
    // Five characters from the finding are enough to tell the offsets apart: "modul", "int a",
    // "int b", "int c" and "int d".
    const std::string line = text.substr(finding.span.start, 5);
    marks[std::string(finding.rule) + "@" + line] = finding.suppressed.value_or("-");
  }
  // No comment in the source names trailing-whitespace or ascii-only; both are silenced through
  // the style guide ID FMT-2. At "int a" two FMT-2 regions apply, and the mark carries the text of
  // the whole-file comment.
  const std::string fmt2 = "zandrel-lint: disable-file=FMT-2";
  // The waiver above "int c" names two rules but marks only end-label. The finding of
  // waiver-unknown-id there stays unmarked, so a waiver cannot silence the rule that checks its
  // IDs.
  const std::map<std::string, std::string> expected = {
      {"line-length@modul", "-"},
      {"line-length@int a", "zandrel-lint: disable=line-length long tables"},
      // The region ends where the enable comment starts, after "int b".
      {"line-length@int b", "zandrel-lint: disable=line-length long tables"},
      {"line-length@int c", "-"},
      {"line-length@int d", "-"},
      {"trailing-whitespace@modul", fmt2},
      {"trailing-whitespace@int a", fmt2},
      {"trailing-whitespace@int b", fmt2},
      {"trailing-whitespace@int c", fmt2},
      {"trailing-whitespace@int d", fmt2},
      {"ascii-only@modul", fmt2},
      {"ascii-only@int d", fmt2},
      {"ascii-only@int a", fmt2},
      {"ascii-only@int b", fmt2},
      {"ascii-only@int c", fmt2},
      {"end-label@modul", "-"},
      {"end-label@int a", "-"},
      {"end-label@int b", "-"},
      {"end-label@int c", "end-label, waiver-unknown-id waived: checked by hand"},
      {"end-label@int d", "zandrel-lint: disable=end-label"},
      {"waiver-unknown-id@modul", "-"},
      {"waiver-unknown-id@int a", "-"},
      {"waiver-unknown-id@int b", "-"},
      {"waiver-unknown-id@int c", "-"},
      {"waiver-unknown-id@int d", "-"},
  };
  EXPECT_EQ(marks, expected);
}

// Disables do not nest. A second disable of an open ID changes neither the start nor the comment
// the region belongs to, and a single enable ends it however often it was disabled.
TEST(Suppressions, RepeatedDisableKeepsTheFirstOpening) {
  LintWorld lw;
  const std::string text =
      "module m;\n  // zandrel-lint: disable=a,b first\n  int x;\n  // zandrel-lint: disable=b,a again\n"
      "  // zandrel-lint: enable=b\nendmodule\n";
  const world::World w = lw.build({{"/ws/m.sv", text}});
  const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(w, 1, lw.file("/ws/m.sv"));
  const auto first_end = static_cast<std::uint32_t>(text.find(" first") + 6);
  const auto enable = static_cast<std::uint32_t>(text.find("// zandrel-lint: enable=b"));
  // The first comment ends at offset 46 and the enable starts at 95, so b spans 46-95 and a runs
  // from 46 to the end of the file. Both name comment 0, not the repeating comment 1. The closed
  // region is listed before the open one.
  EXPECT_EQ(f->waiver_scan.regions, (std::vector<SuppressionRegion>{{"b", first_end, enable, 0},
                                                                    {"a", first_end, kToEndOfFile, 0}}));
  // The enable of b counts as matched, since the repeated disable left the original region open
  // for it.
  EXPECT_TRUE(f->waiver_scan.unmatched_enables.empty());
}

// An empty scan is a valid input: findings are neither removed nor marked, including one whose
// rule name is empty.
TEST(Suppressions, NothingToApplyLeavesFindingsAlone) {
  std::vector<lint::Finding> findings(2);
  findings[0].rule = "line-length";
  apply_suppressions(WaiverScan{}, findings);
  EXPECT_EQ(findings.size(), 2u);
  EXPECT_FALSE(findings[0].suppressed);
}

// Given the offset of a finding, the helpers answer where a waiver line would be inserted and
// whether it would cover the finding from there. The line start is returned even when the answer
// is no.
TEST(WaiverPlacement, WaiverLine) {
  LintWorld lw;
  const std::string text =
      "`define TWICE(x) \\\n"
      "  x = x * 2\n"
      "`define LIMIT 4\n"
      "module m;\n"
      "  int x;\n"
      "  initial begin\n"
      "    x = 1; x = 2;\n"
      "    x = 3;\n"
      "  end\n"
      "endmodule\n";
  const world::World w = lw.build({{"/ws/m.sv", text}});
  const FileId file = lw.file("/ws/m.sv");
  const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(w, 1, file);
  struct Case {
    const char* name;
    std::uint32_t offset;
    bool covers;
    std::uint32_t line_start;
  };
  const std::uint32_t line_x12 = waiver_test_offset(text, "    x = 1;");
  // Two statements share the line of "x = 1; x = 2;". A waiver above it attaches to the first
  // only, so the second gets false with the same line start. The two offsets inside `define lines
  // get false as well, and so does "end", which starts no statement.
  const std::vector<Case> cases = {
      {"continued macro definition", waiver_test_offset(text, "x * 2"), false, waiver_test_offset(text, "  x = x * 2")},
      {"inside a define", waiver_test_offset(text, "LIMIT"), false, waiver_test_offset(text, "`define LIMIT")},
      {"first statement of its line", waiver_test_offset(text, "x = 1;"), true, line_x12},
      {"second statement on the line", waiver_test_offset(text, "x = 2;"), false, line_x12},
      {"own line", waiver_test_offset(text, "x = 3;") + 2, true, waiver_test_offset(text, "    x = 3;")},
      {"before end", waiver_test_offset(text, "end\nendmodule"), false, waiver_test_offset(text, "  end\nendmodule")},
  };
  for (const Case& c : cases) {
    // Both entry points must agree: waiver_line works on text and facts already at hand, while
    // waiver_position is given the world, the file and the unit.
    EXPECT_EQ(waiver_line(text, *f, c.offset), std::make_pair(c.covers, c.line_start)) << c.name;
    EXPECT_EQ(lint::waiver_position(w, file, 1, c.offset), std::make_pair(c.covers, c.line_start)) << c.name;
  }
  // Comments: a line that starts with one has its place at its start when a
  // statement follows (on it or below it) and the place starts no comment.
  const std::string commented =
      "`include \"n_defs.svh\"\nmodule n;\n  int y;\n  /* kept */ int z;\n  // TODO fix the width\n"
      "  // and the reset\n  int w;\n  /* a block\n     comment */\n  int v;\n  // before the end\nendmodule\n";
  LintWorld lw2;
  const world::World w2 =
      lw2.build({{"/ws/n.sv", commented}, {"/ws/n_defs.svh", "`define N_W 8\n", false}});
  const FileId n = lw2.file("/ws/n.sv");
  // Searches back from the needle for the line break before it and steps one past it. On the first
  // line there is none, and npos + 1 wraps to 0, which is the right start.
  const auto line_of = [&](std::string_view needle) {
    return static_cast<std::uint32_t>(commented.rfind('\n', waiver_test_offset(commented, needle)) + 1);
  };
  const std::vector<Case> comment_cases = {
      {"an `include line", waiver_test_offset(commented, "`include"), true, 0},
      {"the file name of an `include", waiver_test_offset(commented, "\"n_defs"), true, 0},
      {"code after a comment", waiver_test_offset(commented, "int z"), true, line_of("/* kept */")},
      {"the comment before the code", waiver_test_offset(commented, "kept"), false, line_of("/* kept */")},
      {"a comment line", waiver_test_offset(commented, "TODO"), true, line_of("// TODO")},
      {"the next comment line", waiver_test_offset(commented, "the reset"), true, line_of("// and the reset")},
      {"the first line of a block comment", waiver_test_offset(commented, "a block"), true, line_of("/* a block")},
      {"inside a block comment", waiver_test_offset(commented, "comment */"), false, line_of("comment */")},
      {"a comment before the end", waiver_test_offset(commented, "before the end"), false, line_of("// before the end")},
  };
  for (const Case& c : comment_cases)
    EXPECT_EQ(lint::waiver_position(w2, n, 1, c.offset), std::make_pair(c.covers, c.line_start)) << c.name;
  // An unknown file number answers false rather than failing.
  EXPECT_FALSE(lint::waiver_position(w2, 12345, 1, 0).first);
}

TEST(WaiverHelpers, PlaceholdersAndBlankLineStarts) {
  for (std::string_view r : {"", "  ", "TODO", "todo", "Tbd", "<reason>", " <reason> "})
    EXPECT_TRUE(is_placeholder_reason(r)) << r;
  for (std::string_view r : {"<REASON>", "todo: ask", "none needed", "<reason>."})
    EXPECT_FALSE(is_placeholder_reason(r)) << r;
  // When only blanks stand between the line start and the offset, the line start is returned, here
  // 2, just after the line break. In the second call "y" is in the way, so the offset 5 comes back
  // unchanged.
  EXPECT_EQ(line_start_if_blank("a\n  \tx", 5), 2u);
  EXPECT_EQ(line_start_if_blank("a\n y x", 5), 5u);
  EXPECT_EQ(line_start_if_blank("  x", 2), 0u);
}

// Pins the size, split and ends of the style guide table, so adding or removing a rule means
// changing the counts here: 127, 58 and 5 add up to 190.
TEST(StyleGuideRules, TableByArea) {
  EXPECT_EQ(config::STYLE_GUIDE_RULES.size(), 190u);
  std::size_t per_category[3] = {0, 0, 0};
  std::set<std::string_view> ids;
  for (const config::StyleGuideRule& r : config::STYLE_GUIDE_RULES) {
    // Has to be a fatal check, because the category indexes an array of three on the next line.
    ASSERT_LT(r.category, 3);
    ++per_category[r.category];
    EXPECT_TRUE(config::has_guide_form(r.id)) << r.id;
    // insert answers false in second for an ID already present, which makes a duplicate row fail
    // under its own name.
    EXPECT_TRUE(ids.insert(r.id).second) << r.id;
  }
  EXPECT_EQ(per_category[0], 127u);
  EXPECT_EQ(per_category[1], 58u);
  EXPECT_EQ(per_category[2], 5u);
  EXPECT_EQ(config::STYLE_GUIDE_RULES.front().id, "FMT-1");
  EXPECT_EQ(config::STYLE_GUIDE_RULES.back().id, "REU-6");
  EXPECT_TRUE(config::is_style_guide_rule("LNG-10"));
  EXPECT_TRUE(config::is_style_guide_rule("CLS-1"));
  // Membership and form are separate questions: is_style_guide_rule looks for the exact ID, letter
  // case included, whereas has_guide_form rejects an ID with no number or with something after it.
  EXPECT_FALSE(config::is_style_guide_rule("LNG-6"));
  EXPECT_FALSE(config::is_style_guide_rule("lng-10"));
  EXPECT_FALSE(config::has_guide_form("FMT-"));
  EXPECT_FALSE(config::has_guide_form("FMT-2a"));
}

// "rule: message @ comment text" for the findings of the five rules.
std::vector<std::string> comment_rule_findings(const std::string& text) {
  LintWorld lw;
  const world::World w = lw.build({{"/ws/c.sv", text}});
  const lint::FileScope scope = lint::testing::scope_with(
      {"suppression-not-waiver", "waiver-without-reason", "waiver-unknown-id", "waiver-unattached",
       "suppression-unmatched"});
  // Unlike the tests with scripted rules, this runs the real rules through lint_file, with the
  // scope limited to the five under test.
  const lint::FileLintResult r = lint::lint_file(w, lw.file("/ws/c.sv"), scope);
  std::vector<std::string> out;
  for (const lint::Finding& f : r.findings) {
    // These findings are plain: no subcheck, no fixes, no related places. They are also never
    // marked as suppressed in these cases, even where the source has a waiver or disable.
    EXPECT_FALSE(f.subcheck);
    EXPECT_TRUE(f.fixes.empty());
    EXPECT_TRUE(f.related.empty());
    EXPECT_FALSE(f.suppressed);
    out.push_back(std::string(f.rule) + ": " + f.message + " @ " +
                  text.substr(f.span.start, f.span.end - f.span.start));
  }
  return out;
}

TEST(CommentRules, FindingsAtTheComment) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> findings;
  };
  // In "disable=end-label, why" the comma leaves an empty second ID, hence the message with
  // nothing after "named"; "why" is the reason, so no missing reason is reported. Two unknown IDs
  // in one comment give two findings at the same span. Of the two enables, the first closes the
  // region and only the second is reported.
  const std::vector<Case> cases = {
      {"placeholder reasons",
       "module m;\n  // line-length waived: TODO\n  int a;\n  // line-length waived: <reason>\n  int b;\n"
       "  // line-length waived: <REASON>\n  int c;\nendmodule\n",
       {"waiver-without-reason: This waiver gives no reason: say why the rule does not apply here @ "
        "// line-length waived: TODO",
        "waiver-without-reason: This waiver gives no reason: say why the rule does not apply here @ "
        "// line-length waived: <reason>"}},
      {"known and unknown IDs",
       "module m;\n  // LNG-10, CLS-1 waived: fine\n  int a;\n  // lng-10, LNG-6 waived: typos\n  int b;\nendmodule\n",
       {"waiver-unknown-id: No rule is named lng-10: this waives nothing @ // lng-10, LNG-6 waived: typos",
        "waiver-unknown-id: No rule is named LNG-6: this waives nothing @ // lng-10, LNG-6 waived: typos"}},
      {"suppressions",
       "module m;\n  // zandrel-lint: disable=end-label, why\n  int a;\n  // zandrel-lint: enable=end-label\n"
       "  // zandrel-lint: enable=end-label\nendmodule\n",
       {"suppression-not-waiver: A zandrel-lint suppression: the style guide records exceptions as "
        "`// <ID> waived: <reason>` on the code they cover @ // zandrel-lint: disable=end-label, why",
        "waiver-unknown-id: No rule is named : this waives nothing @ // zandrel-lint: disable=end-label, why",
        "suppression-unmatched: This enable of end-label ends no disable of it @ // zandrel-lint: enable=end-label"}},
      {"unattached waiver, not silenced by a waiver for its rule",
       "class c;\n  int a;\n  // waiver-unattached waived: on purpose\n  // line-length waived: nothing after\n"
       "endclass : c\n",
       {"waiver-unattached: This waiver covers nothing: put it right before the statement or declaration it is "
        "for @ // waiver-unattached waived: on purpose",
        "waiver-unattached: This waiver covers nothing: put it right before the statement or declaration it is "
        "for @ // line-length waived: nothing after"}},
      {"disable without reason",
       "module m;\n  // zandrel-lint: disable-file=FMT-2\nendmodule\n",
       {"suppression-not-waiver: A zandrel-lint suppression: the style guide records exceptions as "
        "`// <ID> waived: <reason>` on the code they cover @ // zandrel-lint: disable-file=FMT-2",
        "waiver-without-reason: This waiver gives no reason: say why the rule does not apply here @ "
        "// zandrel-lint: disable-file=FMT-2"}},
      {"no lint comments", "module m;\n  // an ordinary comment\nendmodule\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(comment_rule_findings(c.text), c.findings) << c.name;
}

std::string waiver_test_read(const fs::path& path) {
  // Binary mode keeps the bytes as they are on disk. Converted line ends would shift the text
  // against the offsets at which the waivers are inserted.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Lints every testbench file of the copy at `root` with a rule on the
// line-length row that reports at every statement; answers the findings of
// the rule per file and, when `waiver` is given, writes the waiver before
// every finding that a waiver can cover. Counts the covered ones.
std::size_t lint_statements(const std::string& root, const std::string* waiver, std::size_t* suppressed,
                            std::size_t* unattached) {
  // The folder is loaded afresh on each call, which is how a second call sees the waivers that the
  // first one wrote.
  const world::World w = lint::testing::load_folder(root);
  const ScriptedRule at_statements(*rules::find_rule("line-length"), [](lint::LintContext& c) {
    for (const facts::StatementBody& b : c.facts->bodies) {
      // Some bodies carry no statement list, so it is tested before it is dereferenced.
      if (!b.statements) continue;
      // start and end are token indexes and end is inclusive: the span runs from the first byte of
      // the first token to the end of the last one.
      for (const stmt::StatementExtent& e : *b.statements)
        rules::report(c, std::nullopt, {c.file, c.facts->tokens[e.start].span.start, c.facts->tokens[e.end].span.end},
                      "statement");
    }
  });
  // The second rule is picked by its position in the registry; the count of waiver-unattached
  // findings below relies on that position holding that rule.
  const std::vector<const rules::Rule*> list = {&at_statements, rules::registry()[50]};
  const lint::FileScope scope = lint::testing::scope_with({"line-length", "waiver-unattached"});
  std::size_t covered = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(root) / "tb")) {
    const std::string path = entry.path().string();
    const std::optional<FileId> file = w.vfs->lookup(path);
    if (!file) continue;
    const lint::FileLintResult r = lint::lint_file_with_rules(w, *file, scope, std::nullopt, list);
    // An ordered set of line starts: several statements can share a line, and that line should get
    // one waiver. The order is needed for the insertion below.
    std::set<std::uint32_t> lines;
    for (const lint::Finding& f : r.findings) {
      if (f.rule == "waiver-unattached") {
        ++*unattached;
        continue;
      }
      // The counters are only added to, so their start values are the caller's business.
      if (f.suppressed) ++*suppressed;
      const auto [covers, line_start] = lint::waiver_position(w, *file, *r.unit, f.span.start);
      if (!covers) continue;
      ++covered;
      lines.insert(line_start);
    }
    if (waiver == nullptr || lines.empty()) continue;
    std::string text = waiver_test_read(entry.path());
    // Inserting from the last line to the first keeps the remaining offsets valid. With a waiver
    // of 31 bytes and lines at 10 and 50, starting at 10 would move the second line to 81.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) text.insert(*it, *waiver);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // folder is loaded again.
    std::ofstream(entry.path(), std::ios::binary) << text;
  }
  return covered;
}

TEST(WaiverRoundTrip, WaiversPlacedWhereTheyCoverSuppressTheirFindings) {
  // The same findings are waived once by the rule's own ID and once by the style guide ID FMT-3,
  // which has to reach line-length as well.
  for (const std::string waiver : {"// line-length waived: checked\n", "// FMT-3 waived: checked\n"}) {
    SCOPED_TRACE(waiver);
    const fs::path root = fs::temp_directory_path() / "zandrel-waiver-round-trip";
    // The error code overload keeps a failed removal from throwing. Both rounds use the same
    // folder, so leftovers have to go before the copy.
    std::error_code ec;
    fs::remove_all(root, ec);
    // Work is done on a copy because lint_statements rewrites the files it visits.
    fs::copy(lint::testing::lint_fixture_path(""), root, fs::copy_options::recursive);
    std::size_t suppressed = 0;
    std::size_t unattached = 0;
    const std::size_t covered = lint_statements(root.string(), &waiver, &suppressed, &unattached);
    // Keeps the equalities below from holding trivially, as they would if no finding could be
    // covered.
    EXPECT_GT(covered, 30u);
    EXPECT_EQ(suppressed, 0u);
    EXPECT_EQ(unattached, 0u);
    // With a null waiver this pass only counts. Both counters are still 0 from the first pass, so
    // their values afterwards belong to this one.
    const std::size_t covered_after = lint_statements(root.string(), nullptr, &suppressed, &unattached);
    // The inserted lines move the statements but must not change which of them can be covered.
    // Each covered finding then has to be suppressed, and no inserted waiver may be left
    // unattached.
    EXPECT_EQ(covered_after, covered);
    EXPECT_EQ(suppressed, covered);
    EXPECT_EQ(unattached, 0u);
    fs::remove_all(root, ec);
  }
}

}  // namespace
}  // namespace zandrel::waivers
