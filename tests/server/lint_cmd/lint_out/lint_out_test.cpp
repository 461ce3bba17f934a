/*
 * Checks how lint findings leave the command: the line format and escaping of the text report, the
 * choice of findings by index, the removal of built-in files, and reports sent out in pieces. The
 * first tests build findings by hand and compare the written text exactly. Later ones load an
 * example project into a world, take file ids and paths from its file store, and compare with
 * golden files. The last test holds the pieces of a streamed report against the whole document.
 * Ranges count from zero and the text report prints from one, so expected numbers are one higher.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/lint/lint.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/test_support.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"
#include "server/reports/reports.h"

namespace zandrel::lint_out {
namespace {

using lint::LintLevel;

ide::Range range_of(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
  return ide::Range{{l1, c1}, {l2, c2}};
}

// A finding as the run fills it, with the fields the writers under test read.
ReportFinding make_finding(std::string path, std::string_view rule, LintLevel level, std::optional<ide::Range> range,
                           std::string message, SuppressionState suppression = SuppressionState::none()) {
  ReportFinding f;
  f.message = std::move(message);
  // Copied here and moved only in the next statement; the other order would copy from a moved-from
  // string. Both paths start out equal, and a test that needs them to differ changes one
  // afterwards.
  f.display_path = path;
  f.report_path = std::move(path);
  f.rule = rule;
  f.level = level;
  f.range = range;
  f.suppression = std::move(suppression);
  return f;
}

TEST(LintTextReport, OneFindingPerLine) {
  struct Case {
    const char* what;
    ReportFinding finding;
    std::string want;
  };
  // A rule ID holding a control character is not printable, but the label is
  // written as the registry or the finding gives it.
  static constexpr std::string_view kOddRule = "odd\trule";
  // Some literals are split, as in "\x85" "d", because a hex escape takes every hex digit that
  // follows: "\x85d" would be one escape. In the invalid UTF-8 case the three bad parts are the
  // lone byte 85, C3 cut off by "(", and E2 82 cut off by the end, which gives three U+FFFD and
  // not four. In the last case 4294967295 + 1 must print as 4294967296, so the addition needs more
  // than 32 bits.
  const Case cases[] = {
      {"registry rule with two references: the first one",
       make_finding("/p/rtl/a.sv", "naming-case", LintLevel::Warning, range_of(4, 2, 4, 9), "name not in lower case"),
       "/p/rtl/a.sv:5:3: warning: name not in lower case [naming-case/NAM-1]\n"},
      {"no range: line 1, column 1; a rule without references: its ID",
       make_finding("/p/tb/env.sv", "uvm-override-signature", LintLevel::Error, std::nullopt, "wrong kind"),
       "/p/tb/env.sv:1:1: error: wrong kind [uvm-override-signature]\n"},
      {"a rule not in the registry, and a style-guide reference used as a rule, stay bare",
       make_finding("/p/a.sv", "NAM-1", LintLevel::Hint, range_of(0, 0, 0, 1), "m"), "/p/a.sv:1:1: hint: m [NAM-1]\n"},
      {"the label and the level are never escaped",
       make_finding("/p/a.sv", kOddRule, LintLevel::Info, range_of(1, 0, 1, 0), "m"),
       "/p/a.sv:2:1: info: m [odd\trule]\n"},
      {"control characters of the message, decoded from UTF-8; other characters unchanged",
       make_finding("/p/a.sv", "line-length", LintLevel::Warning, range_of(9, 119, 9, 130),
                    "a\nb\tc\xC2\x85" "d\x7F" "e\x1F\xC2\x9F\xC2\xA0 \xC3\xA9"),
       "/p/a.sv:10:120: warning: a\\u{a}b\\u{9}c\\u{85}d\\u{7f}e\\u{1f}\\u{9f}\xC2\xA0 \xC3\xA9 [line-length/FMT-3]\n"},
      {"invalid UTF-8 becomes one U+FFFD per invalid part, never byte escapes",
       make_finding("/p/a.sv", "ascii-only", LintLevel::Warning, range_of(0, 0, 0, 1), "x\x85y\xC3(\xE2\x82"),
       "/p/a.sv:1:1: warning: x\xEF\xBF\xBDy\xEF\xBF\xBD(\xEF\xBF\xBD [ascii-only/FMT-2]\n"},
      {"the file path is escaped too",
       make_finding("/p/odd\nname\x01.sv", "final-newline", LintLevel::Warning, std::nullopt, "m"),
       "/p/odd\\u{a}name\\u{1}.sv:1:1: warning: m [final-newline/FMT-2]\n"},
      {"line and column past 32 bits do not wrap",
       make_finding("/p/a.sv", "zz", LintLevel::Off, range_of(4294967295u, 4294967295u, 4294967295u, 4294967295u),
                    "m"),
       "/p/a.sv:4294967296:4294967296: off: m [zz]\n"},
  };
  for (const Case& c : cases) {
    // The span views the one finding in place. None of these findings is suppressed, so both
    // values of the flag must give the same line.
    EXPECT_EQ(write_text(std::span(&c.finding, 1), false), c.want) << c.what;
    EXPECT_EQ(write_text(std::span(&c.finding, 1), true), c.want) << c.what << " (show suppressed)";
  }
}

// The two paths of a finding serve different outputs. With the report path made relative, the full
// display path must still appear in the line.
TEST(LintTextReport, PrintsTheDisplayPathNotTheReportPath) {
  ReportFinding f = make_finding("/proj/rtl/a.sv", "trailing-whitespace", LintLevel::Warning, range_of(2, 7, 2, 9),
                                 "trailing white space");
  f.report_path = "rtl/a.sv";
  EXPECT_EQ(write_text(std::span(&f, 1), false),
            "/proj/rtl/a.sv:3:8: warning: trailing white space [trailing-whitespace/FMT-2]\n");
}

TEST(LintTextReport, SuppressedFindingsOnlyOnRequest) {
  // One finding per kind of suppression: a waiver in the source, whose text is printed after
  // "suppressed:", and a baseline entry, which gets a fixed note. The tab in the waiver text shows
  // that this text is escaped like the message.
  const std::vector<ReportFinding> hidden = {
      make_finding("/p/a.sv", "line-length", LintLevel::Warning, range_of(0, 0, 0, 1), "long",
                   SuppressionState::in_source("FMT-3 waived: generated\ttable")),
      make_finding("/p/b.sv", "naming-case", LintLevel::Error, std::nullopt, "upper", SuppressionState::baseline()),
  };
  EXPECT_EQ(write_text(hidden, false), "");
  EXPECT_EQ(write_text(hidden, true),
            "/p/a.sv:1:1: warning: long [line-length/FMT-3] (suppressed: FMT-3 waived: generated\\u{9}table)\n"
            "/p/b.sv:1:1: error: upper [naming-case/NAM-1] (in the baseline)\n");

  // Mixed with active findings the order of the list stays.
  std::vector<ReportFinding> mixed = hidden;
  // The active finding goes between the two hidden ones, so a writer that put active findings
  // first or last would fail the position checks below.
  mixed.insert(mixed.begin() + 1,
               make_finding("/p/a.sv", "end-label", LintLevel::Info, range_of(6, 0, 6, 9), "missing end label"));
  EXPECT_EQ(write_text(mixed, false), "/p/a.sv:7:1: info: missing end label [end-label/FMT-6]\n");
  const std::string all = write_text(mixed, true);
  // Three findings give three line feeds: every line ends with one, and none comes from inside a
  // text, since control characters are escaped.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 3);
  EXPECT_NE(all.find("long [line-length/FMT-3] (suppressed: "), std::string::npos);
  EXPECT_LT(all.find("/p/a.sv:1:1"), all.find("/p/a.sv:7:1"));
  EXPECT_LT(all.find("/p/a.sv:7:1"), all.find("/p/b.sv:1:1"));
  EXPECT_FALSE(all.ends_with("\n\n"));

  // An empty list gives an empty text with either flag, not a lone line feed.
  EXPECT_EQ(write_text({}, false), "");
  EXPECT_EQ(write_text({}, true), "");
}

TEST(LintPrintable, EscapesControlCharactersAfterDecoding) {
  // The length 3 is needed for "a\0b", since a string built from the bare literal would stop at
  // the zero byte. U+0080 to U+009F are escaped like ASCII control characters, and U+00A0 is the
  // first one after them that stays. The overlong C0 8A gives two replacements: C0 can't begin a
  // sequence, which leaves 8A as a lone continuation byte. It must not come out as the line feed
  // it would spell.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {std::string("a\0b", 3), "a\\u{0}b"},
      {"\r\n", "\\u{d}\\u{a}"},
      {"\x7F\xC2\x80\xC2\x9F\xC2\xA0", "\\u{7f}\\u{80}\\u{9f}\xC2\xA0"},
      // A lone continuation byte, a truncated sequence and an overlong form.
      {"\x9F", "\xEF\xBF\xBD"},
      {"\xC2", "\xEF\xBF\xBD"},
      {"\xC0\x8A", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(printable(in), want) << in;
}

}  // namespace
}  // namespace zandrel::lint_out

namespace zandrel::lint_cmd {
namespace {

using zandrel::testing::TempDir;

lint::Finding engine_finding(std::uint32_t start, std::optional<std::string> suppressed) {
  lint::Finding f;
  f.message = "m";
  f.rule = "line-length";
  // The span covers one position from start. The tests using this helper look only at whether a
  // suppression is present.
  f.span = Span{0, start, start + 1};
  f.suppressed = std::move(suppressed);
  return f;
}

TEST(LintBaselineCandidates, IndicesWithoutInSourceSuppression) {
  const std::string waived = "FMT-3 waived: generated";
  std::vector<lint::Finding> six;
  // Findings 1, 3 and 5 are waived here and finding 2 gets an empty waiver text below, so 0 and 4
  // are the ones left open.
  for (std::uint32_t i = 0; i < 6; ++i)
    six.push_back(engine_finding(i, i == 1 || i == 3 || i == 5 ? std::optional(waived) : std::nullopt));
  // An empty suppression text still marks the finding as suppressed.
  six[2].suppressed = "";
  std::vector<lint::Finding> all_waived(3, engine_finding(0, waived));

  struct Case {
    const char* what;
    // A reference, so the table holds no copies: the lists have to outlive it, and a change to
    // them after this point would show in the cases.
    const std::vector<lint::Finding>& findings;
    std::size_t start, end;
    std::vector<std::size_t> want;
  };
  // Start is included and end is not. For 2..5 the function looks at 2, 3 and 4; 2 and 3 are
  // suppressed, which leaves 4. For 4..99 the end is cut to the list's size of 6, and of 4 and 5
  // only 4 is open.
  const Case cases[] = {
      {"2..5 with 3 suppressed", six, 2, 5, {4}},
      {"the whole list", six, 0, 6, {0, 4}},
      {"an empty range", six, 3, 3, {}},
      {"a reversed range", six, 5, 2, {}},
      {"a range past the end is cut", six, 4, 99, {4}},
      {"all suppressed", all_waived, 0, 3, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(unsuppressed_findings(c.findings, c.start, c.end), c.want) << c.what;

  std::vector<lint::Finding> open(6, engine_finding(0, std::nullopt));
  open[3].suppressed = waived;
  // The answers are indices into the whole list and not offsets from start: 2..5 without the
  // waived 3 gives 2 and 4, not 0 and 2.
  EXPECT_EQ(unsuppressed_findings(open, 2, 5), (std::vector<std::size_t>{2, 4}));
}

TEST(LintFilesToLint, DropsExactlyTheBuiltInFileOfASnapshot) {
  // The canonical form removes the ".." parts, so that the prefix check at the end of the test
  // compares against a plain absolute path.
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  auto load = check::load_project("lint", root, std::nullopt, {}, stderr);
  ASSERT_TRUE(load);
  const world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project);
  std::vector<FileId> ids;
  // File ids run from 0 to the count without gaps, so this loop collects every file in the store,
  // the built-in one included.
  for (FileId id = 0; id < world.vfs->file_count(); ++id) ids.push_back(id);
  const std::optional<FileId> builtin = world.vfs->lookup(world::builtin_path());
  ASSERT_TRUE(builtin);
  // The expected list is made before the call, because drop_builtin_paths changes its argument in
  // place. Comparing whole lists also checks that the order of the remaining files is kept.
  std::vector<FileId> want = ids;
  std::erase(want, *builtin);
  ASSERT_GE(want.size(), 7u);  // the example's seven sources and its include file

  drop_builtin_paths(ids, *world.vfs);
  EXPECT_EQ(ids, want);
  for (FileId id : ids) EXPECT_TRUE(world.vfs->path(id).starts_with(root)) << world.vfs->path(id);
}

TEST(LintFilesToLint, BuiltInFolderIsAComponentNotATextPrefix) {
  vfs::Vfs store;
  // Only a path whose first component is exactly __zandrel_builtin__ is dropped, at any depth
  // below it. One more letter, one underscore fewer, or the same name under /p keeps the file, so
  // four of these six stay.
  const std::vector<std::string> paths = {
      "/__zandrel_builtin__x/a.sv", "/__zandrel_builtin__/std.sv", "/p/__zandrel_builtin__/b.sv",
      "/__zandrel_builtin__/sub/c.sv", "/__zandrel_builtin_/d.sv", "/p/e.sv",
  };
  std::vector<FileId> ids;
  for (const std::string& p : paths) ids.push_back(store.file_id(p));
  drop_builtin_paths(ids, store);
  std::vector<std::string> kept;
  for (FileId id : ids) kept.push_back(store.path(id));
  EXPECT_EQ(kept, (std::vector<std::string>{"/__zandrel_builtin__x/a.sv", "/p/__zandrel_builtin__/b.sv",
                                            "/__zandrel_builtin_/d.sv", "/p/e.sv"}));

  std::vector<FileId> none;
  drop_builtin_paths(none, store);
  EXPECT_TRUE(none.empty());
}

// A report over a copy of the FIFO example placed in a folder whose name
// holds a blank and a non-ASCII letter: the paths come from the snapshot's
// file store, the findings are the kind the rules report on these files.
TEST(LintTextReport, GoldenReportOverTheFifoExample) {
  using lint_out::ReportFinding;
  using lint_out::SuppressionState;
  using lint::LintLevel;
  TempDir tmp;
  const std::string root = tmp / "fifo copy \xC3\xA9";
  // The recursive copy takes the subfolders of the example along, which hold the sources and the
  // project's own settings.
  std::filesystem::copy(ZANDREL_FIXTURES "/../../examples/fifo", root, std::filesystem::copy_options::recursive);
  auto load = check::load_project("lint", root, std::nullopt, {}, stderr);
  ASSERT_TRUE(load);
  const world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project);
  std::vector<FileId> files = world::compiled_files(world);
  drop_builtin_paths(files, *world.vfs);
  // Finds the stored path that ends in the relative one. The "/" put in front makes the match
  // start at a component, so "rtl/a.sv" does not match "xrtl/a.sv".
  const auto path_of = [&](std::string_view relative) {
    for (FileId id : files) {
      const std::string p = world.vfs->path(id);
      if (p.ends_with(std::string("/") + std::string(relative))) return p;
    }
    // Marks the test as failed but lets it go on, since a fatal assertion can't be used in a
    // lambda that returns a value.
    ADD_FAILURE() << relative << " is not a compiled file";
    return std::string();
  };
  const auto at = [&](std::string_view relative, std::string_view rule, LintLevel level,
                      std::optional<ide::Range> range, std::string message,
                      SuppressionState suppression = SuppressionState::none()) {
    ReportFinding f;
    f.message = std::move(message);
    // The display path is taken from the snapshot and the report path is the relative one, so an
    // absolute path in the output proves which of the two was printed.
    f.display_path = path_of(relative);
    f.report_path = std::string(relative);
    f.rule = rule;
    f.level = level;
    f.range = range;
    f.suppression = std::move(suppression);
    return f;
  };
  const auto range = [](std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
    return std::optional(ide::Range{{l1, c1}, {l2, c2}});
  };

  // Seven findings, of which three are suppressed: two in the source and one by the baseline. The
  // first golden text therefore holds four lines and the second all seven. Lines and columns here
  // count from zero, so range(99, 12, ...) is printed as 100:13.
  std::vector<ReportFinding> findings;
  findings.push_back(at("tb/fifo_tb_pkg.sv", "component-created-with-new", LintLevel::Warning, range(99, 12, 99, 28),
                        "component drv is created with new: create it through the factory"));
  // Changes the finding pushed last, so it has to stand before the next push_back.
  findings.back().related.push_back(
      {"tb/fifo_tb_pkg.sv", ide::Range{{25, 8}, {25, 19}}, "the class fifo_driver is declared here"});
  findings.push_back(at("tb/fifo_tb_pkg.sv", "component-created-with-new", LintLevel::Warning, range(100, 12, 100, 28),
                        "component mon is created with new: create it through the factory",
                        SuppressionState::in_source("FAC-1 waived: the env builds its monitor directly")));
  findings.push_back(at("tb/fifo_tb_pkg.sv", "naming-case", LintLevel::Warning, range(8, 17, 8, 21),
                        "enumeration literal PUSH is not in lower case", SuppressionState::baseline()));
  findings.back().subcheck = "lower";
  findings.push_back(at("tb/fifo_tb_pkg.sv", "uvm-override-signature", LintLevel::Error, range(34, 4, 34, 27),
                        "run_phase overrides a task of mu_component with other arguments"));
  findings.push_back(at("lib/mini_uvm_macros.svh", "include-guard", LintLevel::Info, std::nullopt,
                        "the include file has no include guard"));
  findings.push_back(at("rtl/sync_fifo.sv", "ascii-only", LintLevel::Hint, range(0, 3, 0, 4),
                        "non-ASCII character \xE2\x80\x9C\xC3\xA9\xE2\x80\x9D in a comment:\tuse ASCII"));
  findings.push_back(at("rtl/fifo_pkg.sv", "suppression-unmatched", LintLevel::Warning, range(2, 2, 2, 40),
                        "the suppression of line-length matches no finding",
                        SuppressionState::in_source("zandrel-lint: disable=line-length")));

  const std::string canonical = std::filesystem::canonical(tmp.path()).string();
  const auto shown = [&](std::string text) {
    // The canonical path is replaced before the path as given. Where the temporary folder is
    // reached through a link, one can contain the other: with /private/tmp/x and /tmp/x, replacing
    // the short one first would leave /private$TMP.
    text = check::with_root_placeholder(std::move(text), canonical, "$TMP");
    return check::with_root_placeholder(std::move(text), tmp.path(), "$TMP");
  };
  EXPECT_EQ(shown(lint_out::write_text(findings, false)), check::fixture_text("lint/golden/fifo_text_report.txt"));
  EXPECT_EQ(shown(lint_out::write_text(findings, true)),
            check::fixture_text("lint/golden/fifo_text_report_suppressed.txt"));
}

// The text, JSON and SARIF reports of a run with many findings go out in
// pieces that join to the bytes of the whole documents: every kind of
// finding (related locations, waived, baselined, no range, outside the
// folder, escapes) and a run that is incomplete.
TEST(LintStreamedReports, PiecesJoinToTheWholeDocuments) {
  using lint_out::ReportFinding;
  using lint_out::SuppressionState;
  using lint::LintLevel;
  RunOutcome outcome;
  outcome.root = "/proj/soc tb";
  // An incomplete run, so the JSON report has more to carry than findings and the SARIF log is
  // written with false for complete below.
  outcome.complete = false;
  outcome.owned = 40;
  outcome.incomplete.push_back(boost::json::object{{"path", "tb/enc.sv"}, {"reason", "budget"}, {"rule", "lint"}});
  outcome.unknown["uvm-factory: no class"] = 2;
  outcome.first_compile_errors.push_back(
      boost::json::object{{"column", 3}, {"line", 7}, {"message", "missing ;"}, {"path", "rtl/a.sv"}});
  outcome.compile_errors = 1;
  const char* const rules[] = {"naming-case", "end-label", "todo-format", "component-created-with-new"};
  // 3000 findings make each format long enough for several pieces. The remainders use mostly
  // different divisors, so the special cases meet in many combinations.
  for (std::uint32_t i = 0; i < 3000; ++i) {
    ReportFinding f;
    f.report_path = "tb/agent_" + std::to_string(i / 100) + "/bus_driver.svh";
    f.display_path = outcome.root + "/" + f.report_path;
    f.outside_root = i % 97 == 0;
    if (f.outside_root) f.report_path = "/shared/vip/bus_if.sv";
    f.message = "driver item " + std::to_string(i) + (i % 13 == 0 ? " \"quoted\"\tand \x01 \xC3\xA9" : "");
    f.rule = rules[i % 4];
    if (i % 4 == 0) f.subcheck = "lower";
    // Gives the values 1 to 4 in turn. Rule and level both follow i % 4, so a rule keeps one level
    // through the list.
    f.level = static_cast<LintLevel>(1 + i % 4);
    if (i % 11 != 0) f.range = ide::Range{{i, 2}, {i, 12 + i % 7}};
    if (i % 5 == 0) f.related.push_back({f.report_path, ide::Range{{i + 1, 0}, {i + 1, 4}}, "declared here", false});
    // Remainders 0 and 1 of the same divisor keep the two kinds of suppression on different
    // findings; the second assignment can't overwrite the first.
    if (i % 17 == 0) f.suppression = SuppressionState::in_source("NAM-1 waived: the generated names");
    if (i % 17 == 1) f.suppression = SuppressionState::baseline();
    f.contexts.push_back(boost::json::object{{"before", 0}, {"invocation", 0}, {"nth", 1}, {"root", "tb/top.sv"}});
    f.fingerprint = std::to_string(1000000 + i) + ":1";
    f.context_fingerprint = "00ff00ff00ff00ff";
    outcome.findings.push_back(std::move(f));
  }
  outcome.linted = {"tb/agent_0/bus_driver.svh"};

  std::string base = ide::file_url(outcome.root);
  // The slash marks the URL as a folder. Without it, resolving a relative URI would replace the
  // last part, "soc tb", instead of going below it.
  base += '/';
  struct Case {
    const char* format;
    std::string whole;
  };
  // The expected documents are built whole and then printed. The text report brings its own last
  // line feed, while the two JSON-based ones get it added here. The second entry is used again
  // below by its index.
  const Case cases[] = {
      {"json", reports::sorted_text(json_report(outcome)) + "\n"},
      {"sarif", reports::sorted_text(lint_out::write_sarif(outcome.findings, base, false, kToolVersion)) + "\n"},
      {"text", lint_out::write_text(outcome.findings, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    LintOptions options;
    options.format = c.format;
    std::vector<std::string> pieces;
    EXPECT_TRUE(stream_report(options, outcome, [&](std::string_view piece) {
      // The piece is copied, since a view need not stay valid after the sink returns.
      pieces.emplace_back(piece);
      return true;
    }));
    std::string joined;
    for (const std::string& piece : pieces) joined += piece;
    EXPECT_EQ(joined, c.whole);
    EXPECT_EQ(report_text(options, outcome), c.whole);
    // Several pieces, none much larger than 64 KiB but the last two (what
    // follows the findings, as SARIF's table of rules, and the line feed).
    EXPECT_GE(pieces.size(), 3u);
    // Written as i + 2 < size, because size() - 2 would wrap to a huge number with fewer than two
    // pieces. The limit is 65536 + 4096 = 69632 bytes.
    for (std::size_t i = 0; i + 2 < pieces.size(); ++i) EXPECT_LE(pieces[i].size(), 64u * 1024 + 4096) << i;

    // A sink that refuses its second piece is asked for no third.
    std::size_t asked = 0;
    // The first call makes asked 1 and accepts, the second makes it 2 and refuses. The count must
    // then stay at 2, and the refusal must reach the caller as false.
    EXPECT_FALSE(stream_report(options, outcome, [&](std::string_view) { return ++asked < 2; }));
    EXPECT_EQ(asked, 2u);
  }
  // The same SARIF text goes to the --output-sarif file.
  TempDir tmp;
  const std::string sarif_path = tmp / "run.sarif";
  // Takes the folder itself, not its URL, and must arrive at the same base as the one built above
  // for the bytes to match.
  ASSERT_TRUE(write_sarif_file(sarif_path, outcome.findings, outcome.root, false));
  std::ifstream written(sarif_path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), cases[1].whole);

  // An output that cannot take the report ends the run with 3 and the
  // system's reason.
  LintOptions full;
  full.format = "json";
  // On Linux this device opens normally and fails writes with "no space left", so the error comes
  // up while writing and not while opening.
  full.output = "/dev/full";
  const check::CheckRun run = check::capture_console([&](const check::Console& console) {
    return finish_run(full, outcome, console);
  });
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.err, "lint: cannot write the output /dev/full: No space left on device\n");
}

}  // namespace
}  // namespace zandrel::lint_cmd
