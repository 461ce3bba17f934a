// The documentation stays true to the program: the pages that the program
// prints itself (usage texts, the lint.json schema, the rule table and the
// rule pages) equal what the built program prints now, the Neovim set-up that
// the README shows is the file the real-editor test loads, every link
// between the pages leads to a file of the checkout, every option the check
// and lint pages name is one the program takes, and what the pages say of
// the order of problems and answers, the log levels, the register query,
// the JUnit report and the unknown count is what the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/lint/rules/rules.h"
#include "docs_support.h"
#include "fifo_program_support.h"
#include "program_support.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/lint_cmd/lint_cmd.h"

namespace zandrel::server {
namespace {

namespace stdfs = std::filesystem;
using zandrel::testing::checkout_folder;
using zandrel::testing::read_file;

// The files below `folder`, as paths relative to it.
std::set<std::string> docs_pages_files_below(const stdfs::path& folder) {
  std::set<std::string> files;
  // A folder that is not there gives an empty set instead of the exception the iterator would
  // throw. In the caller, missing output of the script then stops at the check for an empty
  // `printed`, and a missing committed folder gets one "is missing" failure for each printed page.
  if (!stdfs::is_directory(folder)) return files;
  // Names are kept relative to `folder` so that the scratch tree and the checkout tree, which have
  // different roots, can be compared name by name. Subfolders stay part of the name.
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(stdfs::relative(entry.path(), folder).string());
  return files;
}

// The script writes a fresh set of pages into the scratch folder, so the committed pages are only
// read. The two trees are then compared in both directions: a printed page must be committed with
// the same text, and a committed page must still be printed. A hand edit under docs/generated or
// docs/lint therefore fails here until the pages are generated again.
TEST(DocsPages, GeneratedPagesEqualWhatTheProgramPrints) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  ASSERT_NE(program, nullptr) << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const stdfs::path root = checkout_folder();
  zandrel::testing::TempDir scratch;
  const std::string fresh = scratch / "docs";
  const std::string log = scratch / "gen.log";
  const int status = zandrel::testing::run_program(
      {"bash", (root / "scripts" / "gen-docs.sh").string(), program, fresh}, {}, log, std::chrono::seconds(120));
  // Stops the test here, with the script's log, because comparing against a half-written folder
  // would bury the cause under many page failures.
  ASSERT_EQ(status, 0) << read_file(log);

  const std::string how = "; regenerate the pages with: scripts/gen-docs.sh build/release/zandrel-server";
  // The loop variable is a std::string, built from each literal, because the messages and paths
  // below join it with `+`.
  for (const std::string folder : {"generated", "lint"}) {
    const std::set<std::string> printed = docs_pages_files_below(stdfs::path(fresh) / folder);
    const std::set<std::string> committed = docs_pages_files_below(root / "docs" / folder);
    // Without this stop, an empty result would skip the comparing loop and report each committed
    // page as no longer printed.
    ASSERT_FALSE(printed.empty()) << "the script wrote nothing to docs/" << folder;
    for (const std::string& name : printed) {
      const std::string page = "docs/" + folder + "/" + name;
      // A missing page is reported once and skipped, so it does not fail a second time as a page
      // with different text.
      if (!committed.contains(name)) {
        ADD_FAILURE() << page << " is missing" << how;
        continue;
      }
      // The comparison is made inside EXPECT_TRUE so that a failure names the page and the command
      // to run; EXPECT_EQ would print both pages in full.
      EXPECT_TRUE(read_file((root / page).string()) == read_file(fresh + "/" + folder + "/" + name))
          << page << " differs from what the program prints" << how;
    }
    // The other direction finds leftovers, such as the page of a rule that the program no longer
    // has.
    for (const std::string& name : committed)
      EXPECT_TRUE(printed.contains(name)) << "docs/" << folder << "/" << name << " is no longer printed" << how;
  }
}

// The editor test loads docs/nvim/zandrel.lua while a reader copies the block from README.md, so
// the two must be equal byte for byte. A change to the Lua file has to be made in the README block
// as well.
TEST(DocsPages, ReadmeShowsTheNeovimSetUpTheEditorTestRuns) {
  const stdfs::path root = checkout_folder();
  const std::string setup = read_file((root / "docs" / "nvim" / "zandrel.lua").string());
  // An empty set-up file would equal an empty lua block and let the comparison pass with nothing
  // in it.
  ASSERT_FALSE(setup.empty());
  int lua_blocks = 0;
  for (const auto& block : zandrel::testing::fenced_blocks(read_file((root / "README.md").string()))) {
    if (block.language != "lua") continue;
    ++lua_blocks;
    EXPECT_EQ(block.text, setup) << "the lua block at README.md:" << block.line
                                 << " must be docs/nvim/zandrel.lua as it stands";
  }
  // The count also guards the loop: with no lua block at all, the loop would compare nothing and
  // pass. A second lua block for another purpose fails too, because each one must be the whole
  // set-up.
  EXPECT_EQ(lua_blocks, 1) << "README.md shows the Neovim set-up in one lua block";
}

TEST(DocsPages, EveryLinkBetweenPagesLeadsToAFile) {
  const stdfs::path root = checkout_folder();
  // [text](target) with a target that is no web address and no anchor alone.
  const std::regex link(R"(\]\(([^)#\s]+)(#[^)]*)?\))");
  int checked = 0;
  for (const std::string& page : zandrel::testing::documentation_pages()) {
    const std::string text = read_file((root / page).string());
    // The iterator keeps references into `text` and to `link`, so both are named variables that
    // outlive the loop; a temporary string here would leave it dangling.
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      // Group 1 is the target without its anchor: `](check.md#queries)` gives `check.md`. A link
      // such as `](#queries)` does not match at all, since group 1 needs at least one character
      // before the `#`. The anchor itself is not looked up.
      const std::string target = (*it)[1].str();
      if (target.find("://") != std::string::npos) continue;
      ++checked;
      // Targets are resolved from the folder of the page that holds them, as a reader's browser
      // does: `check.md` in docs/build-files.md means docs/check.md.
      EXPECT_TRUE(stdfs::exists((root / page).parent_path() / target)) << page << " links to " << target;
    }
  }
  // Fails when the pattern or the list of pages stops yielding links, in which case the loop would
  // have checked nothing.
  EXPECT_GT(checked, 0);
}

// The distinct options ("--" and a word) that a page names, in page order.
std::vector<std::string> docs_pages_options(const std::string& page) {
  const std::string text = read_file((checkout_folder() / page).string());
  // The last character must be a letter, so punctuation or a hyphen after the option stays out of
  // the match. The match is greedy, so `--log-level` is taken whole and not as `--log`. A table
  // rule made of hyphens has no letter after `--` and does not match.
  const std::regex option(R"(--[a-z][a-z-]*[a-z])");
  std::vector<std::string> options;
  // A linear search drops repeats while keeping the page order, which a set would lose; the lists
  // are short.
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
    if (std::find(options.begin(), options.end(), it->str()) == options.end()) options.push_back(it->str());
  return options;
}

// The text of a page with every run of blanks and line breaks made one
// blank, so that a phrase can be looked for across the page's line breaks.
std::string docs_pages_flat(const std::string& page) {
  std::string flat;
  for (const char c : read_file((checkout_folder() / page).string())) {
    const bool blank = c == ' ' || c == '\n';
    // A blank is dropped at the start of the text or after another blank, so `a`, newline, two
    // spaces, `b` becomes `a b`. Tabs are copied as they are, and one blank can remain at the end.
    if (blank && (flat.empty() || flat.back() == ' ')) continue;
    flat += blank ? ' ' : c;
  }
  return flat;
}

// Each option found on a page goes through the parser by itself, after a project folder and with a
// dummy value behind it. The test asks only whether the option's name is known, so an option that
// needs a better value than the dummy still passes. The match is on the exact wording of the
// parser's message: if that wording changes, the comparisons here must follow, or unknown options
// would go unnoticed.
TEST(DocsPages, EveryOptionOfTheCheckAndLintPagesIsTakenByTheProgram) {
  const std::vector<std::string> check_options = docs_pages_options("docs/check.md");
  // The lower bound catches a page that moved or changed its notation so that few options are
  // found; the loop alone would pass on an empty list.
  ASSERT_GT(check_options.size(), 30u);
  for (const std::string& option : check_options) {
    // The log level is the program's own option, read before `check` runs.
    if (option == "--log-level") continue;
    // The `1` serves options that take a value. An error about that value, or about anything other
    // than this option's name, does not count as a refusal.
    const Result<check::CheckOptions> parsed = check::parse_check_args({"examples/fifo", option, "1"});
    EXPECT_TRUE(parsed || parsed.error() != "check: unexpected argument " + option)
        << "docs/check.md names " << option << ", which check refuses: " << parsed.error();
  }
  const std::vector<std::string> lint_options = docs_pages_options("docs/lint.md");
  ASSERT_GT(lint_options.size(), 20u);
  for (const std::string& option : lint_options) {
    const std::vector<std::string> args = {"examples/fifo", option, "x"};
    const lint_cmd::Parsed parsed = lint_cmd::parse_options(args);
    // get_if gives null when the variant holds something other than a failure. The message that
    // dereferences `failure` is evaluated only when the expectation fails, and it cannot fail with
    // a null pointer.
    const auto* failure = std::get_if<lint_cmd::ParseFailure>(&parsed);
    EXPECT_TRUE(failure == nullptr || failure->message != "unknown option " + option)
        << "docs/lint.md names " << option << ", which lint refuses: " << failure->message;
  }
  // The option that the check page once named, refused by the program.
  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const zandrel::testing::ProgramRun run = zandrel::testing::run_in_folder(
      {"check", "examples/fifo", "--log", "check.log"}, checkout_folder().string(), scratch.path());
  // The refusal must come from the arguments and must be the sole text on standard error, so the
  // example project's own result plays no part.
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "check: unexpected argument --log\n");
  // This holds although the page names `--log-level`, because the option pattern takes the longest
  // name.
  EXPECT_EQ(std::find(check_options.begin(), check_options.end(), "--log"), check_options.end());
}

// On a project with problems, the problem lines come first and the answers
// after them; `-q` leaves the answers alone. The check page and the README
// say so, and show `-q` for scripts.
TEST(DocsPages, CheckPrintsTheProblemsThenTheAnswersAndQuietTheAnswersAlone) {
  const std::string check_page = docs_pages_flat("docs/check.md");
  EXPECT_NE(check_page.find("then the answers of the queries given, in order. With `-q` the problem lines are left "
                            "out and standard output holds the answers alone"),
            std::string::npos);
  // Guards against the opposite statement coming back, which the positive phrase above would not
  // notice.
  EXPECT_EQ(check_page.find("queries instead"), std::string::npos)
      << "docs/check.md: answers never replace the problems";
  EXPECT_NE(check_page.find("zandrel-server check examples/fifo -q --queries docs/check-queries.txt"),
            std::string::npos);
  EXPECT_NE(docs_pages_flat("README.md").find("A script that reads the answers adds `-q`"), std::string::npos);

  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  // The example is copied first because the test appends a broken module to one of its files; the
  // checkout stays as it is.
  const std::string project = zandrel::testing::copy_fifo_example(scratch / "fifo");
  const std::string pkg = project + "/tb/fifo_tb_pkg.sv";
  // An error after the queried line, so that the query's position holds.
  zandrel::testing::write_text_file(pkg, read_file(pkg) + "\nmodule fifo_smoke;\n  initial checkd = 1;\nendmodule\n");
  // The path in the query is relative to the project, which is the folder both runs start in. The
  // program repeats the query as written in its `==` header, so the expected text below depends on
  // this spelling.
  const std::vector<std::string> query = {"--goto", "tb/fifo_tb_pkg.sv:67:40"};

  std::vector<std::string> args = {"check", project};
  args.insert(args.end(), query.begin(), query.end());
  zandrel::testing::ProgramRun run = zandrel::testing::run_in_folder(args, project, scratch.path());
  EXPECT_EQ(run.code, 1) << run.err;
  // The order is tested through offsets in standard output: the first problem line must start
  // before the header of the answer. Both are required to be present first, because `npos` in
  // either place would make the comparison meaningless.
  const std::size_t answer = run.out.find("== --goto tb/fifo_tb_pkg.sv:67:40\n");
  ASSERT_NE(answer, std::string::npos) << run.out;
  const std::size_t problem = run.out.find(": Error: ");
  ASSERT_NE(problem, std::string::npos) << run.out;
  EXPECT_LT(problem, answer) << run.out;

  // Index 2 is just behind the project, which gives `check <project> -q --goto ...`. The rest of
  // the command is the same as in the first run, so a difference in output comes from `-q`.
  args.insert(args.begin() + 2, "-q");
  run = zandrel::testing::run_in_folder(args, project, scratch.path());
  // The problem still counts when its line is left out: the exit status stays 1.
  EXPECT_EQ(run.code, 1) << run.err;
  // Matching from the very start of the output shows that nothing precedes the header, and the
  // copied file's full path behind it shows that the query was answered.
  EXPECT_TRUE(run.out.starts_with("== --goto tb/fifo_tb_pkg.sv:67:40\n" + pkg + ":")) << run.out;
  EXPECT_EQ(run.out.find(": Error: "), std::string::npos) << run.out;
}

// `check` logs at warn unless told otherwise, and the one hint a folder
// without a build file and without UVM_HOME needs comes at info: the pages
// give that default and tell to set UVM_HOME and to use --log-level info.
TEST(DocsPages, TheLogLevelsAndTheUvmHintAreThoseOfTheProgram) {
  const std::string check_page = docs_pages_flat("docs/check.md");
  EXPECT_NE(check_page.find("`error`, `warn` (default), `info`, `debug`, `trace`"), std::string::npos);
  // Each of these pages must name both the variable and the log level, since a user may read just
  // one of them.
  for (const std::string page : {"README.md", "docs/check.md", "docs/build-files.md"}) {
    const std::string text = docs_pages_flat(page);
    EXPECT_NE(text.find("`UVM_HOME`"), std::string::npos) << page;
    EXPECT_NE(text.find("`--log-level info`"), std::string::npos) << page;
  }

  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  // The folder gets a single package that imports UVM and no build file, which is the situation
  // the hint is for.
  const std::string project = scratch.dir("tb");
  zandrel::testing::write_text_file(project + "/env_pkg.sv",
                                    "package env_pkg;\n  import uvm_pkg::*;\n  `include \"uvm_macros.svh\"\n"
                                    "  class env extends uvm_env;\n    `uvm_component_utils(env)\n"
                                    "    function new(string name, uvm_component parent);\n"
                                    "      super.new(name, parent);\n    endfunction : new\n"
                                    "  endclass : env\nendpackage : env_pkg\n");
  const std::string hint = "the sources use UVM, but neither UVM_HOME nor zandrel.uvmHome is set";
  // The machine running the tests may have a UVM set up in its environment. The hint states that
  // neither setting is present, so both runs must be made without these variables.
  const std::vector<std::string> unset = {"-UVM_HOME", "-ZANDREL_UVM_HOME"};
  zandrel::testing::ProgramRun run =
      zandrel::testing::run_in_folder({"check", project}, project, scratch.path(), unset);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err.find(hint), std::string::npos) << run.err;
  // Looks for the level's name as well as the hint, so that some other info line appearing at the
  // default level is noticed too.
  EXPECT_EQ(run.err.find(" INFO"), std::string::npos) << run.err;
  // Same project and same environment, with the log level as the one difference. The exit status
  // is 1 in both runs, so the level changes what is logged and not the verdict.
  run = zandrel::testing::run_in_folder({"check", project, "--log-level", "info"}, project, scratch.path(), unset);
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_NE(run.err.find(hint), std::string::npos) << run.err;
}

#ifdef ZANDREL_CORPORA

// A testbench over the real UVM 1.2 with one misspelt name for each place
// where the check page says `check` stays silent, and beside each the same
// mistake where it is reported.
constexpr std::string_view kSilentInterface = R"sv(interface bus_if (input logic clk);
  logic req;
  logic ack;
  logic irq_nmi;
  logic [7:0] data;

  clocking drv_cb @(posedge clk);
    output req;
    input ack;
    input irq_nmx;
  endclocking : drv_cb

  // Properties, sequences and assertions.
  property p_req_ack;
    @(posedge clk) req |-> ##[1:3] ackk;
  endproperty : p_req_ack
  a_req_ack: assert property (p_req_ack);
  sequence s_hold;
    @(posedge clk) reqq ##1 ack;
  endsequence : s_hold
  a_data: assert property (@(posedge clk) req |=> datta != 0);
  always @(posedge clk) assert (dataa !== 'x);
  always @(posedge clk) ack <= irq_nmx;
  always @(posedge clk) datax <= 1;  // reported
endinterface : bus_if
)sv";

constexpr std::string_view kSilentPackage = R"sv(package bus_pkg;
  import uvm_pkg::*;
  `include "uvm_macros.svh"

  `define BUS_COUNT(it) it.countt++

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)
    rand bit [7:0] data;
    int count;

    function new(string name = "bus_item");
      super.new(name);
    endfunction : new
  endclass : bus_item

  // A scope with code left out by conditional compilation.
  class bus_cfg;
`ifdef BUS_WIDE
    int wide_width;
`endif
    int width;

    function void show();
      `uvm_info("CFG", $sformatf("%0d", widht), UVM_LOW)
    endfunction : show
  endclass : bus_cfg

  // A base class that is not compiled.
  class bus_ext extends bus_base;
    function void clear();
      countt = 0;
    endfunction : clear
  endclass : bus_ext

  // A member through the class's own type parameter.
  class bus_gen #(type ITEM = bus_item);
    ITEM it;

    function void clear();
      it.dataa = 0;
    endfunction : clear
  endclass : bus_gen

  // A base that is the class's own type parameter: silent inside it,
  // checked in the class that specialises it.
  virtual class bus_comp #(type BASE = uvm_component) extends BASE;
    function new(string name, uvm_component parent);
      super.new(name, parent);
      set_report_verbosity_levl(UVM_LOW);
    endfunction : new
  endclass : bus_comp

  class bus_mon extends bus_comp #(uvm_monitor);
    function new(string name, uvm_component parent);
      super.new(name, parent);
      set_report_verbosity_levl(UVM_LOW);  // reported
    endfunction : new
  endclass : bus_mon

  class bus_driver extends uvm_driver #(bus_item);
    `uvm_component_utils(bus_driver)
    virtual bus_if vif;
    uvm_analysis_port #(bus_item) ap;

    function new(string name, uvm_component parent);
      super.new(name, parent);
      ap = new("ap", this);
    endfunction : new

    function int scaled(int value);
      return value * 2;
    endfunction : scaled

    task run_phase(uvm_phase phase);
      bus_cfg cfg;
      bus_item it;
      bus_item items[$];
      bus_item big[$];
      int limit;
      it = bus_item::type_id::create("it");
      big = items.find with (item.dataa > limitt);
      it.dataa = 1;  // reported
      void'(it.randomize() with { dataa < 10; });
      vif.drv_cb.reqq <= 1;
      vif.drv_cbb.req <= 1;  // reported
      ap.wirte(it);  // reported: the port's chain crosses uvm_port_base to its bound interface
      `BUS_COUNT(it);
      `BUS_COUNT(itt);  // reported
      it.count = scaled(1, 2);
      cfg = new();
      cfg.wide_width = 1;
      cfg.widht = 1;  // reported
      misspelt = 1;  // reported
    endtask : run_phase
  endclass : bus_driver

  // An out-of-block body whose name matches no prototype: its body is
  // checked in its class all the same.
  class bus_regs;
    int width;
    extern function void build(int x);
  endclass : bus_regs

  function void bus_regs::bulid(int x);
    widht = x;  // reported
  endfunction : bulid
endpackage : bus_pkg
)sv";

// As in the package, positions count from the first line. The line marked "reported twice" yields
// `9:14` for the parameter and `9:32` for the port. Several names appear in a silent and a
// reported form: `bif.ackk` is silent in the `assign` but reported in the `initial` block, and
// `missing` is reported in bus_top but silent in bus_slow, whose scope has code left out by
// `ifdef`.
constexpr std::string_view kSilentTop = R"sv(module bus_top;
  logic clk;
  logic seen;
  logic [3:0] grid [4][4];
  bus_if bif (clk);

  bind bus_iff bus_chk #(.WIDHT(8)) u_chk (.clkk(clk), .reqq(req));
  bind bus_if bus_chkk u_chk (.clk(clk), .req(req));
  bus_chk #(.WIDHT(8)) u_chk (.clkk(clk), .req(seen));  // reported twice
  bus_chkk u_chk2 (.clk(clk), .req(seen));  // reported

  assign seen = bif.ackk;

  initial begin
    u_core.state = 0;
    bif.drv_cb.reqq <= 1;
    bus_top.bif.reqq = 0;  // reported
    missing = 1;  // reported
    seen = bif.ackk;  // reported
    foreach (grid[i]) foreach (grid[ii][j]) grid[i][j] = 0;
    foreach (grid[i]) foreach (grid[i][j]) grid[ii][j] = 0;  // reported
  end
endmodule : bus_top

module bus_chk #(parameter int WIDTH = 8) (input logic clk, input logic req);
endmodule : bus_chk

module bus_slow;
  initial missing = 1;
`ifdef SLOW_CLK
  logic slow;
`endif
endmodule : bus_slow

module bus_legacy;
  import legacy_pkg::*;  // reported

  initial anything = 1;
endmodule : bus_legacy
)sv";

// The test has two halves that must be changed together: the phrases with which the page lists its
// silent places, and a run over the three sources above that shows the silence. When `check`
// learns to report one of these places, the page, the phrase here, the source's marks and the
// expected list all need the change.
TEST(DocsPages, WhereThePageSaysCheckStaysSilentItDoes) {
  const std::string check_page = docs_pages_flat("docs/check.md");
  for (const char* listed :
       {"names in a scope that holds code left out by conditional compilation",
        "names in a class whose chain of base classes is not fully known", "members used inside a generic class",
        "names inside the `with` constraints", "names inside properties, sequences and assertions",
        "the signals of a clocking block", "names of two or more segments inside a module",
        "names written by a macro's body", "names in a scope that imports a package that is not compiled",
        "neither the number of arguments nor their types", "names inside the `with` clauses of array methods",
        "a clocking item that names a signal the interface does not declare",
        "every name written in a `bind` directive",
        "a name of two or more segments in a continuous assignment whose first name is found",
        "a misspelt outer loop variable in the header of a nested `foreach`",
        "the same misspelling is silent elsewhere in that module or interface",
        "an out-of-block body whose name matches no prototype of its class"})
    EXPECT_NE(check_page.find(listed), std::string::npos) << "docs/check.md does not list: " << listed;

  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = scratch.dir("tb");
  const std::string uvm = std::string(ZANDREL_CORPORA) + "/uvm-1.2/src";
  // The library is named by absolute path because it lies outside the scratch project. It is
  // compiled first since bus_pkg imports uvm_pkg, and the interface and package come before the
  // top module that uses them.
  zandrel::testing::write_text_file(project + "/.zandrel/default.build",
                                    "+incdir+" + uvm + "\n" + uvm +
                                        "/uvm_pkg.sv\nbus_if.sv\nbus_pkg.sv\nbus_top.sv\n-top bus_top\n");
  zandrel::testing::write_text_file(project + "/bus_if.sv", std::string(kSilentInterface));
  zandrel::testing::write_text_file(project + "/bus_pkg.sv", std::string(kSilentPackage));
  zandrel::testing::write_text_file(project + "/bus_top.sv", std::string(kSilentTop));
  const zandrel::testing::ProgramRun run =
      zandrel::testing::run_in_folder({"check", project}, project, scratch.path());
  // The status is 1 because of the deliberate mistakes, so it says nothing about whether the right
  // ones were found; the list below does that.
  EXPECT_EQ(run.code, 1) << run.err;
  // The scratch folder's path differs from run to run, so it is cut off before comparing. A line
  // that does not start with it is kept whole and makes the comparison fail, so unexpected output
  // is not lost.
  std::vector<std::string> reported;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    reported.push_back(line.starts_with(project + "/") ? line.substr(project.size() + 1) : line);
  // The whole list is compared, in order. This is what tests the silence: a report for any of the
  // silent places would be an extra entry and fail, just as a lost report would.
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "bus_if.sv:24:25: Error: UNDECLARED_IDENTIFIER: 'datax' is not declared",
                          "bus_pkg.sv:57:7: Error: UNDECLARED_IDENTIFIER: 'set_report_verbosity_levl' is not declared",
                          "bus_pkg.sv:83:10: Error: NOT_A_MEMBER: 'dataa' is not a member of class 'bus_item'",
                          "bus_pkg.sv:86:11: Error: NOT_A_MEMBER: 'drv_cbb' is not declared in interface 'bus_if'",
                          "bus_pkg.sv:87:10: Error: NOT_A_MEMBER: 'wirte' is not a member of class 'uvm_analysis_port'",
                          "bus_pkg.sv:89:18: Error: UNDECLARED_IDENTIFIER: 'itt' is not declared",
                          "bus_pkg.sv:93:11: Error: NOT_A_MEMBER: 'widht' is not a member of class 'bus_cfg'",
                          "bus_pkg.sv:94:7: Error: UNDECLARED_IDENTIFIER: 'misspelt' is not declared",
                          "bus_pkg.sv:106:5: Error: UNDECLARED_IDENTIFIER: 'widht' is not declared",
                          "bus_top.sv:9:14: Error: NON_EXISTING_PORT: Parameter 'WIDHT' is not declared in module "
                          "'bus_chk'",
                          "bus_top.sv:9:32: Error: NON_EXISTING_PORT: Port 'clkk' is not declared in module 'bus_chk'",
                          "bus_top.sv:10:3: Warning: NON_EXISTING_DESIGN_ELEMENT: Design element 'bus_chkk' is not "
                          "defined",
                          "bus_top.sv:17:17: Error: NOT_A_MEMBER: 'reqq' is not declared in interface 'bus_if'",
                          "bus_top.sv:18:5: Error: UNDECLARED_IDENTIFIER: 'missing' is not declared",
                          "bus_top.sv:19:16: Error: NOT_A_MEMBER: 'ackk' is not declared in interface 'bus_if'",
                          "bus_top.sv:21:49: Error: UNDECLARED_IDENTIFIER: 'ii' is not declared",
                          "bus_top.sv:36:10: Error: NON_EXISTING_PACKAGE: Package 'legacy_pkg' is not defined",
                      }));
}

#endif  // ZANDREL_CORPORA

// The register query takes `*` or an empty value for every block class, and
// "-" names a class of that name: the page shows `--registers '*'`.
TEST(DocsPages, TheRegisterQueryTakesWhatThePageShows) {
  const std::string check_page = docs_pages_flat("docs/check.md");
  EXPECT_NE(check_page.find("`--registers '*'`"), std::string::npos);
  // The former wording gave `-` the meaning of every class; the second run below shows that it is
  // taken as a name.
  EXPECT_EQ(check_page.find("and `--registers -` one line"), std::string::npos);

  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string registers = std::filesystem::canonical(ZANDREL_FIXTURES "/registers").string();
  // The page quotes the star to keep a shell from expanding it; the argument that the program has
  // to see is the bare star.
  zandrel::testing::ProgramRun run = zandrel::testing::run_in_folder({"check", registers, "-q", "--registers", "*"},
                                                                     registers, scratch.path());
  EXPECT_TRUE(run.out.starts_with("== --registers *\ndma_reg_block: 1 blocks")) << run.out;
  // The leading line break ties the match to the start of a line, so a longer class name that ends
  // in the same letters does not satisfy it.
  EXPECT_NE(run.out.find("\nral_block_soc: 3 blocks, 4 maps, 12 registers"), std::string::npos) << run.out;
  run = zandrel::testing::run_in_folder({"check", registers, "-q", "--registers", "-"}, registers, scratch.path());
  // No class is named `-`, so the answer is the header alone. Comparing the whole output shows
  // that `-` does not select every class.
  EXPECT_EQ(run.out, "== --registers -\n");
}

// Where the lint page says which ruleset rules belong to ("`a` and `b` (in
// `wuxo`)"), every rule named since the sentence began or since the last
// such note is in that ruleset; the waiver rules are all placed so.
TEST(DocsPages, TheLintPageGivesEachRuleItsRuleset) {
  const std::string page = docs_pages_flat("docs/lint.md");
  // Matches both forms of the note, with and without the word `all`, and captures the ruleset's
  // name.
  const std::regex note(R"(\((?:all )?in `([a-z-]+)`\))");
  const std::regex quoted(R"(`([a-z][a-z-]*)`)");
  std::set<std::string> placed;
  std::size_t from = 0;
  for (std::sregex_iterator it(page.begin(), page.end(), note), end; it != end; ++it) {
    // A note that names no known ruleset, perhaps through a spelling mistake, stops the test
    // instead of being passed over.
    const std::optional<rules::Ruleset> ruleset = rules::ruleset_named((*it)[1].str());
    ASSERT_TRUE(ruleset.has_value()) << it->str();
    const std::size_t at = static_cast<std::size_t>(it->position());
    const std::size_t sentence = page.rfind(". ", at);
    // The search starts at the later of two points, the end of the last note and the last full
    // stop before this one. In "`a` (in `wuxo`), `b` (in `recommended`)" the first note starts at
    // 4 and is 11 long, so `from` becomes 15. The second starts at 21, and the text searched is
    // the 6 characters from 15, which hold `b` but no longer `a`.
    const std::size_t begin = std::max(from, sentence == std::string::npos ? 0 : sentence);
    const std::string before = page.substr(begin, at - begin);
    for (std::sregex_iterator id(before.begin(), before.end(), quoted); id != end; ++id) {
      const rules::RuleMeta* meta = rules::find_rule((*id)[1].str());
      // Backquoted words that are not rule ids, such as option names, may stand in the same
      // sentence and are skipped.
      if (meta == nullptr) continue;
      EXPECT_NE(std::find(meta->rulesets.begin(), meta->rulesets.end(), *ruleset), meta->rulesets.end())
          << "docs/lint.md places " << meta->id << " in " << it->str();
      placed.insert(std::string(meta->id));
    }
    from = at + static_cast<std::size_t>(it->length());
  }
  // The loop above checks just the rules that it finds beside a note, so a page without notes
  // would pass it. These ids must have been found and placed.
  for (const char* id : {"waiver-without-reason", "waiver-unknown-id", "waiver-unattached", "suppression-not-waiver",
                         "suppression-unmatched"})
    EXPECT_TRUE(placed.contains(id)) << "docs/lint.md names no ruleset for " << id;
}

// JUnit holds one test case per rule and linted file, besides the compile
// and incomplete cases; the pages say so, and explain the unknown count,
// which `--stats` lists and which never fails the run.
TEST(DocsPages, TheLintReportsAreThoseThePagesDescribe) {
  EXPECT_NE(docs_pages_flat("README.md").find("`junit` (one test case per rule and linted file)"), std::string::npos);
  const std::string lint_page = docs_pages_flat("docs/lint.md");
  EXPECT_NE(lint_page.find("`junit` JUnit XML with a test case per rule and linted file"), std::string::npos);
  EXPECT_NE(lint_page.find("(`N unknown`)"), std::string::npos);
  EXPECT_NE(lint_page.find("`--stats` lists them by rule and reason"), std::string::npos);

  ASSERT_FALSE(zandrel::testing::tested_program().empty()) << "ZANDREL_TEST_BINARY names no program";
  zandrel::testing::TempDir scratch;
  const std::string project = zandrel::testing::copy_fifo_example(scratch / "fifo");
  zandrel::testing::ProgramRun run =
      zandrel::testing::run_in_folder({"lint", project, "--format", "junit"}, project, scratch.path());
  EXPECT_EQ(run.code, 0) << run.err;
  std::size_t cases = 0;
  // The blank after the name limits the match to opening tags with attributes; a closing tag has a
  // slash and is not counted.
  for (std::size_t at = run.out.find("<testcase "); at != std::string::npos; at = run.out.find("<testcase ", at + 1))
    ++cases;
  // The copied example has 7 linted files, so each rule contributes 7 cases, and the compile and
  // incomplete cases add 2: with 10 rules that would be 72. A file added to the example changes
  // the 7. The failure message is cut to 2000 characters because the report is long.
  EXPECT_EQ(cases, rules::kRuleCount * 7 + 2) << run.out.substr(0, 2000);

  // A randomize() reached through a macro: the rule cannot decide it.
  const std::string pkg = project + "/tb/fifo_tb_pkg.sv";
  std::string text = read_file(pkg);
  const std::size_t at = text.find("package fifo_tb_pkg;");
  ASSERT_NE(at, std::string::npos);
  // The text goes directly behind the package header, so the class, the macro and the function
  // become members of the package. The insertion point is the end of the header found above, `at`
  // plus its 20 characters.
  text.insert(at + std::string("package fifo_tb_pkg;").size(),
              "\n  class fifo_stimulus;\n    rand int unsigned gap;\n  endclass\n"
              "  `define FIFO_STIMULUS stimulus\n"
              "  function automatic void draw(fifo_stimulus stimulus);\n"
              "    `FIFO_STIMULUS.randomize();\n  endfunction\n");
  zandrel::testing::write_text_file(pkg, text);
  run = zandrel::testing::run_in_folder({"lint", project, "--stats"}, project, scratch.path());
  // The undecided call is counted but leaves the status at 0, which is the page's statement that
  // an unknown never fails the run.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find(", 1 unknown;"), std::string::npos) << run.err;
  // The line gives the rule, then the reason, then the count. The summary's total above and this
  // entry must both be 1, so no other rule left something undecided in the example.
  EXPECT_NE(run.err.find("  unknown randomize-result-discarded: macro: 1\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zandrel::server
