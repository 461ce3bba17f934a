// The index of uvm_config_db set and get calls: which calls a testbench
// yields and what each records (type identity, context, literal names,
// enclosing method and class), which files and units are scanned, the
// string-literal decoding and type keys, the argument slots, and the
// snapshot's shared cell.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/brackets.h"
#include "analysis/ide/configdb/configdb.h"
#include "analysis/resolve/session.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::configdb {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// The uvm_fatal body ends in its own semicolon, so the agent uses it as the whole body of an if
// without writing one. uvm_component_utils yields nothing but a type_id typedef, which is all that
// bus_agent::type_id::create in the environment needs to name.
const char* const kIndexMacros =
    "`ifndef TB_MACROS_SVH\n"
    "`define TB_MACROS_SVH\n"
    "`define uvm_component_utils(T) typedef T type_id;\n"
    "`define uvm_fatal(ID, MSG) $fatal(1, MSG);\n"
    "`endif\n";

// The mon modport is the one the virtual interface types name, and ".mon" is the suffix expected
// in their type identity.
const char* const kIndexBusIf =
    "interface bus_if(input logic clk);\n"
    "  logic [7:0] data;\n"
    "  logic valid;\n"
    "  modport mon(input clk, data, valid);\n"
    "  modport drv(input clk, output data, valid);\n"
    "endinterface\n";

// wide_cfg_t gives the class a second name with a different WIDTH, so a set through it tests
// whether the identity leads back to cfg_c.
const char* const kIndexCfg =
    "class cfg_c #(int WIDTH = 8);\n"
    "  int unsigned depth = 4;\n"
    "  bit [WIDTH-1:0] mask;\n"
    "endclass\n"
    "typedef cfg_c #(16) wide_cfg_t;\n";

// Three get calls count here. The second puts its arguments by name, out of order and over two
// lines, has a space before the #, and qualifies its type with the package. The fourth sits under
// TB_TRACE, which none of these sources define.
const char* const kIndexAgent =
    "class bus_agent extends uvm_agent;\n"
    "  `uvm_component_utils(bus_agent)\n"
    "  virtual bus_if.mon vif;\n"
    "  cfg_c #(8) cfg;\n"
    "  int depth;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    super.build_phase(phase);\n"
    "    if (!uvm_config_db#(virtual bus_if.mon)::get(this, \"\", \"vif\", vif))\n"
    "      `uvm_fatal(\"NOVIF\", \"no interface\")\n"
    "    void'(uvm_config_db #(tb_pkg::cfg_c #(8))::get(.value(cfg), .field_name(\"cfg\"),\n"
    "                                                 .cntxt(this), .inst_name(\"\")));\n"
    "    void'(uvm_config_db#(int signed)::get(null, \"uvm_test_top.env.agent\", \"depth\", depth));\n"
    "`ifdef TB_TRACE\n"
    "    void'(uvm_config_db#(int)::get(this, \"\", \"trace\", depth));\n"
    "`endif\n"
    "  endfunction\n"
    "endclass\n";

// The class is parameterized by a type and its build_phase body stands outside it, so the four set
// calls must find their class through the bus_env:: prefix. uvm_root::get() and
// uvm_root::get(this) both appear because the argument changes the recorded context.
const char* const kIndexEnv =
    "class bus_env #(type CFG = cfg_c #(8)) extends uvm_env;\n"
    "  `uvm_component_utils(bus_env)\n"
    "  bus_agent agent;\n"
    "  CFG cfg;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  extern virtual function void build_phase(uvm_phase phase);\n"
    "endclass\n"
    "\n"
    "function void bus_env::build_phase(uvm_phase phase);\n"
    "  agent = bus_agent::type_id::create(\"agent\", this);\n"
    "  uvm_config_db#(CFG)::set(this, \"agent\", \"cfg\", cfg);\n"
    "  uvm_config_db#(bit unsigned [7:0])::set(uvm_root::get(), \"*\", \"mask\", 8'hff);\n"
    "  uvm_config_db#(logic signed)::set(uvm_root::get_inst(), \"*\", \"sign\", 1'b1);\n"
    "  uvm_config_db#(wide_cfg_t)::set(uvm_root::get(this), \"agent\", \"wide\", null);\n"
    "endfunction\n";

// Five set calls: two with plain literals and a type, one whose field is the variable knob, one
// whose field is the bad escape "\q", and one with no type parameter. The initial value of knob is
// a literal, but the call is still expected to have no field name.
const char* const kIndexTest =
    "class base_test extends uvm_test;\n"
    "  `uvm_component_utils(base_test)\n"
    "  bus_env #(cfg_c #(8)) env;\n"
    "  cfg_c #(8) cfg;\n"
    "  string knob = \"depth_override\";\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    cfg = new();\n"
    "    uvm_config_db#(cfg_c #(8))::set(this, \"env.*\", \"cfg\", cfg);\n"
    "    uvm_config_db#(int)::set(uvm_top, \"uvm_test_top.env.agent\", \"depth\", 8);\n"
    "    uvm_config_db#(int)::set(m_env, \"*\", knob, 3);\n"
    "    uvm_config_db#(int)::set(get_parent(), \"*\", \"\\q\", 3);\n"
    "    uvm_config_db::set(this, \"env\", \"untyped\", 1);\n"
    "  endfunction\n"
    "endclass\n";

// The macros are included ahead of the package, and the class files in order of use: the agent
// needs cfg_c, the environment needs bus_agent, and the test needs bus_env. All four class files
// thereby become part of the one unit tb_pkg.sv.
const char* const kIndexPkg =
    "`include \"tb_macros.svh\"\n"
    "package tb_pkg;\n"
    "  `include \"cfg.svh\"\n"
    "  `include \"agent.svh\"\n"
    "  `include \"env.svh\"\n"
    "  `include \"test.svh\"\n"
    "endpackage\n";

// Neither call is inside a class or method, and the second is nested in a generate block, so the
// scan has to descend into module bodies as well.
const char* const kIndexTop =
    "module tb_top;\n"
    "  logic clk;\n"
    "  bus_if bus(clk);\n"
    "  initial begin\n"
    "    uvm_config_db#(virtual bus_if.mon)::set(null, \"uvm_test_top.env.agent\", \"vif\", bus);\n"
    "  end\n"
    "  generate\n"
    "    if (1) begin : g_extra\n"
    "      initial uvm_config_db#(int)::set(null, \"*\", \"extra\", 1);\n"
    "    end\n"
    "  endgenerate\n"
    "endmodule\n";

// A second package that includes the configuration class file too.
const char* const kIndexShared =
    "class shared_cfg;\n"
    "  function void publish();\n"
    "    uvm_config_db#(int)::set(null, \"*\", \"shared\", 1);\n"
    "  endfunction\n"
    "endclass\n";

// The tests number the units by their order here: bus_if.sv is 1, tb_pkg.sv is 2 and tb_top.sv is
// 3, with the five included files left out of the count. Reordering the last three entries breaks
// the unit constants below.
std::vector<Source> index_testbench_sources() {
  return {{"/ws/tb_macros.svh", kIndexMacros, 0, false},
          {"/ws/cfg.svh", kIndexCfg, 0, false},
          {"/ws/agent.svh", kIndexAgent, 0, false},
          {"/ws/env.svh", kIndexEnv, 0, false},
          {"/ws/test.svh", kIndexTest, 0, false},
          {"/ws/bus_if.sv", kIndexBusIf},
          {"/ws/tb_pkg.sv", kIndexPkg},
          {"/ws/tb_top.sv", kIndexTop}};
}

// The call whose field is written `field` (as the source spells it, quotes
// excluded), searched from the start of `file`'s text.
const ConfigDbCall* index_call_named(const world::World& w, const ConfigDbIndex& index, FileId file,
                               const std::string& field) {
  const auto source = world::source_file(w, file);
  // The quotes are part of the search, so "depth" in test.svh does not stop at "depth_override".
  // Only the first match is tried, so a fixture must not spell the same literal earlier in the
  // file than the call that is wanted.
  const auto at = source->text->find("\"" + field + "\"");
  if (at == std::string::npos) return nullptr;
  // One past the opening quote is a position inside the literal, which call_at resolves through
  // the field span.
  const auto k = call_at(index, file, static_cast<std::uint32_t>(at + 1));
  // The pointer refers into index.calls, so it is valid only while the caller keeps the index
  // alive.
  return k ? &index.calls[*k] : nullptr;
}

// An item's id is its position in the unit's item list, so the loop counter becomes the id. The
// first item with both the kind and the name wins.
world::ItemRef index_item_named(const world::World& w, world::UnitId unit, ast::ItemKind kind, std::string_view name) {
  const auto& items = world::unit(w, unit).ast->items;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (items[k].kind == kind && items[k].name.view() == name) return {unit, static_cast<ast::ItemId>(k)};
  // This records a failure without stopping the test; the caller goes on with a default reference.
  ADD_FAILURE() << "no item " << name;
  return {};
}

// Flattens the type variant into one string so that a mismatch prints readably. A declared type is
// identified by the file and start offset of its declaration plus a suffix, for example "declared
// 3:0 #(8)"; with an empty suffix the trailing space stays.
std::string index_type_summary(const ConfigType& type) {
  if (const auto* d = std::get_if<ConfigType::Declared>(&type.kind))
    return "declared " + std::to_string(d->key.file) + ":" + std::to_string(d->key.start) + " " + d->suffix;
  if (const auto* b = std::get_if<ConfigType::Builtin>(&type.kind)) return "builtin " + b->key;
  return "unresolved";
}

// Builds the expected string from the item itself rather than from the index. Its format must stay
// identical to the declared branch of index_type_summary, trailing space included.
std::string index_declared(const world::World& w, world::ItemRef ref, const std::string& suffix) {
  const world::DeclKey key = resolve::declaration_key(w, ref.unit, ref.item);
  return "declared " + std::to_string(key.file) + ":" + std::to_string(key.start) + " " + suffix;
}

// The members are initialized in the order written, and each needs those before it: the world is
// built by fx, the index is computed from w, and the file ids exist only once the sources are
// registered. GoogleTest creates a new object per test, so no test sees another's index.
class ConfigDbIndexTest : public ::testing::Test {
 protected:
  Fixture fx;
  world::World w = fx.build(index_testbench_sources());
  std::shared_ptr<const ConfigDbIndex> index = calls(w);
  FileId agent = fx.file("/ws/agent.svh");
  FileId env = fx.file("/ws/env.svh");
  FileId test = fx.file("/ws/test.svh");
  FileId top = fx.file("/ws/tb_top.sv");
};

TEST_F(ConfigDbIndexTest, RecordsEachCallOfTheTestbench) {
  struct Case {
    FileId file;
    std::string field;
    ConfigDbOp op;
    ConfigContext context;
    std::optional<std::string> instance;
    std::string method;
    std::string type_text;
  };
  // The type text keeps the spacing of the source and is empty when the call has no #(...). An
  // instance of "" is a literal that was decoded, which is different from having none. The method
  // is empty for calls in initial blocks.
  const std::vector<Case> cases = {
      {agent, "vif", ConfigDbOp::Get, ConfigContext::This, "", "build_phase", "virtual bus_if.mon"},
      {agent, "cfg", ConfigDbOp::Get, ConfigContext::This, "", "build_phase", "tb_pkg::cfg_c #(8)"},
      {agent, "depth", ConfigDbOp::Get, ConfigContext::Root, "uvm_test_top.env.agent", "build_phase",
       "int signed"},
      {env, "cfg", ConfigDbOp::Set, ConfigContext::This, "agent", "build_phase", "CFG"},
      {env, "mask", ConfigDbOp::Set, ConfigContext::Root, "*", "build_phase", "bit unsigned [7:0]"},
      {env, "sign", ConfigDbOp::Set, ConfigContext::Root, "*", "build_phase", "logic signed"},
      {env, "wide", ConfigDbOp::Set, ConfigContext::Other, "agent", "build_phase", "wide_cfg_t"},
      {test, "cfg", ConfigDbOp::Set, ConfigContext::This, "env.*", "build_phase", "cfg_c #(8)"},
      {test, "depth", ConfigDbOp::Set, ConfigContext::Root, "uvm_test_top.env.agent", "build_phase", "int"},
      {test, "untyped", ConfigDbOp::Set, ConfigContext::This, "env", "build_phase", ""},
      {top, "vif", ConfigDbOp::Set, ConfigContext::Root, "uvm_test_top.env.agent", "", "virtual bus_if.mon"},
      {top, "extra", ConfigDbOp::Set, ConfigContext::Root, "*", "", "int"},
  };
  for (const Case& c : cases) {
    // vif, cfg and depth each occur in two files, so the field alone would not tell which row
    // failed.
    SCOPED_TRACE(c.field + " in file " + std::to_string(c.file));
    const ConfigDbCall* call = index_call_named(w, *index, c.file, c.field);
    // The checks below dereference the call, so a missing one has to end the test here.
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->field_name, c.field);
    EXPECT_EQ(call->op, c.op);
    EXPECT_EQ(call->context, c.context);
    EXPECT_EQ(call->instance_name, c.instance);
    EXPECT_EQ(call->method, c.method);
    EXPECT_EQ(call->type_text, c.type_text);
    EXPECT_EQ(call->op_span.file, c.file);
  }
  // 3 + 4 + 5 + 2 calls; the one under `ifdef TB_TRACE is not among them.
  EXPECT_EQ(index->calls.size(), 14u);
  EXPECT_FALSE(index->by_field.contains("trace"));
}

TEST_F(ConfigDbIndexTest, ResolvesTypeIdentities) {
  const world::UnitId bus_unit = 1;  // bus_if.sv
  const world::UnitId pkg_unit = 2;  // tb_pkg.sv
  const world::ItemRef bus_if = index_item_named(w, bus_unit, ast::ItemKind::Interface, "bus_if");
  const world::ItemRef cfg_c = index_item_named(w, pkg_unit, ast::ItemKind::Class, "cfg_c");
  // A get and a set can be paired only if their identities agree. Both spellings tb_pkg::cfg_c
  // #(8) and cfg_c #(8) give the same declaration and "#(8)", and int signed gives the same key as
  // int. For wide_cfg_t the declaration is that of cfg_c and the suffix is empty, as the call
  // itself writes no parameters.
  const struct {
    FileId file;
    std::string field;
    std::string expected;
  } cases[] = {
      {agent, "vif", index_declared(w, bus_if, ".mon")},
      {top, "vif", index_declared(w, bus_if, ".mon")},
      {agent, "cfg", index_declared(w, cfg_c, "#(8)")},
      {test, "cfg", index_declared(w, cfg_c, "#(8)")},
      {env, "wide", index_declared(w, cfg_c, "")},  // through the typedef
      {env, "cfg", "unresolved"},             // a type parameter
      {test, "untyped", "unresolved"},
      {agent, "depth", "builtin int"},
      {test, "depth", "builtin int"},
      {env, "mask", "builtin bit[7:0]"},
      {env, "sign", "builtin logicsigned"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + " in file " + std::to_string(c.file));
    const ConfigDbCall* call = index_call_named(w, *index, c.file, c.field);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(index_type_summary(call->type), c.expected);
  }
}

TEST_F(ConfigDbIndexTest, PlacesCallsInTheirClass) {
  // The classes are written in included files, yet they are items of the unit that includes them,
  // tb_pkg.sv, while the calls keep the file id of the included file.
  const world::UnitId pkg_unit = 2;
  // Inside the class body, and in a method body written outside its class.
  EXPECT_EQ(index_call_named(w, *index, agent, "vif")->enclosing_class,
            index_item_named(w, pkg_unit, ast::ItemKind::Class, "bus_agent"));
  // This is the call from the body written outside bus_env.
  EXPECT_EQ(index_call_named(w, *index, env, "mask")->enclosing_class,
            index_item_named(w, pkg_unit, ast::ItemKind::Class, "bus_env"));
  EXPECT_EQ(index_call_named(w, *index, test, "depth")->enclosing_class,
            index_item_named(w, pkg_unit, ast::ItemKind::Class, "base_test"));
  // An initial block of a module has neither method nor class.
  EXPECT_EQ(index_call_named(w, *index, top, "extra")->enclosing_class, std::nullopt);
}

TEST_F(ConfigDbIndexTest, ContextsOfTheNonLiteralAndUnnamedCalls) {
  // The two test calls whose field is no decodable literal: a variable and "\q".
  ASSERT_EQ(index->unnamed.size(), 2u);
  // The order is that of the source: the call with knob comes before the one with "\q".
  const ConfigDbCall& variable = index->calls[index->unnamed[0]];
  const ConfigDbCall& bad_escape = index->calls[index->unnamed[1]];
  EXPECT_EQ(variable.context, ConfigContext::Other);  // m_env
  // A variable leaves no string token to point at, so there is no span either.
  EXPECT_EQ(variable.field_span, std::nullopt);
  EXPECT_EQ(bad_escape.context, ConfigContext::Other);  // get_parent()
  EXPECT_EQ(bad_escape.field_name, std::nullopt);
  // A literal that fails to decode loses its name but keeps its span, so the call can still be
  // located from its field.
  ASSERT_TRUE(bad_escape.field_span.has_value());
  const auto source = world::source_file(w, test);
  EXPECT_EQ(source->text->substr(bad_escape.field_span->start, bad_escape.field_span->length()), "\"\\q\"");
  // The field span still finds the call.
  EXPECT_EQ(call_at(*index, test, bad_escape.field_span->start + 1), index->unnamed[1]);
}

TEST_F(ConfigDbIndexTest, MapsAndLookups) {
  // Every call in exactly one of by_field and unnamed, and in its file's list.
  std::vector<int> seen(index->calls.size(), 0);
  for (const auto& [name, list] : index->by_field)
    for (auto k : list) {
      // A call adds one for each listing by name or as unnamed, and ten for each listing by file.
      // The required total of 11 therefore means one of each: 10 would be a call missing from the
      // name lists, 12 one listed there twice, and 21 one listed twice by file.
      ++seen[k];
      EXPECT_EQ(index->calls[k].field_name, name);
    }
  for (auto k : index->unnamed) ++seen[k];
  for (const auto& [file, list] : index->by_file) {
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (auto k : list) {
      seen[k] += 10;
      EXPECT_EQ(index->calls[k].op_span.file, file);
    }
  }
  EXPECT_EQ(seen, std::vector<int>(index->calls.size(), 11));

  // The two are the get in agent.svh and the set in test.svh, in that order, which follows the
  // includes of the package. The lookups below rely on depth[1] being the set.
  std::vector<std::uint32_t> depth = index->by_field.at("depth");
  ASSERT_EQ(depth.size(), 2u);
  std::vector<std::uint32_t> expected = depth;
  expected.insert(expected.end(), index->unnamed.begin(), index->unnamed.end());
  // An unnamed call could concern any field, so it is a candidate for every name and follows the
  // exact matches. A name no call uses still yields the unnamed ones.
  EXPECT_EQ(candidates(*index, "depth"), expected);
  EXPECT_EQ(candidates(*index, "nowhere"), index->unnamed);
  // Without a name to filter by, every call is a candidate, and the last one listed is the last in
  // the index.
  EXPECT_EQ(candidates(*index, std::nullopt).size(), index->calls.size());
  EXPECT_EQ(candidates(*index, std::nullopt).back(), index->calls.size() - 1);

  // call_at covers both ends of the set/get word; the call span does not count.
  const ConfigDbCall& set = index->calls[depth[1]];
  EXPECT_EQ(call_at(*index, test, set.op_span.start), depth[1]);
  EXPECT_EQ(call_at(*index, test, set.op_span.end), depth[1]);
  // The first position is the u of uvm_config_db. The second, two before the end, is the argument
  // 8 just ahead of the closing parenthesis. Both lie in the call but on neither the operation
  // word nor the field literal.
  EXPECT_EQ(call_at(*index, test, set.call_span.start), std::nullopt);
  EXPECT_EQ(call_at(*index, test, set.call_span.end - 2), std::nullopt);
  // A file without calls has no list, and the lookup answers with nothing.
  EXPECT_EQ(call_at(*index, fx.file("/ws/bus_if.sv"), 0), std::nullopt);
  // The call span runs from uvm_config_db to the closing parenthesis.
  const auto source = world::source_file(w, test);
  const std::string text = source->text->substr(set.call_span.start, set.call_span.length());
  EXPECT_EQ(text, "uvm_config_db#(int)::set(uvm_top, \"uvm_test_top.env.agent\", \"depth\", 8)");
}

// Units: 1 bus_if.sv, 2 tb_pkg.sv, 3 tb_top.sv, 4 other_pkg.sv, 5 alt_pkg.sv;
// the last two both include shared.svh.
std::vector<Source> index_shared_file_sources() {
  // The additions go at the end so that units 1 to 3 keep their numbers.
  std::vector<Source> sources = index_testbench_sources();
  sources.push_back({"/ws/shared.svh", kIndexShared, 0, false});
  sources.push_back({"/ws/other_pkg.sv", "package other_pkg;\n  `include \"shared.svh\"\nendpackage\n"});
  sources.push_back({"/ws/alt_pkg.sv", "package alt_pkg;\n  `include \"shared.svh\"\nendpackage\n"});
  return sources;
}

TEST(ConfigDbIndexUnits, FileReadByTwoUnitsIsIndexedOnceInTheRightUnit) {
  Fixture fx;
  const world::World base = fx.build(index_shared_file_sources());
  const FileId shared = fx.file("/ws/shared.svh");
  // Gives one entry per call found in shared.svh, so a vector of length one also proves the file
  // was not indexed twice. Zero stands for a call without a class.
  const auto units_of_shared_call = [&](const world::World& w) {
    std::vector<world::UnitId> out;
    const auto index = calls(w);
    for (const auto& call : index->calls)
      if (call.op_span.file == shared) out.push_back(call.enclosing_class ? call.enclosing_class->unit : 0);
    return out;
  };
  // Units 4 and 5 both include the file, and the earlier one gets it.
  EXPECT_EQ(units_of_shared_call(base), std::vector<world::UnitId>{4});

  world::World chosen = world::plain_copy(base);
  // The contexts are held through a shared pointer, so the change is made on a copy and base keeps
  // its own.
  auto contexts = std::make_shared<world::CompileContexts>(*base.contexts);
  contexts->chosen[shared] = 5;
  chosen.contexts = contexts;
  // The index of base was already computed above. Resetting the cells makes calls() work from the
  // new choice instead of answering from a stored index.
  world::reset_lazy_cells(chosen, false);
  EXPECT_EQ(units_of_shared_call(chosen), std::vector<world::UnitId>{5});

  // A choice naming no unit falls back to the first unit that is no library.
  world::World library = world::plain_copy(base);
  // Unit 4 is other_pkg.sv, which would win by order. Marking a copy of it as a library leaves
  // alt_pkg.sv, unit 5, as the first eligible unit.
  auto lib_unit = std::make_shared<world::Unit>(*base.units[4]);
  lib_unit->library = true;
  library.units[4] = lib_unit;
  auto stale = std::make_shared<world::CompileContexts>(*base.contexts);
  stale->chosen[shared] = 99;
  library.contexts = stale;
  world::reset_lazy_cells(library, false);
  EXPECT_EQ(units_of_shared_call(library), std::vector<world::UnitId>{5});
}

TEST(ConfigDbIndexCell, CancelledBuildIsAnsweredButNotStored) {
  Fixture fx;
  world::World w = fx.build(index_testbench_sources());
  // The flag is raised before the first request, so the build gives up before recording a call.
  // The caller still gets an index object, only an empty one.
  w.cancel = std::make_shared<std::atomic<bool>>(true);
  const auto partial = calls(w);
  ASSERT_NE(partial, nullptr);
  EXPECT_TRUE(partial->calls.empty());
  EXPECT_EQ(w.config_db_calls->get(), nullptr);

  // No reset is needed between the two requests: since the cancelled result was not stored, the
  // next call builds in full.
  w.cancel->store(false);
  const auto full = calls(w);
  EXPECT_EQ(full->calls.size(), 14u);
  EXPECT_EQ(w.config_db_calls->get(), full);
  EXPECT_EQ(calls(w), full);  // read from the cell, not built again

  // Resetting empties the cell only; full still owns the index it points to.
  world::reset_lazy_cells(w, false);
  EXPECT_EQ(w.config_db_calls->get(), nullptr);
}

TEST(ConfigDbIndexCell, ConcurrentBuildsStoreOneResult) {
  Fixture fx;
  const world::World w = fx.build(index_testbench_sources());
  constexpr int kThreads = 4;
  std::latch start(kThreads);
  // The vector has its final size before the threads start and each thread writes only its own
  // slot, so the writes need no lock.
  std::vector<std::shared_ptr<const ConfigDbIndex>> built(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // All threads wait here until the last has arrived, which makes it likely that several find
      // the cell empty and build at once.
      start.arrive_and_wait();
      built[t] = calls(w);
    });
  for (auto& t : threads) t.join();
  const auto stored = w.config_db_calls->get();
  ASSERT_NE(stored, nullptr);
  // The stored index must be one of those handed out. The check compares pointers, whereas the
  // next one compares only sizes, so a thread may hold an equal index that is a separate object.
  EXPECT_NE(std::find(built.begin(), built.end(), stored), built.end());
  for (const auto& b : built) EXPECT_EQ(b->calls.size(), stored->calls.size());
  EXPECT_EQ(calls(w), stored);
}

// Builds the token by hand instead of lexing, so malformed texts such as a lone quote can reach
// string_literal marked as strings.
lexer::Token index_string_token(std::string_view text) {
  return lexer::Token(lexer::TokenKind::String, SmallStr(text), Span{}, 0);
}

TEST(ConfigDbStringLiteral, DecodesEscapes) {
  // Hex escapes take at most two digits and octal ones at most three, the rest being plain text:
  // \x414 is 0x41, A, then 4, and \1012 is octal 101, which is 65 or A, then 2. \377 is 255 and
  // comes out as the two UTF-8 bytes of U+00FF. A backslash before a line end joins the lines,
  // whether that end is LF, CRLF or CR.
  const struct {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("\x41")", "A"},
      {R"("\x414")", "A4"},
      {R"("\x4a\x4B")", "JK"},
      {R"("\1012")", "A2"},
      {R"("\7")", "\a"},
      {R"("\377")", "\xC3\xBF"},
      {R"("a\nb\tc\vd\fe\a")", "a\nb\tc\vd\fe\a"},
      {R"("q\"q\\")", "q\"q\\"},
      {"\"ab\\\ncd\"", "abcd"},
      {"\"ab\\\r\ncd\"", "abcd"},
      {"\"ab\\\rcd\"", "abcd"},
      {R"("\q")", std::nullopt},
      {R"("\xg")", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("ab\")", std::nullopt},
      {R"(")", std::nullopt},
      {R"('x')", std::nullopt},
  };
  // The rows without a value fail as a whole, with no partial text: an unknown escape, \x without
  // a hex digit, a closing quote that is itself escaped, a single quote character, and the wrong
  // kind of quotes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(string_literal(index_string_token(c.text)), c.decoded);
  }
  // Only string tokens are literals.
  EXPECT_EQ(string_literal(lexer::Token(lexer::TokenKind::Ident, SmallStr("\"x\""), Span{}, 0)), std::nullopt);
}

TEST(ConfigDbTypeKey, DropsOnlyTheDefaultSignedness) {
  // The key joins the tokens without spaces and omits a signedness that the type has anyway:
  // signed for int, integer and byte, unsigned for bit and reg. The opposite one changes the type
  // and stays, so int unsigned becomes intunsigned.
  const struct {
    std::string text;
    std::string key;
  } cases[] = {
      {"int signed", "int"},         {"integer signed", "integer"},   {"byte signed", "byte"},
      {"int", "int"},                {"int unsigned", "intunsigned"}, {"bit unsigned [7:0]", "bit[7:0]"},
      {"reg unsigned", "reg"},       {"logic signed", "logicsigned"}, {"bit signed [3:0]", "bitsigned[3:0]"},
      {"# ( 8 )", "#(8)"},           {". mon", ".mon"},               {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto tokens = lexer::lex(c.text, 0);
    EXPECT_EQ(type_key(tokens), c.key);
  }
}

TEST(ConfigDbArguments, FillsTheFourSlots) {
  // Each slot as its token texts; "-" for an empty slot.
  const auto slots_of = [](const std::string& call) {
    const auto tokens = lexer::lex(call, 0);
    // The zero is the index of the token with the opening parenthesis, so each call text has to
    // begin with one.
    const ide::ArgumentSplit split = ide::split_arguments(tokens, 0);
    const ConfigArguments slots = assign_arguments(tokens, split.arguments);
    std::vector<std::string> out;
    for (const auto& slot : slots) {
      if (!slot) {
        out.push_back("-");
        continue;
      }
      std::string text;
      // The slot is a half-open range of token indices, and its texts are joined without the
      // spaces between them.
      for (std::size_t k = slot->first; k < slot->end; ++k) text += tokens[k].text.view();
      out.push_back(text);
    }
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(slots_of("(this, \"a\", \"f\", v)"), (V{"this", "\"a\"", "\"f\"", "v"}));
  // Named arguments land in the slot of their name whatever their order; the slots are context,
  // instance, field and value.
  EXPECT_EQ(slots_of("(.value(v), .field_name(\"f\"), .inst_name(\"a\"), .cntxt(this))"),
            (V{"this", "\"a\"", "\"f\"", "v"}));
  // A fifth positional argument has no slot and is dropped.
  EXPECT_EQ(slots_of("(this, \"a\", \"f\", v, extra)"), (V{"this", "\"a\"", "\"f\"", "v"}));
  // An unknown name fills nothing, and the names after it are still assigned.
  EXPECT_EQ(slots_of("(.cntxt(this), .priority(3), .value(v))"), (V{"this", "-", "-", "v"}));
  // A later argument overwrites a slot; a named one keeps its position count.
  EXPECT_EQ(slots_of("(this, .cntxt(null), \"f\")"), (V{"null", "-", "\"f\"", "-"}));
  // The inner parentheses belong to the first argument and do not end the list. An empty string
  // literal fills its slot, unlike an argument that is absent.
  EXPECT_EQ(slots_of("(uvm_root::get(x), \"\")"), (V{"uvm_root::get(x)", "\"\"", "-", "-"}));
  EXPECT_EQ(slots_of("()"), (V{"-", "-", "-", "-"}));
}

TEST(ConfigDbContexts, ClassifiesTheContextArgument) {
  Fixture fx;
  const std::string prefix =
      "module ctx_top;\n"
      "  initial begin\n";
  // Only the forms that surely denote the root count as such: null, uvm_top, and the uvm_root
  // getters with empty parentheses. An argument, as in uvm_root::get(x), turns the result into
  // Other.
  const struct {
    std::string context;
    ConfigContext expected;
  } cases[] = {
      {"this", ConfigContext::This},
      {"null", ConfigContext::Root},
      {"uvm_top", ConfigContext::Root},
      {"uvm_root::get()", ConfigContext::Root},
      {"uvm_root::get_inst()", ConfigContext::Root},
      {"uvm_root::get(x)", ConfigContext::Other},
      {"m_env", ConfigContext::Other},
      {"get_parent()", ConfigContext::Other},
  };
  std::string text = prefix;
  // Every call has the same field name, so the rows cannot be looked up by name and are matched by
  // position: the k-th call of the index belongs to the k-th case.
  for (const auto& c : cases) text += "    uvm_config_db#(int)::set(" + c.context + ", \"*\", \"f\", 1);\n";
  text += "  end\nendmodule\n";
  const world::World w = fx.build({{"/ws/ctx_top.sv", text}});
  const auto index = calls(w);
  // The loop indexes the calls by case number, so a differing count has to stop the test first.
  ASSERT_EQ(index->calls.size(), std::size(cases));
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].context);
    EXPECT_EQ(index->calls[k].context, cases[k].expected);
  }
}

}  // namespace
}  // namespace zandrel::configdb
