// Writing the lint baseline: the file's exact layout and escapes, the
// temporary file it goes through, and --write-baseline through the command
// (counts, round trip with --baseline, failures, incomplete analyses, and
// keys that survive lines inserted above the findings).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/reports/reports.h"
#include "server/program_support.h"

namespace zandrel::lint_cmd {
namespace {

namespace fs = std::filesystem;

// Runs the lint command in process on throwaway projects and checks its exit code, its printed
// text and the files it leaves. wb_project writes a small project whose findings are repeated
// waivers of one unknown rule, wb_run captures both console streams in memory, and the baseline
// written is parsed, compared as bytes or handed back through --baseline. Other tests call the
// text and temporary-file functions directly, and one starts the real program. A project folder is
// named by its test and emptied on creation, so using a name again starts over at the same path.
struct WbCapture {
  int code = -1;
  std::string out;
  std::string err;
};

// The command as the program runs it; with a process id, `run_lint` itself.
WbCapture wb_run(const std::vector<std::string>& args, std::optional<std::uint64_t> pid = std::nullopt,
                 std::function<void(FileId)> before_lint = {}) {
  // open_memstream sets these pointers and sizes when the stream is flushed or closed, and the
  // caller has to free the buffers.
  char *out_data = nullptr, *err_data = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  WbCapture r;
  const check::Console console{out, err};
  if (!pid && !before_lint) {
    r.code = lint_main(args, console);
  } else {
    const Parsed parsed = parse_options(args);
    // Arguments for this branch must parse and must name a folder: std::get throws on any other
    // result, and `options.dir` is dereferenced without a check. `options` refers into `parsed`.
    const LintOptions& options = std::get<LintOptions>(parsed);
    RunHooks hooks;
    hooks.process_id = pid;
    hooks.before_lint = std::move(before_lint);
    r.code = run_lint(options, *options.dir, command_line_settings(options), console, hooks);
  }
  // Closing comes before the copies, as the buffers and sizes are final only then.
  std::fclose(out);
  std::fclose(err);
  r.out.assign(out_data, out_size);
  r.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return r;
}

// Makes missing parent folders and replaces an existing file. The stream is a temporary, so the
// text is flushed and the file closed before the next statement runs a command on it.
void wb_write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file reads as an empty string, so a comparison fails instead of an exception ending
// the test.
std::string wb_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// canonical needs an existing path, so it comes last. It resolves links in the temporary folder's
// path, which the tests then compare with printed paths.
fs::path wb_fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("lint_wb_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return fs::canonical(dir);
}

// Looks at the folder itself, not below it. Directory order is unspecified, which does not matter
// while callers expect at most one name.
std::vector<std::string> wb_temp_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
  return names;
}

// A whole line with its newline, since it is put between two statements of the task. Each copy
// gives one waiver-unknown-id finding.
constexpr const char* kWbWaiver = "    // NOPE-1 waived: the monitor samples on both clock edges\n";

// A bus agent whose driver holds `waivers` identical waivers of an unknown
// rule, each a finding with the same key.
fs::path wb_project(const std::string& name, int waivers) {
  const fs::path dir = wb_fresh_dir(name);
  // Each waiver between the same two lines: the keys are equal, neighbours included.
  std::string driver = "class bus_driver #(type T = int);\n  T last;\n  task drive(T item);\n    last = item;\n";
  // With two waivers the body reads assignment, waiver, assignment, waiver, assignment. Both
  // waivers have equal neighbours, so the baseline holds one entry with count 2 instead of two
  // entries.
  for (int i = 0; i < waivers; ++i) driver += std::string(kWbWaiver) + "    last = item;\n";
  driver += "  endtask\nendclass\n";
  wb_write(dir / "tb/bus_driver.svh", driver);
  // The other files must stay free of findings under the recommended rules: the tests count on
  // exactly `waivers` findings, and on none when it is 0.
  wb_write(dir / "tb/bus_if.sv",
           "interface bus_if (input logic clk);\n  logic valid;\n  modport mon (input clk, valid);\nendinterface\n");
  wb_write(dir / "tb/bus_pkg.sv", "package bus_pkg;\n  `include \"bus_driver.svh\"\nendpackage\n");
  wb_write(dir / "tb/tb_top.sv",
           "module tb_top;\n  logic clk;\n  bus_if bus (clk);\n  generate\n    for (genvar i = 0; i < 2; i++) "
           "begin : g\n      logic seen;\n    end\n  endgenerate\nendmodule\n");
  // The driver is not listed, because the package includes it; +incdir+tb is what lets that
  // include find it.
  wb_write(dir / ".zandrel/default.build", "+incdir+tb\ntb/bus_if.sv\ntb/bus_pkg.sv\ntb/tb_top.sv\n");
  wb_write(dir / ".zandrel/lint.json", R"({"rulesets": ["recommended"]})");
  return dir;
}

// Builds an entry without any source behind it. `around` is the same for all entries, as the text
// tests only need it carried through.
baseline::Entry wb_entry(std::string rule, std::string subcheck, std::string path, std::string symbol,
                         std::string text, std::uint32_t count) {
  baseline::Entry entry;
  entry.rule = std::move(rule);
  entry.subcheck = std::move(subcheck);
  entry.path = std::move(path);
  entry.symbol = std::move(symbol);
  entry.text = std::move(text);
  entry.around = "00ff00ff00ff00ff";
  entry.count = count;
  return entry;
}

// ---- The file's text -------------------------------------------------------------------------

TEST(BaselineFileText, LayoutAsGoldenBytes) {
  baseline::BaselineFile file;
  file.tool = "zandrel 0.9.1";
  // The entries are deliberately unsorted: "uvm-factory" stands before "line-length" and "tb"
  // before "rtl", and the expected text keeps that order.
  file.findings.push_back(wb_entry("uvm-factory", "create", "tb/env.svh", "env_pkg::bus_env", "new ( name )", 2));
  // Empty subcheck and symbol: the expected text leaves both keys out instead of writing empty
  // strings.
  file.findings.push_back(wb_entry("line-length", "", "rtl/top.sv", "", "assign a = b ;", 1));
  EXPECT_EQ(baseline_text(file),
            "{\n"
            "  \"version\": 1,\n"
            "  \"fingerprint\": 1,\n"
            "  \"tool\": \"zandrel 0.9.1\",\n"
            "  \"findings\": [\n"
            "    {\n"
            "      \"rule\": \"uvm-factory\",\n"
            "      \"subcheck\": \"create\",\n"
            "      \"path\": \"tb/env.svh\",\n"
            "      \"symbol\": \"env_pkg::bus_env\",\n"
            "      \"text\": \"new ( name )\",\n"
            "      \"around\": \"00ff00ff00ff00ff\",\n"
            "      \"count\": 2\n"
            "    },\n"
            "    {\n"
            "      \"rule\": \"line-length\",\n"
            "      \"path\": \"rtl/top.sv\",\n"
            "      \"text\": \"assign a = b ;\",\n"
            "      \"around\": \"00ff00ff00ff00ff\",\n"
            "      \"count\": 1\n"
            "    }\n"
            "  ]\n"
            "}\n");
  file.findings.clear();
  // An empty list stays on one line as [], unlike the filled list above with its brackets on
  // separate lines.
  EXPECT_EQ(baseline_text(file),
            "{\n  \"version\": 1,\n  \"fingerprint\": 1,\n  \"tool\": \"zandrel 0.9.1\",\n  \"findings\": []\n}\n");
}

TEST(BaselineFileText, EscapesReadBackToTheSameKey) {
  baseline::BaselineFile file;
  file.tool = "zandrel 0.9.1";
  // Covers the escape cases in one entry: quotes, a backslash, a tab and a control character in
  // the text, and a non-ASCII letter in the path.
  file.findings.push_back(
      wb_entry("string-style", "", "tb/caf\xC3\xA9.sv", "", std::string("$display(\"a\\b\t") + '\x01' + "\")", 1));
  const std::string text = baseline_text(file);
  EXPECT_NE(text.find(R"x("text": "$display(\"a\\b\t\u0001\")")x"), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\": \"tb/caf\xC3\xA9.sv\""), std::string::npos) << text;
  Result<baseline::Baseline> read = baseline::read_baseline(text);
  ASSERT_TRUE(read) << read.error();
  const auto found = read->paths.find(std::string_view("tb/caf\xC3\xA9.sv"));
  ASSERT_NE(found, read->paths.end());
  // Looks up the key of the entry as it was before writing, so it is found only if reading
  // restored the same bytes. The value stored under the key is the count.
  const auto exact = found->second.exact.find(baseline::key_view(file.findings[0]));
  ASSERT_NE(exact, found->second.exact.end());
  EXPECT_EQ(exact->second, 1u);
}

// ---- The temporary file ----------------------------------------------------------------------

TEST(BaselineTempFile, NamesAttemptsAndFailures) {
  const fs::path dir = wb_fresh_dir("temp");
  const std::string target = (dir / "b.json").string();
  // The name is a dot, the target's file name, the process id, the attempt and .tmp, in the
  // target's own folder: "b.json" with 4242 and 7 gives ".b.json.4242.7.tmp".
  EXPECT_EQ(temp_file_path(target, 4242, 7), (dir / ".b.json.4242.7.tmp").string());
  // A target without a folder gives a bare name, with no "./" in front.
  EXPECT_EQ(temp_file_path("b.json", 1, 0), ".b.json.1.0.tmp");

  // A leftover of attempt 0 is skipped and left as it was; the old target is replaced whole.
  wb_write(dir / ".b.json.4242.0.tmp", "leftover");
  // The old content is longer than the new one, so writing over it in place without truncation
  // would leave x's behind.
  wb_write(dir / "b.json", std::string(4096, 'x'));
  ASSERT_TRUE(create_temp_file(target, "{}\n", 4242));
  EXPECT_EQ(wb_read(dir / "b.json"), "{}\n");
  EXPECT_EQ(wb_read(dir / ".b.json.4242.0.tmp"), "leftover");
  // Attempt 1 was used and renamed to the target, so only the leftover is still there.
  EXPECT_EQ(wb_temp_files(dir), std::vector<std::string>{".b.json.4242.0.tmp"});

  // All hundred names taken.
  for (int i = 0; i < 100; ++i) wb_write(dir / (".b.json.77." + std::to_string(i) + ".tmp"), "");
  // Attempts 0 to 99 all exist for process id 77, so the call gives up, and the target keeps the
  // text of the successful call above.
  const Result<void> taken = create_temp_file(target, "new", 77);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "no free temporary name");
  EXPECT_EQ(wb_read(dir / "b.json"), "{}\n");

  // A folder as the target: the rename fails and the temporary file goes.
  fs::create_directories(dir / "folder.json" / "inside");
  // A file cannot be renamed onto a folder, so this fails after the temporary file has been made,
  // which is why its removal is checked.
  const Result<void> onto_folder = create_temp_file((dir / "folder.json").string(), "{}\n", 5);
  EXPECT_FALSE(onto_folder);
  EXPECT_FALSE(fs::exists(dir / ".folder.json.5.0.tmp"));

  // A folder that does not exist is not created here.
  EXPECT_FALSE(create_temp_file((dir / "none" / "b.json").string(), "{}\n", 5));
  // Makes both missing levels, but not the file itself.
  ASSERT_TRUE(create_parent_folder((dir / "out" / "sub" / "b.json").string()));
  EXPECT_TRUE(fs::is_directory(dir / "out" / "sub"));
  // A target without a folder has no parent to make, and that counts as success.
  EXPECT_TRUE(create_parent_folder("b.json"));
}

// ---- Through the command ---------------------------------------------------------------------

TEST(WriteBaseline, CountsAndRoundTripWithBaseline) {
  const fs::path dir = wb_project("round_trip", 2);
  // Neither out nor sub exists yet, so the command has to make them before it can create the
  // temporary file.
  const std::string path = (dir / "out" / "sub" / "b.json").string();
  const WbCapture write = wb_run({dir.string(), "--format", "json", "--write-baseline", path});
  // Writing the baseline does not hide the findings from the same run: both are still open, so it
  // ends with 1.
  EXPECT_EQ(write.code, 1) << write.err;
  EXPECT_TRUE(write.err.starts_with("zandrel lint: baseline of 2 finding(s) written to " + path + "\n")) << write.err;
  const std::string text = wb_read(path);
  // The newline directly after the number shows that count is the last field of its entry.
  EXPECT_NE(text.find("\"count\": 2\n"), std::string::npos) << text;
  Result<baseline::BaselineFile> parsed = baseline::parse_baseline_file(text);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->findings.size(), 1u);
  EXPECT_EQ(parsed->findings[0].rule, "waiver-unknown-id");
  EXPECT_EQ(parsed->findings[0].path, "tb/bus_driver.svh");
  EXPECT_TRUE(wb_temp_files(dir / "out" / "sub").empty());

  // A third identical finding: two are in the baseline, one is open.
  const fs::path third = wb_project("round_trip", 3);
  // The path must be unchanged, as `dir` and `path` from the first half are used again.
  ASSERT_EQ(third, dir);
  wb_write(path, text);
  const WbCapture read = wb_run({dir.string(), "--baseline", path});
  // Three findings share one key and the baseline has count 2 for it, so 3 - 2 = 1 stays open and
  // the run ends with 1.
  EXPECT_EQ(read.code, 1) << read.err;
  EXPECT_NE(read.err.find("1 finding(s) (0 errors, 1 warnings, 0 info, 0 hints), 0 suppressed, 2 in the baseline"),
            std::string::npos)
      << read.err;

  // A project without findings writes an empty list that --baseline accepts.
  const fs::path clean = wb_project("clean", 0);
  const std::string empty_path = (clean / "b.json").string();
  const WbCapture none = wb_run({clean.string(), "--write-baseline", empty_path});
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_NE(none.err.find("baseline of 0 finding(s) written to "), std::string::npos) << none.err;
  EXPECT_NE(wb_read(empty_path).find("\"findings\": []\n}\n"), std::string::npos);
  // An empty baseline is valid input, and with nothing to report the run ends with 0.
  EXPECT_EQ(wb_run({clean.string(), "--baseline", empty_path}).code, 0);
}

// Code left out by `ifdef inside the driver's class and task and inside the
// top module hides nothing from the rules: the run is complete, ends by its
// findings and writes the baseline.
TEST(WriteBaseline, IfdefSkippedCodeIsNoIncompleteAnalysis) {
  const fs::path dir = wb_project("ifdef_skipped", 1);
  // The project defines neither BUS_COVERAGE nor BUS_DEBUG, so a class member and a statement of
  // the task are skipped. This text replaces the driver with the waiver.
  wb_write(dir / "tb/bus_driver.svh",
           "class bus_driver #(type T = int);\n  T last;\n`ifdef BUS_COVERAGE\n  int unsigned driven;\n`endif\n"
           "  task drive(T item);\n`ifdef BUS_DEBUG\n    $display(\"drive %0d\", item);\n`endif\n"
           "    last = item;\n  endtask\nendclass\n");
  // NO_CLOCK is not defined either, so the first branch is kept and the `else branch is the
  // skipped code here.
  wb_write(dir / "tb/tb_top.sv",
           "module tb_top;\n  logic clk;\n  bus_if bus (clk);\n`ifndef NO_CLOCK\n  initial clk = 0;\n`else\n"
           "  initial clk = 1;\n`endif\nendmodule : tb_top\n");
  const std::string path = (dir / "b.json").string();
  const WbCapture run = wb_run({dir.string(), "--format", "json", "--stats", "--write-baseline", path});
  // Both 0 and 1 are results of a complete run, without or with findings. How many findings this
  // code gives is left open; the codes for failed or incomplete runs are above 1.
  EXPECT_LE(run.code, 1) << run.err;
  EXPECT_NE(run.err.find(" finding(s) written to " + path + "\n"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(run.out.find("encrypted code"), std::string::npos) << run.out;
}

TEST(WriteBaseline, FailuresStopTheRunWithoutReport) {
  const fs::path dir = wb_project("failures", 2);
  const std::string path = (dir / "b.json").string();
  // Takes all hundred names for the process id passed below, which makes the failure independent
  // of the real process id.
  for (int i = 0; i < 100; ++i) wb_write(dir / (".b.json.31337." + std::to_string(i) + ".tmp"), "");
  const WbCapture taken = wb_run({dir.string(), "--format", "json", "--write-baseline", path}, 31337);
  EXPECT_EQ(taken.code, 3);
  // The whole error text is compared, so a summary line after the message would fail the test too.
  EXPECT_EQ(taken.err, "lint: cannot write the baseline " + path + ": no free temporary name\n");
  EXPECT_TRUE(taken.out.empty());
  EXPECT_FALSE(fs::exists(path));

  // The process id given to the run names the temporary file.
  wb_write(dir / ".b.json.31338.0.tmp", "");
  // Attempt 0 is taken for this id, so the run goes on to attempt 1. It ends with 1 because of the
  // two findings, not because of the baseline.
  EXPECT_EQ(wb_run({dir.string(), "--write-baseline", path}, 31338).code, 1);
  EXPECT_TRUE(fs::exists(path));
  // Attempt 1 was renamed to b.json, so nothing is left under its temporary name.
  EXPECT_FALSE(fs::exists(dir / ".b.json.31338.1.tmp"));

  fs::create_directories(dir / "folder.json" / "x");
  const std::string folder = (dir / "folder.json").string();
  const WbCapture onto_folder = wb_run({dir.string(), "--write-baseline", folder}, 9);
  EXPECT_EQ(onto_folder.code, 3);
  EXPECT_TRUE(onto_folder.err.starts_with("lint: cannot write the baseline " + folder + ": ")) << onto_folder.err;
  // The baseline is written before the summary is printed, so a failed write leaves no summary
  // line.
  EXPECT_EQ(onto_folder.err.find("zandrel lint:"), std::string::npos) << onto_folder.err;
  EXPECT_FALSE(fs::exists(dir / ".folder.json.9.0.tmp"));
}

// Findings on lines a commit did not touch leave the report but keep their
// keys in the written baseline.
TEST(WriteBaseline, ChangedLinesFilterKeepsTheKeys) {
  const fs::path dir = wb_project("changed", 2);
  // The identity is given on the command line, so the commit does not depend on the machine's git
  // settings. The quotes keep a path with spaces whole in the shell.
  const std::string git = "git -C '" + dir.string() + "' -c user.name=dev -c user.email=dev@example.com ";
  // Everything is committed, so no line differs from HEAD when the lint runs. The && chain makes a
  // failure of any step show in the status.
  ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -q -m agent").c_str()), 0);
  const std::string path = (dir / "b.json").string();
  const WbCapture run =
      wb_run({dir.string(), "--format", "json", "--changed-since", "HEAD", "--write-baseline", path});
  // The filter removes both findings from the report, so the run ends with 0, although the
  // baseline written by the same run counts 2.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\"findings\": []"), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.starts_with("zandrel lint: baseline of 2 finding(s) written to " + path)) << run.err;
  Result<baseline::BaselineFile> parsed = baseline::parse_baseline_file(wb_read(path));
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->findings.size(), 1u);
  EXPECT_EQ(parsed->findings[0].count, 2u);
}

// A configured baseline that cannot be used is an error, but only a warning
// when the run writes it anew (names compared without regard to letter case).
TEST(WriteBaseline, BrokenConfiguredBaselineBeingWritten) {
  const fs::path dir = wb_project("configured", 2);
  // The configured path is taken from the project folder, not from .zandrel: the file goes to
  // baseline/bus.json below `dir`.
  wb_write(dir / ".zandrel/lint.json", R"({"rulesets": ["recommended"], "baseline": "baseline/bus.json"})");
  // A JSON array without its closing bracket, so the configured baseline cannot be parsed.
  wb_write(dir / "baseline" / "bus.json", "[1, 1, \"zandrel 0.9.1\"");
  const WbCapture plain = wb_run({dir.string()});
  // An unusable baseline ends the run with 2, which sets it apart from the 1 for open findings.
  EXPECT_EQ(plain.code, 2) << plain.err;
  EXPECT_NE(plain.err.find(": error: The baseline "), std::string::npos) << plain.err;

  // Differs from the configured name only in letter case. Where the file system tells case apart
  // this is a second file, which the last check looks for.
  const std::string path = (dir / "baseline" / "BUS.json").string();
  const WbCapture written = wb_run({dir.string(), "--write-baseline", path});
  // The broken file is now only a warning, so the two findings decide the code.
  EXPECT_EQ(written.code, 1) << written.err;
  EXPECT_NE(written.err.find(": warning: The baseline "), std::string::npos) << written.err;
  EXPECT_NE(written.err.find("zandrel lint: baseline of 2 finding(s) written to " + path), std::string::npos)
      << written.err;
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(WriteBaseline, IncompleteAnalysisWritesNothing) {
  LintOptions options;
  options.write_baseline = "b.json";
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&data, &size);
  const fs::path dir = wb_fresh_dir("incomplete");
  const fs::path before = fs::current_path();
  // The target is a relative name, so the call runs inside an empty folder, where any file it left
  // would show. The working folder belongs to the whole process and is set back right after the
  // call.
  fs::current_path(dir);
  const int code = write_baseline(options, {}, false, 1, err);
  fs::current_path(before);
  std::fclose(err);
  const std::string printed(data, size);
  std::free(data);
  // Leaving the baseline unwritten is no error of this step; the run gets its code 4 from
  // finish_run, checked below.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(printed, "lint: the baseline b.json is not written: the analysis is incomplete (see --stats)\n");
  EXPECT_TRUE(fs::is_empty(dir));

  // The run answers 4 with --write-baseline, also with --allow-incomplete.
  RunOutcome outcome;
  outcome.complete = false;
  outcome.incomplete.push_back(boost::json::object{{"path", "tb/a.sv"}, {"reason", "budget"}, {"rule", "x"}});
  // Without --write-baseline this option would be the one to accept an incomplete run; the check
  // shows that it does not lift the 4 here.
  options.allow_incomplete = true;
  // Sends the report to a file, so the memory stream below takes only what goes to the console.
  options.output = (dir / "report.txt").string();
  char* sink = nullptr;
  std::size_t sink_size = 0;
  std::FILE* console_err = open_memstream(&sink, &sink_size);
  EXPECT_EQ(finish_run(options, outcome, check::Console{console_err, console_err}), 4);
  std::fclose(console_err);
  std::free(sink);

  // Through a run whose lint fails in one file: the line comes before the
  // report and the summary, and nothing is written.
  const fs::path project = wb_project("incomplete_run", 2);
  const std::string path = (project / "b.json").string();
  // The hook throws from inside the lint of a file. Passing a hook also makes wb_run call run_lint
  // itself, with no process id set.
  const WbCapture run = wb_run({project.string(), "--format", "json", "--allow-incomplete", "--write-baseline", path},
                               std::nullopt, [](FileId) { throw std::runtime_error("lint engine failure for the test"); });
  // A failure in the lint outranks the 4 for an incomplete analysis, and --allow-incomplete does
  // not soften it.
  EXPECT_EQ(run.code, 3);
  EXPECT_TRUE(run.err.starts_with("lint: the baseline " + path +
                                  " is not written: the analysis is incomplete (see --stats)\nzandrel lint: "))
      << run.err;
  // The report is still printed, unlike in a run that fails to write its baseline.
  EXPECT_FALSE(run.out.empty());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(wb_temp_files(project).empty());
}

// The program itself, on a bus agent whose register table was generated with
// more blank lines than a rule may step over: the rule stops on its budget,
// the analysis is incomplete, and --write-baseline writes nothing and ends
// the run with 4, also with --allow-incomplete.
TEST(WriteBaselineProgram, RuleStoppedByItsBudgetEndsWith4) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  if (program == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const fs::path dir = wb_project("budget_run", 1);
  std::string table = "`ifndef BUS_REGS_SVH\n`define BUS_REGS_SVH\n// Generated by the register tool.\n";
  table += "class bus_regs;\n  rand bit [31:0] ctrl;\n";
  // Taken from the rule engine's own constant, so the gap stays ten lines over the budget when the
  // budget changes.
  table += std::string(lint::kStepBudget + 10, '\n');
  table += "  rand bit [31:0] status;\nendclass\n`endif\n";
  wb_write(dir / "tb/bus_regs.svh", table);
  wb_write(dir / "tb/bus_pkg.sv",
           "package bus_pkg;\n  `include \"bus_regs.svh\"\n  `include \"bus_driver.svh\"\nendpackage\n");
  // Turns trailing-whitespace on by name; this is the rule the statistics must show as stopped.
  wb_write(dir / ".zandrel/lint.json", R"({"rulesets": ["recommended"], "rules": {"trailing-whitespace": "warning"}})");

  const std::string baseline = (dir / "b.json").string();
  const std::string output = (dir / "run.txt").string();
  // Both rounds use the same folder and baseline path, so each must leave nothing behind for the
  // checks to hold in the next.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, std::vector<std::string>{"--allow-incomplete"}}) {
    std::vector<std::string> args{program, "lint", dir.string(), "--stats", "--write-baseline", baseline};
    args.insert(args.end(), extra.begin(), extra.end());
    // The time limit is 300 s. The program's output goes to one file, where both the message and
    // the statistics are then looked up.
    EXPECT_EQ(zandrel::testing::run_program(args, {}, output, std::chrono::seconds(300)), 4) << extra.size();
    const std::string printed = zandrel::testing::read_file(output);
    EXPECT_NE(printed.find("lint: the baseline " + baseline +
                           " is not written: the analysis is incomplete (see --stats)\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find(R"("reason":"budget","rule":"trailing-whitespace")"), std::string::npos) << printed;
    EXPECT_FALSE(fs::exists(baseline));
    EXPECT_TRUE(wb_temp_files(dir).empty());
  }
}

// The APB agent fixture: a baseline written before and after ten blank lines
// are inserted at the top of the RTL file is the same file, and it covers
// every finding.
TEST(WriteBaselineRealistic, KeysSurviveInsertedLines) {
  const fs::path dir = wb_fresh_dir("agent");
  // Works on a copy, because the test changes the RTL file and writes into the folder.
  fs::copy(fs::path(ZANDREL_FIXTURES) / "lint" / "run_agent", dir, fs::copy_options::recursive);
  const std::string first = (dir / "first.json").string();
  const std::string second = (dir / "second.json").string();
  ASSERT_EQ(wb_run({dir.string(), "--write-baseline", first}).code, 1);
  const fs::path rtl = dir / "rtl" / "apb_slave.sv";
  // The old text is read while the argument is built, before wb_write opens and empties the same
  // file.
  wb_write(rtl, std::string(10, '\n') + wb_read(rtl));
  ASSERT_EQ(wb_run({dir.string(), "--write-baseline", second}).code, 1);
  // Every line of the RTL file has moved down by ten, so equal bytes mean that no line number
  // enters a key or the order of the entries.
  EXPECT_EQ(wb_read(first), wb_read(second));
  Result<baseline::BaselineFile> parsed = baseline::parse_baseline_file(wb_read(first));
  ASSERT_TRUE(parsed) << parsed.error();
  std::uint64_t total = 0;
  // Identical findings share an entry, so the counts are added up instead of counting entries. The
  // sum must match the 5 covered findings below.
  for (const baseline::Entry& entry : parsed->findings) total += entry.count;
  EXPECT_EQ(total, 5u);

  // Uses the second baseline on the edited project. With all findings covered the run ends with 0.
  const WbCapture covered = wb_run({dir.string(), "--baseline", second});
  EXPECT_EQ(covered.code, 0) << covered.err;
  EXPECT_NE(covered.err.find("0 finding(s) (0 errors, 0 warnings, 0 info, 0 hints), 0 suppressed, 5 in the baseline"),
            std::string::npos)
      << covered.err;

  std::string edited = wb_read(second);
  // 12 is the length of the text being replaced, from the opening quote through the digit. If the
  // text were absent, replace would throw, so the edit cannot be lost unnoticed.
  edited.replace(edited.find("\"version\": 1"), 12, "\"version\": 2");
  wb_write(second, edited);
  const WbCapture other = wb_run({dir.string(), "--baseline", second});
  // Only the format number was changed, yet the file is refused as a whole, with the same code as
  // a broken configured baseline and with no lint summary.
  EXPECT_EQ(other.code, 2);
  EXPECT_EQ(other.err, "lint: the baseline " + second +
                           ": written by another version of Zandrel (format 2, fingerprint 1): write it again with "
                           "--write-baseline\n");
}

}  // namespace
}  // namespace zandrel::lint_cmd
