// The class-declaration rules (constraint-name, extern-method) and the
// file-layout rules (compilation-unit-import, class-outside-package,
// program-block, include-guard, file-extension): what each reports, where,
// and what it leaves alone; with the naming rules, the FIFO example and the
// clean fixture testbench.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/fixture.h"

namespace zandrel::rules {
namespace {

using lint::testing::LintWorld;
using lint::testing::Source;

// Cuts the half-open byte range [start, end) out of the file's stored text, so an empty span gives
// an empty string. The expectations below compare this text in place of raw offsets, which lets
// the SystemVerilog samples be edited without renumbering positions.
std::string layout_text_at(const world::World& w, Span span) {
  // Holding a shared_ptr of its own keeps the text alive through the substr call, and the caller
  // gets a separate copy.
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// "<text at the span>: <message>" per finding, "? <reason> at <text>" per
// place the rule could not decide.
std::vector<std::string> layout_run(const world::World& w, FileId file, std::string_view rule, bool examples = false) {
  // Only the rule under test is switched on, so a sample can break other rules without disturbing
  // the expected lines.
  lint::FileScope scope = lint::testing::scope_with({rule});
  scope.examples = examples;
  const lint::FileLintResult r = lint::lint_file(w, file, scope);
  // The EXPECT checks here are not fatal: a failing one marks the test failed, but the lines are
  // still collected and compared. They apply to whichever rule is passed in, so a rule that starts
  // to offer fixes or subchecks will fail here first.
  EXPECT_TRUE(r.incomplete.empty());
  std::vector<std::string> out;
  for (const lint::Finding& f : r.findings) {
    EXPECT_FALSE(f.subcheck.has_value());
    EXPECT_TRUE(f.fixes.empty());
    out.push_back(layout_text_at(w, f.span) + ": " + f.message);
  }
  // Undecided places are appended after all findings whatever their position in the file, so
  // expected lists must put their "?" lines last.
  for (const lint::UnknownSample& s : r.unknown_samples)
    out.push_back("? " + std::string(s.reason) + " at " + layout_text_at(w, s.span));
  return out;
}

using Lines = std::vector<std::string>;

// A package that includes its class files, a test module with a class of its
// own and a program, as a small testbench might be laid out.
constexpr std::string_view kLayoutPkg = R"sv(package bus_pkg;
  typedef logic [31:0] addr_t;
  `include "bus_item.sv"
endpackage
)sv";

// Included inside bus_pkg, which is where addr_t comes from. The classes are chosen as contrasts:
// addr_c is written in both bus_item and its child bus_burst, len_cstr already has the wanted
// suffix, and bus_lost extends a class that the bench does not declare.
constexpr std::string_view kLayoutItem = R"sv(`define BUS_DECLARE_CLASS(name) class name; endclass
class bus_item;
  rand addr_t addr;
  rand bit [3:0] len;
  constraint addr_c { addr[1:0] == 2'b00; }
  constraint len_cstr { len != 0; }
  extern function void post_randomize();
  extern task send();
endclass

function void bus_item::post_randomize();
endfunction

task bus_item::send();
endtask

class bus_burst extends bus_item;
  constraint addr_c { addr[3:0] == 4'h0; }
  constraint burst_len { len == 8; }
endclass

class bus_lost extends missing_base;
  constraint lost_c { 1; }
endclass

interface class bus_printer;
  pure virtual function void print_item();
endclass

`BUS_DECLARE_CLASS(bus_made)
)sv";

// Outside any module there are two import statements holding three items, an include and a class
// with a nested class. The import inside bus_top is the counterexample for
// compilation-unit-import, and the classes in the module, the generate loop and the interface each
// give class-outside-package a different enclosing scope.
constexpr std::string_view kLayoutTop = R"sv(import bus_pkg::*;
import a_pkg::x, b_pkg::*;
`include "top_defs.svh"

class loose_cfg;
  class inner_cfg;
  endclass
endclass

module bus_top #(parameter int N = 2);
  import bus_pkg::addr_t;
  class top_helper;
  endclass
  for (genvar i = 0; i < N; i++) begin : g_lane
    class lane_helper;
    endclass
  end
endmodule

interface bus_if (input logic clk);
  logic valid;
  class if_helper;
  endclass
  modport mon (input clk, input valid);
endinterface

program automatic bus_prog;
  initial $display("run");
endprogram
)sv";

// Pulled in by top.sv before any module opens, so both the import and the class land at
// compilation-unit scope.
constexpr std::string_view kLayoutDefs = R"sv(import c_pkg::*;
class defs_cfg;
endclass
)sv";

struct LayoutBench {
  // Must stay declared before w: members are initialised in declaration order, and w's initialiser
  // calls lw.build.
  LintWorld lw;
  world::World w;
  // The third Source argument is false for the files that are reached through an `include and are
  // not compiled on their own.
  LayoutBench()
      : w(lw.build({Source{"/ws/bus_pkg.sv", std::string(kLayoutPkg)},
                    Source{"/ws/bus_item.sv", std::string(kLayoutItem), false},
                    Source{"/ws/top.sv", std::string(kLayoutTop)},
                    Source{"/ws/top_defs.svh", std::string(kLayoutDefs), false}})) {}
};

// The finding is placed on the block's name, not on the `program` keyword, so the text at the span
// is bus_prog.
TEST(LayoutRules, ProgramBlockAtItsName) {
  LayoutBench b;
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/top.sv"), "program-block"),
            (Lines{"bus_prog: A `program` block: use a module (IFC-2)"}));
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/bus_pkg.sv"), "program-block"), Lines{});
}

// One finding per imported item, not per statement: "import a_pkg::x, b_pkg::*;" gives two. The
// span covers just the package name, while the message spells out the whole item. The addr_t
// import within bus_top is absent because it is already local to a module.
TEST(LayoutRules, CompilationUnitImportOnePerItemOfThisFile) {
  LayoutBench b;
  const std::string tail = " at compilation-unit scope: import inside the package, module or interface that uses it";
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/top.sv"), "compilation-unit-import"),
            (Lines{"bus_pkg: import bus_pkg::*" + tail, "a_pkg: import a_pkg::x" + tail,
                   "b_pkg: import b_pkg::*" + tail}));
  // The included file's import belongs to the same unit, reported there only.
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/top_defs.svh"), "compilation-unit-import"),
            (Lines{"c_pkg: import c_pkg::*" + tail}));
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/bus_pkg.sv"), "compilation-unit-import"), Lines{});
}

// Nesting is looked through to the scope that finally holds the class: inner_cfg sits in loose_cfg
// and so counts as compilation-unit scope, while lane_helper sits in a generate block and so
// counts as in a module.
TEST(LayoutRules, ClassOutsidePackageByEnclosingScope) {
  LayoutBench b;
  const std::string unit_scope = " is at compilation-unit scope: put it in a package";
  const std::string in_module = " is declared in a module or interface: put it in a package";
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/top.sv"), "class-outside-package"),
            (Lines{"loose_cfg: Class loose_cfg" + unit_scope, "inner_cfg: Class inner_cfg" + unit_scope,
                   "top_helper: Class top_helper" + in_module, "lane_helper: Class lane_helper" + in_module,
                   "if_helper: Class if_helper" + in_module}));
  // Example files may keep a class in a module, not in an interface.
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/top.sv"), "class-outside-package", true),
            (Lines{"loose_cfg: Class loose_cfg" + unit_scope, "inner_cfg: Class inner_cfg" + unit_scope,
                   "if_helper: Class if_helper" + in_module}));
  // Classes of a file the package includes, the macro-made one included.
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/bus_item.sv"), "class-outside-package"), Lines{});
  // The result follows the place of inclusion: this file is included outside any module or
  // package, so its class is reported, while the classes of bus_item.sv above are not.
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/top_defs.svh"), "class-outside-package"),
            (Lines{"defs_cfg: Class defs_cfg" + unit_scope}));
}

TEST(LayoutRules, ClassMadeByMacroAtUnitScopeIsNotReported) {
  LintWorld lw;
  // Both classes are at unit scope and differ only in how they are written. The plain written_cls
  // must be reported, which proves the rule ran and that the silence about made_cls comes from the
  // macro.
  const world::World w = lw.build({Source{"/ws/m.sv", "`define MAKE_CLASS(n) class n; endclass\n`MAKE_CLASS(made_cls)\n"
                                                      "class written_cls;\nendclass\n"}});
  EXPECT_EQ(layout_run(w, lw.file("/ws/m.sv"), "class-outside-package"),
            (Lines{"written_cls: Class written_cls is at compilation-unit scope: put it in a package"}));
}

// bus_item's addr_c is reported, but the one in bus_burst is not, because it redefines the
// inherited constraint and has to keep its name. For lost_c the base class cannot be found, so the
// rule cannot tell a new name from a redefinition and answers "class ancestry" as undecided.
TEST(LayoutRules, ConstraintNameSkipsSuffixAndRedefinitions) {
  LayoutBench b;
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/bus_item.sv"), "constraint-name"),
            (Lines{"addr_c: Constraint addr_c is not named <what>_cstr",
                   "burst_len: Constraint burst_len is not named <what>_cstr", "? class ancestry at lost_c"}));
}

// The out-of-body definitions bus_item::post_randomize and bus_item::send add no second finding,
// and the pure virtual print_item in bus_printer is not extern, so it gives none.
TEST(LayoutRules, ExternMethodAtThePrototypeOnly) {
  LayoutBench b;
  EXPECT_EQ(layout_run(b.w, b.lw.file("/ws/bus_item.sv"), "extern-method"),
            (Lines{"post_randomize: post_randomize is declared extern: define it in the class body",
                   "send: send is declared extern: define it in the class body"}));
  // An extern prototype in an interface class is left alone: such a class holds pure virtual
  // methods, so there is no body in which to define it as the message advises.
  LintWorld lw;
  const world::World w = lw.build({Source{"/ws/ic.sv", "package ic_pkg;\n  interface class printer;\n"
                                                       "    extern function void show();\n  endclass\nendpackage\n"}});
  EXPECT_EQ(layout_run(w, lw.file("/ws/ic.sv"), "extern-method"), Lines{});
}

TEST(LayoutRules, NamesFromFileNames) {
  struct Case {
    std::string_view name;
    std::string_view guard;
    std::string_view extension;
  };
  // For the guard, letters are upper-cased, each run of other characters becomes one underscore,
  // and underscores at the ends are dropped: "__x__.SVH" gives X_SVH. The extension is the
  // lower-cased text after the last dot, so "a.b.Inc" gives "inc", but a leading dot does not
  // start one: ".svh" has none. A name without letters or digits, such as "-.-", gives an empty
  // guard.
  const Case cases[] = {
      {"bus_driver.sv", "BUS_DRIVER_SV", "sv"}, {"my-pkg.svh", "MY_PKG_SVH", "svh"},
      {"__x__.SVH", "X_SVH", "svh"},            {"A.SV", "A_SV", "sv"},
      {".svh", "SVH", ""},                      {"..", "", ""},
      {"Makefile", "MAKEFILE", ""},             {"a.b.Inc", "A_B_INC", "inc"},
      {"-.-", "", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(expected_guard_name(c.name), c.guard);
    EXPECT_EQ(file_name_extension(c.name), c.extension);
  }
  EXPECT_EQ(path_file_name("/ws/tb/bus_driver.sv"), std::optional<std::string_view>("bus_driver.sv"));
  // A path ending in a slash has no file name, which is reported as nullopt and not as an empty
  // name.
  EXPECT_EQ(path_file_name("/ws/tb/"), std::nullopt);
}

// Wraps body in an `ifndef/`define pair and puts tail after the `endif. A non-empty body must end
// in a newline, or the `endif would join its last line.
std::string layout_guarded(std::string_view guard, std::string_view body, std::string_view tail = "") {
  return "`ifndef " + std::string(guard) + "\n`define " + std::string(guard) + "\n" + std::string(body) +
         "`endif\n" + std::string(tail);
}

TEST(LayoutRules, IncludeGuardOfIncludedFilesOnly) {
  LintWorld lw;
  const std::string body = "class c_item;\nendclass\n";
  // Each included file varies one thing. The driver's extra outer underscores are accepted, while
  // the monitor's lower case is not. The agent has an `else on the guard itself and the env has a
  // typedef after the `endif, so neither guard covers the whole file. In bus_seq.sv the `else
  // belongs to a nested `ifdef and only a comment follows the `endif, so it passes. root.sv is
  // compiled directly, so its WRONG guard is not examined.
  const world::World w = lw.build({
      Source{"/ws/agent_pkg.sv", "package agent_pkg;\n  `include \"bus_driver.sv\"\n  `include \"bus_monitor.sv\"\n"
                                 "  `include \"bus_agent.sv\"\n  `include \"bus_env.sv\"\n"
                                 "  `include \"bus_seq.sv\"\n  `include \"-.-\"\nendpackage\n"},
      Source{"/ws/bus_driver.sv", layout_guarded("__BUS_DRIVER_SV__", body), false},
      Source{"/ws/bus_monitor.sv", layout_guarded("bus_monitor_sv", body), false},
      Source{"/ws/bus_agent.sv", layout_guarded("BUS_AGENT_SV", body + "`else\n"), false},
      Source{"/ws/bus_env.sv", layout_guarded("BUS_ENV_SV", body, "typedef int env_int_t;\n"), false},
      Source{"/ws/bus_seq.sv",
             layout_guarded("BUS_SEQ_SV", "`ifdef BUS_DEBUG\n`ifndef X\n`endif\n`else\n`endif\n" + body,
                            "// end of bus_seq.sv\n"),
             false},
      Source{"/ws/-.-", "\n", false},
      Source{"/ws/root.sv", layout_guarded("WRONG", body, "module after_guard;\nendmodule\n")},
  });
  const auto run = [&](std::string_view path) { return layout_run(w, lw.file(path), "include-guard"); };
  EXPECT_EQ(run("/ws/bus_driver.sv"), Lines{});
  EXPECT_EQ(run("/ws/bus_monitor.sv"),
            (Lines{"bus_monitor_sv: The include guard bus_monitor_sv is not named after the file: BUS_MONITOR_SV"}));
  // Begins with the ": " that layout_run puts between span text and message. The text before it is
  // the file's first token, `ifndef, or nothing for "-.-", whose empty guard name also explains
  // the double spaces in its expected line.
  const std::string none = ": This included file has no include guard around all of it: ";
  EXPECT_EQ(run("/ws/bus_agent.sv"),
            (Lines{"`ifndef" + none + "`ifndef BUS_AGENT_SV / `define BUS_AGENT_SV ... `endif"}));
  EXPECT_EQ(run("/ws/bus_env.sv"), (Lines{"`ifndef" + none + "`ifndef BUS_ENV_SV / `define BUS_ENV_SV ... `endif"}));
  EXPECT_EQ(run("/ws/bus_seq.sv"), Lines{});
  // No letters or digits in the name and no token in the file.
  EXPECT_EQ(run("/ws/-.-"), (Lines{none + "`ifndef  / `define  ... `endif"}));
  EXPECT_EQ(run("/ws/root.sv"), Lines{});
  EXPECT_EQ(run("/ws/agent_pkg.sv"), Lines{});
}

TEST(LayoutRules, FileExtensionOfCompiledAndIncludedFiles) {
  LintWorld lw;
  // Macros, typedefs and a localparam are content that a .svh file may hold. Because this text
  // opens with `define, each finding in a file built from it is placed on that token, even when
  // the offending code comes later.
  const std::string header = "`define BUS_W 8\ntypedef logic [`BUS_W-1:0] bus_t;\n"
                             "typedef struct packed { logic a; logic [3:0] b; } bus_pair_t;\n"
                             "localparam int BUS_N = 4;\n";
  // The files are included inside a_top, where assign and initial are legal items. Each of the
  // last five adds one kind of code to the header: a function, a class, a variable, a continuous
  // assignment or an initial block.
  const world::World w = lw.build({
      Source{"/ws/A.SV", "module a_top;\n  `include \"defs.svh\"\n  `include \"x.inc\"\n  `include \"x.vh\"\n"
                         "  `include \"fn.svh\"\n  `include \"cls.svh\"\n  `include \"var.svh\"\n"
                         "  `include \"asg.svh\"\n  `include \"ini.svh\"\nendmodule\n"},
      Source{"/ws/x.svh", "module x_top;\nendmodule\n"},
      Source{"/ws/top", "module bare_top;\nendmodule\n"},
      Source{"/ws/x.v", "module v_top;\nendmodule\n"},
      Source{"/ws/defs.svh", header, false},
      Source{"/ws/x.inc", header, false},
      Source{"/ws/x.vh", "wire vh_w;\n", false},
      Source{"/ws/fn.svh", header + "function automatic int twice(int v);\n  return 2 * v;\nendfunction\n", false},
      Source{"/ws/cls.svh", header + "class cls_item;\nendclass\n", false},
      Source{"/ws/var.svh", header + "logic [3:0] loose_v;\n", false},
      Source{"/ws/asg.svh", header + "assign loose_w = 1'b1;\n", false},
      Source{"/ws/ini.svh", header + "initial $display(\"start\");\n", false},
  });
  const auto run = [&](std::string_view path) { return layout_run(w, lw.file(path), "file-extension"); };
  // A.SV passes because case is ignored in the extension. x.vh passes although it declares a wire,
  // so the content check applied to .svh does not extend to it.
  for (std::string_view clean : {"/ws/A.SV", "/ws/x.v", "/ws/x.vh", "/ws/defs.svh"}) {
    SCOPED_TRACE(std::string(clean));
    EXPECT_EQ(run(clean), Lines{});
  }
  EXPECT_EQ(run("/ws/x.svh"), (Lines{"module: A compiled file named .svh: compiled units use .sv"}));
  EXPECT_EQ(run("/ws/top"), (Lines{"module: A compiled file named .: compiled units use .sv"}));
  // Same text as the accepted defs.svh, so the extension alone causes this finding.
  EXPECT_EQ(run("/ws/x.inc"), (Lines{"`define: An included file named .inc: use .sv (or .svh for macro and header files)"}));
  for (std::string_view code : {"/ws/fn.svh", "/ws/cls.svh", "/ws/var.svh", "/ws/asg.svh", "/ws/ini.svh"}) {
    SCOPED_TRACE(std::string(code));
    EXPECT_EQ(run(code), (Lines{"`define: This .svh file holds code (classes, functions...): name it .sv (.svh is for "
                                "macro and header files)"}));
  }
}

// "<file name>: <rule>: <text at the span>" per finding of every file.
Lines layout_project_findings(const world::World& w, const lint::FileScope& scope, std::string_view only_under) {
  Lines out;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    if (world::is_builtin_path(path) || path.find(only_under) == std::string::npos) continue;
    const lint::FileLintResult r = lint::lint_file(w, file, scope);
    // Unlike layout_run, which turns undecided places into lines, this expects none at all, so a
    // rule that cannot decide something in these projects fails the test.
    EXPECT_TRUE(r.unknown.empty()) << path;
    // Adding 1 to rfind also covers a path without a slash: npos wraps to 0 and the whole path is
    // kept.
    for (const lint::Finding& f : r.findings)
      out.push_back(path.substr(path.rfind('/') + 1) + ": " + std::string(f.rule) + ": " + layout_text_at(w, f.span));
  }
  return out;
}

TEST(LayoutRules, FifoExampleAndCleanTestbench) {
  // Resolves the ".." steps from the fixtures directory to the repository's example, giving the
  // loader a normalised path.
  const std::filesystem::path fifo =
      std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const world::World ex = lint::testing::load_folder(fifo.string());
  // The example is expected to have exactly these findings, so a change to its sources or to one
  // of the nine rules may mean updating this list. The "/" filter lets through every path
  // containing a slash.
  EXPECT_EQ(layout_project_findings(ex,
                                    lint::testing::scope_with({"naming-case", "naming-prefix", "constraint-name",
                                                               "extern-method", "compilation-unit-import",
                                                               "class-outside-package", "include-guard",
                                                               "file-extension", "program-block"}),
                                    "/"),
            (Lines{"mini_uvm_pkg.sv: naming-prefix: m_name", "mini_uvm_pkg.sv: naming-prefix: m_parent",
                   "mini_uvm_pkg.sv: naming-prefix: m_children", "mini_uvm_pkg.sv: naming-prefix: m_box",
                   "sync_fifo.sv: naming-case: Depth", "sync_fifo.sv: naming-case: AddrWidth",
                   "fifo_tb_pkg.sv: constraint-name: mostly_push_c"}));

  // The fixture testbench keeps its classes in .svh files, which
  // file-extension reports by design; the other rules find nothing.
  const world::World tb = lint::testing::load_folder(lint::testing::lint_fixture_path(""));
  // The "/lint/tb/" filter narrows the loaded fixture folder to the testbench, so findings in
  // other fixture files do not count.
  EXPECT_EQ(layout_project_findings(tb,
                                    lint::testing::scope_with({"naming-case", "naming-prefix", "constraint-name",
                                                               "extern-method", "compilation-unit-import",
                                                               "class-outside-package", "include-guard",
                                                               "program-block"}),
                                    "/lint/tb/"),
            Lines{});
}

}  // namespace
}  // namespace zandrel::rules
