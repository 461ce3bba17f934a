// Whether a uvm_config_db set reaches a get: field and type comparison, the
// instance paths of both calls placed in the component tree of each test,
// the reasons and precedences that come out, the tests cell of the
// snapshot, and the hover line written for a candidate call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/ide/configdb/configdb.h"
#include "analysis/resolve/session.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::configdb {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

// Both ends of the "vif" hand-over name the mon modport: tb_top sets a virtual tb_if.mon from its
// tb_if instance, and tb_agent gets a variable of that same type. The type comparison therefore
// has to handle an interface together with a modport.
const char* const kMatchIf =
    "interface tb_if(input logic clk);\n"
    "  logic [7:0] data;\n"
    "  logic valid;\n"
    "  modport mon(input clk, data, valid);\n"
    "  modport drv(input clk, output data, valid);\n"
    "endinterface\n";

// WIDTH is there so that two specializations can share one class declaration. The agent gets
// tb_cfg #(8) while base_test also sets a tb_cfg #(16), and that pair is expected to come out as
// not known, because the declaration is the same and only the parameter text differs.
const char* const kMatchCfg =
    "class tb_cfg #(int WIDTH = 8) extends uvm_object;\n"
    "  `uvm_object_param_utils(tb_cfg #(WIDTH))\n"
    "  int unsigned depth = 4;\n"
    "  bit [WIDTH-1:0] mask;\n"
    "  function new(string name = \"tb_cfg\"); super.new(name); endfunction\n"
    "endclass\n";

const char* const kMatchAgent =
    "class tb_mon extends uvm_component;\n"
    "  `uvm_component_utils(tb_mon)\n"
    "  tb_cfg #(8) cfg;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    void'(uvm_config_db#(tb_cfg #(8))::get(this, \"\", \"cfg\", cfg));\n"
    "  endfunction\n"
    "endclass\n"
    "\n"
    "class tb_agent extends uvm_agent;\n"
    "  `uvm_component_utils(tb_agent)\n"
    "  virtual tb_if.mon vif;\n"
    "  tb_cfg #(8) cfg;\n"
    "  int depth;\n"
    "  tb_mon mon;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    super.build_phase(phase);\n"
    "    if (!uvm_config_db#(virtual tb_if.mon)::get(this, \"\", \"vif\", vif))\n"
    "      `uvm_fatal(\"NOVIF\", \"no interface\")\n"
    "    void'(uvm_config_db#(tb_cfg #(8))::get(this, \"\", \"cfg\", cfg));\n"
    "    void'(uvm_config_db#(int)::get(this, \"\", \"depth\", depth));\n"
    "    mon = tb_mon::type_id::create(\"mon\", this);\n"
    "  endfunction\n"
    "endclass\n";

// Each set of "depth" tries one property: int signed must equal a plain int get, agent_name is a
// variable and so gives no known path, and the set in connect_phase has no build precedence.
// build_phase is defined outside the class, so its calls must still be credited to tb_env. The
// foreach creates monitors whose names depend on i, which leaves them with an inexact path.
const char* const kMatchEnv =
    "class tb_env extends uvm_env;\n"
    "  `uvm_component_utils(tb_env)\n"
    "  tb_agent agent;\n"
    "  tb_mon mons[2];\n"
    "  string agent_name = \"agent\";\n"
    "  int mode;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  extern virtual function void build_phase(uvm_phase phase);\n"
    "  virtual function void connect_phase(uvm_phase phase);\n"
    "    uvm_config_db#(int)::set(this, \"agent\", \"depth\", 32);\n"
    "  endfunction\n"
    "endclass\n"
    "\n"
    "function void tb_env::build_phase(uvm_phase phase);\n"
    "  super.build_phase(phase);\n"
    "  agent = tb_agent::type_id::create(\"agent\", this);\n"
    "  foreach (mons[i]) mons[i] = tb_mon::type_id::create($sformatf(\"mon%0d\", i), this);\n"
    "  uvm_config_db#(int signed)::set(this, \"agent\", \"depth\", 16);\n"
    "  uvm_config_db#(int)::set(this, agent_name, \"depth\", 2);\n"
    "  void'(uvm_config_db#(int)::get(this, \"\", \"mode\", mode));\n"
    "endfunction\n";

const char* const kMatchTest =
    "class base_test extends uvm_test;\n"
    "  `uvm_component_utils(base_test)\n"
    "  tb_env env;\n"
    "  tb_cfg #(8) cfg;\n"
    "  function new(string name = \"base_test\", uvm_component parent = null); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    super.build_phase(phase);\n"
    "    cfg = new(\"cfg\");\n"
    "    uvm_config_db#(tb_cfg #(8))::set(null,\n"
    "                                     \"uvm_test_top.env.*\",\n"
    "                                     \"cfg\", cfg);\n"
    "    uvm_config_db#(tb_cfg #(16))::set(this, \"env.agent\", \"cfg\", null);\n"
    "    uvm_config_db#(int)::set(null, \"uvm_test_top.env.+\", \"mode\", 1);\n"
    "    uvm_config_db#(int)::set(null, \"/env.*/\", \"mode\", 2);\n"
    "    uvm_config_db#(int)::set(env, \"agent\", \"depth\", 3);\n"
    "    uvm_config_db#(int)::set(this, \"env.agent\", \"Depth\", 4);\n"
    "    env = tb_env::type_id::create(\"env\", this);\n"
    "  endfunction\n"
    "endclass\n";

// A second test, and a component that no test creates.
const char* const kMatchSolo =
    "class solo_comp extends uvm_component;\n"
    "  `uvm_component_utils(solo_comp)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    uvm_config_db#(int)::set(this, \"*\", \"mode\", 5);\n"
    "  endfunction\n"
    "endclass\n"
    "\n"
    "class solo_test extends uvm_test;\n"
    "  `uvm_component_utils(solo_test)\n"
    "  solo_comp comp;\n"
    "  function new(string name = \"solo_test\", uvm_component parent = null); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    comp = solo_comp::type_id::create(\"comp\", this);\n"
    "  endfunction\n"
    "endclass\n"
    "\n"
    "class spare_comp extends uvm_component;\n"
    "  `uvm_component_utils(spare_comp)\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    uvm_config_db#(int)::set(this, \"*\", \"depth\", 7);\n"
    "  endfunction\n"
    "endclass\n";

// The set stands in an initial block, outside any class or method, and uses a null context. Its
// instance name is therefore the whole path, and no build precedence is expected for it.
const char* const kMatchTop =
    "module tb_top;\n"
    "  import uvm_pkg::*;\n"
    "  import tb_pkg::*;\n"
    "  logic clk = 0;\n"
    "  tb_if bus(clk);\n"
    "  generate\n"
    "    if (1) begin : g_clock\n"
    "      always #5 clk = ~clk;\n"
    "    end\n"
    "  endgenerate\n"
    "  initial begin\n"
    "    uvm_config_db#(virtual tb_if.mon)::set(null, \"uvm_test_top.env.agent\", \"vif\", bus);\n"
    "    run_test();\n"
    "  end\n"
    "endmodule\n";

// The include order follows the use of types: tb_cfg before the agent, the agent before the env,
// and the env before the test.
std::string match_package(bool with_solo) {
  std::string out =
      "`include \"uvm_macros.svh\"\n"
      "package tb_pkg;\n"
      "  import uvm_pkg::*;\n"
      "  `include \"cfg.svh\"\n"
      "  `include \"agent.svh\"\n"
      "  `include \"env.svh\"\n"
      "  `include \"test.svh\"\n";
  // This line alone decides whether the world has one test or two, and with it whether reasons
  // carry a "(test base_test)" note.
  if (with_solo) out += "  `include \"solo.svh\"\n";
  return out + "endpackage\n";
}

std::vector<Source> match_sources(bool with_solo) {
  // The entries ending in 0, false are the texts meant to be pulled in by an include directive;
  // the others keep the defaults of Source. solo.svh is listed even when with_solo is false, but
  // then no package includes it and its test does not count.
  return {{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
          {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
          {"/ws/cfg.svh", kMatchCfg, 0, false},
          {"/ws/agent.svh", kMatchAgent, 0, false},
          {"/ws/env.svh", kMatchEnv, 0, false},
          {"/ws/test.svh", kMatchTest, 0, false},
          {"/ws/solo.svh", kMatchSolo, 0, false},
          {"/ws/tb_if.sv", kMatchIf},
          {"/ws/tb_pkg.sv", match_package(with_solo)},
          {"/ws/tb_top.sv", kMatchTop}};
}

// A call of the index named by its file and a piece of its text (the first
// one after `after`, when given).
struct MatchSite {
  // With after_text left empty the search for the piece starts at the beginning of the file. Give
  // it when the same piece occurs earlier in a call that is not meant.
  MatchSite(std::string file_path, std::string piece, std::string after_text = {})
      : file(std::move(file_path)), text(std::move(piece)), after(std::move(after_text)) {}
  std::string file;
  std::string text;
  std::string after;
};

// The members depend on each other in declaration order: fx builds w, and the index is taken from
// w. C++ initializes members in that order whatever the initializer list says, so moving index
// above w would read a world that does not exist yet.
struct MatchWorld {
  Fixture fx;
  world::World w;
  std::shared_ptr<const ConfigDbIndex> index;

  explicit MatchWorld(std::vector<Source> sources) : w(fx.build(sources)), index(calls(w)) {}

  // The position in the index of the call whose source holds `site.text`.
  std::uint32_t at(const MatchSite& site) {
    // The lookup turns text into an offset and then looks for the call of that file whose span
    // covers the offset. Tests can so name calls by what they say, and edits to the fixtures do
    // not shift any stored positions.
    const FileId file = fx.file(site.file);
    const std::string& text = *world::source_file(w, file)->text;
    // If either the piece or the `after` text is absent, the result is npos. The expectation below
    // records this without stopping, no span can cover such an offset, and the second failure
    // follows.
    const std::size_t offset = text.find(site.text, site.after.empty() ? 0 : text.find(site.after));
    EXPECT_NE(offset, std::string::npos) << site.text;
    if (const auto it = index->by_file.find(file); it != index->by_file.end())
      for (const std::uint32_t k : it->second) {
        // The span is half open, and only the first character of the piece has to lie inside it. A
        // piece may run on past the end of the call, which kMatchAgentCfg uses to tell two equal
        // gets apart.
        const Span& span = index->calls[k].call_span;
        if (span.start <= offset && offset < span.end) return k;
      }
    ADD_FAILURE() << "no call holds " << site.text;
    // The value only lets the function return after the failure has been recorded; it does not
    // mean that the first call was found.
    return 0;
  }
  const ConfigDbCall& call(const MatchSite& site) { return index->calls[at(site)]; }
};

const MatchSite kMatchEnvStar{"/ws/test.svh", "\"uvm_test_top.env.*\""};
const MatchSite kMatchEnvPlus{"/ws/test.svh", "\"uvm_test_top.env.+\""};
const MatchSite kMatchRegex{"/ws/test.svh", "\"/env.*/\""};
// The piece lies in the type argument, not in the argument list. It is found because a call's span
// starts at uvm_config_db and so takes in the specialization.
const MatchSite kMatchWideCfg{"/ws/test.svh", "tb_cfg #(16)"};
const MatchSite kMatchOtherContext{"/ws/test.svh", "set(env,"};
const MatchSite kMatchUpperDepth{"/ws/test.svh", "\"Depth\""};
const MatchSite kMatchEnvDepth{"/ws/env.svh", "\"depth\", 16"};
const MatchSite kMatchComputed{"/ws/env.svh", "agent_name, \"depth\""};
const MatchSite kMatchConnectSet{"/ws/env.svh", "\"depth\", 32"};
const MatchSite kMatchSoloSet{"/ws/solo.svh", "\"mode\", 5"};
const MatchSite kMatchSpareSet{"/ws/solo.svh", "\"depth\", 7"};
const MatchSite kMatchTopVif{"/ws/tb_top.sv", "\"vif\", bus"};
// The monitor's get has the same arguments, but it is followed by endfunction. Only the agent's is
// followed by an int get, so the piece includes the start of the next statement, and its spacing
// must agree with kMatchAgent exactly.
const MatchSite kMatchAgentCfg{"/ws/agent.svh", "\"cfg\", cfg));\n    void'(uvm_config_db#(int)"};
const MatchSite kMatchAgentDepth{"/ws/agent.svh", "\"depth\", depth"};
const MatchSite kMatchAgentVif{"/ws/agent.svh", "\"vif\", vif"};
const MatchSite kMatchMonCfg{"/ws/agent.svh", "\"cfg\", cfg"};  // the first one: tb_mon's
const MatchSite kMatchEnvMode{"/ws/env.svh", "\"mode\", mode"};

constexpr auto kMatchOk = MatchState::Matches;
constexpr auto kMatchDiff = MatchState::Differs;
constexpr auto kMatchUnsure = MatchState::NotKnown;

// A verdict with nothing to add to a candidate's line.
ConfigMatch agreeing() {
  // Only the type needs a value, as the other members add nothing to a line when left at their
  // defaults. Passed to explain, the result gives the location and source text alone, which lets
  // tests check those two without a scope part.
  ConfigMatch out;
  out.type = kMatchOk;
  return out;
}

// Each row is one set and one get from the fixtures, run through match_path. Field, type and path
// are judged separately: a set of "cfg" against a get of "depth" differs in field and type, yet
// its path still matches and keeps its reason and precedence.
TEST(ConfigDbMatch, SetsAgainstGetsOfTheTestbench) {
  MatchWorld mw(match_sources(true));
  struct Case {
    MatchSite set;
    MatchSite get;
    MatchState field, type, path;
    std::string reason;
    // Empty means that precedence_known must be false. The numbers start at 1000 for a null
    // context and fall by one for each level of the calling component: 999 for the test, 998 for
    // the env below it.
    std::optional<std::uint32_t> precedence;
  };
  // A class that no test creates gives "not known", whereas two classes placed only in different
  // tests give a certain "differs"; the solo_comp and spare_comp rows hold these apart. One exact
  // match is enough even when another path of the same class is inexact, as the last tb_mon row
  // shows.
  const std::vector<Case> cases = {
      // A root-context glob over the env reaches the agent below it.
      {kMatchEnvStar, kMatchAgentCfg, kMatchOk, kMatchOk, kMatchOk,
       "uvm_test_top.env.agent matches uvm_test_top.env.* (test base_test)", 1000},
      // "+" wants a character after the dot: not the env itself.
      {kMatchEnvPlus, kMatchEnvMode, kMatchOk, kMatchOk, kMatchDiff, "uvm_test_top.env does not match uvm_test_top.env.+", {}},
      {kMatchRegex, kMatchEnvMode, kMatchOk, kMatchOk, kMatchUnsure, "regular expression /env.*/", {}},
      {kMatchComputed, kMatchAgentDepth, kMatchOk, kMatchOk, kMatchUnsure, "a computed instance name", {}},
      {kMatchOtherContext, kMatchAgentDepth, kMatchOk, kMatchOk, kMatchUnsure, "context not resolved", {}},
      {kMatchSoloSet, kMatchEnvMode, kMatchOk, kMatchOk, kMatchDiff, "not in the same test", {}},
      {kMatchSpareSet, kMatchAgentDepth, kMatchOk, kMatchOk, kMatchUnsure, "not placed in the hierarchy of a test", {}},
      // The env's own build_phase, written outside its class: two components deep.
      {kMatchEnvDepth, kMatchAgentDepth, kMatchOk, kMatchOk, kMatchOk,
       "uvm_test_top.env.agent matches uvm_test_top.env.agent (test base_test)", 998},
      {kMatchConnectSet, kMatchAgentDepth, kMatchOk, kMatchOk, kMatchOk,
       "uvm_test_top.env.agent matches uvm_test_top.env.agent (test base_test)", {}},
      {kMatchWideCfg, kMatchAgentCfg, kMatchOk, kMatchUnsure, kMatchOk,
       "uvm_test_top.env.agent matches uvm_test_top.env.agent (test base_test)", 999},
      {kMatchUpperDepth, kMatchAgentDepth, kMatchDiff, kMatchOk, kMatchOk,
       "uvm_test_top.env.agent matches uvm_test_top.env.agent (test base_test)", 999},
      {kMatchEnvStar, kMatchAgentDepth, kMatchDiff, kMatchDiff, kMatchOk,
       "uvm_test_top.env.agent matches uvm_test_top.env.* (test base_test)", 1000},
      // The agent's monitor misses; the env's are made in a loop, so their
      // paths are not exact and the miss is not certain.
      {kMatchTopVif, kMatchMonCfg, kMatchDiff, kMatchDiff, kMatchUnsure,
       "path not known exactly (uvm_test_top.env.mons[i])", {}},
      {kMatchEnvStar, kMatchMonCfg, kMatchOk, kMatchOk, kMatchOk,
       "uvm_test_top.env.agent.mon matches uvm_test_top.env.* (test base_test)", 1000},
      // A set of the top module: no method, so no build precedence.
      {kMatchTopVif, kMatchAgentVif, kMatchOk, kMatchOk, kMatchOk,
       "uvm_test_top.env.agent matches uvm_test_top.env.agent (test base_test)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set.text + " / " + c.get.text);
    const ConfigMatch m = match_path(mw.w, mw.call(c.set), mw.call(c.get));
    EXPECT_EQ(m.field, c.field);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.path, c.path);
    EXPECT_EQ(m.reason, c.reason);
    EXPECT_EQ(m.precedence_known, c.precedence.has_value());
    // The number has a meaning only when it is known, so it is not compared for the other rows.
    if (c.precedence) {
      EXPECT_EQ(m.precedence, *c.precedence);
    }
  }
}

// The same pair of calls as the first row of the table above, in a world without solo_test. With a
// single test there is nothing to tell apart, so the reason must end after the glob.
TEST(ConfigDbMatch, OneTestLeavesTheTestNoteOut) {
  MatchWorld mw(match_sources(false));
  ASSERT_EQ(test_paths(mw.w)->tests.size(), 1u);
  const ConfigMatch m = match_path(mw.w, mw.call(kMatchEnvStar), mw.call(kMatchAgentCfg));
  EXPECT_EQ(m.path, kMatchOk);
  EXPECT_EQ(m.reason, "uvm_test_top.env.agent matches uvm_test_top.env.*");
}

// The calls are built by hand so that field and type can take combinations the fixtures do not
// have. They belong to no index; match_path needs only their members and a world.
TEST(ConfigDbMatch, FieldAndTypeTable) {
  MatchWorld mw(match_sources(false));
  // The two keys agree in their first number and differ in the second, so both numbers have to
  // take part in the comparison. They need not name real declarations of the world.
  const world::DeclKey first{3, 10};
  const world::DeclKey second{3, 90};
  // The key decides whether two declared types can be equal, and the suffix holds the parameter
  // text. Equal keys with "#(8)" and "#(16)" give "not known", while different keys give "differs"
  // even when both suffixes are empty.
  const auto declared = [](world::DeclKey key, std::string suffix) {
    return ConfigType{ConfigType::Declared{std::move(suffix), key}};
  };
  const auto builtin = [](std::string key) { return ConfigType{ConfigType::Builtin{std::move(key)}}; };
  // A default ConfigType stands for a type that could not be resolved. It must give "not known" on
  // whichever side it appears, never "differs".
  const ConfigType unresolved{};
  struct Case {
    // An empty optional is a field name that is not known, which is different from an empty
    // string. One such side is enough to make the field verdict uncertain.
    std::optional<std::string> set_field, get_field;
    ConfigType set_type, get_type;
    MatchState field, type;
  };
  const std::vector<Case> cases = {
      {"cfg", "cfg", declared(first, ""), declared(first, ""), kMatchOk, kMatchOk},
      {"Depth", "depth", declared(first, "#(8)"), declared(first, "#(16)"), kMatchDiff, kMatchUnsure},
      {"cfg", {}, declared(first, ""), declared(second, ""), kMatchUnsure, kMatchDiff},
      {{}, "cfg", declared(first, ""), builtin("int"), kMatchUnsure, kMatchDiff},
      {"a", "a", builtin("int"), declared(first, ""), kMatchOk, kMatchDiff},
      {"a", "a", builtin("int"), builtin("int"), kMatchOk, kMatchOk},
      {"a", "a", builtin("int"), builtin("bit[7:0]"), kMatchOk, kMatchDiff},
      {"a", "a", unresolved, builtin("int"), kMatchOk, kMatchUnsure},
      {"a", "a", declared(first, ""), unresolved, kMatchOk, kMatchUnsure},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    ConfigDbCall set;
    set.op = ConfigDbOp::Set;
    // Both calls use the root context, so the instance names are the full paths: "anything"
    // against "*". The path verdict and reason stay the same in all rows, which shows that field
    // and type do not affect them.
    set.context = ConfigContext::Root;
    set.instance_name = "*";
    set.field_name = cases[k].set_field;
    set.type = cases[k].set_type;
    ConfigDbCall get;
    get.context = ConfigContext::Root;
    get.instance_name = "anything";
    get.field_name = cases[k].get_field;
    get.type = cases[k].get_type;
    const ConfigMatch m = match_path(mw.w, set, get);
    EXPECT_EQ(m.field, cases[k].field);
    EXPECT_EQ(m.type, cases[k].type);
    EXPECT_EQ(m.path, kMatchOk);
    EXPECT_EQ(m.reason, "anything matches *");
  }
}

TEST(ConfigDbMatch, TestPathsFileEveryComponentUnderItsClassAndBases) {
  MatchWorld mw(match_sources(true));
  const auto tests = test_paths(mw.w);
  ASSERT_EQ(tests->tests.size(), 2u);
  EXPECT_FALSE(tests->incomplete);
  std::vector<std::string> names;
  for (const TestPaths& t : tests->tests) names.push_back(t.name);
  // The test does not rely on the order in which tests are found, so the names are sorted before
  // comparing and base_test is picked by name below.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"base_test", "solo_test"}));

  const TestPaths& base = tests->tests[0].name == "base_test" ? tests->tests[0] : tests->tests[1];
  // The result is an optional list. No value means that the context has no place in this test, and
  // the checks below compare against nullopt, not against an empty list.
  const auto paths_of = [&](const MatchSite& site) { return context_paths(base, mw.w, mw.call(site)); };
  EXPECT_EQ(paths_of(kMatchAgentDepth), (std::vector<ComponentPath>{{"uvm_test_top.env.agent", true}}));
  EXPECT_EQ(paths_of(kMatchEnvMode), (std::vector<ComponentPath>{{"uvm_test_top.env", true}}));
  // In visiting order; the loop's instances share one inexact path.
  EXPECT_EQ(paths_of(kMatchMonCfg), (std::vector<ComponentPath>{{"uvm_test_top.env.agent.mon", true},
                                                                {"uvm_test_top.env.mons[i]", false}}));
  EXPECT_EQ(paths_of(kMatchUpperDepth), (std::vector<ComponentPath>{{"uvm_test_top", true}}));
  // A null context stands for the root; another object's handle for nothing.
  EXPECT_EQ(paths_of(kMatchEnvStar), (std::vector<ComponentPath>{{"", true}}));
  EXPECT_EQ(paths_of(kMatchOtherContext), std::nullopt);
  // A class that only the other test creates.
  EXPECT_EQ(paths_of(kMatchSoloSet), std::nullopt);

  // The base classes collect their derived classes' components.
  const world::ItemRef agent_base = [&] {
    // The agent's own get serves as a way to its class: the call knows the class around it, and
    // base_class steps from there to uvm_agent. The dereferences rely on that call standing inside
    // a class that has a base.
    const world::ItemRef agent = *mw.call(kMatchAgentDepth).enclosing_class;
    return *resolve::base_class(mw.w, agent.unit, agent.item);
  }();
  // The paths are filed under the declaration key of a class's prototype, so the base class has to
  // be mapped to its prototype before the lookup.
  const world::ItemRef proto = resolve::prototype_of(mw.w, agent_base.unit, agent_base.item);
  const auto it = base.paths.find(resolve::declaration_key(mw.w, proto.unit, proto.item));
  ASSERT_NE(it, base.paths.end());
  // tb_agent is the only class in base_test derived from uvm_agent, so just its path is listed.
  // The monitors extend uvm_component directly and must not appear here.
  EXPECT_EQ(it->second, (std::vector<ComponentPath>{{"uvm_test_top.env.agent", true}}));
}

// 257 components of one class: the class's list is full and the test paths
// incomplete, so a miss is no longer a certain one.
TEST(ConfigDbMatch, FullClassListMakesAMissUncertain) {
  std::string test =
      "class leaf_comp extends uvm_component;\n"
      "  `uvm_component_utils(leaf_comp)\n"
      "  int knob;\n"
      "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
      "  virtual function void build_phase(uvm_phase phase);\n"
      "    void'(uvm_config_db#(int)::get(this, \"\", \"knob\", knob));\n"
      "  endfunction\n"
      "endclass\n"
      "class wide_test extends uvm_test;\n"
      "  `uvm_component_utils(wide_test)\n"
      "  leaf_comp leaves[257];\n"
      "  function new(string name = \"wide_test\", uvm_component parent = null); super.new(name, parent); endfunction\n"
      "  virtual function void build_phase(uvm_phase phase);\n"
      "    uvm_config_db#(int)::set(this, \"nowhere\", \"knob\", 1);\n";
  // The creates are written out one by one because a loop would give all instances a single
  // shared, inexact path. Here leaf0 to leaf256 are separate exact paths, and their number must
  // stay above kMaxPathsPerClass for the list to overflow.
  for (int k = 0; k < 257; ++k)
    test += "    leaves[" + std::to_string(k) + "] = leaf_comp::type_id::create(\"leaf" + std::to_string(k) +
            "\", this);\n";
  test += "  endfunction\nendclass\n";
  MatchWorld mw({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                 {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                 {"/ws/wide.svh", test, 0, false},
                 {"/ws/wide_pkg.sv",
                  "`include \"uvm_macros.svh\"\npackage wide_pkg;\n  import uvm_pkg::*;\n  `include \"wide.svh\"\n"
                  "endpackage\n"}});
  const auto tests = test_paths(mw.w);
  ASSERT_EQ(tests->tests.size(), 1u);
  EXPECT_TRUE(tests->incomplete);
  const ConfigDbCall& get = mw.call({"/ws/wide.svh", "\"knob\", knob"});
  const auto leaves = context_paths(tests->tests[0], mw.w, get);
  ASSERT_TRUE(leaves);
  // The list stops at the limit but keeps what it had collected, so callers still get usable paths
  // along with the incomplete flag.
  EXPECT_EQ(leaves->size(), facts::kMaxPathsPerClass);

  const ConfigMatch m = match_path(mw.w, mw.call({"/ws/wide.svh", "\"nowhere\""}), get);
  EXPECT_EQ(m.path, kMatchUnsure);
  // The exact path leaf0 clearly misses "nowhere", but a path that was dropped might have matched.
  // The reason therefore shows the first path and adds that the hierarchy is not complete.
  EXPECT_EQ(m.reason, "uvm_test_top.leaf0 does not match uvm_test_top.nowhere (the hierarchy is not complete)");
}

TEST(ConfigDbTestsCell, CancelledBuildIsAnsweredButNotStored) {
  MatchWorld mw(match_sources(true));
  // The flag is raised before the first build, so test_paths finds it already set. It must still
  // return an object, and the cell must stay empty, or later callers would be given a partial
  // result as if it were whole.
  mw.w.cancel = std::make_shared<std::atomic<bool>>(true);
  const auto partial = test_paths(mw.w);
  ASSERT_NE(partial, nullptr);
  EXPECT_EQ(mw.w.config_db_facts->get(), nullptr);

  mw.w.cancel->store(false);
  const auto full = test_paths(mw.w);
  EXPECT_EQ(full->tests.size(), 2u);
  // Comparing shared pointers compares addresses, so this and the next check prove that the stored
  // object itself is handed out again and not an equal copy.
  EXPECT_EQ(mw.w.config_db_facts->get(), full);
  EXPECT_EQ(test_paths(mw.w), full);

  // Resetting empties the cell so that the next call has to build again. The pointer held in
  // `full` keeps the old result alive for those still using it.
  world::reset_lazy_cells(mw.w, false);
  EXPECT_EQ(mw.w.config_db_facts->get(), nullptr);
}

TEST(ConfigDbTestsCell, ConcurrentBuildsStoreOneResult) {
  MatchWorld mw(match_sources(true));
  constexpr int kThreads = 4;
  // The latch holds every thread until all four have arrived, so that their builds are likely to
  // overlap while the cell is still empty.
  std::latch start(kThreads);
  // The vector has its full size from the start and each thread writes only its own element, so no
  // lock is needed; the joins come before any reading.
  std::vector<std::shared_ptr<const ConfigTests>> built(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      built[t] = test_paths(mw.w);
    });
  for (auto& t : threads) t.join();
  const auto stored = mw.w.config_db_facts->get();
  ASSERT_NE(stored, nullptr);
  // The stored result must be one that a thread returned. The test does not ask that all threads
  // return the same object, only that each result is complete and that later calls get the stored
  // one.
  EXPECT_NE(std::find(built.begin(), built.end(), stored), built.end());
  for (const auto& b : built) EXPECT_EQ(b->tests.size(), 2u);
  EXPECT_EQ(test_paths(mw.w), stored);
}

TEST(ConfigDbExplain, LinesOfCandidateCalls) {
  MatchWorld mw(match_sources(true));
  // `shown` chooses the call whose location, text and type are printed, while the verdict comes
  // from the set and get pair. They are separate because a hover can list either side as the
  // candidate.
  const auto line_of = [&](const MatchSite& set, const MatchSite& get, const MatchSite& shown) {
    return explain(*mw.index, mw.w, mw.at(shown), match_path(mw.w, mw.call(set), mw.call(get)));
  };
  // No verdict part: location and source only.
  EXPECT_EQ(explain(*mw.index, mw.w, mw.at(kMatchAgentVif), agreeing()),
            "- agent.svh:19 `uvm_config_db#(virtual tb_if.mon)::get(this, \"\", \"vif\", vif)`");
  // A call written over three lines reads as one.
  EXPECT_EQ(line_of(kMatchEnvStar, kMatchAgentCfg, kMatchEnvStar),
            "- test.svh:9 `uvm_config_db#(tb_cfg #(8))::set(null, \"uvm_test_top.env.*\", \"cfg\", cfg)` — scope "
            "matches: uvm_test_top.env.agent matches uvm_test_top.env.* (test base_test) — during build, "
            "precedence 1000");
  // An uncertain type is reported with the type of the shown call, and the scope and precedence
  // still follow. The precedence is 999 because the call is made in build_phase of the test, one
  // level below the root.
  EXPECT_EQ(line_of(kMatchWideCfg, kMatchAgentCfg, kMatchWideCfg),
            "- test.svh:12 `uvm_config_db#(tb_cfg #(16))::set(this, \"env.agent\", \"cfg\", null)` — type not "
            "known (`tb_cfg #(16)`) — scope matches: uvm_test_top.env.agent matches uvm_test_top.env.agent (test "
            "base_test) — during build, precedence 999");
  // A scope that differs ends the line with its reason; there is no precedence part, since this
  // set does not reach the get.
  EXPECT_EQ(line_of(kMatchSoloSet, kMatchEnvMode, kMatchSoloSet),
            "- solo.svh:5 `uvm_config_db#(int)::set(this, \"*\", \"mode\", 5)` — scope differs: not in the same test");
  // The fields differ here as well, "cfg" against "depth", but the line mentions only type and
  // scope.
  EXPECT_EQ(line_of(kMatchEnvStar, kMatchAgentDepth, kMatchEnvStar),
            "- test.svh:9 `uvm_config_db#(tb_cfg #(8))::set(null, \"uvm_test_top.env.*\", \"cfg\", cfg)` — type "
            "differs (`tb_cfg #(8)`) — scope matches: uvm_test_top.env.agent matches uvm_test_top.env.* (test "
            "base_test) — during build, precedence 1000");
}

// The ALU testbench of the diagnostics fixtures: the test hands its
// configuration to everything below env, and the top module its interface
// to the test.
TEST(ConfigDbExplain, AluTestbench) {
  MatchWorld mw({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                 {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                 {"/ws/dut_pkg.sv", read_fixture("dut_pkg.sv")},
                 {"/ws/bus_if.sv", read_fixture("bus_if.sv")},
                 {"/ws/alu.sv", read_fixture("alu.sv")},
                 {"/ws/tb_pkg.sv", read_fixture("tb_pkg.sv")},
                 {"/ws/tb_top.sv", read_fixture("tb_top.sv")}});
  const MatchSite test_set{"/ws/tb_pkg.sv", "\"env.*\""};
  // "get(this" occurs in several classes of the file, so the search starts at the class text and
  // takes the first call after it.
  const MatchSite agent_get{"/ws/tb_pkg.sv", "get(this", "class alu_agent"};
  const MatchSite top_set{"/ws/tb_top.sv", "\"vif\""};
  const MatchSite test_get{"/ws/tb_pkg.sv", "\"vif\"", "class alu_base_test"};
  const auto line_of = [&](const MatchSite& set, const MatchSite& get, const MatchSite& shown) {
    return explain(*mw.index, mw.w, mw.at(shown), match_path(mw.w, mw.call(set), mw.call(get)));
  };
  // This world has a single test, so the scope text carries no test note. The line number belongs
  // to the fixture file, and adding lines above the call there changes this expectation.
  EXPECT_EQ(line_of(test_set, agent_get, test_set),
            "- tb_pkg.sv:263 `uvm_config_db#(alu_config)::set(this, \"env.*\", \"cfg\", cfg)` — scope matches: "
            "uvm_test_top.env.agent matches uvm_test_top.env.* — during build, precedence 999");
  EXPECT_EQ(line_of(top_set, test_get, top_set),
            "- tb_top.sv:18 `uvm_config_db#(virtual bus_if)::set(null, \"uvm_test_top\", \"vif\", bus)` — scope "
            "matches: uvm_test_top matches uvm_test_top");
}

// Calls of exactly 120 and 121 characters, and one whose field is a macro.
TEST(ConfigDbExplain, LongCallsAreCutAndBackquotesStayInTheCodeSpan) {
  const std::string head = "uvm_config_db#(int)::set(null, \"*\", \"";
  const std::string tail = "\", 1)";
  // The head has 37 characters and the tail 5, so 78 letters fill the call to exactly 120, and the
  // longer one takes 79. Different fill letters let "fff" and "ggg" pick out one call each.
  const std::string fits = head + std::string(120 - head.size() - tail.size(), 'f') + tail;
  const std::string longer = head + std::string(121 - head.size() - tail.size(), 'g') + tail;
  ASSERT_EQ(fits.size(), 120u);
  const std::string top = "`define FIELD \"fld\"\nmodule long_top;\n  initial begin\n    " + fits + ";\n    " + longer +
                          ";\n    uvm_config_db#(int)::set(null, \"*\", `FIELD, 1);\n  end\nendmodule\n";
  MatchWorld mw({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                 {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                 {"/ws/long_top.sv", top}});
  const ConfigMatch none = agreeing();
  EXPECT_EQ(explain(*mw.index, mw.w, mw.at({"/ws/long_top.sv", "fff"}), none), "- long_top.sv:4 `" + fits + "`");
  // A call of 121 characters keeps its first 119 and gains the ellipsis, which makes 120 shown
  // characters. Cutting by bytes is correct here only because the text is ASCII.
  EXPECT_EQ(explain(*mw.index, mw.w, mw.at({"/ws/long_top.sv", "ggg"}), none),
            "- long_top.sv:5 `" + longer.substr(0, 119) + "…`");
  // The source is shown as written, with the macro not expanded. Its backquote would close a code
  // span fenced by single ones, so the fence is doubled and set off with spaces, as Markdown
  // requires.
  EXPECT_EQ(explain(*mw.index, mw.w, mw.at({"/ws/long_top.sv", "`FIELD, 1"}), none),
            "- long_top.sv:6 `` uvm_config_db#(int)::set(null, \"*\", `FIELD, 1) ``");
}

}  // namespace
}  // namespace zandrel::configdb
