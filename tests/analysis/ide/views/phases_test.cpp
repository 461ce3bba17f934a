// The phase walk of component classes and the class model over the UVM-like
// base library: which methods run in which phase, virtual dispatch,
// constructor chaining, arguments carried into callees, the walk's limits,
// and the children, kinds, alternatives and objects of the model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

const char* const kPhasePackage =
    "package phase_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  class leaf extends uvm_component;\n"
    "    uvm_analysis_port #(int) p;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    "  class other_leaf extends uvm_component;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  endclass\n"
    // old style: build and connect only
    "  class old_style extends uvm_component;\n"
    "    leaf a, b;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build();\n"
    "      a = leaf::type_id::create(\"a\", this);\n"
    "      a.p.connect(b.p);\n"
    "    endfunction\n"
    "    function void connect(); b.p.connect(a.p); endfunction\n"
    "    task run(); seq.start(null); endtask\n"
    "  endclass\n"
    // dispatch
    "  class base_c extends uvm_component;\n"
    "    leaf x;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase); x = leaf::type_id::create(\"from_base\", this); helper(); endfunction\n"
    "    function void helper(); x = leaf::type_id::create(\"base_helper\", this); endfunction\n"
    "  endclass\n"
    "  class derived_c extends base_c;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase); x = leaf::type_id::create(\"from_derived\", this); endfunction\n"
    "  endclass\n"
    "  class helper_c extends base_c;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void helper(); x = leaf::type_id::create(\"derived_helper\", this); endfunction\n"
    "  endclass\n"
    "  class old_base extends uvm_component;\n"
    "    leaf o;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build(); o = leaf::type_id::create(\"old\", this); endfunction\n"
    "  endclass\n"
    "  class new_derived extends old_base;\n"
    "    leaf n;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void build_phase(uvm_phase phase);\n"
    "      super.build_phase(phase);\n"
    "      n = leaf::type_id::create(\"new\", this);\n"
    "    endfunction\n"
    "  endclass\n"
    // constructors
    "  class ctor_base extends uvm_component;\n"
    "    leaf c0, c1;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); c0 = new(\"c0\", this); endfunction\n"
    "  endclass\n"
    "  class ctor_implicit extends ctor_base;\n"
    "    function new(string name, uvm_component parent); c1 = new(\"c1\", this); endfunction\n"
    "  endclass\n"
    "  class ctor_explicit extends ctor_base;\n"
    "    function new(string name, uvm_component parent);\n"
    "      c1 = new(\"c1\", this);\n"
    "      super.new(name, parent);\n"
    "    endfunction\n"
    "  endclass\n"
    // arguments and recursion
    "  class maker extends uvm_component;\n"
    "    leaf m, m2, r;\n"
    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "    function void make(string name); m = leaf::type_id::create(name, this); endfunction\n"
    "    function void make_local(string name);\n"
    "      name = \"y\";\n"
    "      m2 = leaf::type_id::create(name, this);\n"
    "    endfunction\n"
    "    function void again(); r = leaf::type_id::create(\"r\", this); again(); endfunction\n"
    "    function void build_phase(uvm_phase phase);\n"
    "      make(\"x\");\n"
    "      make_local(\"x\");\n"
    "      again();\n"
    "    endfunction\n"
    "  endclass\n"
    "endpackage\n";

struct PhaseWorld {
  Fixture f;
  world::World w;
  explicit PhaseWorld(std::vector<Source> extra) : w(f.build(sources(std::move(extra)))) {}

  static std::vector<Source> sources(std::vector<Source> extra) {
    std::vector<Source> out{{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                            {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")}};
    for (Source& s : extra) out.push_back(std::move(s));
    return out;
  }

  world::ItemRef cls(std::string_view name) const {
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      const auto& items = world::unit(w, u).ast->items;
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
    }
    ADD_FAILURE() << "no class " << name;
    return {1, 0};
  }

  std::shared_ptr<const PhaseActivity> activity(std::string_view name, ModelContext& context) const {
    return phase_activity(w, cls(name), user_class_chain(w, cls(name)), context);
  }
};

// The instance names of the activity's shown creations of one group.
std::vector<std::string> ph_created(const PhaseActivity& activity, std::uint32_t group) {
  std::vector<std::string> out;
  for (const ActivityCreation& c : activity.creations)
    if (!c.hidden && c.phase.group == group) out.push_back(c.creation.name ? *c.creation.name : "?");
  return out;
}

std::vector<std::string> ph_connections(const PhaseActivity& activity) {
  std::vector<std::string> out;
  for (const PhaseConnection& c : activity.connections) out.push_back(c.phase + ":" + c.call.method);
  return out;
}

TEST(PhaseWalk, PhasesWalkedBySwitches) {
  PhaseWorld fx(std::vector<Source>{{"/ws/phase_pkg.sv", kPhasePackage}});
  {
    ModelContext context;  // ports on, objects off
    const auto old = fx.activity("old_style", context);
    EXPECT_EQ(ph_created(*old, 1), std::vector<std::string>{"a"});
    EXPECT_EQ(ph_connections(*old), (std::vector<std::string>{"build_phase:build", "connect_phase:connect"}));
    EXPECT_TRUE(old->run_time.empty());
    EXPECT_FALSE(old->truncated);
    EXPECT_EQ(fx.activity("old_style", context), old);  // memoised per class
  }
  {
    ModelContext context;
    context.ports = false;
    const auto old = fx.activity("old_style", context);
    EXPECT_TRUE(old->connections.empty());
    EXPECT_TRUE(old->run_time.empty());
    EXPECT_EQ(ph_created(*old, 1), std::vector<std::string>{"a"});
  }
  {
    ModelContext context;
    context.objects = true;
    const auto old = fx.activity("old_style", context);
    ASSERT_EQ(old->run_time.size(), 1u);
    EXPECT_EQ(old->run_time[0].phase, "run_phase");
    EXPECT_TRUE(std::holds_alternative<objects::SequenceStart>(old->run_time[0].what));
  }
  // A chain inside the UVM package walks nothing and is not memoised.
  ModelContext context;
  const auto none = phase_activity(fx.w, fx.cls("old_style"), {}, context);
  EXPECT_TRUE(none->creations.empty());
  EXPECT_TRUE(context.phases.empty());
}

TEST(PhaseWalk, DispatchAndConstructors) {
  PhaseWorld fx(std::vector<Source>{{"/ws/phase_pkg.sv", kPhasePackage}});
  ModelContext context;
  struct Case {
    const char* cls;
    std::uint32_t group;
    std::vector<std::string> created;
  };
  const Case cases[] = {
      // build_phase without virtual in a component: the most derived runs
      {"derived_c", 1, {"from_derived"}},
      // helper is virtual nowhere: base_c's build_phase calls base_c's helper
      {"helper_c", 1, {"from_base", "base_helper"}},
      // super.build_phase with only an old-style build above
      {"new_derived", 1, {"old", "new"}},
      // the parent constructor runs first when not called; where called otherwise, once
      {"ctor_implicit", 0, {"c0", "c1"}},
      {"ctor_explicit", 0, {"c1", "c0"}},
      // arguments: a literal reaches the callee unless it assigns the name;
      // a method calling itself records once
      {"maker", 1, {"x", "?", "r"}},
  };
  for (const Case& c : cases) {
    const auto activity = fx.activity(c.cls, context);
    EXPECT_EQ(ph_created(*activity, c.group), c.created) << c.cls;
  }
  const auto maker = fx.activity("maker", context);
  ASSERT_EQ(maker->creations.size(), 3u);
  EXPECT_EQ(maker->creations[2].sites.size(), 1u);

  // Dispatch answers are memoised, none included.
  const std::vector<world::ItemRef> chain = user_class_chain(fx.w, fx.cls("derived_c"));
  const std::size_t before = context.methods.size();
  EXPECT_FALSE(dispatch_method(fx.w, "no_such_method", 0, false, fx.cls("derived_c"), chain, context));
  EXPECT_EQ(context.methods.size(), before + 1);
  const DispatchedMethod helper = dispatch_method(fx.w, "helper", 0, false, fx.cls("derived_c"), chain, context);
  ASSERT_TRUE(helper);
  EXPECT_EQ(helper->second, 1u);
}

TEST(PhaseWalk, VisitAndStepLimits) {
  // Each class's build_phase calls the shared method `many`, whose body
  // makes `calls` events; the base class is outside every chain walked.
  const auto source = [](std::size_t calls, std::size_t classes) {
    std::string s = "package limit_pkg;\n  import uvm_pkg::*;\n  class many_base extends uvm_component;\n"
                    "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
                    "    function void e(); endfunction\n    function void many();\n";
    for (std::size_t k = 0; k < calls; ++k) s += "      e();\n";
    s += "    endfunction\n  endclass\n";
    for (std::size_t c = 0; c < classes; ++c)
      s += "  class user" + std::to_string(c) +
           " extends many_base;\n"
           "    function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
           "    function void build_phase(uvm_phase phase); many(); endfunction\n  endclass\n";
    return s + "endpackage\n";
  };
  // Events of one class: the two constructors' super.new calls, the call of
  // many, and the calls in many.
  {
    // 20,001 events: truncated.
    PhaseWorld fx(std::vector<Source>{{"/ws/limit_pkg.sv", source(kMaxClassVisits - 2, 1)}});
    ModelContext context;
    EXPECT_TRUE(fx.activity("user0", context)->truncated);
    EXPECT_FALSE(context.stop);
  }
  {
    // 20,000 events per class, none cut, each class with fresh visits; after
    // 2,000,000 steps the next class stays empty.
    PhaseWorld fx(std::vector<Source>{{"/ws/limit_pkg.sv", source(kMaxClassVisits - 3, 101)}});
    ModelContext context;
    for (int c = 0; c < 100; ++c) EXPECT_FALSE(fx.activity("user" + std::to_string(c), context)->truncated) << c;
    EXPECT_FALSE(context.stop);
    EXPECT_EQ(context.steps, 2000000u);
    EXPECT_TRUE(fx.activity("user100", context)->truncated);
    EXPECT_TRUE(context.stop);
  }
}

}  // namespace
}  // namespace zandrel::views
