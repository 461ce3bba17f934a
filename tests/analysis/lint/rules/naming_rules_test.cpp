// The naming rules (naming-case, naming-prefix): the case each kind of
// declaration asks for, the hints, the constant-macro and macro-prefix
// walks, what both rules leave alone, and names dictated by an inherited or
// implemented declaration.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/fixture.h"
#include "project/fs_fixture.h"

namespace zandrel::rules {
namespace {

using lint::testing::LintWorld;
using lint::testing::Source;
using Lines = std::vector<std::string>;

std::string naming_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// "<text at the span> [<rule>/<subcheck>]: <message>" per finding of the
// file, with the naming rules switched on.
Lines naming_run(const world::World& w, FileId file,
                 std::initializer_list<std::string_view> rules = {"naming-case", "naming-prefix"}) {
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with(rules));
  EXPECT_TRUE(r.incomplete.empty());
  EXPECT_TRUE(r.unknown.empty());
  Lines out;
  for (const lint::Finding& f : r.findings) {
    EXPECT_TRUE(f.related.empty());
    EXPECT_TRUE(f.fixes.empty());
    std::string tag = std::string(f.rule);
    if (f.subcheck) tag += "/" + std::string(*f.subcheck);
    out.push_back(naming_text_at(w, f.span) + " [" + tag + "]: " + f.message);
  }
  return out;
}

// A package that includes its parameterized class file and a top module
// with an interface, as a small agent might be laid out.
constexpr std::string_view kNamingPkg = R"sv(`define Max_Depth 16
`define Bus_Tag "bus"
`define BUS_NAME "bus"
`define MY_MACRO(a) (a)
`define two_tok 1 + 2
`define BUS_DECLARE_FIELD(name) int name;
`define uvm_my_macro
package bus_pkg;
  parameter int Width = 8;
  parameter MAX__LEN = 4;
  localparam int DEPTH = 16;
  typedef enum {IDLE, Busy} state_e;
  typedef struct packed { logic Valid; } Beat_S;
  `include "bus_item.sv"
endpackage
)sv";

constexpr std::string_view kNamingItem = R"sv(class BusItem #(type PayloadT = int, int LEN = 4);
  rand PayloadT payload;
  int count_;
  int _count;
  int \EscapedName ;
  int \m_escaped ;
  int m_Count;
  int m_count;
  `BUS_DECLARE_FIELD(MadeField)
  `BUS_DECLARE_FIELD(m_made)
  constraint Len_cstr { payload != 0; }
  function new(string name = "bus_item");
  endfunction
  function void Build_Phase();
  endfunction
  task send(int Beats);
  endtask
  extern function void Late_Check();
endclass

function void BusItem::Late_Check();
endfunction
)sv";

constexpr std::string_view kNamingTop = R"sv(module BusTop #(parameter int N = 2) (input logic clk);
  bus_if u_if (.clk(clk));
  for (genvar i = 0; i < N; i++) begin : G_LANE
    logic Lane_Valid;
  end
endmodule

module uvm_top_wrapper;
endmodule

interface bus_if (input logic clk);
  logic valid;
  modport Mon (input clk, input valid);
endinterface
)sv";

struct NamingBench {
  LintWorld lw;
  world::World w;
  NamingBench()
      : w(lw.build({Source{"/ws/bus_pkg.sv", std::string(kNamingPkg)},
                    Source{"/ws/bus_item.sv", std::string(kNamingItem), false},
                    Source{"/ws/top.sv", std::string(kNamingTop)}})) {}
};

TEST(NamingRules, CaseByKindWithHintsAndConstantMacros) {
  NamingBench b;
  const std::string lower = " should be lower_snake_case";
  const std::string upper = " should be UPPER_SNAKE_CASE";
  // No finding for DEPTH, IDLE, state_e, the enum, the struct's field, a
  // macro with parameters, one with two tokens, or a macro in upper case.
  EXPECT_EQ(naming_run(b.w, b.lw.file("/ws/bus_pkg.sv"), {"naming-case"}),
            (Lines{"Max_Depth [naming-case/upper]: The constant macro Max_Depth should be UPPER_SNAKE_CASE",
                   "Bus_Tag [naming-case/upper]: The constant macro Bus_Tag should be UPPER_SNAKE_CASE",
                   "Width [naming-case/upper]: Width" + upper,
                   "MAX__LEN [naming-case/upper]: MAX__LEN" + upper + " (no double underscores)",
                   "Busy [naming-case/upper]: Busy" + upper, "Beat_S [naming-case/lower]: Beat_S" + lower}));
  // Escaped names, macro-made fields and the constructor are left alone;
  // the out-of-block body is reported at its prototype only.
  EXPECT_EQ(naming_run(b.w, b.lw.file("/ws/bus_item.sv"), {"naming-case"}),
            (Lines{"BusItem [naming-case/lower]: BusItem" + lower,
                   "PayloadT [naming-case/upper]: PayloadT" + upper,
                   "count_ [naming-case/lower]: count_" + lower + " (no underscore at the start or the end)",
                   "_count [naming-case/lower]: _count" + lower + " (no underscore at the start or the end)",
                   "m_Count [naming-case/lower]: m_Count" + lower,
                   "Len_cstr [naming-case/lower]: Len_cstr" + lower,
                   "Build_Phase [naming-case/lower]: Build_Phase" + lower,
                   "Beats [naming-case/lower]: Beats" + lower,
                   "Late_Check [naming-case/lower]: Late_Check" + lower}));
  // Generate blocks and genvars are exempt; ports, instances and modports
  // are lower case.
  EXPECT_EQ(naming_run(b.w, b.lw.file("/ws/top.sv"), {"naming-case"}),
            (Lines{"BusTop [naming-case/lower]: BusTop" + lower, "Lane_Valid [naming-case/lower]: Lane_Valid" + lower,
                   "Mon [naming-case/lower]: Mon" + lower}));
}

TEST(NamingRules, PrefixOfNamesAndMacros) {
  NamingBench b;
  const std::string tail = ": uvm_ belongs to the UVM library and m_ marks its internals";
  EXPECT_EQ(naming_run(b.w, b.lw.file("/ws/bus_pkg.sv"), {"naming-prefix"}),
            (Lines{"uvm_my_macro [naming-prefix]: The macro uvm_my_macro starts with a prefix that belongs to UVM"}));
  EXPECT_EQ(naming_run(b.w, b.lw.file("/ws/bus_item.sv"), {"naming-prefix"}),
            (Lines{"m_Count [naming-prefix]: m_Count starts with m_" + tail,
                   "m_count [naming-prefix]: m_count starts with m_" + tail}));
  EXPECT_EQ(naming_run(b.w, b.lw.file("/ws/top.sv"), {"naming-prefix"}),
            (Lines{"uvm_top_wrapper [naming-prefix]: uvm_top_wrapper starts with uvm_" + tail}));
}

TEST(NamingRules, BothRulesReportOneNameIndependently) {
  LintWorld lw;
  const world::World w = lw.build({Source{"/ws/cfg.sv", "package cfg_pkg;\n  class bus_cfg;\n    int m_Count;\n"
                                                        "    int count;\n  endclass\nendpackage\n"}});
  EXPECT_EQ(naming_run(w, lw.file("/ws/cfg.sv")),
            (Lines{"m_Count [naming-case/lower]: m_Count should be lower_snake_case",
                   "m_Count [naming-prefix]: m_Count starts with m_: uvm_ belongs to the UVM library and m_ marks its "
                   "internals"}));
}

// A project on disk with the stand-in UVM library, a vendor package outside
// the project folder and classes that override, implement and merely repeat
// names: only declarations of the UVM library, of code outside the project
// or of implemented interface classes dictate a name.
constexpr std::string_view kNamingVendor = R"sv(package vendor_pkg;
  class VendorBase;
    virtual function void Do_Thing(int Mode);
    endfunction
    virtual function void m_hook();
    endfunction
  endclass
endpackage
)sv";

constexpr std::string_view kNamingAgent = R"sv(package agent_pkg;
  import uvm_pkg::*;
  import vendor_pkg::*;

  interface class bus_printer;
    pure virtual function void Print_Item(int Indent);
  endclass

  class bus_base;
    virtual function void Do_Local();
    endfunction
  endclass

  class bus_driver extends uvm_component;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    virtual function void build_phase(uvm_phase Phase);
    endfunction
    virtual function bit uvm_report_enabled(int verbosity, uvm_severity severity = UVM_INFO, string id = "");
      return 1;
    endfunction
    function void Drive_Beat();
    endfunction
  endclass

  class bus_adapter extends VendorBase implements bus_printer;
    virtual function void Do_Thing(int Mode);
    endfunction
    virtual function void m_hook();
    endfunction
    virtual function void Print_Item(int Indent);
    endfunction
  endclass

  class bus_sub_adapter extends bus_adapter;
    virtual function void Print_Item(int Indent);
    endfunction
  endclass

  class bus_local extends bus_base;
    virtual function void Do_Local();
    endfunction
  endclass

  class bus_lost extends missing_base implements bus_printer;
    virtual function void Print_Item(int Indent);
    endfunction
    function void Lost_Only();
    endfunction
  endclass
endpackage
)sv";

TEST(NamingRules, NamesDictatedByInheritedOrImplementedDeclarations) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "proj");
  std::filesystem::copy(std::filesystem::path(ZANDREL_FIXTURES) / "lint" / "uvm", dir / "proj/uvm",
                        std::filesystem::copy_options::recursive);
  dir.file("vendor/vendor_pkg.sv", kNamingVendor);
  dir.file("proj/agent_pkg.sv", kNamingAgent);
  dir.file("proj/.zandrel/default.build", "+incdir+uvm\nuvm/uvm_pkg.sv\n../vendor/vendor_pkg.sv\nagent_pkg.sv\n");
  const std::string root = std::filesystem::weakly_canonical(dir / "proj").string();
  const world::World w = lint::testing::load_folder(root);
  const std::optional<FileId> agent = w.vfs->lookup(root + "/agent_pkg.sv");
  ASSERT_TRUE(agent.has_value());

  const std::string lower = " should be lower_snake_case";
  // The interface class and the project base declare their own names, and
  // a class of the project dictates nothing to bus_local; a failed chain
  // still sees the class's own interface class.
  EXPECT_EQ(naming_run(w, *agent),
            (Lines{"Print_Item [naming-case/lower]: Print_Item" + lower, "Indent [naming-case/lower]: Indent" + lower,
                   "Do_Local [naming-case/lower]: Do_Local" + lower, "Drive_Beat [naming-case/lower]: Drive_Beat" + lower,
                   "Do_Local [naming-case/lower]: Do_Local" + lower, "Lost_Only [naming-case/lower]: Lost_Only" + lower}));

  const world::UnitId unit = *world::unit_of_file(w, *agent);
  const auto item = [&](ast::ItemKind kind, std::string_view name, std::size_t nth = 0) {
    const std::vector<ast::Item>& items = world::unit(w, unit).ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == kind && items[id].name == name && nth-- == 0) return id;
    ADD_FAILURE() << name;
    return ast::kNoItem;
  };
  EXPECT_TRUE(inherited_name(w, unit, item(ast::ItemKind::Argument, "Phase")));
  EXPECT_TRUE(inherited_name(w, unit, item(ast::ItemKind::Function, "m_hook")));
  EXPECT_TRUE(inherited_name(w, unit, item(ast::ItemKind::Function, "Print_Item", 2)));
  EXPECT_FALSE(inherited_name(w, unit, item(ast::ItemKind::Function, "Print_Item", 0)));
  EXPECT_FALSE(inherited_name(w, unit, item(ast::ItemKind::Function, "Do_Local", 1)));
  EXPECT_FALSE(inherited_name(w, unit, item(ast::ItemKind::Class, "bus_driver")));
  EXPECT_FALSE(inherited_name(w, unit, item(ast::ItemKind::Function, "Drive_Beat")));
}

}  // namespace
}  // namespace zandrel::rules
