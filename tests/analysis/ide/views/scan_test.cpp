// The method body scan over small packages and over the ALU testbench:
// the enclosing statements of each finding, own-method calls, assigned
// names, creator functions, the memo and the connections switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "syntax/lexer.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// SystemVerilog source for the scan tests, written so that one body holds many shapes. Beside
// make_agent, which builds and returns one object, the other make_ functions each change one
// thing: the body outside the class, a second creation, a defaulted parent, a reassigned parent.
// Names such as seq, env, sb, m_env and setup are declared nowhere in the package, so the expected
// findings must come out without them. The tests list findings in source order, so a statement
// added or moved here changes their lists.
const char* const kScanPackage =
    "package scan_pkg;\n"
    "  class comp;\n"
    "    function new(string name, comp parent); endfunction\n"
    "  endclass\n"
    "  class cfg_t; bit has_agent; int size; endclass\n"
    "  class my_agent extends comp;\n"
    "    function new(string name, comp parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class my_env extends comp;\n"
    "    typedef enum {ACTIVE, PASSIVE} mode_e;\n"
    "    cfg_t cfg;\n"
    "    mode_e mode;\n"
    "    int n;\n"
    "    my_agent agent, m_agent, h_agent, t_agent, d_agent, r_agent, x_agent;\n"
    "    my_agent agents[4];\n"
    "    function new(string name, comp parent);\n"
    "      super.new(name, parent);\n"
    "    endfunction\n"
    "    function my_agent make_agent(string name, comp parent);\n"
    "      return new(name, parent);\n"
    "    endfunction\n"
    "    extern function my_agent make_outside(string name, comp parent);\n"
    "    function my_agent make_two(string name, comp parent);\n"
    "      make_two = new(name, parent);\n"
    "      x_agent = new(\"x\", parent);\n"
    "    endfunction\n"
    "    function my_agent make_default(string name, comp parent = null);\n"
    "      return new(name, parent);\n"
    "    endfunction\n"
    "    function my_agent make_reassigned(string name, comp parent);\n"
    "      parent = this;\n"
    "      return new(name, parent);\n"
    "    endfunction\n"
    "    function void build();\n"
    "      for (int i = 0; i < 4; i++) begin\n"
    "        if (cfg.has_agent) n = 1;\n"
    "        else agents[i] = my_agent::type_id::create($sformatf(\"agent_%0d\", i), this);\n"
    "      end\n"
    "      case (mode)\n"
    "        ACTIVE: agent = new(\"agent\", this);\n"
    "        default: agent = new(\"agent_p\", this);\n"
    "      endcase\n"
    "      m_agent = make_agent(\"m_agent\", this);\n"
    "      h_agent = make_agent(\"h_agent\", agent);\n"
    "      t_agent = make_two(\"t\", this);\n"
    "      d_agent = make_default(\"d\", this);\n"
    "      r_agent = make_reassigned(\"r\", this);\n"
    "      x_agent = this.make_outside(.parent(this), .name(\"x\"));\n"
    "      seq.start(env.agent.sqr);\n"
    "      uvm_config_db#(int)::set(this, \"env.*\", \"count\", 4);\n"
    "      agent.port.connect(sb.imp);\n"
    "      setup(.mode(\"fast\"), n);\n"
    "      m_env.build();\n"
    "    endfunction\n"
    "    function void loops();\n"
    "      foreach (agents[i]) begin agents[i] = new(\"a\", this); i = 2; end\n"
    "      for (int j = 0; j < 4; j++) begin j++; d_agent = new(\"d\", this); end\n"
    "      while (n > 0) begin t_agent = new(\"t\", this); break; end\n"
    "    endfunction\n"
    "    function void assigns(int count, int w = 1);\n"
    "      int k = 0;\n"
    "      n = 5; count++; cfg.size = 2; ++other;\n"
    "    endfunction\n"
    "    function void odd();\n"
    "      r_agent = new(\"r\", this);\n"
    "      repeat 2 x_agent = new(\"x\", this);\n"
    "    endfunction\n"
    "  endclass\n"
    "  function my_agent my_env::make_outside(string name, comp parent);\n"
    "    return new(name, parent);\n"
    "  endfunction\n"
    "endpackage\n";

// Holds the built sources and finds methods in them by name. The order of the two members matters:
// w is initialised by a call on f, and C++ initialises members in the order they are declared, so
// f has to come first.
struct ScanWorld {
  Fixture f;
  world::World w;
  explicit ScanWorld(std::vector<Source> sources) : w(f.build(sources)) {}

  // Walks the units from id 1 and, in each class of the given name, looks through the direct
  // children for a function or task. The first match wins, and a class that lacks the method does
  // not end the search.
  world::ItemRef method(std::string_view cls, std::string_view name) const {
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id) {
        if (items[id].kind != ast::ItemKind::Class || items[id].name != cls) continue;
        for (const ast::ItemId child : items[id].children)
          if (items[child].name == name &&
              (items[child].kind == ast::ItemKind::Function || items[child].kind == ast::ItemKind::Task))
            return {u, child};
      }
    }
    // ADD_FAILURE marks the test failed but does not leave it, so a reference must still be
    // returned. The caller then goes on with item 0 of unit 1, and later mismatches in the same
    // test may only follow from this one.
    ADD_FAILURE() << "no method " << cls << "::" << name;
    return {1, 0};
  }
};

// Joins the enclosing statements with " / ", outermost first, so that nesting can be compared as
// one string. The else branch of an if inside a for loop gives "Loop(for) / If(cfg.has_agent,
// else)". A loop adds ", early" and ", assigned" for its two flags, in that order, and a context
// that is none of if, case or loop prints as Unstructured.
std::string sc_contexts(const CreationSite& site) {
  std::string out;
  for (const StatementContext& c : site) {
    if (!out.empty()) out += " / ";
    if (const auto* i = std::get_if<IfContext>(&c)) out += "If(" + i->condition + (i->in_else ? ", else)" : ")");
    else if (const auto* k = std::get_if<CaseContext>(&c)) out += "Case(" + k->text + ")";
    else if (const auto* l = std::get_if<LoopContext>(&c))
      out += "Loop(" + std::string(l->keyword) + (l->exits_early ? ", early" : "") +
             (l->variable_assigned ? ", assigned" : "") + ")";
    else out += "Unstructured";
  }
  return out;
}

// Prints a missing value as "-", which keeps it apart from an empty string. A creation named by
// $sformatf(...) has no literal name and so shows as "name=-".
std::string sc_opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

// Turns one finding into a line of text by trying the alternatives in turn. The last branch tests
// nothing: whatever is left prints as "override", so a new alternative needs its own branch here.
// Call arguments, the super flag and the ends of a connect are left out of the text, and tests
// that care about them read the finding itself.
std::string sc_finding(const ScanFinding& finding) {
  std::string what;
  if (const auto* c = std::get_if<CreationStatement>(&finding.what))
    what = "create " + c->target + " name=" + sc_opt(c->name) + " parent=" + c->parent +
           (c->class_ref ? " class" : "");
  else if (const auto* s = std::get_if<objects::SequenceStart>(&finding.what)) what = "start " + s->name;
  else if (const auto* s = std::get_if<objects::ConfigDbSet>(&finding.what)) what = "set " + sc_opt(s->field);
  else if (const auto* m = std::get_if<MethodCall>(&finding.what)) what = "call " + m->name;
  else if (std::holds_alternative<tlm::ConnectCall>(finding.what)) what = "connect";
  else what = "override";
  // The " @ " part appears only for a finding inside some statement, so a line without it also
  // asserts that the finding stands at the top level of the body.
  return what + (finding.contexts.empty() ? "" : " @ " + sc_contexts(finding.contexts));
}

std::vector<std::string> sc_findings(const MethodScan& scan) {
  std::vector<std::string> out;
  for (const ScanFinding& finding : scan.findings) out.push_back(sc_finding(finding));
  return out;
}

// Scans build once and checks the whole list, then the memo, the argument values and the ports
// switch against that same scan. A call that counts as a creation yields two findings, the
// creation first and then the call, as for m_agent; a call of a function that does not qualify
// yields the call alone.
TEST(MethodScan, FindingsInOrderWithTheirStatements) {
  ScanWorld fx(std::vector<Source>{{"/ws/scan_pkg.sv", kScanPackage}});
  ModelContext context;
  const world::ItemRef build = fx.method("my_env", "build");
  const auto scan = creations_in(fx.w, build.unit, build.item, context);
  const std::vector<std::string> expected{
      "create agents[i] name=- parent=this @ Loop(for) / If(cfg.has_agent, else)",
      "create agent name=agent parent=this @ Case(mode: ACTIVE)",
      "create agent name=agent_p parent=this @ Case(mode: default)",
      // a creator function whose parent argument is this
      "create m_agent name=m_agent parent=this class",
      "call make_agent",
      // parent argument not this; two creations; defaulted or reassigned parent
      "call make_agent",
      "call make_two",
      "call make_default",
      "call make_reassigned",
      // named arguments, an out-of-block body
      "create x_agent name=x parent=this class",
      "call make_outside",
      "start seq",
      "set count",
      "connect",
      "call setup",
  };
  EXPECT_EQ(sc_findings(*scan), expected);

  // A second request is the same object; each creator function was examined once.
  EXPECT_EQ(creations_in(fx.w, build.unit, build.item, context), scan);
  // Six calls in build reach five functions, because make_agent is called twice: make_agent,
  // make_two, make_default, make_reassigned and make_outside. setup has no declaration in the
  // package and adds no entry. Functions that turn out not to be creators are kept too, with an
  // empty entry, which is why the count below tests each one.
  EXPECT_EQ(context.followed.size(), 5u);
  std::size_t creators = 0;
  for (const auto& [ref, entry] : context.followed) creators += entry ? 1 : 0;
  EXPECT_EQ(creators, 2u);  // make_agent and make_outside's body

  // The call of setup: a named literal and a name.
  const auto& setup = std::get<MethodCall>(scan->findings.back().what);
  // setup is the last finding although m_env.build() follows it, since a call on another object is
  // not recorded. The size is asserted first because the next lines index the arguments. A named
  // argument carries its name and a positional one has none; the literal is stored without its
  // quotes.
  ASSERT_EQ(setup.arguments.size(), 2u);
  EXPECT_EQ(setup.arguments[0], (CallArgument{"mode", {ArgumentValue::Kind::Literal, "fast"}}));
  EXPECT_EQ(setup.arguments[1], (CallArgument{std::nullopt, {ArgumentValue::Kind::Name, "n"}}));

  // Connect calls only when the walk asks for them.
  ModelContext quiet;
  // A separate context is used because the first one already holds a scan of build made with ports
  // on.
  quiet.ports = false;
  const auto without = sc_findings(*creations_in(fx.w, build.unit, build.item, quiet));
  EXPECT_EQ(std::count(without.begin(), without.end(), "connect"), 0);
  EXPECT_EQ(without.size(), expected.size() - 1);
}

TEST(MethodScan, LoopsAssignedNamesAndUnstructuredBodies) {
  ScanWorld fx(std::vector<Source>{{"/ws/scan_pkg.sv", kScanPackage}});
  ModelContext context;
  // All scans in this test share one context, so asking for the same method again gives the scan
  // kept there.
  const auto scan_of = [&](std::string_view name) {
    const world::ItemRef m = fx.method("my_env", name);
    return creations_in(fx.w, m.unit, m.item, context);
  };
  // Only assignments in the body mark a for loop as assigned: j++ inside the body does, while the
  // i++ in the loop header of build does not. The foreach loop stays unmarked even though its body
  // sets i, and the break makes the while loop an early exit.
  EXPECT_EQ(sc_findings(*scan_of("loops")), (std::vector<std::string>{
                                                "create agents[i] name=a parent=this @ Loop(foreach)",
                                                "create d_agent name=d parent=this @ Loop(for, assigned)",
                                                "create t_agent name=t parent=this @ Loop(while, early)",
                                            }));
  const auto assigns = scan_of("assigns");
  // A declaration with an initialiser counts, giving k, and cfg.size = 2 is recorded under its
  // last name, size. The parameter default of w and the prefix form ++other are not in the set.
  EXPECT_EQ(assigns->assigned, (boost::unordered_flat_set<std::string>{"k", "n", "count", "size"}));
  EXPECT_TRUE(assigns->findings.empty());

  // A body the statement recogniser cannot follow: every finding Unstructured.
  EXPECT_EQ(sc_findings(*scan_of("odd")), (std::vector<std::string>{
                                              "create r_agent name=r parent=this @ Unstructured",
                                              "create x_agent name=x parent=this @ Unstructured",
                                          }));
  // The constructor's call of super.new with two names.
  const auto ctor = sc_findings(*scan_of("new"));
  ASSERT_EQ(ctor, std::vector<std::string>{"call new"});
  const world::ItemRef ctor_ref = fx.method("my_env", "new");
  // This reference outlives the pointer returned by scan_of, which is gone at the end of the
  // statement. It stays valid because the context's memo keeps the scan, as the last check of the
  // test confirms.
  const auto& call = std::get<MethodCall>(scan_of("new")->findings[0].what);
  EXPECT_TRUE(call.through_super);
  EXPECT_EQ(call.arguments, (std::vector<CallArgument>{{std::nullopt, {ArgumentValue::Kind::Name, "name"}},
                                                      {std::nullopt, {ArgumentValue::Kind::Name, "parent"}}}));
  EXPECT_EQ(context.creations.count(ctor_ref), 1u);
}

// Runs method_calls straight on lexed text, with no world built. Calls on this, on super or with
// no prefix count; calls on another object or through :: do not. A bare new is no call, and its
// case begins with a semicolon so that the rule about the first token cannot be what hides it.
TEST(MethodScan, OwnMethodCalls) {
  struct Case {
    const char* text;
    const char* expected;  // name, "S" through super, per call
  };
  const Case cases[] = {
      {"super.new(name, parent);", "newS"},
      {"m_env.build();", ""},
      {"this.finish(); setup();", "finish setup"},
      {"x = T::type_id::create(\"x\", this);", ""},
      {"super.build_phase(phase);", "build_phaseS"},
      {"f(g(1));", "g"},  // the first token is never a name
      {"; f(g(1));", "f g"},
      {"; new(1);", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    for (const MethodCall& call : method_calls(lexer::lex(c.text, 1)))
      out += (out.empty() ? "" : " ") + call.name + (call.through_super ? "S" : "");
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

// The order of the names fixes the unit ids: tb_pkg.sv is fourth in the list and the test below
// addresses it as unit 4. Putting a file before it would make that test look at another unit.
std::vector<Source> sc_testbench() {
  using diagnostics::testing::read_fixture;
  std::vector<Source> sources{{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false}};
  for (const char* name : {"uvm_pkg.sv", "dut_pkg.sv", "bus_if.sv", "tb_pkg.sv"})
    sources.push_back({"/ws/" + std::string(name), read_fixture(name)});
  return sources;
}

TEST(MethodScan, AluTestbench) {
  ScanWorld fx(sc_testbench());
  // Every method of every class of the testbench package scans.
  ModelContext context;
  // The scans are run only to see that they complete, and their results are dropped. The count
  // guards the loop itself: with a wrong unit id or filter it would visit few items or none and
  // still pass without the check on the total.
  std::size_t methods = 0;
  const world::UnitId tb = 4;
  const auto& items = world::unit(fx.w, tb).ast->items;
  for (ast::ItemId id = 0; id < items.size(); ++id) {
    if (items[id].kind != ast::ItemKind::Function && items[id].kind != ast::ItemKind::Task) continue;
    // Functions and tasks outside any class are skipped, so the total covers class methods alone.
    if (!resolve::enclosing_class(fx.w, tb, id)) continue;
    creations_in(fx.w, tb, id, context);
    ++methods;
  }
  EXPECT_GT(methods, 30u);

  struct Case {
    const char* cls;
    const char* method;
    std::vector<std::string> findings;
  };
  // The call in an if condition is listed without a context, since the condition is not inside the
  // branch: get_is_active stands bare while the connect it guards carries the If. An empty
  // "parent=" means that the creation passes no parent, as for cfg and seq.
  const Case cases[] = {
      {"alu_agent",
       "build_phase",
       {"call build_phase", "create mon name=mon parent=this",
        "create drv name=drv parent=this @ If(cfg.is_active == UVM_ACTIVE)",
        "create sqr name=sqr parent=this @ If(cfg.is_active == UVM_ACTIVE)"}},
      {"alu_agent", "connect_phase", {"call get_is_active", "connect @ If(get_is_active() == UVM_ACTIVE)"}},
      {"alu_base_test",
       "build_phase",
       {"create cfg name=cfg parent=", "set cfg", "create env name=env parent=this"}},
      {"alu_base_test",
       "run_phase",
       {"create seq name=seq parent=", "start seq"}},
      {"alu_env", "connect_phase", {"connect"}},
      {"alu_scoreboard",
       "build_phase",
       {"create expected_imp name=expected_imp parent=this", "create actual_fifo name=actual_fifo parent=this"}},
      {"alu_burst_seq", "body", {"start req @ Loop(for)", "call body"}},
  };
  for (const Case& c : cases) {
    const world::ItemRef m = fx.method(c.cls, c.method);
    EXPECT_EQ(sc_findings(*creations_in(fx.w, m.unit, m.item, context)), c.findings) << c.cls << "::" << c.method;
  }

  const world::ItemRef test_build = fx.method("alu_base_test", "build_phase");
  const auto scan = creations_in(fx.w, test_build.unit, test_build.item, context);
  // Index 1 relies on the order checked in the table above, where the creation of cfg comes first
  // and the set second. If the order changed, std::get would throw rather than read the wrong kind
  // of finding.
  const auto& set = std::get<objects::ConfigDbSet>(scan->findings[1].what);
  EXPECT_EQ(set.instance, "env.*");
  EXPECT_EQ(set.field, "cfg");
  const world::ItemRef run = fx.method("alu_base_test", "run_phase");
  const auto& start = std::get<objects::SequenceStart>(creations_in(fx.w, run.unit, run.item, context)->findings[1].what);
  // Asserted because the next lines dereference it. The sequencer is kept as tokens, dots
  // included, so env.agent.sqr makes five.
  ASSERT_TRUE(start.sequencer);
  EXPECT_EQ(tokens_text(*start.sequencer), "env.agent.sqr");
  EXPECT_EQ(start.sequencer->size(), 5u);

  // connect_phase of alu_env has the connect as its single finding, so a fresh context with ports
  // off must give an empty scan.
  ModelContext quiet;
  quiet.ports = false;
  const world::ItemRef env_connect = fx.method("alu_env", "connect_phase");
  EXPECT_TRUE(creations_in(fx.w, env_connect.unit, env_connect.item, quiet)->findings.empty());
}

}  // namespace
}  // namespace zandrel::views
