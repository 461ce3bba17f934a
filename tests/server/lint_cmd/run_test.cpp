// The lint run through the command: summary and exit codes, the JSON report
// and its finding objects, compile errors, PATH arguments, configuration
// problems, contexts, fingerprints, internal errors and --stats, over small
// projects written the way a verification team lays them out.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/disk_fs.h"
#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "analysis/world/world.h"
#include "server/check/test_support.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"
#include "server/reports/reports.h"

namespace zandrel::lint_cmd {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using LintRunCapture = check::CheckRun;

// The command line as the program runs it, or `run_lint` itself with hooks.
LintRunCapture run_capture(const std::vector<std::string>& args, const RunHooks* hooks = nullptr) {
  // Without hooks the arguments go through `lint_main`, which parses them itself, so bad arguments
  // show up as an exit code. With hooks they are parsed here and handed to `run_lint` directly.
  return check::capture_console([&](const check::Console& console) {
    if (hooks == nullptr) return lint_main(args, console);
    // A hooked run needs arguments that parse: `std::get` below throws `std::bad_variant_access`
    // when `parsed` holds something other than options.
    const Parsed parsed = parse_options(args);
    // A reference into `parsed`, which therefore has to stay a named local until `run_lint`
    // returns.
    const LintOptions& options = std::get<LintOptions>(parsed);
    // `options.dir` is dereferenced unchecked, so a hooked run has to name its project folder in
    // the arguments.
    return run_lint(options, *options.dir, command_line_settings(options), console, *hooks);
  });
}

// Binary mode keeps line ends and bytes such as a byte-order mark exactly as given. An existing
// file is replaced, and the temporary stream is closed at the end of its statement, so a run
// started on the next line sees the whole text.
void run_write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Splits captured output for line checks. `std::getline` drops the newline and yields no empty
// entry after a final one: "a\nb\n" gives two lines, so `back()` is the last printed line. Empty
// text gives an empty vector.
std::vector<std::string> run_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// A project folder under the test temporary directory with a build file
// listing `files` in order, each written with its text.
fs::path run_project(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                     const std::string& lint_json) {
  // The folder depends on `name` alone. Calling again with the same name wipes the earlier
  // project, so two projects needed at the same time must have different names.
  const fs::path dir = fs::path(::testing::TempDir()) / ("lint_run_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The include folder comes first, so that a package listed after it can include a header of `tb`
  // by its bare name.
  std::string build = "+incdir+tb\n";
  for (const auto& [path, text] : files) {
    run_write(dir / path, text);
    // Headers are written to disk but not listed; the compile reaches them through the includes.
    // For the agent files the list is bus_if.sv, bus_pkg.sv and tb_top.sv, while bus_driver.svh
    // comes in through the package.
    if (path.ends_with(".sv")) build += path + "\n";
  }
  run_write(dir / ".zandrel" / "default.build", build);
  // An empty `lint_json` means a project without a lint.json, which is different from one whose
  // lint.json is empty.
  if (!lint_json.empty()) run_write(dir / ".zandrel" / "lint.json", lint_json);
  // The tests compare printed absolute paths as strings with this one, so symbolic links in the
  // temporary path are resolved here.
  return fs::canonical(dir);
}

// A waiver that names no rule: one finding of waiver-unknown-id.
constexpr const char* kRunUnknownWaiver = "    // NOPE-1 waived: the monitor samples on both clock edges\n";

// A small agent package: its classes in included files; with `waived`, the
// driver's statement carries a waiver of a rule that does not exist.
std::vector<std::pair<std::string, std::string>> run_agent_files(bool waived = false) {
  const std::string driver = std::string("class bus_driver #(type T = int);\n  T last;\n  task drive(T item);\n") +
                             (waived ? kRunUnknownWaiver : "") + "    last = item;\n  endtask\nendclass\n";
  return {
      {"tb/bus_if.sv",
       "interface bus_if (input logic clk);\n  logic valid;\n  modport mon (input clk, valid);\nendinterface\n"},
      {"tb/bus_driver.svh", driver},
      {"tb/bus_pkg.sv", "package bus_pkg;\n  `include \"bus_driver.svh\"\nendpackage\n"},
      {"tb/tb_top.sv",
       "module tb_top;\n  logic clk;\n  bus_if bus (clk);\n  generate\n    for (genvar i = 0; i < 2; i++) begin : g\n"
       "      logic seen;\n    end\n  endgenerate\nendmodule\n"},
  };
}

// Under this configuration waiver-unknown-id is a warning, which is enough for exit code 1 at the
// default `--fail-on`.
constexpr const char* kRunLintJson = R"({"rulesets": ["recommended"], "comment": "bus agent"})";

// Parsing throws on malformed text and `as_object` throws on any other kind of value, so a damaged
// report fails the calling test. The object is returned by value and does not depend on the
// temporary parse result.
json::object run_json(const std::string& text) { return json::parse(text).as_object(); }

// ---- Summary and exit codes ------------------------------------------------------------------

TEST(LintRun, OneWarningSummaryAndExitCodes) {
  // Four files are expected although the build file lists three: the included driver header counts
  // as owned and linted too.
  const fs::path dir = run_project("one_warning", run_agent_files(true), kRunLintJson);
  const LintRunCapture run = run_capture({dir.string()});
  // One warning is enough to fail at the default threshold; the hint project below shows that a
  // hint is not.
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err,
            "zandrel lint: 1 finding(s) (0 errors, 1 warnings, 0 info, 0 hints), 0 suppressed, 0 in the baseline, "
            "0 unknown; files: 4 owned, 4 linted; compile: 0 errors\n");
  // The finding goes to standard output and the summary to standard error. The text report counts
  // lines and columns from 1.
  EXPECT_EQ(run.out, (dir / "tb" / "bus_driver.svh").string() +
                         ":4:5: warning: No rule is named NOPE-1: this waives nothing [waiver-unknown-id]\n");
  // The same finding with other thresholds: "never" ignores it, and "error" lies above a warning.
  // Both runs still find it but exit with 0.
  EXPECT_EQ(run_capture({dir.string(), "--fail-on", "never"}).code, 0);
  EXPECT_EQ(run_capture({dir.string(), "--fail-on", "error"}).code, 0);

  const fs::path hinted =
      run_project("one_hint", run_agent_files(true), R"({"rules": {"waiver-unknown-id": "hint"}})");
  // Lowering the rule to a hint puts it under the default threshold, and `--fail-on hint` moves
  // the threshold down to it. Together the two runs show that the configured level decides, not
  // the mere presence of a finding.
  EXPECT_EQ(run_capture({hinted.string()}).code, 0);
  EXPECT_EQ(run_capture({hinted.string(), "--fail-on", "hint"}).code, 1);
  // --format md writes the text report.
  EXPECT_EQ(run_capture({dir.string(), "--format", "md"}).out, run.out);
}


// A build file and a lint.json saved by an editor that starts files with a
// UTF-8 byte-order mark read as without it: the include folder of the build
// file's first word is kept (the package's include compiles) and the rule
// level of lint.json holds.
TEST(LintRun, ByteOrderMarksBeforeTheBuildFileAndLintJson) {
  // The three bytes of the UTF-8 mark, put directly before the first character of a file.
  const std::string mark = "\xEF\xBB\xBF";
  // The level differs from the warning that `kRunLintJson` leads to, so a lint.json that is
  // skipped would show in the exit code and in the printed level.
  const std::string lint_json = R"({"rules": {"waiver-unknown-id": "hint"}})";
  const std::pair<bool, bool> rows[] = {{true, false}, {false, true}, {true, true}};  // marked: build, lint.json
  for (const auto& [build_marked, json_marked] : rows) {
    SCOPED_TRACE(fmt::format("build file marked: {}, lint.json marked: {}", build_marked, json_marked));
    // The rows share one folder name. Each row starts from a fresh project, so a marked build file
    // of an earlier row does not carry over.
    const fs::path dir = run_project("byte_order_mark", run_agent_files(true), (json_marked ? mark : "") + lint_json);
    const fs::path build = dir / ".zandrel" / "default.build";
    std::ifstream in(build, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // Makes sure that the include folder is the first word. A mark glued to any later word would
    // not test what this row is about.
    ASSERT_TRUE(text.starts_with("+incdir+tb\n"));
    // The whole file is written again, because the mark has to stand before text that is already
    // on disk; the old content was read into `text` for this.
    if (build_marked) run_write(build, mark + text);

    const LintRunCapture run = run_capture({dir.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    // The build file is checked through this line: if its first word were lost, the package could
    // not find bus_driver.svh, and the compile would no longer show 0 errors with 4 files.
    EXPECT_EQ(run.err,
              "zandrel lint: 1 finding(s) (0 errors, 0 warnings, 0 info, 1 hints), 0 suppressed, 0 in the baseline, "
              "0 unknown; files: 4 owned, 4 linted; compile: 0 errors\n");
    EXPECT_EQ(run.out, (dir / "tb" / "bus_driver.svh").string() +
                           ":4:5: hint: No rule is named NOPE-1: this waives nothing [waiver-unknown-id]\n");
  }
}

// ---- The JSON report ---------------------------------------------------------------------------

TEST(LintRun, JsonReportTopLevelAndFindingObjects) {
  const std::vector<std::pair<std::string, std::string>> files = run_agent_files(true);
  const fs::path dir = run_project("json", files, kRunLintJson);
  // With `--fail-on never` the exit code is 0 despite the warning, so the assertion below catches
  // real failures before the report is parsed.
  const LintRunCapture run = run_capture({dir.string(), "--format", "json", "--fail-on", "never"});
  ASSERT_EQ(run.code, 0) << run.err;
  const json::object report = run_json(run.out);
  std::vector<std::string> keys;
  // Boost.JSON iterates an object in insertion order, here the order of the printed text.
  // Collecting the keys in a vector thus checks their order as well as their names.
  for (const auto& member : report) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"compile", "complete", "config", "files", "findings", "incomplete", "tool",
                                            "unknown", "version"}));
  EXPECT_EQ(report.at("complete"), true);
  // Comparing two `json::object` values ignores member order, which is why the key order is
  // checked separately.
  EXPECT_EQ(report.at("tool"), (json::object{{"name", "zandrel"}, {"version", "0.9.1"}}));
  EXPECT_EQ(report.at("version"), 1);
  EXPECT_EQ(report.at("files"), (json::object{{"linted", 4}, {"owned", 4}}));
  EXPECT_EQ(report.at("compile"), (json::object{{"buildInputsNotRead", 0}, {"errors", 0}, {"first", json::array{}}}));
  // The hash depends on the configuration, so its length is checked and not its value.
  EXPECT_EQ(report.at("config").at("hash").as_string().size(), 16u);
  EXPECT_EQ(report.at("unknown"), json::object{});

  const json::array& findings = report.at("findings").as_array();
  ASSERT_EQ(findings.size(), 1u) << run.out;
  const json::object& open = findings[0].as_object();
  std::vector<std::string> finding_keys;
  for (const auto& member : open) finding_keys.emplace_back(member.key());
  EXPECT_EQ(finding_keys, (std::vector<std::string>{"contexts", "fingerprint", "level", "message", "path", "range",
                                                    "related", "rule", "subcheck", "suppressed"}));
  EXPECT_EQ(open.at("path"), "tb/bus_driver.svh");
  EXPECT_EQ(open.at("rule"), "waiver-unknown-id");
  EXPECT_EQ(open.at("message"), "No rule is named NOPE-1: this waives nothing");
  EXPECT_EQ(open.at("level"), "warning");
  // Values that do not apply are present as null and not left out; the key list above requires
  // these members in the object.
  EXPECT_TRUE(open.at("subcheck").is_null());
  EXPECT_TRUE(open.at("suppressed").is_null());
  EXPECT_EQ(open.at("related"), json::array{});
  EXPECT_EQ(open.at("contexts").as_array().size(), 1u);
  EXPECT_EQ(open.at("range").at("start"), (json::object{{"character", 4}, {"line", 3}}));
  // Sixteen hexadecimal digits, then the number of the occurrence, which is 1 for the first
  // finding with that hash.
  EXPECT_TRUE(std::regex_match(std::string(open.at("fingerprint").as_string()), std::regex("[0-9a-f]{16}:1")));
  // The printed text: "end" before "start", "character" before "line".
  EXPECT_NE(run.out.find("\"range\": {\n        \"end\": {\n          \"character\""), std::string::npos) << run.out;

  // A clean project: an empty list, complete, nothing unknown.
  const fs::path clean = run_project("json_clean", run_agent_files(), kRunLintJson);
  // No `--fail-on` is needed here, as the exit code is not looked at and the project without the
  // waiver has nothing to report.
  const json::object empty = run_json(run_capture({clean.string(), "--format", "json"}).out);
  EXPECT_EQ(empty.at("findings"), json::array{});
  EXPECT_EQ(empty.at("complete"), true);
  EXPECT_EQ(empty.at("unknown"), json::object{});
}

// Feeds hand-made records to the JSON writer without a lint run, which reaches combinations that
// the small projects do not produce, such as a subcheck, a related place and an unusual level.
TEST(LintRunOutput, FindingObjectsFromRecords) {
  lint_out::ReportFinding plain;
  plain.message = "a message";
  plain.report_path = "tb/a.sv";
  plain.fingerprint = "0123456789abcdef:1";
  plain.rule = "line-length";
  // The level is set by a cast from the number 9, and the writer is expected to print it as "off".
  plain.level = static_cast<lint::LintLevel>(9);
  // Copied after the common fields are filled in, so `full` and `waived` differ from `plain` just
  // in what is set on them afterwards.
  lint_out::ReportFinding full = plain;
  full.subcheck = "upper";
  full.range = ide::Range{{1, 2}, {3, 4}};
  full.suppression = lint_out::SuppressionState::baseline();
  full.related.push_back({"tb/b.sv", ide::Range{{0, 0}, {0, 5}}, "declared here"});
  full.contexts.push_back(json::object{{"before", nullptr}, {"invocation", "default"}, {"nth", 0}, {"root", "a.sv"}});
  lint_out::ReportFinding waived = plain;
  // A waiver in the source is reported with its own comment text, a baseline match with the word
  // "baseline", and an open finding with null. Readers of the report tell the three cases apart by
  // this one member.
  waived.suppression = lint_out::SuppressionState::in_source("// FMT-3 waived: pasted register table");
  // The objects come out in the order of the records, and the indices used below rely on it.
  const json::array objects = lint_out::write_json(std::vector<lint_out::ReportFinding>{plain, full, waived});
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[2].at("suppressed"), "// FMT-3 waived: pasted register table");
  // The fields left unset on `plain` appear as empty arrays or null. Comparing the whole object
  // also fails when a member is added or dropped.
  EXPECT_EQ(objects[0], (json::object{{"contexts", json::array{}},
                                      {"fingerprint", "0123456789abcdef:1"},
                                      {"level", "off"},
                                      {"message", "a message"},
                                      {"path", "tb/a.sv"},
                                      {"range", nullptr},
                                      {"related", json::array{}},
                                      {"rule", "line-length"},
                                      {"subcheck", nullptr},
                                      {"suppressed", nullptr}}));
  const json::object range{{"end", {{"character", 4}, {"line", 3}}}, {"start", {{"character", 2}, {"line", 1}}}};
  EXPECT_EQ(objects[1].at("range"), range);
  EXPECT_EQ(objects[1].at("subcheck"), "upper");
  EXPECT_EQ(objects[1].at("suppressed"), "baseline");
  EXPECT_EQ(objects[1].at("related"),
            (json::array{json::object{{"message", "declared here"},
                                      {"path", "tb/b.sv"},
                                      {"range", {{"end", {{"character", 5}, {"line", 0}}},
                                                 {"start", {{"character", 0}, {"line", 0}}}}}}}));
  EXPECT_EQ(objects[1].at("contexts").as_array().size(), 1u);
}

// ---- Compile errors ----------------------------------------------------------------------------

// A module that assigns `n` undeclared names, one compile error each.
std::string run_undeclared(std::size_t n) {
  std::string text = "module broken;\n  initial begin\n";
  for (std::size_t i = 0; i < n; ++i) text += fmt::format("    missing_{} = 1;\n", i);
  return text + "  end\nendmodule\n";
}

TEST(LintRun, CompileErrorsArePrintedUpToAHundred) {
  // One count above the limit and one exactly on it. With 105 errors the run prints 100 and a line
  // for the other 5; with 100 it prints them all and no such line.
  for (const std::size_t n : {std::size_t{105}, std::size_t{100}}) {
    SCOPED_TRACE(n);
    std::vector<std::pair<std::string, std::string>> files = run_agent_files();
    // The name ends in ".sv", so `run_project` also adds it to the build file and the module is
    // compiled.
    files.emplace_back("rtl/broken.sv", run_undeclared(n));
    const fs::path dir = run_project(fmt::format("compile_{}", n), files, "");
    // Only tb is linted; the errors of rtl still count.
    const LintRunCapture run = run_capture({dir.string(), (dir / "tb").string(), "--format", "json"});
    // The agent files carry no waiver here and `tb` has no finding, so exit code 1 comes from the
    // compile errors alone.
    EXPECT_EQ(run.code, 1) << run.err;
    const std::vector<std::string> lines = run_lines(run.err);
    std::size_t error_lines = 0;
    // Lines are counted by file prefix and severity, so that the summary and the line about
    // further errors do not count as errors themselves.
    for (const std::string& line : lines)
      if (line.starts_with((dir / "rtl" / "broken.sv").string() + ":") && line.find(": error: ") != std::string::npos)
        ++error_lines;
    EXPECT_EQ(error_lines, 100u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "lint: 5 more compile errors"), n == 105 ? 1 : 0);
    // The summary is the last line and gives the full number, for example 105, not the 100 that
    // were printed.
    EXPECT_TRUE(lines.back().ends_with(fmt::format("compile: {} errors", n))) << lines.back();
    const json::object report = run_json(run.out);
    EXPECT_EQ(report.at("compile").at("errors"), n);
    // The report caps its list in the same way as the console, while `errors` beside it keeps the
    // full number.
    EXPECT_EQ(report.at("compile").at("first").as_array().size(), 100u);
    const json::object& first = report.at("compile").at("first").at(0).as_object();
    EXPECT_EQ(first.at("path"), json::value((dir / "rtl" / "broken.sv").string()));
    // Compile errors count lines and columns from 1 in the JSON report, unlike the ranges of
    // findings, which count from 0.
    EXPECT_EQ(first.at("line"), 3);
    EXPECT_EQ(first.at("column"), 5);
    // The errors are still there, but this option takes them out of the exit code, and nothing
    // else in the project fails the run.
    EXPECT_EQ(run_capture({dir.string(), "--no-fail-on-compile-errors"}).code, 0);
  }
}

TEST(LintRun, UnreadBuildInputFailsUnlessAllowed) {
  const fs::path dir = run_project("unread", run_agent_files(), "");
  // Appending keeps the entries that `run_project` wrote. The new entry names a file that was
  // never created, which makes it an input that cannot be read rather than a compile error.
  std::ofstream(dir / ".zandrel" / "default.build", std::ios::app) << "tb/missing_seq.sv\n";
  const LintRunCapture run = run_capture({dir.string()});
  EXPECT_EQ(run.code, 1) << run.err;
  // Unread inputs have a count of their own beside the errors. Summaries without any end right
  // after the error count, as the other tests expect.
  EXPECT_TRUE(run.err.ends_with("compile: 0 errors, 1 build inputs not read\n")) << run.err;
  // The switch for compile errors covers unread inputs as well.
  EXPECT_EQ(run_capture({dir.string(), "--no-fail-on-compile-errors"}).code, 0);
}

// ---- PATH arguments and configuration ----------------------------------------------------------

TEST(LintRun, PathArguments) {
  std::vector<std::pair<std::string, std::string>> files = run_agent_files(true);
  files.emplace_back("rtl/fifo.sv", "module fifo;\nendmodule\n");
  const fs::path dir = run_project("paths", files, kRunLintJson);
  // An existing but empty folder, to tell a PATH that does not exist from one that exists and
  // matches no project file. Both give exit code 2, with different messages.
  fs::create_directories(dir / "docs");

  const LintRunCapture missing = run_capture({dir.string(), "x"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "lint: x does not exist\n");
  const LintRunCapture empty = run_capture({dir.string(), (dir / "docs").string()});
  EXPECT_EQ(empty.code, 2);
  EXPECT_EQ(empty.err, "lint: " + (dir / "docs").string() + " holds no file of the project\n");

  // Nested PATHs lint each file once.
  const LintRunCapture nested =
      run_capture({dir.string(), (dir / "tb").string(), (dir / "tb" / "bus_driver.svh").string()});
  EXPECT_EQ(nested.code, 1);
  // The count stays at four because rtl/fifo.sv lies outside the given paths, and the driver,
  // named by its folder and by itself, counts once.
  EXPECT_NE(nested.err.find("files: 4 owned, 4 linted"), std::string::npos) << nested.err;
  // One finding line: a file covered by two PATHs must not report its finding twice.
  EXPECT_EQ(run_lines(nested.out).size(), 1u);
  // PATH arguments narrow the owned count too: 1 of the 5 project files is left. The warning in
  // `tb` is out of scope, hence exit code 0.
  const LintRunCapture rtl = run_capture({dir.string(), (dir / "rtl").string()});
  EXPECT_EQ(rtl.code, 0);
  EXPECT_NE(rtl.err.find("files: 1 owned, 1 linted"), std::string::npos) << rtl.err;
}

TEST(LintRun, ConfigurationProblems) {
  const fs::path broken = run_project("config_error", run_agent_files(), "{\n  \"rules\": {\"line-lenght\": \"error\"}\n}\n");
  const LintRunCapture error = run_capture({broken.string()});
  EXPECT_EQ(error.code, 2);
  const std::vector<std::string> lines = run_lines(error.err);
  // Exactly two lines: the problem and the total. There is no summary, because a configuration
  // error stops the run before it gets that far.
  ASSERT_EQ(lines.size(), 2u) << error.err;
  EXPECT_TRUE(lines[0].starts_with((broken / ".zandrel" / "lint.json").string() + ":2:13: error: Unknown rule"))
      << lines[0];
  EXPECT_EQ(lines[1], "lint: 1 problem(s) in the lint configuration");

  // The agent files are all under `tb`, so owning just `rtl` leaves an empty selection. That is
  // exit code 2 and not a successful run over nothing.
  const fs::path nothing = run_project("config_nothing", run_agent_files(), R"({"owned": ["rtl"]})");
  const LintRunCapture none = run_capture({nothing.string()});
  EXPECT_EQ(none.code, 2);
  EXPECT_EQ(none.err,
            "lint: no file to lint (no project file is owned: check \"owned\", \"exclude\" and the paths given)\n");

  // A configured baseline that is missing is only a warning while --baseline
  // names another one.
  const fs::path configured = run_project("config_baseline", run_agent_files(), R"({"baseline": "lint-baseline.json"})");
  // The smallest baseline used here that loads: it has the version members and an empty list, so
  // it covers no finding.
  run_write(configured / "other.json", R"({"version": 1, "fingerprint": 1, "tool": "zandrel 0.9.1", "findings": []})");
  const LintRunCapture missing_baseline = run_capture({configured.string()});
  EXPECT_EQ(missing_baseline.code, 0) << "a missing baseline is a warning of its own: " << missing_baseline.err;
  const LintRunCapture with_baseline = run_capture({configured.string(), "--baseline", (configured / "other.json").string()});
  EXPECT_EQ(with_baseline.code, 0) << with_baseline.err;
  // The configured baseline is still reported as missing even though the command line replaces it.
  EXPECT_NE(with_baseline.err.find(": warning: The baseline "), std::string::npos) << with_baseline.err;
  // A baseline named on the command line is an explicit request, so failing to read it ends the
  // run with 2, while the missing one from lint.json above was just a warning.
  const LintRunCapture unreadable = run_capture({configured.string(), "--baseline", (configured / "nope.json").string()});
  EXPECT_EQ(unreadable.code, 2);
  EXPECT_TRUE(unreadable.err.ends_with("lint: the baseline " + (configured / "nope.json").string() +
                                       ": cannot read it (a regular file of at most 256 MB)\n"))
      << unreadable.err;
}

// ---- Contexts and fingerprints -----------------------------------------------------------------

TEST(LintRun, AFolderWithoutSourcesIsNamed) {
  // Set up by hand because `run_project` would write a default.build, and this test is about the
  // automatic configuration of a folder that has none.
  const fs::path empty = fs::path(::testing::TempDir()) / "lint_run_no_sources";
  fs::remove_all(empty);
  run_write(empty / "README.md", "notes\n");
  const LintRunCapture run = run_capture({empty.string()});
  EXPECT_EQ(run.code, 2);
  // The message holds the resolved path, so the expected text is resolved in the same way.
  EXPECT_EQ(run.err, "lint: no file to lint (automatic configuration found no SystemVerilog source in the folder " +
                         fs::canonical(empty).string() + ")\n");
}

TEST(LintRun, AllContextsMergeOneFindingPerPlace) {
  // One header included by three packages: three contexts read it.
  std::vector<std::pair<std::string, std::string>> files = {
      {"tb/common_defs.svh", std::string("typedef logic [7:0] byte_t;\n") + kRunUnknownWaiver + "typedef byte_t word_t[2];\n"},
  };
  // The three packages differ in name alone and include the same header, whose waiver is therefore
  // read once per package.
  for (const std::string name : {"apb", "axi", "ahb"})
    files.emplace_back("tb/" + name + "_pkg.sv",
                       fmt::format("package {}_pkg;\n  `include \"common_defs.svh\"\nendpackage\n", name));
  const fs::path dir = run_project("contexts", files, kRunLintJson);
  // Naming the header as PATH keeps findings of other files out of the result. The lambda returns
  // a value, so it uses `EXPECT_EQ`: a fatal gtest assertion needs a function that returns void.
  const auto header_findings = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {dir.string(), (dir / "tb" / "common_defs.svh").string(), "--format", "json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const LintRunCapture run = run_capture(args);
    EXPECT_EQ(run.code, 1) << run.err;
    return run_json(run.out).at("findings").as_array();
  };
  const json::array all = header_findings({"--all-contexts"});
  ASSERT_EQ(all.size(), 1u);
  // Three contexts but one finding: the same place reached through several packages is merged, and
  // the contexts are collected on it.
  EXPECT_EQ(all[0].at("contexts").as_array().size(), 3u);
  const json::array one = header_findings({});
  ASSERT_EQ(one.size(), 1u);
  // Without the option the file is linted in a single context, so the finding is the same and
  // lists just that one.
  EXPECT_EQ(one[0].at("contexts").as_array().size(), 1u);
  const json::object& context = one[0].at("contexts").at(0).as_object();
  // The root is written relative to the project folder; the three packages
  // are its candidates.
  EXPECT_TRUE(context.at("invocation").is_string()) << context;
  EXPECT_TRUE(context.at("before").is_null()) << context;
  EXPECT_TRUE(context.at("nth").is_number()) << context;
  // Any of the three roots is accepted, so the test does not fix which candidate is picked.
  const std::string root(context.at("root").as_string());
  EXPECT_TRUE(root == "tb/apb_pkg.sv" || root == "tb/axi_pkg.sv" || root == "tb/ahb_pkg.sv") << context;
}

TEST(LintRun, RepeatedKeyTextsCountTheirOccurrences) {
  std::vector<std::pair<std::string, std::string>> files = run_agent_files();
  // Index 1 is tb/bus_driver.svh in the list from `run_agent_files`, so reordering that list
  // breaks this test. The new text has the same waiver line twice, each before an equal statement,
  // to get two findings with equal key texts.
  files[1].second = std::string("class bus_driver;\n  int count;\n  task drive();\n") + kRunUnknownWaiver +
                    "    count++;\n" + kRunUnknownWaiver + "    count++;\n  endtask\nendclass\n";
  const fs::path dir = run_project("fingerprints", files, kRunLintJson);
  const json::array findings =
      run_json(run_capture({dir.string(), "--format", "json", "--fail-on", "never"}).out).at("findings").as_array();
  ASSERT_EQ(findings.size(), 2u);
  const std::string first(findings[0].at("fingerprint").as_string());
  const std::string second(findings[1].at("fingerprint").as_string());
  // Seventeen characters are the 16 digits of the hash and the colon; the rest is the occurrence
  // number.
  EXPECT_EQ(first.substr(0, 17), second.substr(0, 17));
  // Occurrences are numbered from 1 in report order, which keeps two otherwise equal findings
  // apart.
  EXPECT_TRUE(first.ends_with(":1")) << first;
  EXPECT_TRUE(second.ends_with(":2")) << second;
}

// The keys of the findings of one file, as the run computes them.
std::vector<baseline::Fingerprint> run_file_keys(const fs::path& root, const fs::path& file) {
  // A project that does not load gives an empty list; the caller notices because it requires an
  // exact number of keys.
  Result<check::ProjectLoad> load = check::load_project("lint", root.string(), std::nullopt, {}, stderr);
  if (!load) return {};
  const world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project);
  const auto store = config::new_store(root.string(), config::default_settings());
  const disk_fs::Disk disk;
  std::vector<baseline::Fingerprint> keys;
  for (const FileId id : world::compiled_files(world)) {
    // Paths are compared as strings, so `file` has to be built from the resolved folder that
    // `run_project` returns.
    if (world.vfs->path(id) != file.string()) continue;
    const lint::FileLintResult result = lint::lint_file(world, id, lint::file_decision(world, *store, disk, id));
    // The key is made by the same library code as in a real run, so the test does not repeat its
    // format. When the result names no unit, unit 0 is used.
    for (const lint::Finding& finding : result.findings)
      keys.push_back(baseline::finding_key(world, result.unit.value_or(0), finding, root.string()));
  }
  return keys;
}

TEST(LintRun, BaselineEntryCoversAsManyFindingsAsItsCount) {
  std::vector<std::pair<std::string, std::string>> files = run_agent_files();
  files[1].second = std::string("class bus_driver;\n  int count;\n  task drive();\n") + kRunUnknownWaiver +
                    "    count++;\n" + kRunUnknownWaiver + "    count++;\n  endtask\nendclass\n";
  const fs::path dir = run_project("baseline_count", files, kRunLintJson);
  const std::vector<baseline::Fingerprint> keys = run_file_keys(dir, dir / "tb" / "bus_driver.svh");
  ASSERT_EQ(keys.size(), 2u);
  // The baseline entry is built from the first key with a count of 1. Two findings match it, so
  // one is covered and one stays open.
  const baseline::Fingerprint& key = keys[0];
  json::object entry{{"rule", key.rule}, {"path", key.path}, {"text", key.text}, {"around", key.around}, {"count", 1}};
  // The symbol is optional in an entry and is left out when the key has none.
  if (!key.symbol.empty()) entry["symbol"] = key.symbol;
  run_write(dir / "baseline.json", json::serialize(json::object{{"version", 1},
                                                                {"fingerprint", 1},
                                                                {"tool", "zandrel 0.9.1"},
                                                                {"findings", json::array{entry}}}));
  const LintRunCapture run = run_capture({dir.string(), "--format", "json", "--baseline", (dir / "baseline.json").string()});
  // The second finding exceeds the count of the entry, stays open as a warning, and fails the run.
  EXPECT_EQ(run.code, 1) << run.err;
  // The number of findings in the summary leaves out those in the baseline: the two findings
  // appear as 1 and 1.
  EXPECT_NE(run.err.find("1 finding(s) (0 errors, 1 warnings, 0 info, 0 hints), 0 suppressed, 1 in the baseline"),
            std::string::npos)
      << run.err;
  const json::array findings = run_json(run.out).at("findings").as_array();
  // Unlike that number, the JSON report lists covered findings too and marks them.
  ASSERT_EQ(findings.size(), 2u);
  // The count is used up in report order, so the earlier finding is the covered one.
  EXPECT_EQ(findings[0].at("suppressed"), "baseline");
  EXPECT_TRUE(findings[1].at("suppressed").is_null());

  // A baseline that is no baseline stops the run.
  run_write(dir / "broken.json", R"({"version": 1})");
  // Valid JSON that is not a complete baseline. The test fixes the start of the message and leaves
  // the reason after the colon open.
  const LintRunCapture broken = run_capture({dir.string(), "--baseline", (dir / "broken.json").string()});
  EXPECT_EQ(broken.code, 2);
  EXPECT_TRUE(broken.err.starts_with("lint: the baseline " + (dir / "broken.json").string() + ": ")) << broken.err;
}

// ---- Internal errors, incomplete analyses and statistics ---------------------------------------

TEST(LintRun, FailureInOneFileIsReportedAfterTheSummary) {
  const fs::path dir = run_project("panic", run_agent_files(true), kRunLintJson);
  RunHooks hooks;
  // The choice depends on the file number, so the test does not know which files fail. It relies
  // on at least one linted file having an even number, and the checks below avoid naming one.
  hooks.before_lint = [](FileId file) {
    if (file % 2 == 0) throw std::runtime_error("lint engine failure for the test");
  };
  const LintRunCapture run = run_capture({dir.string(), "--format", "json", "--stats"}, &hooks);
  // Code 3 takes precedence over the 4 of an incomplete run, although the report below is marked
  // incomplete as well.
  EXPECT_EQ(run.code, 3);
  const std::vector<std::string> lines = run_lines(run.err);
  ASSERT_GE(lines.size(), 3u);
  // The summary comes first and the internal error last, with the statistics in between, so a
  // reader sees the cause at the end of the output.
  EXPECT_TRUE(lines[0].starts_with("zandrel lint: ")) << run.err;
  EXPECT_NE(lines[0].find("; incomplete in "), std::string::npos) << lines[0];
  EXPECT_EQ(lines.back(), "lint: internal error while linting some files (see the messages above)");
  const json::object report = run_json(run.out);
  EXPECT_EQ(report.at("complete"), false);
  // A fatal check, since the lines after it read element 0.
  ASSERT_FALSE(report.at("incomplete").as_array().empty());
  EXPECT_EQ(report.at("incomplete").at(0).at("reason"), "internal error");
  EXPECT_EQ(report.at("incomplete").at(0).at("rule"), "lint");
  // The leading newline ties the match to the start of a line. The path is left open after `tb/`,
  // as the failing file is not fixed.
  EXPECT_NE(run.err.find("\n  incomplete {\"path\":\"tb/"), std::string::npos) << run.err;
}

TEST(LintRunOutput, SummaryStatsAndExitCodesOfOutcomes) {
  // A hand-made outcome brings together states that a small project would hardly show at once:
  // unknown results, an incomplete file, unread inputs and a baseline match.
  RunOutcome outcome;
  outcome.owned = 3;
  outcome.linted = {"a.sv", "b.sv"};
  // The summary adds these up to 7. The statistics must print naming-case first, which comes first
  // by name and also has the larger count.
  outcome.unknown = {{"uvm-class-not-registered: unresolved base", 2}, {"naming-case: macro name", 5}};
  outcome.incomplete.push_back(json::object{{"path", "a.sv"}, {"reason", "budget"}, {"rule", "naming-case"}});
  outcome.complete = false;
  outcome.unread_inputs = 2;
  outcome.build_ms = 12;
  outcome.lint_ms = 34;
  outcome.unknown_places = {"a.sv:3:1: naming-case: macro name"};
  lint_out::ReportFinding hint;
  hint.rule = "line-length";
  hint.level = lint::LintLevel::Hint;
  // Two copies of one hint, the second then moved to the baseline, so the summary shows 1 finding
  // and 1 in the baseline.
  outcome.findings = {hint, hint};
  outcome.findings[1].suppression = lint_out::SuppressionState::baseline();

  EXPECT_EQ(summary_line(outcome),
            "zandrel lint: 1 finding(s) (0 errors, 0 warnings, 0 info, 1 hints), 0 suppressed, 1 in the baseline, "
            "7 unknown; files: 3 owned, 2 linted; compile: 0 errors, 2 build inputs not read; incomplete in 1 "
            "place(s)");
  EXPECT_EQ(stats_lines(outcome),
            "zandrel lint: build 12 ms, lint 34 ms\n"
            "  unknown naming-case: macro name: 5\n"
            "  unknown uvm-class-not-registered: unresolved base: 2\n"
            "  incomplete {\"path\":\"a.sv\",\"reason\":\"budget\",\"rule\":\"naming-case\"}\n"
            "  unknown at a.sv:3:1: naming-case: macro name\n");

  // Runs the end of a lint on the same outcome with different options, so any difference between
  // the codes comes from the options alone.
  const auto exit_code = [&](const std::vector<std::string>& args) {
    // The report goes to a file in the test folder and the console to a sink, which keeps the test
    // output quiet.
    std::vector<std::string> full = {"proj", "--output", (fs::path(::testing::TempDir()) / "outcome.txt").string()};
    full.insert(full.end(), args.begin(), args.end());
    const LintOptions options = std::get<LintOptions>(parse_options(full));
    std::FILE* sink = std::fopen("/dev/null", "w");
    const int code = finish_run(options, outcome, check::Console{sink, sink});
    std::fclose(sink);
    return code;
  };
  // The outcome has several reasons to fail, and each following call removes one. Incompleteness
  // wins over the unread inputs, which surface as 1 once it is allowed.
  EXPECT_EQ(exit_code({}), 4);                                   // incomplete
  EXPECT_EQ(exit_code({"--allow-incomplete"}), 1);               // unread inputs
  // With both reasons allowed, the open hint is all that is left, and it lies below the default
  // threshold. The last call lowers the threshold and gets 1 again.
  EXPECT_EQ(exit_code({"--allow-incomplete", "--no-fail-on-compile-errors"}), 0);
  EXPECT_EQ(exit_code({"--allow-incomplete", "--no-fail-on-compile-errors", "--fail-on", "hint"}), 1);
}

// ---- Realistic projects ------------------------------------------------------------------------

TEST(LintRunRealistic, FifoExampleJsonReport) {
  const fs::path root = fs::canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const LintRunCapture run = run_capture({root.string(), "--format", "json"});
  // Codes 0 and 1 both pass, so the example may have findings; a configuration error, an internal
  // error or an incomplete run gives a higher code and fails here.
  EXPECT_LE(run.code, 1) << run.err;
  const json::object report = run_json(run.out);
  EXPECT_EQ(report.at("complete"), true);
  // The two counts are compared with each other, so files can be added to the example without
  // changing the test.
  EXPECT_EQ(report.at("files").at("owned"), report.at("files").at("linted"));
}

// The APB agent fixture: a package that includes its classes, an interface
// with modports, a generate block, and the waiver mistakes a team makes.
TEST(LintRunRealistic, AgentFixtureFindings) {
  const fs::path root = fs::canonical(fs::path(ZANDREL_FIXTURES) / "lint" / "run_agent");
  const LintRunCapture run = run_capture({root.string(), "--format", "json", "--jobs", "1"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err,
            "zandrel lint: 5 finding(s) (0 errors, 4 warnings, 1 info, 0 hints), 0 suppressed, 0 in the baseline, "
            "0 unknown; files: 7 owned, 7 linted; compile: 0 errors\n");
  struct Row {
    const char* path;
    std::uint32_t line;  // from 1
    std::uint32_t column;
    const char* level;
    const char* rule;
  };
  // In report order, by path and then by line. The comparison goes index by index, so a new row
  // has to go in its sorted place.
  const Row expected[] = {
      {"rtl/apb_slave.sv", 9, 5, "warning", "waiver-unknown-id"},      // NOPE-7 in the always_ff
      {"tb/apb_driver.svh", 6, 5, "warning", "waiver-unknown-id"},     // NOPE-1, first
      {"tb/apb_driver.svh", 8, 5, "warning", "waiver-unknown-id"},     // NOPE-1, second
      {"tb/apb_driver.svh", 13, 3, "info", "waiver-unattached"},       // before endclass; level from lint.json
      {"tb/apb_item.svh", 4, 3, "warning", "waiver-without-reason"},   // "TODO" is no reason
  };
  const json::array findings = run_json(run.out).at("findings").as_array();
  // Fatal, because the loop indexes `expected` by the number of findings and would run past its
  // end if there were more.
  ASSERT_EQ(findings.size(), std::size(expected)) << run.out;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(findings[i].at("path"), expected[i].path);
    EXPECT_EQ(findings[i].at("range").at("start").at("line"), expected[i].line - 1);
    EXPECT_EQ(findings[i].at("range").at("start").at("character"), expected[i].column - 1);
    EXPECT_EQ(findings[i].at("level"), expected[i].level);
    EXPECT_EQ(findings[i].at("rule"), expected[i].rule);
  }
  // The two NOPE-1 waivers share a key text: one hash, two occurrences.
  const std::string first(findings[1].at("fingerprint").as_string());
  const std::string second(findings[2].at("fingerprint").as_string());
  // Findings 1 and 2 are the two driver rows of the table above; adding a row before them shifts
  // these indices.
  EXPECT_EQ(first.substr(0, 16), second.substr(0, 16));
  EXPECT_EQ(first.substr(16), ":1");
  EXPECT_EQ(second.substr(16), ":2");
}

TEST(LintRunRealistic, ReportDoesNotDependOnTheNumberOfWorkers) {
  const fs::path root = fs::canonical(fs::path(ZANDREL_FIXTURES) / "lint" / "run_agent");
  const LintRunCapture one = run_capture({root.string(), "--format", "json", "--jobs", "1", "--all-contexts"});
  // Merging contexts under several workers is where the order of completion could leak into the
  // report, so this run uses both options.
  const LintRunCapture many = run_capture({root.string(), "--format", "json", "--jobs", "4", "--all-contexts"});
  EXPECT_EQ(one.code, many.code);
  // The raw text is compared, not the parsed value, since object comparison would hide a changed
  // member order.
  EXPECT_EQ(one.out, many.out);
  // Guards against two equal but empty reports. The number matches the single-context run, so
  // merging adds no findings.
  EXPECT_EQ(run_json(one.out).at("findings").as_array().size(), 5u);
}

}  // namespace
}  // namespace zandrel::lint_cmd
