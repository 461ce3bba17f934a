// The hover over a factory override call: which tests are modeled, how each
// creation of a modeled test is classified, the exact report text, and the
// snapshot's memo of modeled tests.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/override_impact/override_impact.h"
#include "analysis/ide/views/components.h"
#include "analysis/resolve/resolve.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/loaded_folder.h"

namespace zandrel::override_impact {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

// The agent holds three imp_driver handles: drv and aux are created through the factory and spare
// with `new`, so a driver override can reach two of them and the third shows up as not changed.
// Two subclasses, fast and slow, let a report tell which override won.
const char* const kImpAgentFile =
    "class imp_item extends uvm_sequence_item;\n"
    "  `uvm_object_utils(imp_item)\n"
    "  rand bit [7:0] data;\n"
    "  function new(string name = \"imp_item\"); super.new(name); endfunction\n"
    "endclass\n"
    "class imp_driver extends uvm_driver #(imp_item);\n"
    "  `uvm_component_utils(imp_driver)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "endclass\n"
    "class imp_fast_driver extends imp_driver;\n"
    "  `uvm_component_utils(imp_fast_driver)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "endclass\n"
    "class imp_slow_driver extends imp_driver;\n"
    "  `uvm_component_utils(imp_slow_driver)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "endclass\n"
    "class imp_sequencer #(type T = imp_item) extends uvm_sequencer #(T);\n"
    "  `uvm_component_param_utils(imp_sequencer #(T))\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "endclass\n"
    "class imp_monitor extends uvm_monitor;\n"
    "  `uvm_component_utils(imp_monitor)\n"
    "  uvm_analysis_port #(imp_item) ap;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    ap = new(\"ap\", this);\n"
    "  endfunction\n"
    "endclass\n"
    "class imp_agent extends uvm_agent;\n"
    "  `uvm_component_utils(imp_agent)\n"
    "  imp_driver drv;\n"
    "  imp_driver aux, spare;\n"
    "  imp_monitor mon;\n"
    "  imp_sequencer #(imp_item) sqr;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    super.build_phase(phase);\n"
    "    mon = imp_monitor::type_id::create(\"mon\", this);\n"
    "    drv = imp_driver::type_id::create(\"drv\", this);\n"
    "    aux = imp_driver::type_id::create(\"aux\", this);\n"
    "    if (get_is_active() == UVM_ACTIVE)\n"
    "      sqr = imp_sequencer #(imp_item)::type_id::create(\"sqr\", this);\n"
    "    spare = new(\"spare\", this);\n"
    "  endfunction\n"
    "  virtual function void connect_phase(uvm_phase phase);\n"
    "    if (sqr != null) drv.seq_item_port.connect(sqr.seq_item_export);\n"
    "  endfunction\n"
    "endclass\n";

// The environment registers an override itself when `override` is set.
std::string imp_env_file(bool override) {
  std::string out =
      "class imp_env extends uvm_env;\n"
      "  `uvm_component_utils(imp_env)\n"
      "  imp_agent agent;\n"
      "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "  virtual function void build_phase(uvm_phase phase);\n";
  // The override comes before the agent's create call, so it is registered by the time the agent
  // builds its drivers.
  if (override) out += "    set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n";
  out +=
      "    agent = imp_agent::type_id::create(\"agent\", this);\n"
      "  endfunction\n"
      "endclass\n";
  return out;
}

// Six concrete tests share the virtual base, which is not modeled itself. The five that override
// register it before super.build_phase, where env is created. Class order matters: the hover tests
// search for the first match, so the first type override must stay in imp_fast_test and the first
// instance override in imp_inst_test. Tests that need more classes append them at the end.
const char* const kImpTestsFile =
    "virtual class imp_base_test extends uvm_test;\n"
    "  imp_env env;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    env = imp_env::type_id::create(\"env\", this);\n"
    "  endfunction\n"
    "endclass\n"
    "class imp_fast_test extends imp_base_test;\n"
    "  `uvm_component_utils(imp_fast_test)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n"
    "    super.build_phase(phase);\n"
    "  endfunction\n"
    "endclass\n"
    "class imp_inst_test extends imp_base_test;\n"
    "  `uvm_component_utils(imp_inst_test)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    uvm_factory::get().set_inst_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type(),\n"
    "                                                 \"uvm_test_top.env.agent.drv\");\n"
    "    super.build_phase(phase);\n"
    "  endfunction\n"
    "endclass\n"
    "class imp_maybe_test extends imp_base_test;\n"
    "  `uvm_component_utils(imp_maybe_test)\n"
    "  bit fast;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    void'(uvm_config_db#(bit)::get(this, \"\", \"fast\", fast));\n"
    "    if (fast) set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n"
    "    super.build_phase(phase);\n"
    "  endfunction\n"
    "endclass\n"
    "class imp_mixed_test extends imp_base_test;\n"
    "  `uvm_component_utils(imp_mixed_test)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n"
    "    set_inst_override_by_type(\"env.agent.drv\", imp_driver::get_type(), imp_slow_driver::get_type());\n"
    "    super.build_phase(phase);\n"
    "  endfunction\n"
    "endclass\n"
    "class imp_path_test extends imp_base_test;\n"
    "  `uvm_component_utils(imp_path_test)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    set_inst_override_by_type(\"env.agent.drv\", imp_driver::get_type(), imp_slow_driver::get_type());\n"
    "    super.build_phase(phase);\n"
    "  endfunction\n"
    "endclass\n"
    "class imp_plain_test extends imp_base_test;\n"
    "  `uvm_component_utils(imp_plain_test)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "endclass\n";

// The include order follows use: the environment names the agent class and the tests name the
// environment and the drivers, so each file comes after the ones it depends on.
const char* const kImpPackage =
    "package imp_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  `include \"uvm_macros.svh\"\n"
    "  `include \"imp_agent.svh\"\n"
    "  `include \"imp_env.svh\"\n"
    "  `include \"imp_tests.svh\"\n"
    "endpackage\n";

// `count` tests named imp_{prefix}NN_test (from 01), each extending `base`.
std::string imp_numbered_tests(std::string_view prefix, int count, std::string_view base) {
  std::string out;
  for (int k = 1; k <= count; ++k) {
    // Two digits keep name order and number order the same: without the zero, imp_t10_test would
    // sort before imp_t2_test.
    const std::string name = fmt::format("imp_{}{:02}_test", prefix, k);
    out += fmt::format(
        "class {0} extends {1};\n"
        "  `uvm_component_utils({0})\n"
        "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
        "endclass\n",
        name, base);
  }
  return out;
}

struct ImpactWorld {
  // Must be declared before `w`: members are initialised in declaration order, and `w` is built by
  // calling f.build.
  Fixture f;
  world::World w;

  // The testbench; `tests` replaces the tests file, `env_override` makes the
  // environment register an override, `extra` adds compiled sources.
  explicit ImpactWorld(std::string tests = kImpTestsFile, bool env_override = false,
                       const std::vector<Source>& extra = {})
      : w(f.build(sources(std::move(tests), env_override, extra))) {}

  // Static because it runs in the constructor's initialiser list, before `w` exists. The .svh
  // entries are flagged false and enter the build through the include lines of kImpPackage.
  static std::vector<Source> sources(std::string tests, bool env_override, const std::vector<Source>& extra) {
    std::vector<Source> out{{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                            {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                            {"/ws/imp_agent.svh", kImpAgentFile, 0, false},
                            {"/ws/imp_env.svh", imp_env_file(env_override), 0, false},
                            {"/ws/imp_tests.svh", std::move(tests), 0, false},
                            {"/ws/imp_pkg.sv", kImpPackage}};
    // Extra sources go last, after imp_pkg.sv, so that they can import the package.
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
  }

  // The same snapshot with +UVM_TESTNAME=<name> on its build.
  void set_testname(std::string name) {
    // The project is copied, changed and then swapped in, so another holder of the old shared
    // project does not see the new plusarg.
    auto loaded = std::make_shared<world::LoadedProject>(*w.project);
    // This appends and does not replace. EachCreationClassified calls it once per case on one
    // world, so the plusargs pile up and its expected reports rely on the last UVM_TESTNAME being
    // the one that counts.
    loaded->project.invocations.front().plusargs.push_back({"UVM_TESTNAME", std::move(name)});
    w.project = std::move(loaded);
  }

  // The offset of the `nth` occurrence (from 0) of `needle` in the file,
  // plus `shift`.
  std::uint32_t offset(std::string_view path, std::string_view needle, std::size_t shift = 0, int nth = 0) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    std::size_t at = text.find(needle);
    // The search resumes one character after the last hit, so overlapping matches count too. It
    // stops at npos, because npos + 1 would wrap to 0 and start over from the top of the text.
    for (int k = 0; k < nth && at != std::string::npos; ++k) at = text.find(needle, at + 1);
    // An EXPECT and not an ASSERT, since gtest's fatal assertions return without a value and
    // cannot be used in a function that returns one.
    EXPECT_NE(at, std::string::npos) << needle;
    return static_cast<std::uint32_t>(at + shift);
  }

  std::optional<hover::HoverResult> hover_at(std::string_view path, std::string_view needle, std::size_t shift = 0,
                                             int nth = 0) {
    // Calls the override hover directly. Tests that need the general entry point call hover::hover
    // themselves.
    return impact_hover(w, f.file(path), offset(path, needle, shift, nth));
  }

  world::ItemRef cls(std::string_view name) const {
    // Unit 0 is skipped. The first class with the name wins, so a name used in a test should be
    // declared once in the build.
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
    }
    // The failure is recorded and a placeholder reference returned, so the caller goes on with a
    // wrong class; read this message first when a later check fails too.
    ADD_FAILURE() << "no class " << name;
    return {1, 0};
  }
};

// Closes each report that models at least one test. Other notes come before it in the same italic
// line, joined by `; `, and the final dot is added by the tests.
const std::string kImpUntracked =
    "creations the model does not follow (`create_component_by_name`, `create_object`, ...) are not counted";

// ---- Finding the call ----

TEST(ImpactHoverCall, OnlyTheMethodNameOfACallInsideASubroutineAnswers) {
  ImpactWorld fx;
  const std::string_view call = "set_type_override_by_type(imp_driver";
  // Both ends of the method name hold it; the span answered is the name's.
  for (const std::size_t shift : {std::size_t{0}, std::size_t{10}, std::size_t{25}}) {
    // The method name has 25 characters, so shift 0 is its first character, 10 lies inside it and
    // 25 is the position just after it, where `(` starts.
    const auto answer = fx.hover_at("/ws/imp_tests.svh", call, shift);
    ASSERT_TRUE(answer) << shift;
    EXPECT_EQ(answer->span.start, fx.offset("/ws/imp_tests.svh", call));
    EXPECT_EQ(answer->span.end, fx.offset("/ws/imp_tests.svh", call) + 25);
  }
  // At the first character of a name written right after "." the name
  // counts, not the "." that ends there.
  const std::string_view after_dot = "set_inst_override_by_type(imp_driver::get_type(), imp_fast_driver";
  // This needle is found first in imp_inst_test, where the call is written on
  // `uvm_factory::get().`, so the position is both the end of the dot and the start of the name.
  const auto first = fx.hover_at("/ws/imp_tests.svh", after_dot);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->span.start, fx.offset("/ws/imp_tests.svh", after_dot));
  // One character earlier, at the start of the dot, the position no longer touches the name.
  EXPECT_FALSE(fx.hover_at("/ws/imp_tests.svh", ".set_inst_override_by_type"));
  // The "(" after the name is a token of its own; class names and the
  // other arguments are not the method.
  EXPECT_FALSE(fx.hover_at("/ws/imp_tests.svh", call, 26));
  // Counting from the call's start, 25 is the `(` and 26 the first letter of imp_driver, so 28
  // falls inside the class name.
  EXPECT_FALSE(fx.hover_at("/ws/imp_tests.svh", call, 28));
  // The needle reaches into the next line to pin the call's last argument; shift 3 lands inside
  // the replacement class name.
  EXPECT_FALSE(fx.hover_at("/ws/imp_tests.svh", "imp_fast_driver::get_type());\n    super", 3));
  // A name that looks like an override method but is no call of one.
  EXPECT_FALSE(fx.hover_at("/ws/imp_agent.svh", "super.build_phase", 7));
}

TEST(ImpactHoverCall, ACallOutsideAFunctionOrTaskAnswersNone) {
  // The call sits in an initial block of a module, so no function or task encloses it, although
  // its form is the same as the one in imp_inst_test.
  const std::string top =
      "module imp_top;\n"
      "  import uvm_pkg::*;\n"
      "  import imp_pkg::*;\n"
      "  initial begin\n"
      "    uvm_factory::get().set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n"
      "    run_test();\n"
      "  end\n"
      "endmodule\n";
  ImpactWorld fx(kImpTestsFile, false, {{"/ws/imp_top.sv", top}});
  EXPECT_FALSE(fx.hover_at("/ws/imp_top.sv", "set_type_override_by_type", 3));
  // The same call form inside a test's method is answered.
  EXPECT_TRUE(fx.hover_at("/ws/imp_tests.svh", "set_inst_override_by_type", 3));
}

TEST(ImpactHoverCall, CodeTheCompileContextSkipsAnswersNone) {
  // The extra test is appended, so the first type override in the file is still the compiled one
  // in imp_fast_test, which the last check of this test uses.
  const std::string tests = std::string(kImpTestsFile) +
                            "class imp_skip_test extends imp_base_test;\n"
                            "  `uvm_component_utils(imp_skip_test)\n"
                            "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
                            "  virtual function void build_phase(uvm_phase phase);\n"
                            "`ifdef IMP_NEVER_DEFINED\n"
                            "    set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n"
                            "`endif\n"
                            "    super.build_phase(phase);\n"
                            "  endfunction\n"
                            "endclass\n";
  ImpactWorld fx(tests);
  const FileId file = fx.f.file("/ws/imp_tests.svh");
  // Skipped with or without a compile context chosen for the file.
  EXPECT_FALSE(fx.hover_at("/ws/imp_tests.svh", "IMP_NEVER_DEFINED\n    set_type_override_by_type", 25));
  // The contexts are copied before the change, as the world shares them through a pointer.
  // Choosing the unit that already compiles the file must not bring the skipped branch to life.
  auto contexts = std::make_shared<world::CompileContexts>(*fx.w.contexts);
  contexts->chosen[file] = *world::unit_of_file(fx.w, file);
  fx.w.contexts = contexts;
  // The needle starts at the macro name: 17 characters, a newline and four spaces put the method
  // name at 22, so shift 25 is inside it.
  EXPECT_FALSE(fx.hover_at("/ws/imp_tests.svh", "IMP_NEVER_DEFINED\n    set_type_override_by_type", 25));
  // The control: compiled code in the same file still answers under the chosen context, so the two
  // empty answers come from the skipped branch and not from the file.
  EXPECT_TRUE(fx.hover_at("/ws/imp_tests.svh", "set_type_override_by_type", 3));
}

// ---- The report ----

std::string imp_not_involved(std::string_view test) {
  // Starts with the blank line that separates sections, so calls can be chained in report order
  // with nothing between them.
  return fmt::format(
      "\n\n**Test `{}`** (as modeled): no creation takes part in it (it may not be registered in this test).", test);
}

TEST(ImpactHoverReport, TypeOverrideOfOneTestAmongSeveral) {
  ImpactWorld fx;
  const auto answer = fx.hover_at("/ws/imp_tests.svh", "set_type_override_by_type", 4);
  ASSERT_TRUE(answer);
  // The report is about this one call, not about its pair of types. imp_maybe_test and
  // imp_mixed_test also override imp_driver by imp_fast_driver, but through calls of their own, so
  // they are listed as not involved.
  EXPECT_EQ(answer->text,
            "**Factory type override `imp_driver` → `imp_fast_driver`**"
            "\n\n**Test `imp_fast_test`** (as modeled)"
            "\n\nChanges (2):"
            "\n- `uvm_test_top.env.agent.drv` (imp_driver → imp_fast_driver)"
            "\n- `uvm_test_top.env.agent.aux` (imp_driver → imp_fast_driver)"
            "\n\nNot changed (1):\n- `uvm_test_top.env.agent.spare`: made with `new`: the factory is not asked" +
                imp_not_involved("imp_inst_test") + imp_not_involved("imp_maybe_test") +
                imp_not_involved("imp_mixed_test") + imp_not_involved("imp_path_test") +
                imp_not_involved("imp_plain_test") + "\n\n*" + kImpUntracked + ".*");
  // The general hover answers the same for the method name.
  const auto general = hover::hover(fx.w, fx.f.file("/ws/imp_tests.svh"),
                                    fx.offset("/ws/imp_tests.svh", "set_type_override_by_type", 4));
  // Compares span and text through the whole optional, so the general hover must pass the override
  // answer on unchanged.
  EXPECT_EQ(general, answer);
}

TEST(ImpactHoverReport, InstanceOverrideOfComponentsWithComputedNames) {
  // The environment creates its agents in a loop bounded by a variable, with names from $sformatf.
  // The path `env.lane_1.drv` can therefore be neither confirmed nor ruled out for the modeled
  // agent.
  const std::string tests = std::string(kImpTestsFile) +
                            "class imp_lanes_env extends uvm_env;\n"
                            "  `uvm_component_utils(imp_lanes_env)\n"
                            "  imp_agent lanes[4];\n"
                            "  int unsigned num_lanes = 4;\n"
                            "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
                            "  virtual function void build_phase(uvm_phase phase);\n"
                            "    for (int i = 0; i < num_lanes; i++)\n"
                            "      lanes[i] = imp_agent::type_id::create($sformatf(\"lane_%0d\", i), this);\n"
                            "  endfunction\n"
                            "endclass\n"
                            "class imp_lanes_test extends uvm_test;\n"
                            "  `uvm_component_utils(imp_lanes_test)\n"
                            "  imp_lanes_env env;\n"
                            "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
                            "  virtual function void build_phase(uvm_phase phase);\n"
                            "    set_inst_override_by_type(\"env.lane_1.drv\", imp_driver::get_type(),\n"
                            "                              imp_slow_driver::get_type());\n"
                            "    env = imp_lanes_env::type_id::create(\"env\", this);\n"
                            "  endfunction\n"
                            "endclass\n";
  ImpactWorld fx(tests);
  // Configuring the test keeps the six unrelated tests out of the report, which would otherwise
  // add `no creation takes part` sections and break the first check below.
  fx.set_testname("imp_lanes_test");
  // The needle includes the start of the path, since the first instance override in the file
  // belongs to imp_inst_test.
  const auto answer = fx.hover_at("/ws/imp_tests.svh", "set_inst_override_by_type(\"env.lane_1", 3);
  ASSERT_TRUE(answer);
  // The lanes' paths depend on the loop: the override may reach their drivers.
  EXPECT_EQ(answer->text.find("no creation takes part"), std::string::npos) << answer->text;
  // Two and not eight: the create call in the loop stands for all four lanes, so it contributes
  // one drv and one aux.
  EXPECT_NE(answer->text.find("May change (2):"), std::string::npos) << answer->text;
  EXPECT_NE(answer->text.find("drv` (the name is computed)"), std::string::npos) << answer->text;
  EXPECT_NE(answer->text.find("aux` (the name is computed)"), std::string::npos) << answer->text;
  // `new` asks no factory, computed name or not.
  EXPECT_NE(answer->text.find("spare`: made with `new`"), std::string::npos) << answer->text;
}

// Each creation of the overridden class in one configured test, for calls
// of several kinds.
TEST(ImpactHoverReport, EachCreationClassified) {
  struct Case {
    const char* test;
    std::string call;  // the hovered call's text up to its first argument
    std::string heading;
    std::string lists;
  };
  // The same in each case, since the four tests build the same environment and `new` does not go
  // through the factory.
  const std::string spare = "\n- `uvm_test_top.env.agent.spare`: made with `new`: the factory is not asked";
  // The four calls cover a full path given to the factory, an override under an `if`, an instance
  // override next to a type override, and a path relative to the calling test. In the mixed test
  // drv matches both overrides and the instance one wins, so it becomes imp_slow_driver. In the
  // conditional test the `if` expression is carried into the report as `when fast`.
  const std::vector<Case> cases = {
      {"imp_inst_test", "set_inst_override_by_type(imp_driver",
       "**Factory instance override `imp_driver` → `imp_fast_driver` at `uvm_test_top.env.agent.drv`**",
       "\n\nChanges (1):\n- `uvm_test_top.env.agent.drv` (imp_driver → imp_fast_driver)"
       "\n\nNot changed (2):"
       "\n- `uvm_test_top.env.agent.aux`: its path `uvm_test_top.env.agent.aux` does not match "
       "`uvm_test_top.env.agent.drv`" +
           spare},
      {"imp_maybe_test", "set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n    super",
       "**Factory type override `imp_driver` → `imp_fast_driver`**",
       "\n\nMay change (2):"
       "\n- `uvm_test_top.env.agent.drv` when fast"
       "\n- `uvm_test_top.env.agent.aux` when fast"
       "\n\nNot changed (1):" +
           spare},
      {"imp_mixed_test", "set_inst_override_by_type(\"env",
       "**Factory instance override `imp_driver` → `imp_slow_driver` at `env.agent.drv`**",
       "\n\nChanges (1):\n- `uvm_test_top.env.agent.drv` (imp_driver → imp_slow_driver)"
       "\n\nNot changed (2):"
       // The path never matches: the type override that does is not why.
       "\n- `uvm_test_top.env.agent.aux`: its path `uvm_test_top.env.agent.aux` does not match `env.agent.drv` "
       "below the component that registers it" +
           spare},
      {"imp_path_test", "set_inst_override_by_type(\"env",
       "**Factory instance override `imp_driver` → `imp_slow_driver` at `env.agent.drv`**",
       "\n\nChanges (1):\n- `uvm_test_top.env.agent.drv` (imp_driver → imp_slow_driver)"
       "\n\nNot changed (2):"
       "\n- `uvm_test_top.env.agent.aux`: its path `uvm_test_top.env.agent.aux` does not match `env.agent.drv` "
       "below the component that registers it" +
           spare},
  };
  ImpactWorld fx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    fx.set_testname(c.test);
    const std::string& text = *world::source_file(fx.w, fx.f.file("/ws/imp_tests.svh"))->text;
    // The space after the name keeps a class whose name merely starts with the same letters from
    // matching.
    const std::size_t test_at = text.find(fmt::format("class {} ", c.test));
    ASSERT_NE(test_at, std::string::npos);
    // Searching from the class on picks this test's own call. The maybe and mixed tests contain
    // the same type override text as imp_fast_test, and a search from the top would find that one.
    const std::size_t call_at = text.find(c.call, test_at);
    ASSERT_NE(call_at, std::string::npos);
    const auto answer =
        impact_hover(fx.w, fx.f.file("/ws/imp_tests.svh"), static_cast<std::uint32_t>(call_at + 4));
    ASSERT_TRUE(answer);
    // One section is expected because the configured test is also the class that holds the call,
    // so following the calling class adds no further test.
    EXPECT_EQ(answer->text,
              c.heading + fmt::format("\n\n**Test `{}`** (as modeled)", c.test) + c.lists + "\n\n*" + kImpUntracked +
                  ".*");
  }
}

TEST(ImpactHoverReport, TestSelectionAndItsNotes) {
  struct Case {
    const char* name;
    std::string tests;
    bool env_override;
    // Empty leaves the build without a UVM_TESTNAME plusarg, which is not the same as a name the
    // build does not know.
    std::optional<std::string> testname;
    std::string hovered_file;
    std::vector<std::string> modeled;  // in report order
    std::vector<std::string> notes;    // before the note on untracked creations
  };
  const std::string base = kImpTestsFile;
  std::vector<std::string> first_eight;
  for (int k = 1; k <= 8; ++k) first_eight.push_back(fmt::format("imp_t{:02}_test", k));
  // d01 to d16 are two batches: eight from the general list, then eight more that derive from the
  // calling class. Of the 21 that fit the second rule, d17 to d20 and imp_fast_test itself remain,
  // which gives the 5 in the note.
  std::vector<std::string> capped;
  for (int k = 1; k <= 16; ++k) capped.push_back(fmt::format("imp_d{:02}_test", k));
  // With no configured test the first eight tests are modeled, so twelve leave 4. A configured
  // test takes the place of that list and comes first, followed by the tests that are or derive
  // from the class holding the call. An unknown configured name adds no test but leaves a note, so
  // imp_fast_test is modeled alone.
  const std::vector<Case> cases = {
      // The call is in the environment, which no test derives from.
      {"twelve tests", "virtual class imp_base_test extends uvm_test;\n"
                       "  imp_env env;\n"
                       "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
                       "  virtual function void build_phase(uvm_phase phase);\n"
                       "    env = imp_env::type_id::create(\"env\", this);\n"
                       "  endfunction\n"
                       "endclass\n" +
                           imp_numbered_tests("t", 12, "imp_base_test"),
       true, std::nullopt, "/ws/imp_env.svh", first_eight, {"4 more tests not modeled"}},
      // 20 of 26 tests derive from the calling class: 8 listed first, then 8 of
      // the 13 derived ones not yet listed (the calling test among them).
      {"derived tests capped", base + imp_numbered_tests("d", 20, "imp_fast_test"), false, std::nullopt,
       "/ws/imp_tests.svh", capped,
       {"18 more tests not modeled", "5 more tests derived from `imp_fast_test` not modeled"}},
      {"configured test", base, false, "imp_plain_test", "/ws/imp_tests.svh", {"imp_plain_test", "imp_fast_test"},
       {}},
      {"unknown configured test", base, false, "imp_missing_test", "/ws/imp_tests.svh", {"imp_fast_test"},
       {"the configured test `imp_missing_test` is not a test of this build"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each case, because the sources differ and a plusarg set for one case must
    // not reach the next.
    ImpactWorld fx(c.tests, c.env_override);
    if (c.testname) fx.set_testname(*c.testname);
    const auto answer = fx.hover_at(c.hovered_file, "set_type_override_by_type", 4);
    ASSERT_TRUE(answer);
    std::vector<std::string> modeled;
    const std::string_view text = answer->text;
    // Collects the test names from the report's headings in the order they appear, so the
    // comparison checks order as well as selection.
    for (std::size_t at = text.find("**Test `"); at != std::string_view::npos; at = text.find("**Test `", at + 1)) {
      // The marker has 8 characters: two asterisks, `Test`, a space and a backtick. The name runs
      // from there to the next backtick.
      const std::size_t start = at + 8;
      modeled.emplace_back(text.substr(start, text.find('`', start) - start));
    }
    EXPECT_EQ(modeled, c.modeled);
    std::string notes;
    for (const std::string& note : c.notes) notes += note + "; ";
    // Checks the tail alone. The opening `*` right after the blank line means that no further note
    // can stand before the expected ones.
    EXPECT_TRUE(text.ends_with("\n\n*" + notes + kImpUntracked + ".*")) << text;
  }
}

TEST(ImpactHoverReport, TwelveChangesShowTenAndTheRestCounted) {
  std::string env = "class imp_wide_env extends uvm_env;\n  `uvm_component_utils(imp_wide_env)\n";
  for (int k = 0; k < 12; ++k) env += fmt::format("  imp_driver d{};\n", k);
  env += "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n";
  env += "  virtual function void build_phase(uvm_phase phase);\n";
  // The creations are written in number order, d0 to d11, which is the order the report has to
  // keep.
  for (int k = 0; k < 12; ++k) env += fmt::format("    d{0} = imp_driver::type_id::create(\"d{0}\", this);\n", k);
  env += "  endfunction\nendclass\n";
  const std::string tests = env +
                            "class imp_wide_test extends uvm_test;\n"
                            "  `uvm_component_utils(imp_wide_test)\n"
                            "  imp_wide_env env;\n"
                            "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
                            "  virtual function void build_phase(uvm_phase phase);\n"
                            "    set_type_override_by_type(imp_driver::get_type(), imp_fast_driver::get_type());\n"
                            "    env = imp_wide_env::type_id::create(\"env\", this);\n"
                            "  endfunction\n"
                            "endclass\n";
  // The environment and its one test replace the whole tests file, so no other test adds a section
  // to the report.
  ImpactWorld fx(tests);
  const auto answer = fx.hover_at("/ws/imp_tests.svh", "set_type_override_by_type", 4);
  ASSERT_TRUE(answer);
  // Creations in model order, d0 to d9, then the two left.
  std::string expected =
      "**Factory type override `imp_driver` → `imp_fast_driver`**\n\n**Test `imp_wide_test`** (as modeled)"
      "\n\nChanges (12):";
  for (int k = 0; k < 10; ++k)
    expected += fmt::format("\n- `uvm_test_top.env.d{}` (imp_driver → imp_fast_driver)", k);
  // The heading counts all 12 changes while the list stops after ten, so the remainder is 12 - 10
  // = 2.
  expected += "\n- and 2 more\n\n*" + kImpUntracked + ".*";
  EXPECT_EQ(answer->text, expected);
}

TEST(ImpactHoverReport, NoModeledTest) {
  struct Case {
    const char* name;
    std::optional<std::string> testname;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"nothing configured", std::nullopt, ""},
      {"unknown configured test", "imp_missing_test",
       "\n\n*the configured test `imp_missing_test` is not a test of this build.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No test classes at all; the environment registers the override.
    ImpactWorld fx("", true);
    if (c.testname) fx.set_testname(*c.testname);
    // The call is in the environment, so a report is still due with no test at all: the heading
    // names the override and one sentence says that nothing was modeled.
    const auto answer = fx.hover_at("/ws/imp_env.svh", "set_type_override_by_type", 4);
    ASSERT_TRUE(answer);
    // The note on untracked creations is left out here, since there is no modeled test it could
    // qualify. The note on an unknown configured test stays.
    EXPECT_EQ(answer->text,
              "**Factory type override `imp_driver` → `imp_fast_driver`**"
              "\n\nNo UVM test is modeled in this build configuration." +
                  c.tail);
  }
}

// ---- Steps of the report ----

TEST(ImpactReportSteps, SectionsCollectRecordsAndFindBySpan) {
  std::string out;
  // An empty list writes nothing, not even a heading, so callers can pass each section without
  // checking it first.
  write_section(out, "May change", std::vector<std::string>{});
  EXPECT_EQ(out, "");
  // The text is appended with its own leading blank line and no trailing newline, so sections join
  // without separators.
  write_section(out, "May change", std::vector<std::string>{"a", "b"});
  EXPECT_EQ(out, "\n\nMay change (2):\n- a\n- b");

  views::OverrideEntry applied;
  applied.from = "a_drv";
  applied.to = "b_drv";
  applied.set_in = "t::build_phase";
  applied.applied = true;
  // Differs from the applied entry in its target as well as its flag, so a wrongly kept entry
  // would show up by name.
  views::OverrideEntry possible = applied;
  possible.to = "c_drv";
  possible.applied = false;
  // The entry that was not applied comes first, so the result shows that entries are filtered by
  // their flag and not by position.
  EXPECT_EQ(collect_records(std::vector<views::OverrideEntry>{possible, applied}),
            (std::vector<std::string>{"a_drv → b_drv (t::build_phase)"}));
  EXPECT_TRUE(collect_records(std::vector<views::OverrideEntry>{possible}).empty());

  factory::OverrideCall first;
  first.span = Span{3, 10, 20};
  // The path serves as a label here: `first` and `second` share a span and can be told apart by
  // nothing else.
  first.path = "first";
  factory::OverrideCall second = first;
  second.path = "second";
  factory::OverrideCall longer = first;
  longer.span.end = 21;
  // `longer` has the same start and comes first, so a search that compared starts alone would
  // return it. Of the two calls with an equal span, the earlier one wins.
  const std::vector<factory::OverrideCall> calls{longer, first, second};
  ASSERT_TRUE(find_by_span(calls, Span{3, 10, 20}));
  EXPECT_EQ(find_by_span(calls, Span{3, 10, 20})->path, "first");
  // All three span fields must agree: this one differs in the first field, the next one in the
  // end.
  EXPECT_FALSE(find_by_span(calls, Span{4, 10, 20}));
  EXPECT_FALSE(find_by_span(calls, Span{3, 10, 19}));
}

TEST(ImpactReportSteps, VisitTreeIsPreOrder) {
  views::ComponentNode root;
  root.path = "r";
  // Both children are allocated before they are filled, and r.a gets a child of its own so that
  // depth-first and level order give different results.
  root.children.resize(2);
  root.children[0].path = "r.a";
  root.children[0].children.resize(1);
  root.children[0].children[0].path = "r.a.x";
  root.children[1].path = "r.b";
  std::vector<std::string> seen;
  visit_tree(root, [&](const views::ComponentNode& node) { seen.push_back(node.path); });
  // Level order would give r, r.a, r.b, r.a.x. A parent comes before its children, and a whole
  // branch is finished before the next sibling.
  EXPECT_EQ(seen, (std::vector<std::string>{"r", "r.a", "r.a.x", "r.b"}));
}

TEST(ImpactReportSteps, NextDerivedSkipsExcludedAndFollowsBases) {
  ImpactWorld fx(std::string(kImpTestsFile) + imp_numbered_tests("d", 2, "imp_fast_test"));
  // Stays alive to the end of the test, so the declaration_key and next_derived calls below run
  // while it is held.
  const resolve::session_guard session(fx.w);
  // By index: 0 does not derive from the target, 1 derives but is excluded, 2 is the target class
  // itself, and 3 derives from it through its base.
  const std::vector<world::ItemRef> candidates{fx.cls("imp_plain_test"), fx.cls("imp_d01_test"),
                                               fx.cls("imp_fast_test"), fx.cls("imp_d02_test")};
  const world::ItemRef fast = fx.cls("imp_fast_test");
  const world::DeclKey target = resolve::declaration_key(fx.w, fast.unit, fast.item);
  const std::vector<world::ItemRef> excluded{fx.cls("imp_d01_test")};
  // next_derived moves this forward as it searches, so each call in the loop resumes behind the
  // last hit. Resetting it between calls would find index 2 forever.
  std::size_t from = 0;
  std::vector<std::size_t> found;
  while (const auto at = next_derived(fx.w, candidates, from, excluded, target)) found.push_back(*at);
  // The target counts as derived from itself, which is why 2 is in the result.
  EXPECT_EQ(found, (std::vector<std::size_t>{2, 3}));
  // After the search has run out, the position stands at the end, so another call would have
  // nothing left to look at.
  EXPECT_EQ(from, candidates.size());
}

// ---- The memo of modeled tests ----

TEST(ImpactTestMemo, ASecondHoverReusesTheStoredModels) {
  ImpactWorld fx;
  const auto first = fx.hover_at("/ws/imp_tests.svh", "set_type_override_by_type", 4);
  ASSERT_TRUE(first);
  // A reference to the stored memo, so the checks after the second hover see its state at that
  // time and not a copy from before.
  const auto& memo = fx.w.override_memo->value;
  ASSERT_TRUE(memo);
  // One entry for each concrete test in kImpTestsFile; the virtual base test has none.
  ASSERT_EQ(memo->tests.size(), 6u);
  std::uint64_t nodes = 0;
  for (const auto& [key, model] : memo->tests) nodes += model->node_count;
  // The running total must equal the sum over the entries, as the bound on the memo is checked
  // against it.
  EXPECT_EQ(memo->nodes, nodes);

  const world::ItemRef fast = fx.cls("imp_fast_test");
  // Holds its own pointer to the model, so the comparisons below can tell a reused model from an
  // equal one that was built again.
  const auto stored = memo->tests.at(resolve::declaration_key(fx.w, fast.unit, fast.item));
  EXPECT_EQ(stored->root.class_name, "imp_fast_test");
  EXPECT_FALSE(stored->stopped);
  // Compares pointers: the direct call has to return the very object that the hover stored.
  EXPECT_EQ(impact_of_test(fx.w, fast), stored);
  const auto second = fx.hover_at("/ws/imp_tests.svh", "set_type_override_by_type", 4);
  EXPECT_EQ(second, first);
  // The same six entries after the second hover: nothing was added and nothing was dropped.
  EXPECT_EQ(memo->tests.size(), 6u);
  EXPECT_EQ(memo->tests.at(resolve::declaration_key(fx.w, fast.unit, fast.item)), stored);
}

TEST(ImpactTestMemo, AModelBuiltWhileCancelledIsAnsweredNotStored) {
  ImpactWorld fx;
  world::World cancelled = world::plain_copy(fx.w);
  world::reset_lazy_cells(cancelled, false);
  // The flag is set before the model is built, so the build runs under cancellation from its first
  // step. It is set on the copy and leaves fx.w as it was.
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  const auto model = impact_of_test(cancelled, fx.cls("imp_fast_test"));
  // Cancellation does not make the answer null: the caller still gets a model with a root, which
  // may be incomplete. That is why it must not be stored, or later hovers would reuse it.
  ASSERT_TRUE(model);
  EXPECT_EQ(model->root.path, "uvm_test_top");
  // Accepts both forms of nothing stored: no memo value at all, or one whose map is empty.
  EXPECT_FALSE(cancelled.override_memo->value && !cancelled.override_memo->value->tests.empty());
}

TEST(ImpactTestMemo, ModelsKeptByNodeCount) {
  ImpactWorld fx;
  // Models with nothing but a node count, as keep_model is tested here on counts and keys alone.
  // Each call makes a new object, so pointers tell two models of equal size apart.
  const auto model_of = [](std::uint64_t nodes) {
    auto m = std::make_shared<ModeledTest>();
    m->node_count = nodes;
    return std::shared_ptr<const ModeledTest>(std::move(m));
  };
  const world::DeclKey a{1, 10};
  const world::DeclKey b{1, 20};
  const world::DeclKey c{2, 5};
  world::OverrideMemo memo;
  keep_model(memo, a, model_of(250'000));
  keep_model(memo, b, model_of(150'000));
  EXPECT_EQ(memo.tests.size(), 2u);
  // 250,000 + 150,000 is exactly the bound of 400,000 and both stay, so the bound itself is still
  // allowed.
  EXPECT_EQ(memo.nodes, 400'000u);
  // A key stored meanwhile keeps its entry and is counted once.
  const auto held = memo.tests.at(a);
  // A second model for a key already present is dropped and the first one stays. Counting it again
  // would raise the total to 650,000 and empty the memo too early.
  keep_model(memo, a, model_of(250'000));
  EXPECT_EQ(memo.tests.at(a), held);
  EXPECT_EQ(memo.nodes, 400'000u);
  // One more node would pass the bound: the memo is emptied first.
  keep_model(memo, c, model_of(1));
  // 400,000 + 1 passes the bound, so both older entries go and c is stored alone. The total
  // restarts from c's own count, not from the old sum.
  EXPECT_EQ(memo.tests.size(), 1u);
  EXPECT_TRUE(memo.tests.contains(c));
  EXPECT_EQ(memo.nodes, 1u);
  // A model larger than the bound is never kept.
  keep_model(memo, a, model_of(400'001));
  // 400,001 would not fit even in an empty memo, so it is turned away before anything is emptied:
  // c and its count of 1 remain.
  EXPECT_FALSE(memo.tests.contains(a));
  EXPECT_EQ(memo.nodes, 1u);
}

// ---- Realistic input ----

// The ALU testbench of the diagnostics fixtures, with a derived test that
// overrides the driver by a subclass before the base test creates env.
TEST(ImpactHoverRealistic, DerivedTestOverridesTheAluDriver) {
  std::string tb = read_fixture("tb_pkg.sv");
  // Searches from the end, so the new classes go in just before the closing keyword of the last
  // package and can use the classes declared above them.
  const std::size_t end = tb.rfind("endpackage");
  ASSERT_NE(end, std::string::npos);
  tb.insert(end,
            "\n  class alu_fast_driver extends alu_driver;\n"
            "    `uvm_component_utils(alu_fast_driver)\n"
            "    function new(string name, uvm_component parent);\n"
            "      super.new(name, parent);\n"
            "    endfunction\n"
            "  endclass\n\n"
            "  class alu_fast_test extends alu_base_test;\n"
            "    `uvm_component_utils(alu_fast_test)\n"
            "    function new(string name = \"alu_fast_test\", uvm_component parent = null);\n"
            "      super.new(name, parent);\n"
            "    endfunction\n"
            "    virtual function void build_phase(uvm_phase phase);\n"
            "      set_type_override_by_type(alu_driver::get_type(), alu_fast_driver::get_type());\n"
            "      super.build_phase(phase);\n"
            "    endfunction\n"
            "  endclass\n");
  Fixture f;
  // `tb` is passed as a copy and not moved, because the hover offset is computed from the same
  // text further down.
  const world::World w = f.build({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                                  {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                                  {"/ws/dut_pkg.sv", read_fixture("dut_pkg.sv")},
                                  {"/ws/bus_if.sv", read_fixture("bus_if.sv")},
                                  {"/ws/alu.sv", read_fixture("alu.sv")},
                                  {"/ws/tb_pkg.sv", tb},
                                  {"/ws/tb_top.sv", read_fixture("tb_top.sv")}});
  const FileId file = f.file("/ws/tb_pkg.sv");
  // The offset is taken in the edited text, which is what the build was given; 5 characters in
  // lies inside the method name.
  const auto at = static_cast<std::uint32_t>(tb.find("set_type_override_by_type") + 5);
  const auto answer = hover::hover(w, file, at);
  ASSERT_TRUE(answer);
  // The base test creates the driver too, but does not run the call.
  EXPECT_EQ(answer->text,
            "**Factory type override `alu_driver` → `alu_fast_driver`**"
            "\n\n**Test `alu_base_test`** (as modeled): no creation takes part in it (it may not be registered in "
            "this test)."
            "\n\n**Test `alu_fast_test`** (as modeled)"
            "\n\nChanges (1):\n- `uvm_test_top.env.agent.drv` (alu_driver → alu_fast_driver)"
            "\n\n*" +
                kImpUntracked + ".*");
}

#ifdef ZANDREL_CORPORA
// A lane testbench over the real UVM 1.2 library: the environment names its
// agents with $sformatf in a loop sized at run time, and only one of the
// three tests overrides lane 0's driver. The computed names may match the
// override in that test alone; the others never register it.
TEST(ImpactHoverRealistic, ComputedNamesOnlyInTheTestThatMakesTheInstanceOverride) {
  const std::string root =
      std::filesystem::weakly_canonical(std::string(ZANDREL_FIXTURES) + "/override_impact/lanes").string();
  // The store is created here and handed to the build, so that the file can be looked up
  // afterwards under the path it was loaded from.
  const auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const std::optional<FileId> file = store->lookup(root + "/lane_tests.svh");
  ASSERT_TRUE(file);
  const std::string& text = *world::source_file(w, *file)->text;
  const std::size_t at = text.find("set_inst_override_by_type");
  ASSERT_NE(at, std::string::npos);
  const auto answer = hover::hover(w, *file, static_cast<std::uint32_t>(at + 4));
  ASSERT_TRUE(answer);
  // The agent's name is computed, so the path shows the handle `agents[i]` in place of a name. It
  // cannot be matched against `agent_0` for certain, which makes this a possible change and not a
  // sure one.
  EXPECT_EQ(answer->text,
            "**Factory instance override `lane_driver` → `lane_slow_driver` at `env.agent_0.drv`**" +
                imp_not_involved("lane_base_test") + imp_not_involved("lane_err_test") +
                "\n\n**Test `lane_inst_test`** (as modeled)"
                "\n\nMay change (1):\n- `uvm_test_top.env.agents[i].drv` (the name is computed)"
                "\n\n*" +
                kImpUntracked + ".*");
}

// The class of the component at a path of the test's tree ("env.agent.drv"
// below uvm_test_top); empty when the path is not in the tree.
std::string imp_order_class(const views::VerificationHierarchy& h, std::string_view path) {
  if (h.roots.empty()) return {};
  // Starts at the first root without checking its name, so the path must not include uvm_test_top;
  // an empty path gives the test's own class.
  const views::ComponentNode* node = &h.roots.front();
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view name = path.substr(0, dot);
    // Each pass takes one name off the front: `env.agent.drv` leaves `agent.drv`, then `drv`, then
    // nothing, which ends the loop. Without the npos check, npos + 1 would wrap to 0 and the last
    // name would be looked up again one level deeper.
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
    const auto child = std::find_if(node->children.begin(), node->children.end(),
                                    [&](const views::ComponentNode& c) { return c.name == name; });
    if (child == node->children.end()) return {};
    node = &*child;
  }
  return node->class_name;
}

// Overrides registered at different points of the build code, over the real
// UVM 1.2 library: the base test creates env in its build_phase, and the
// agent creates its driver in its own build_phase, which runs after the
// test's build_phase has returned. UVM reads the factory when create runs,
// so an override registered after super.build_phase, or after the test
// creates env itself, leaves env as it is, while the driver override applies
// wherever the test registers it, and one registered in the test's
// constructor applies to all of its build. The tree and the override's
// hover agree.
TEST(ImpactHoverRealistic, OverridesApplyOnlyToCreationsThatRunAfterThem) {
  const std::string root =
      std::filesystem::weakly_canonical(std::string(ZANDREL_FIXTURES) + "/override_order").string();
  const auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const std::optional<FileId> file = store->lookup(root + "/ord_tests.svh");
  ASSERT_TRUE(file);
  const std::string& text = *world::source_file(w, *file)->text;
  const std::string changes_env = "\n\nChanges (1):\n- `uvm_test_top.env` (ord_env → ord_cov_env)";
  const std::string changes_drv = "\n\nChanges (1):\n- `uvm_test_top.env.agent.drv` (ord_driver → ord_fast_driver)";
  // A test that runs the call after the creation it aims at says so.
  const std::string too_late =
      ": registered after the creations it could change, which keep their class."
      "\n\nMade before it (1):\n- `uvm_test_top.env` (ord_env)";
  struct Case {
    const char* test;
    const char* env;
    const char* drv;
    const char* method;   // the override the test registers
    std::string heading;  // the hover's first line
    std::string changes;  // the test's own section of its hover, after its heading
  };
  const std::string env_call = "**Factory type override `ord_env` → `ord_cov_env`**";
  const std::string drv_call = "**Factory type override `ord_driver` → `ord_fast_driver`**";
  const char* const by_type = "set_type_override_by_type";
  const char* const by_path = "set_inst_override_by_type";
  // `env` and `drv` are the classes expected in the tree. At most one of them differs from ord_env
  // and ord_driver in a row, so the effect of each override can be seen by itself. Where the
  // override comes too late or its path matches nothing, both keep their original class.
  const Case cases[] = {
      {"ord_late_env_test", "ord_env", "ord_driver", by_type, env_call, too_late},
      {"ord_early_env_test", "ord_cov_env", "ord_driver", by_type, env_call, changes_env},
      {"ord_own_env_test", "ord_env", "ord_driver", by_type, env_call, too_late},
      {"ord_fast_test", "ord_env", "ord_fast_driver", by_type, drv_call, changes_drv},
      {"ord_new_env_test", "ord_cov_env", "ord_driver", by_type, env_call, changes_env},
      {"ord_late_inst_test", "ord_env", "ord_driver", by_path,
       "**Factory instance override `ord_env` → `ord_cov_env` at `env`**", too_late},
      // The path matches no creation: none is named as made before it.
      {"ord_typo_path_test", "ord_env", "ord_driver", by_path,
       "**Factory instance override `ord_env` → `ord_cov_env` at `evn`**",
       ": no creation takes part in it (it is registered in this test, but no creation it could change follows)."
       "\n\nNot changed (1):\n- `uvm_test_top.env`: its path `uvm_test_top.env` does not match `evn` below the "
       "component that registers it"},
  };
  // In report order, which is by name. There are eight, as many as are modeled without a
  // configured test; a ninth test in the fixture would add a `more tests not modeled` note to each
  // expected report.
  const std::vector<std::string> tests{"ord_base_test",    "ord_early_env_test", "ord_fast_test",
                                       "ord_late_env_test", "ord_late_inst_test", "ord_new_env_test",
                                       "ord_own_env_test",  "ord_typo_path_test"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test);
    // The tree is built for the named test, independently of the hover below. Checking both in one
    // case catches a change that makes the two disagree about when an override applies.
    const views::VerificationHierarchy h = views::verification_hierarchy(
        w, std::string(c.test), std::make_shared<const views::ViewQuery>(views::query_with(views::kCheckUvmLimits)));
    EXPECT_EQ(imp_order_class(h, "env"), c.env);
    EXPECT_EQ(imp_order_class(h, "env.agent.drv"), c.drv);

    const std::size_t cls = text.find(fmt::format("class {} ", c.test));
    ASSERT_NE(cls, std::string::npos);
    // The fixture repeats the same method names in many classes, so the search starts at this
    // test's class. Each listed test must contain a call of its own, or the match would fall into
    // a later class.
    const std::size_t call = text.find(c.method, cls);
    ASSERT_NE(call, std::string::npos);
    // Both method names begin with `set_`, so 4 characters in is inside the name for either kind
    // of call.
    const auto answer = hover::hover(w, *file, static_cast<std::uint32_t>(call + 4));
    ASSERT_TRUE(answer);
    std::string expected = c.heading;
    // The other tests do not run the call.
    for (const std::string& test : tests)
      expected += test == c.test ? fmt::format("\n\n**Test `{}`** (as modeled){}", test, c.changes)
                                 : imp_not_involved(test);
    expected += "\n\n*" + kImpUntracked + ".*";
    EXPECT_EQ(answer->text, expected);
  }
}
// A test overrides one specialisation of a parameterised sequence through
// that specialisation's registry (ord_burst_seq#(8)::type_id::), as
// generator-made tests override their random sequence. Which
// specialisation a creation asks for is not modeled, so the sequence the
// test creates may change; before, the call was not read at all.
TEST(ImpactHoverRealistic, OverrideThroughASpecialisationsRegistryMayChangeItsCreations) {
  const std::string root =
      std::filesystem::weakly_canonical(std::string(ZANDREL_FIXTURES) + "/override_order").string();
  const auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const std::optional<FileId> file = store->lookup(root + "/ord_tests.svh");
  ASSERT_TRUE(file);
  const std::string& text = *world::source_file(w, *file)->text;
  // The replacement class is part of the needle, so that this call is found and not another
  // override made through a registry.
  const std::size_t call = text.find("::type_id::set_type_override(ord_long_burst_seq");
  ASSERT_NE(call, std::string::npos);
  // `::type_id::` takes 11 characters, so 12 is the second character of set_type_override.
  const auto answer = hover::hover(w, *file, static_cast<std::uint32_t>(call + 12));
  ASSERT_TRUE(answer);
  // The heading names the sequence class without its `#(8)`, in line with the specialisation not
  // being modeled.
  EXPECT_TRUE(answer->text.starts_with("**Factory type override `ord_burst_seq` → `ord_long_burst_seq`**"))
      << answer->text;
  // The needle stops after the path, so the reason printed behind it is left open. The section
  // must hold this one creation, as a possible change and not a sure one.
  EXPECT_NE(answer->text.find("**Test `ord_fast_test`** (as modeled)\n\nMay change (1):\n- `uvm_test_top.burst`"),
            std::string::npos)
      << answer->text;
  // The test that does not register it is not involved.
  EXPECT_NE(answer->text.find(imp_not_involved("ord_base_test")), std::string::npos) << answer->text;
}
#endif  // ZANDREL_CORPORA

}  // namespace
}  // namespace zandrel::override_impact
