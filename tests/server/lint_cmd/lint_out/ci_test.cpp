/*
 * Checks the reports a lint run writes for build servers, and the test that limits findings to
 * changed lines. Findings are built by hand and passed to write_junit or write_github, whose text
 * is compared in full or by counting fragments. The JUnit checks also run the documents against a
 * schema with the external xmllint program, which must be installed. Positions are zero-based in
 * the findings and one-based in the reports, so the expected numbers are one higher than the
 * inputs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/lint/rules/rules.h"
#include "project/fs_fixture.h"
#include "server/lint_cmd/changed.h"
#include "server/lint_cmd/lint_out/lint_out.h"

namespace zandrel::lint_out {
namespace {

using lint::LintLevel;
using zandrel::testing::TempDir;

// The display path is built before report_path is moved from; the other way round it would read an
// emptied string. It puts "/proj/" in front of any path, so tests that need a different location
// overwrite display_path afterwards.
ReportFinding ci_finding(std::string report_path, std::string_view rule, LintLevel level,
                         std::optional<ide::Range> range, std::string message,
                         SuppressionState suppression = SuppressionState::none()) {
  ReportFinding f;
  f.message = std::move(message);
  f.display_path = "/proj/" + report_path;
  f.report_path = std::move(report_path);
  f.rule = rule;
  f.level = level;
  f.range = range;
  f.suppression = std::move(suppression);
  return f;
}

// Lines and columns count from zero: the range 21, 120 appears in a report as 22:121.
std::optional<ide::Range> ci_range(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
  return ide::Range{{l1, c1}, {l2, c2}};
}

// The lines from the suite of `name` to its closing tag, both included.
std::string suite_of(const std::string& xml, std::string_view name) {
  // The search includes the closing quote, so a rule whose name merely starts with the given one
  // does not match. An absent suite gives "", which then fails the comparison.
  const std::size_t from = xml.find(fmt::format("  <testsuite name=\"{}\"", name));
  if (from == std::string::npos) return "";
  const std::string end = "  </testsuite>\n";
  return xml.substr(from, xml.find(end, from) + end.size() - from);
}

// Counts matches that do not overlap, going on after the end of each one. The searched text must
// not be empty, or the position would not advance.
std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Validates a JUnit document with xmllint against the schema of the JUnit
// result format kept with the fixtures; the messages of a failure otherwise.
std::string junit_schema_problems(const std::string& xml) {
  TempDir dir;
  const std::string file = dir.file("report.xml", xml);
  const std::string log = dir / "xmllint.log";
  // The quotes keep a path with spaces in one piece for the shell. Both output streams go to the
  // log, from which the failure text is read.
  const std::string command = fmt::format("xmllint --noout --schema '{}/lint/junit.xsd' '{}' >'{}' 2>&1",
                                          ZANDREL_FIXTURES, file, log);
  // A missing xmllint also gives a non-zero status, so the test fails then and is not skipped.
  if (std::system(command.c_str()) == 0) return "";
  std::ifstream in(log);
  // The document follows the messages, because the line numbers in them refer to it.
  return std::string(std::istreambuf_iterator<char>(in), {}) + "\n" + xml;
}

TEST(LintJunit, CleanRunPassesEveryCase) {
  const std::vector<std::string> files = {"rtl/sync_fifo.sv", "tb/fifo_tb_pkg.sv"};
  const std::string xml = write_junit({}, files, LintLevel::Warning, std::nullopt, std::nullopt);
  // The total is two fixed cases and one per rule and file: 2 + 52 × 2 = 106. A new rule therefore
  // raises this literal by two, while the checks written with kRuleCount adjust by themselves.
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<testsuites name=\"Zandrel Lint\" tests=\"106\" failures=\"0\">\n"
                              "  <testsuite name=\"zandrel\" tests=\"2\" failures=\"0\">\n"
                              "    <testcase classname=\"zandrel\" name=\"compile\"/>\n"
                              "    <testcase classname=\"zandrel\" name=\"incomplete\"/>\n"
                              "  </testsuite>\n"
                              "  <testsuite name=\"randomize-result-discarded\" tests=\"2\" failures=\"0\">\n"
                              "    <testcase classname=\"randomize-result-discarded\" name=\"rtl/sync_fifo.sv\"/>\n"
                              "    <testcase classname=\"randomize-result-discarded\" name=\"tb/fifo_tb_pkg.sv\"/>\n"
                              "  </testsuite>\n"))
      << xml;
  EXPECT_TRUE(xml.ends_with("  </testsuite>\n</testsuites>\n"));
  EXPECT_EQ(count_of(xml, "<testcase "), 106u);
  // As many self-closing ends as there are cases means that no case has a body, so none holds a
  // failure.
  EXPECT_EQ(count_of(xml, "\"/>\n"), 106u);
  EXPECT_EQ(count_of(xml, "<testsuite "), rules::kRuleCount + 1);
  // The attribute occurs once per rule suite, once on the "zandrel" suite and once on the root
  // element.
  EXPECT_EQ(count_of(xml, "failures=\"0\""), rules::kRuleCount + 2);
  // The suites follow the registry.
  std::size_t last = 0;
  for (const rules::RuleMeta& rule : rules::registry_meta()) {
    const std::size_t at = xml.find(fmt::format("<testsuite name=\"{}\"", rule.id));
    ASSERT_NE(at, std::string::npos) << rule.id;
    // Positions must rise strictly from rule to rule; that is how the order of the suites is
    // checked.
    EXPECT_GT(at, last) << rule.id;
    last = at;
  }
  EXPECT_EQ(junit_schema_problems(xml), "");

  const std::string none = write_junit({}, {}, LintLevel::Warning, std::nullopt, std::nullopt);
  EXPECT_NE(none.find("tests=\"2\" failures=\"0\">"), std::string::npos);
  // Without files the rule suites are still written, empty, and the two fixed cases are all that
  // remains.
  EXPECT_EQ(count_of(none, "tests=\"0\" failures=\"0\">\n  </testsuite>\n"), rules::kRuleCount);
  EXPECT_EQ(count_of(none, "<testcase "), 2u);
  EXPECT_EQ(junit_schema_problems(none), "");
}

TEST(LintJunit, FailingCasesFollowTheFailOnLevel) {
  const std::vector<std::string> files = {"rtl/sync_fifo.sv", "tb/fifo_tb_pkg.sv"};
  // The list holds three open line-length warnings for one file, one hint, one finding waived in
  // the source, one in the baseline, and one in a file that is not among the linted files. The
  // last three have the level error, so counting any of them by mistake would raise the failures.
  const std::vector<ReportFinding> findings = {
      ci_finding("tb/fifo_tb_pkg.sv", "line-length", LintLevel::Warning, ci_range(21, 120, 21, 131),
                 "line is 131 characters long"),
      ci_finding("tb/fifo_tb_pkg.sv", "naming-case", LintLevel::Hint, ci_range(8, 17, 8, 21), "PUSH is upper case"),
      ci_finding("tb/fifo_tb_pkg.sv", "line-length", LintLevel::Warning, std::nullopt, "generated <table> & \x01"),
      ci_finding("rtl/sync_fifo.sv", "line-length", LintLevel::Error, ci_range(3, 0, 3, 1), "waived",
                 SuppressionState::in_source("FMT-3 waived: generated")),
      ci_finding("rtl/sync_fifo.sv", "line-length", LintLevel::Error, ci_range(4, 0, 4, 1), "known",
                 SuppressionState::baseline()),
      ci_finding("lib/mini_uvm_pkg.sv", "line-length", LintLevel::Error, ci_range(4, 0, 4, 1), "not linted"),
      ci_finding("tb/fifo_tb_pkg.sv", "line-length", LintLevel::Warning, ci_range(83, 4, 83, 130), "third"),
  };
  const std::string warning = write_junit(findings, files, LintLevel::Warning, std::nullopt, std::nullopt);
  EXPECT_NE(warning.find("<testsuites name=\"Zandrel Lint\" tests=\"106\" failures=\"1\">"), std::string::npos);
  // A case stands for a rule and a file, so three findings make one failure with three lines in
  // input order. A finding without a range is placed at 1:1, and the control character, which XML
  // 1.0 forbids, becomes a reference to U+FFFD.
  EXPECT_EQ(suite_of(warning, "line-length"),
            "  <testsuite name=\"line-length\" tests=\"2\" failures=\"1\">\n"
            "    <testcase classname=\"line-length\" name=\"rtl/sync_fifo.sv\"/>\n"
            "    <testcase classname=\"line-length\" name=\"tb/fifo_tb_pkg.sv\">\n"
            "      <failure message=\"3 finding(s)\" type=\"line-length\">"
            "tb/fifo_tb_pkg.sv:22:121: warning: line is 131 characters long\n"
            "tb/fifo_tb_pkg.sv:1:1: warning: generated &lt;table&gt; &amp; &#xfffd;\n"
            "tb/fifo_tb_pkg.sv:84:5: warning: third</failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n");
  // The hint is below the warning threshold, so its case passes and its message is left out of the
  // report.
  EXPECT_EQ(suite_of(warning, "naming-case"),
            "  <testsuite name=\"naming-case\" tests=\"2\" failures=\"0\">\n"
            "    <testcase classname=\"naming-case\" name=\"rtl/sync_fifo.sv\"/>\n"
            "    <testcase classname=\"naming-case\" name=\"tb/fifo_tb_pkg.sv\"/>\n"
            "  </testsuite>\n");
  EXPECT_EQ(warning.find("not linted"), std::string::npos);
  EXPECT_EQ(junit_schema_problems(warning), "");

  const std::string hint = write_junit(findings, files, LintLevel::Hint, std::nullopt, std::nullopt);
  // The lower threshold adds the naming-case file to the line-length one, which makes two failing
  // cases.
  EXPECT_NE(hint.find("tests=\"106\" failures=\"2\">"), std::string::npos);
  EXPECT_NE(suite_of(hint, "naming-case").find("<failure message=\"1 finding(s)\" type=\"naming-case\">"
                                                "tb/fifo_tb_pkg.sv:9:18: hint: PUSH is upper case</failure>"),
            std::string::npos);

  const std::string errors_only = write_junit(findings, files, LintLevel::Error, std::nullopt, std::nullopt);
  // The findings at error level are suppressed or outside the linted files, and the open ones are
  // below the threshold, so nothing fails.
  EXPECT_NE(errors_only.find("tests=\"106\" failures=\"0\">"), std::string::npos);

  // "never": no rule case fails, the compile and incomplete cases follow
  // their data alone.
  const CompileCase compile{2, "rtl/sync_fifo.sv:12:3: error: unknown name 'wdata'\n1 build inputs not read"};
  // The JSON text is put into the failure body as it is, with its quotes escaped for XML.
  const std::string incomplete =
      R"({"path":"tb/fifo_tb_pkg.sv","reason":"step budget used up","rule":"naming-case"})";
  // An empty threshold stands for "never". The two failures come from the compile data and the
  // incomplete text, which do not depend on it.
  const std::string never = write_junit(findings, files, std::nullopt, compile, incomplete);
  EXPECT_NE(never.find("<testsuites name=\"Zandrel Lint\" tests=\"106\" failures=\"2\">"), std::string::npos);
  // The "2" in the compile message is the number stored in CompileCase and is not counted from the
  // text, which has a single error line here.
  EXPECT_EQ(suite_of(never, "zandrel"),
            "  <testsuite name=\"zandrel\" tests=\"2\" failures=\"2\">\n"
            "    <testcase classname=\"zandrel\" name=\"compile\">\n"
            "      <failure message=\"2 compile error(s)\" type=\"compile\">"
            "rtl/sync_fifo.sv:12:3: error: unknown name &apos;wdata&apos;\n1 build inputs not read</failure>\n"
            "    </testcase>\n"
            "    <testcase classname=\"zandrel\" name=\"incomplete\">\n"
            "      <failure message=\"the analysis is incomplete\" type=\"incomplete\">"
            "{&quot;path&quot;:&quot;tb/fifo_tb_pkg.sv&quot;,&quot;reason&quot;:&quot;step budget used up&quot;,"
            "&quot;rule&quot;:&quot;naming-case&quot;}</failure>\n"
            "    </testcase>\n"
            "  </testsuite>\n");
  EXPECT_EQ(count_of(never, "<failure "), 2u);
  EXPECT_EQ(junit_schema_problems(never), "");

  // A file name that needs escaping in an attribute.
  const std::vector<std::string> odd = {"tb/a&b \"c\".sv"};
  // The same file name appears in an attribute and in the failure text, and both places must be
  // escaped. The accented letter is valid UTF-8 and stays as it is.
  const std::vector<ReportFinding> odd_finding = {
      ci_finding(odd[0], "ascii-only", LintLevel::Warning, ci_range(0, 0, 0, 1), "non-ASCII \xC3\xA9")};
  const std::string escaped = write_junit(odd_finding, odd, LintLevel::Warning, std::nullopt, std::nullopt);
  EXPECT_NE(escaped.find("    <testcase classname=\"ascii-only\" name=\"tb/a&amp;b &quot;c&quot;.sv\">\n"
                         "      <failure message=\"1 finding(s)\" type=\"ascii-only\">"
                         "tb/a&amp;b &quot;c&quot;.sv:1:1: warning: non-ASCII \xC3\xA9</failure>\n"),
            std::string::npos)
      << escaped;
  EXPECT_EQ(junit_schema_problems(escaped), "");
}

TEST(LintJunit, XmlEscape) {
  // Tab, newline and carriage return pass unchanged, as does U+0085. Other control characters,
  // U+FFFE and U+FFFF become the reference &#xfffd;, while a byte that is not valid UTF-8 becomes
  // the character U+FFFD itself, written as three bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"\" & ' < >", "&quot; &amp; &apos; &lt; &gt;"},
      {"a\tb\nc\rd", "a\tb\nc\rd"},
      {"\x01|\x1F|\xEF\xBF\xBE|\xEF\xBF\xBF", "&#xfffd;|&#xfffd;|&#xfffd;|&#xfffd;"},
      {"\xC3\xA9 \xC2\x85 \xEF\xBF\xBD", "\xC3\xA9 \xC2\x85 \xEF\xBF\xBD"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(xml_escape(in), want) << in;
}

TEST(LintGithub, AnnotationsPerLevelAndTheClosingNotices) {
  std::vector<ReportFinding> findings;
  // Twelve errors go past the limit of ten annotations per level: errors 0 to 9 are written and
  // two are left for the closing notice.
  for (int i = 0; i < 12; ++i)
    findings.push_back(ci_finding("tb/fifo_tb_pkg.sv", "uvm-override-signature", LintLevel::Error,
                                  ci_range(i, 0, i, 5), fmt::format("error {}", i)));
  findings.push_back(ci_finding("tb/fifo_tb_pkg.sv", "naming-case", LintLevel::Hint, std::nullopt, "hint"));
  findings.push_back(ci_finding("tb/fifo_tb_pkg.sv", "end-label", LintLevel::Info, std::nullopt, "info"));
  // Repeats the earlier hint exactly; equal findings are not merged, so both are counted below.
  findings.push_back(ci_finding("tb/fifo_tb_pkg.sv", "naming-case", LintLevel::Hint, std::nullopt, "hint"));
  findings.push_back(ci_finding("tb/fifo_tb_pkg.sv", "line-length", LintLevel::Error, std::nullopt, "quiet",
                                SuppressionState::in_source("FMT-3 waived: generated")));
  findings.push_back(
      ci_finding("tb/fifo_tb_pkg.sv", "line-length", LintLevel::Error, std::nullopt, "old", SuppressionState::baseline()));
  const std::string text = write_github(findings, std::nullopt);
  EXPECT_EQ(count_of(text, "::error file="), 10u);
  EXPECT_EQ(count_of(text, "::notice file="), 3u);
  // Ten errors, three notices and one closing line make 14. Hints and infos are both written as
  // notices, and the two suppressed errors add neither a line nor to the "2 more" count.
  EXPECT_EQ(count_of(text, "\n"), 14u);
  EXPECT_TRUE(text.starts_with("::error file=tb/fifo_tb_pkg.sv,title=uvm-override-signature,"
                               "line=1,col=1,endLine=1,endColumn=6::error 0\n"));
  // A finding without a range has no line or column properties. The title adds the first
  // style-guide reference when the rule has one, as in naming-case/NAM-1.
  EXPECT_NE(text.find("::error file=tb/fifo_tb_pkg.sv,title=uvm-override-signature,line=10,col=1,endLine=10,"
                      "endColumn=6::error 9\n::notice file=tb/fifo_tb_pkg.sv,title=naming-case/NAM-1::hint\n"),
            std::string::npos);
  EXPECT_EQ(text.find("error 10"), std::string::npos);
  EXPECT_TRUE(text.ends_with("::notice file=tb/fifo_tb_pkg.sv,title=naming-case/NAM-1::hint\n"
                             "::notice title=Zandrel Lint::2 more errors not annotated (see the lint output)\n"));
  EXPECT_EQ(text.find("quiet"), std::string::npos);
  EXPECT_EQ(text.find("old"), std::string::npos);

  // Per level: eleven warnings and eleven notices leave one out of each, in
  // the order error, warning, notice.
  std::vector<ReportFinding> mixed;
  // The infos come before the warnings in the input, so the expected order of the closing lines
  // cannot simply follow the order of the findings.
  for (int i = 0; i < 11; ++i) {
    mixed.push_back(ci_finding("a.sv", "x", LintLevel::Info, std::nullopt, "n"));
    mixed.push_back(ci_finding("a.sv", "x", LintLevel::Warning, std::nullopt, "w"));
  }
  const std::string both = write_github(mixed, std::nullopt);
  EXPECT_TRUE(both.ends_with("::notice title=Zandrel Lint::1 more warnings not annotated (see the lint output)\n"
                             "::notice title=Zandrel Lint::1 more notices not annotated (see the lint output)\n"));
  // No findings give no text at all, not even a closing notice.
  EXPECT_EQ(write_github({}, std::nullopt), "");
}

TEST(LintGithub, FilesMessagesAndEscapes) {
  ReportFinding inside = ci_finding("rtl/a.sv", "trailing-whitespace", LintLevel::Warning, ci_range(2, 4, 3, 0),
                                    "100% sure\r\nnext, line: here");
  inside.display_path = "/work/proj/rtl/a.sv";
  ReportFinding outside = ci_finding("/elsewhere/b.sv", "odd:rule,name", LintLevel::Error, std::nullopt, "m");
  outside.display_path = "/elsewhere/b.sv";
  // "/work/proj2" begins with the letters of "/work/proj" but is a different folder, which
  // separates a comparison by path component from one by plain text.
  ReportFinding prefix_only = ci_finding("x.sv", "end-label", LintLevel::Info, std::nullopt, "m");
  prefix_only.display_path = "/work/proj2/x.sv";
  const std::vector<ReportFinding> findings = {inside, outside, prefix_only};

  // Paths under the base are written relative to it, so "/work/proj/rtl/a.sv" becomes
  // "proj/rtl/a.sv". The file elsewhere keeps its report path. Colon and comma are escaped in the
  // title but stay as they are in the message.
  EXPECT_EQ(write_github(findings, std::string("/work")),
            "::warning file=proj/rtl/a.sv,title=trailing-whitespace/FMT-2,line=3,col=5,endLine=4,endColumn=1"
            "::100%25 sure%0D%0Anext, line: here\n"
            "::error file=/elsewhere/b.sv,title=odd%3Arule%2Cname::m\n"
            "::notice file=proj2/x.sv,title=end-label/FMT-6::m\n");
  // Only a whole component counts as inside the base folder.
  EXPECT_EQ(write_github(findings, std::string("/work/proj")),
            "::warning file=rtl/a.sv,title=trailing-whitespace/FMT-2,line=3,col=5,endLine=4,endColumn=1"
            "::100%25 sure%0D%0Anext, line: here\n"
            "::error file=/elsewhere/b.sv,title=odd%3Arule%2Cname::m\n"
            "::notice file=x.sv,title=end-label/FMT-6::m\n");
  // Without a base folder the report paths are used unchanged, and the display paths play no part.
  EXPECT_EQ(write_github(findings, std::nullopt),
            "::warning file=rtl/a.sv,title=trailing-whitespace/FMT-2,line=3,col=5,endLine=4,endColumn=1"
            "::100%25 sure%0D%0Anext, line: here\n"
            "::error file=/elsewhere/b.sv,title=odd%3Arule%2Cname::m\n"
            "::notice file=x.sv,title=end-label/FMT-6::m\n");

  // The percent sign must be escaped too: a literal "%0A" becomes "%250A" and so stays distinct
  // from a real newline, which becomes "%0A".
  EXPECT_EQ(escape_data("%0A\n%"), "%250A%0A%25");
  EXPECT_EQ(escape_property("a:b,c%\r"), "a%3Ab%2Cc%25%0D");
}

TEST(LintGithub, LongMessagesAreCutOnACharacterBoundary) {
  // Cuts the message out of a single annotation line. The search starts at index 2 to pass the
  // leading "::", and the 3 subtracted covers the second "::" and the final newline. It does not
  // fit output with several lines.
  const auto message_of = [](const std::string& line) {
    const std::size_t at = line.find("::", 2);
    return line.substr(at + 2, line.size() - at - 3);
  };
  const std::string ascii(5000, 'x');
  const std::string once = write_github(std::vector{ci_finding("a.sv", "x", LintLevel::Error, std::nullopt, ascii)},
                                        std::nullopt);
  // 5000 bytes are cut to 4000, and no mark is added to show the cut.
  EXPECT_EQ(message_of(once), std::string(4000, 'x'));

  // Byte 4000 (counted from 1) is the first byte of "é": the cut falls before it.
  const std::string split = std::string(3999, 'x') + "\xC3\xA9" + "tail";
  const std::string cut = write_github(std::vector{ci_finding("a.sv", "x", LintLevel::Error, std::nullopt, split)},
                                       std::nullopt);
  // Keeping 4000 bytes would leave half of a two-byte character, so 3999 remain.
  EXPECT_EQ(message_of(cut), std::string(3999, 'x'));
  // Ending exactly at byte 4000 keeps the character.
  const std::string fits = std::string(3998, 'x') + "\xC3\xA9" + "tail";
  const std::string kept = write_github(std::vector{ci_finding("a.sv", "x", LintLevel::Error, std::nullopt, fits)},
                                        std::nullopt);
  // Here 3998 bytes and the two of the accented letter fill the limit exactly.
  EXPECT_EQ(message_of(kept), std::string(3998, 'x') + "\xC3\xA9");
  // The cut applies to the message before escaping.
  const std::string percent(4100, '%');
  const std::string escaped = write_github(
      std::vector{ci_finding("a.sv", "x", LintLevel::Error, std::nullopt, percent)}, std::nullopt);
  // 4100 percent signs are cut to 4000, and each then grows to "%25": 3 × 4000 = 12000. Cutting
  // after escaping would give 4000.
  EXPECT_EQ(message_of(escaped).size(), 12000u);
}

TEST(LintChangedLines, RangesFilesAndSpelling) {
  changed::ChangedLines map;
  // The ranges include both ends, and the flag in front says whether the whole file counts as
  // changed.
  map["/proj/rtl/a.sv"] = changed::ChangeExtent{false, {{4, 9}, {20, 20}}};
  // No ranges and no whole-file flag: the file is known, but none of its lines count as changed.
  map["/proj/rtl/empty.sv"] = changed::ChangeExtent{};
  map["/proj/tb/new.sv"] = changed::ChangeExtent::whole();
  map["C:/proj/win.sv"] = changed::ChangeExtent{false, {{1, 1}}};
  struct Case {
    std::string path;
    std::uint32_t first, last;
    bool want;
  };
  const Case cases[] = {
      {"/proj/rtl/a.sv", 3, 4, true},     {"/proj/rtl/a.sv", 1, 2, false},   {"/proj/rtl/a.sv", 9, 12, true},
      {"/proj/rtl/a.sv", 10, 19, false},  {"/proj/rtl/a.sv", 10, 25, true},  {"/proj/rtl/b.sv", 4, 4, false},
      {"/PROJ/RTL/A.SV", 5, 5, true},     {"/proj/rtl/empty.sv", 1, 1, false}, {"/proj/tb/new.sv", 900, 901, true},
      {"C:\\proj\\win.sv", 1, 1, true},   {"c:\\PROJ\\WIN.sv", 1, 1, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(in_changed_lines(map, c.path, c.first, c.last), c.want) << c.path << " " << c.first << "-" << c.last;

  changed::ChangedLines unicode;
  // The stored name has a capital and a small accented letter, and the lookup swaps them, so
  // ignoring case must also work beyond ASCII.
  unicode["/proj/\xC3\x89t\xC3\xA9.sv"] = changed::ChangeExtent::whole();
  EXPECT_TRUE(in_changed_lines(unicode, "/proj/\xC3\xA9T\xC3\x89.sv", 1, 1));
  EXPECT_FALSE(in_changed_lines({}, "/proj/rtl/a.sv", 1, 1));
}

}  // namespace
}  // namespace zandrel::lint_out
