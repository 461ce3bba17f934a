// The check command's formatter queries: the second-pass difference lines,
// the sample count read from the environment, and `--format`,
// `--format-twice` and `--format-check` on a small verification project (an
// interface with modports, a package that includes parameterized classes,
// a module with a generate loop, and an old file the formatter refuses).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

using zandrel::testing::TempDir;

TEST(CheckFormatTwiceTest, SecondPassDifferenceLines) {
  struct Case {
    const char* name;
    std::string input, once, twice;
    std::string expected;
  };
  std::string many_in, many_once, many_twice;
  for (int i = 0; i < 1000002; ++i) many_in += "x\n";
  many_once = many_in + "y";
  many_twice = many_in + " y";
  const Case cases[] = {
      {"same texts", "a\nb\n", "a\nb\n", "a\nb\n", ""},
      {"only the line count differs", "a\n", "a\n", "a\n\n\n", ""},
      {"difference on line 2: context from line 1",
       "a\n   b\n", "a\nb\n", "a\n  b\n",
       "     1 orig \"a\"\n"
       "     1 one  \"a\"\n"
       "     2 orig \"   b\"\n"
       "     2 one  \"b\"\n"
       "     2 two  \"  b\"\n"
       "--\n"},
      {"context reaches three lines back; carriage returns stay; a line the input lacks is empty",
       "l1\r\nl2\r\nl3\r\nl4\r\n", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\n l6",
       "     3 orig \"l3\\r\"\n"
       "     3 one  \"l3\\r\"\n"
       "     4 orig \"l4\\r\"\n"
       "     4 one  \"l4\\r\"\n"
       "     5 orig \"\"\n"
       "     5 one  \"l5\\r\"\n"
       "     6 orig \"\"\n"
       "     6 one  \"l6\"\n"
       "     6 two  \" l6\"\n"
       "--\n"},
      {"each differing line has its own block",
       "p\nq\n", "p\nq\n", "\tp\n\tq\n",
       "     1 orig \"p\"\n     1 one  \"p\"\n     1 two  \"\\tp\"\n--\n"
       "     1 orig \"p\"\n     1 one  \"p\"\n     2 orig \"q\"\n     2 one  \"q\"\n     2 two  \"\\tq\"\n--\n"},
      {"line numbers above 999999 widen the field", many_in, many_once, many_twice,
       "1000000 orig \"x\"\n1000000 one  \"x\"\n"
       "1000001 orig \"x\"\n1000001 one  \"x\"\n"
       "1000002 orig \"x\"\n1000002 one  \"x\"\n"
       "1000003 orig \"\"\n1000003 one  \"y\"\n"
       "1000003 two  \" y\"\n--\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(second_pass_text(c.input, c.once, c.twice), c.expected) << c.name;
}

TEST(CheckFormatCheckTest, SampleCountFromTheEnvironment) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {nullptr, 0},          {"", 0},  {"3", 3},    {"+3", 3}, {"-3", 0}, {" 3", 0}, {"3x", 0},
      {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}, {"\xff", 0},
  };
  for (const auto& [value, samples] : cases) EXPECT_EQ(format_samples(value), samples) << (value ? value : "unset");
}

// The interface is formatted and has no final line feed; the driver lost its
// indentation; the old module has an unterminated string with trailing
// blanks, which trimming would change, on a line indented too deep.
constexpr std::string_view kFmtqInterface =
    "interface bus_if (input logic clk);\n"
    "  logic [7:0] data;\n"
    "  logic valid;\n"
    "  modport master (output data, output valid, input clk);\n"
    "  modport slave (input data, input valid, input clk);\n"
    "endinterface";

constexpr std::string_view kFmtqDriver =
    "class bus_driver #(int W = 8) extends uvm_driver #(bus_item #(W));\n"
    "`uvm_component_param_utils(bus_driver #(W))\n"
    "virtual bus_if.master vif;\n"
    "function new(string name, uvm_component parent);\n"
    "super.new(name, parent);\n"
    "endfunction\n"
    "task run_phase(uvm_phase phase);\n"
    "forever begin\n"
    "seq_item_port.get_next_item(req);\n"
    "vif.data <= req.data;\n"
    "seq_item_port.item_done();\n"
    "end\n"
    "endtask\n"
    "endclass\n";

constexpr std::string_view kFmtqLegacy =
    "module legacy;\n"
    "    initial $display(\"unterminated   \n"
    "endmodule\n";

class CheckFormatQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Listed before the testbench so that the build order is not the path
    // order; "rtl-old" sorts after "rtl" by components, before it by bytes.
    dir_.file(".zandrel/default.build", "+incdir+tb\nrtl-old/legacy.sv\ntb/bus_if.sv\ntb/bus_pkg.sv\nrtl/ring.sv\n");
    dir_.file("rtl-old/legacy.sv", std::string(kFmtqLegacy));
    dir_.file("tb/bus_if.sv", std::string(kFmtqInterface));
    const std::string item =
        "class bus_item #(int W = 8);\n"
        "  rand bit [W-1:0] data;\n"
        "  constraint c_small { data < 100; }\n"
        "endclass\n";
    const std::string ring =
        "module ring #(parameter int N = 4) (input logic clk, output logic [N-1:0] q);\n"
        "  genvar i;\n"
        "  generate\n"
        "    for (i = 0; i < N; i++) begin : g_stage\n"
        "    always_ff @(posedge clk) q[i] <= q[(i + 1) % N];\n"
        "    end\n"
        "  endgenerate\n"
        "endmodule\n";
    std::string package =
        "package bus_pkg;\n"
        "  `include \"bus_item.svh\"\n"
        "  `include \"bus_driver.svh\"\n"
        "endpackage\n";
    // A closing comment brings the project to 2047 bytes: 1 KB in the summary.
    const std::size_t before =
        kFmtqLegacy.size() + kFmtqInterface.size() + kFmtqDriver.size() + item.size() + ring.size() + package.size();
    ASSERT_LT(before + 4, 2047u);
    package += "// " + std::string(2047 - before - 4, '-') + "\n";
    dir_.file("tb/bus_pkg.sv", package);
    dir_.file("tb/bus_item.svh", item);
    dir_.file("tb/bus_driver.svh", std::string(kFmtqDriver));
    dir_.file("rtl/ring.sv", ring);
    root_ = std::filesystem::canonical(dir_.path()).string();
    auto load = load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load);
    world_ = std::make_unique<world::World>(world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project));
  }

  // The answer after the header, with the project root as "$ROOT".
  std::string out(std::string_view option, std::string_view value) {
    const std::string text = query_output(*world_, option, value);
    const std::string header = fmt::format("== {} {}\n", option, value);
    EXPECT_TRUE(text.starts_with(header)) << text;
    return with_root_placeholder(text.substr(header.size()), root_, "$ROOT");
  }

  // `--format-check` with the given samples and hooks, the milliseconds as "{ms}".
  std::string check(std::uint64_t samples, const FormatCheckHooks& hooks = {}) {
    const CheckRun r = capture_console([&](const Console& console) {
      print_format_check(*world_, samples, console.out, hooks);
      return 0;
    });
    return std::regex_replace(with_root_placeholder(r.out, root_, "$ROOT"), std::regex(R"(, \d+ ms\n$)"),
                              ", {ms} ms\n");
  }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<world::World> world_;
};

TEST_F(CheckFormatQueriesTest, FormatPrintsTheFormattedText) {
  // A formatted file comes back byte for byte, without a line feed added.
  EXPECT_EQ(out("--format", root_ + "/tb/bus_if.sv"), kFmtqInterface);
  EXPECT_EQ(out("--format", root_ + "/tb/bus_driver.svh"),
            "class bus_driver #(int W = 8) extends uvm_driver #(bus_item #(W));\n"
            "  `uvm_component_param_utils(bus_driver #(W))\n"
            "  virtual bus_if.master vif;\n"
            "  function new(string name, uvm_component parent);\n"
            "    super.new(name, parent);\n"
            "  endfunction\n"
            "  task run_phase(uvm_phase phase);\n"
            "    forever begin\n"
            "      seq_item_port.get_next_item(req);\n"
            "      vif.data <= req.data;\n"
            "      seq_item_port.item_done();\n"
            "    end\n"
            "  endtask\n"
            "endclass\n");
}

TEST_F(CheckFormatQueriesTest, RefusedAndUnknownFiles) {
  std::filesystem::create_directory_symlink(root_ + "/tb", root_ + "/tb-link");
  const std::string legacy = root_ + "/rtl-old/legacy.sv";
  const struct {
    std::string option, value, expected;
  } cases[] = {
      {"--format", legacy, "refused\n"},
      {"--format-twice", legacy, "refused\n"},
      {"--format", root_ + "/tb/nowhere.sv", "not a file of the project: $ROOT/tb/nowhere.sv\n"},
      // The value is looked up as written: a path through a link to the
      // file's folder is not resolved to the file.
      {"--format-twice", root_ + "/tb-link/bus_if.sv", "not a file of the project: $ROOT/tb-link/bus_if.sv\n"},
      // The formatter is stable on what it formatted once.
      {"--format-twice", root_ + "/tb/bus_driver.svh", ""},
      {"--format-twice", root_ + "/rtl/ring.sv", ""},
  };
  const std::size_t known = world_->vfs->file_count();
  for (const auto& c : cases) EXPECT_EQ(out(c.option, c.value), c.expected) << c.option << " " << c.value;
  EXPECT_EQ(world_->vfs->file_count(), known);
}

TEST_F(CheckFormatQueriesTest, FormatCheckReportsInPathOrder) {
  const std::string summary =
      "format: 6 files, 1 KB, 7 results with changes, 2 refused, 0 not idempotent, 13 of 37 lines re-indented, "
      "{ms} ms\n";
  const std::string refusals =
      "refused (set 0) $ROOT/rtl-old/legacy.sv: Some(\"lexeme 6: Str \\\"unterminated   \\n became Str "
      "\\\"unterminated\\n\")\n"
      "refused (set 1) $ROOT/rtl-old/legacy.sv: Some(\"lexeme 6: Str \\\"unterminated   \\n became Str "
      "\\\"unterminated\\n\")\n";
  EXPECT_EQ(check(0), refusals + summary);
  // The sample budget is for the whole run, not per file.
  EXPECT_EQ(check(3),
            "reindent $ROOT/rtl/ring.sv:5: \"    always_ff @(posedge clk) q[i] <= q[(i + 1) % N];\" -> 6 spaces\n" +
                refusals +
                "reindent $ROOT/tb/bus_driver.svh:2: \"`uvm_component_param_utils(bus_driver #(W))\" -> 2 spaces\n"
                "reindent $ROOT/tb/bus_driver.svh:3: \"virtual bus_if.master vif;\" -> 2 spaces\n" +
                summary);
}

// Only the second setting trims the old file's string, so only it refuses.
constexpr std::array<format::FormatOptions, 2> kFmtqTrimSecondOnly{
    format::FormatOptions{.trim_trailing_whitespace = false}, kFormatSecondSetting};

// A formatter that indents the first line one space deeper each time.
std::optional<std::vector<format::LineEdit>> fmtq_deeper_each_time(std::string_view text,
                                                                   const format::FormatOptions&) {
  const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
  return std::vector{format::LineEdit{.line = 0,
                                      .action = format::LineEdit::Action::ReIndent,
                                      .text = std::string(indent + 1, ' '),
                                      .old_len = static_cast<std::uint32_t>(indent)}};
}

// The same, refusing any text that starts with a blank.
std::optional<std::vector<format::LineEdit>> fmtq_deeper_once(std::string_view text,
                                                              const format::FormatOptions& options) {
  if (text.starts_with(' ')) return std::nullopt;
  return fmtq_deeper_each_time(text, options);
}

TEST_F(CheckFormatQueriesTest, FormatCheckCountsSettingsNotFiles) {
  // Refused under the second setting only: counted once, and the first
  // setting's lines and re-indentations of the file still count.
  const std::string trim_second = check(1, {.settings = kFmtqTrimSecondOnly});
  EXPECT_EQ(trim_second,
            "reindent $ROOT/rtl/ring.sv:5: \"    always_ff @(posedge clk) q[i] <= q[(i + 1) % N];\" -> 6 spaces\n"
            "refused (set 1) $ROOT/rtl-old/legacy.sv: Some(\"lexeme 6: Str \\\"unterminated   \\n became Str "
            "\\\"unterminated\\n\")\n"
            "format: 6 files, 1 KB, 8 results with changes, 1 refused, 0 not idempotent, 14 of 40 lines "
            "re-indented, {ms} ms\n");
  // Its sample comes from the first setting.
  EXPECT_NE(check(2, {.settings = kFmtqTrimSecondOnly})
                .find("\nreindent $ROOT/rtl-old/legacy.sv:2: \"    initial $display(\\\"unterminated   \" -> 2 spaces\n"),
            std::string::npos);

  // Each setting of each file is counted and named; a refused second pass
  // is not.
  const std::string unstable = check(0, {.format_text = fmtq_deeper_each_time});
  EXPECT_NE(unstable.find("not idempotent (set 0) $ROOT/tb/bus_if.sv:1: \" interface bus_if (input logic clk);\"\n"
                          "not idempotent (set 1) $ROOT/tb/bus_if.sv:1: \" interface bus_if (input logic clk);\"\n"),
            std::string::npos)
      << unstable;
  EXPECT_NE(unstable.find("format: 6 files, 1 KB, 12 results with changes, 0 refused, 12 not idempotent, 6 of 40 "),
            std::string::npos)
      << unstable;
  EXPECT_EQ(check(0, {.format_text = fmtq_deeper_once}),
            "format: 6 files, 1 KB, 12 results with changes, 0 refused, 0 not idempotent, 6 of 40 lines "
            "re-indented, {ms} ms\n");
}

TEST_F(CheckFormatQueriesTest, FormatCheckQueryReadsTheSampleCount) {
  const auto reindent_lines = [&](const char* samples) {
    if (samples) ::setenv("ZANDREL_FORMAT_SAMPLES", samples, 1);
    else ::unsetenv("ZANDREL_FORMAT_SAMPLES");
    const std::string text = out("--format-check", "ignored");
    ::unsetenv("ZANDREL_FORMAT_SAMPLES");
    EXPECT_TRUE(text.ends_with(" ms\n")) << text;
    const std::regex reindent("(^|\n)reindent ");
    return std::distance(std::sregex_iterator(text.begin(), text.end(), reindent), std::sregex_iterator());
  };
  EXPECT_EQ(reindent_lines(nullptr), 0);
  EXPECT_EQ(reindent_lines("2"), 2);
  EXPECT_EQ(reindent_lines("two"), 0);
  EXPECT_EQ(reindent_lines("100"), 13);
}

TEST(CheckFormatCheckTest, ExampleProjectIsStableUnderBothSettings) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const CheckRun run = run_check({root, "-q", "--format-check"});
  EXPECT_EQ(run.code, 0) << run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.out, m,
                                std::regex("(^|\n)== --format-check \n"
                                           "format: (\\d+) files, \\d+ KB, \\d+ results with changes, 0 refused, "
                                           "0 not idempotent, \\d+ of \\d+ lines re-indented, \\d+ ms\n$")))
      << run.out;
  EXPECT_GE(std::stoi(m[2]), 5) << run.out;
}

}  // namespace
}  // namespace zandrel::check
