// The name census: identifier tokens of code that are neither a declaration
// nor a reference, grouped by the construct around them; over the real
// corpora every group must have its reason.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

world::World build_folder(const testing::TempDir& t, const std::vector<std::string>& files) {
  project::Project p;
  p.root = t.path();
  p.invocations.emplace_back().files = files;
  auto store = std::make_shared<vfs::Vfs>();
  return world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables(t.path(), std::move(p), {})));
}

const CensusGroup* group_of(const NameCensus& census, std::string_view name) {
  for (const CensusGroup& g : census.groups)
    if (g.sample.ends_with(fmt::format("({})", name))) return &g;
  return nullptr;
}

TEST(NameCensus, CountsOnlyNamesOfActiveCodeAndExplainsAttributes) {
  testing::TempDir t;
  const std::string top = t.file("top.sv",
                                 "`define WIDTH(w) w\n"
                                 "`ifdef NOT_SET\n"
                                 "module dead; wire gone; endmodule\n"
                                 "`endif\n"
                                 "module top #(parameter int W = 4) (input logic clk);\n"
                                 "  (* keep_hierarchy *) logic [`WIDTH(W)-1:0] data;\n"
                                 "  always_ff @(posedge clk) data <= data + 1;\n"
                                 "endmodule : top\n");
  const world::World w = build_folder(t, {top});
  const NameCensus census = name_census(w);
  // top W clk, the attribute, W (a macro argument) and data, clk data data,
  // the end label: nothing of the `define, the `ifdef name or the inactive
  // module counts.
  EXPECT_EQ(census.identifiers, 10u) << census_text(census);
  EXPECT_EQ(census.unnamed, 1u) << census_text(census);
  const CensusGroup* attribute = group_of(census, "keep_hierarchy");
  ASSERT_NE(attribute, nullptr) << census_text(census);
  EXPECT_EQ(attribute->construct, "module");
  EXPECT_EQ(attribute->context, "(* _ *)");
  EXPECT_TRUE(attribute->reason.starts_with("attribute name")) << attribute->reason;
  EXPECT_EQ(census.unexplained_groups, 0u) << census_text(census);
}

// A binding of a known method's argument is a name navigation answers; the
// rest keep their group: a constructor's, and one of a call whose callee is
// not known.
TEST(NameCensus, NamedArgumentsOfKnownCallsAreNames) {
  testing::TempDir t;
  t.file("agent_cfg.svh",
         "class agent_cfg;\n"
         "  int unsigned depth;\n"
         "  function new(int unsigned depth = 1);\n"
         "    this.depth = depth;\n"
         "  endfunction\n"
         "  function void set_depth(int unsigned value, bit force_it = 0);\n"
         "    if (force_it || value > depth) depth = value;\n"
         "  endfunction\n"
         "endclass\n");
  const std::string pkg = t.file("agent_pkg.sv",
                                 "package agent_pkg;\n"
                                 "  `include \"agent_cfg.svh\"\n"
                                 "  function automatic void configure(agent_cfg cfg);\n"
                                 "    cfg.set_depth(.force_it(1), .value(8));\n"
                                 "    cfg = new(.depth(4));\n"
                                 "    cfg.m_missing.resize(.limit(2));\n"
                                 "  endfunction\n"
                                 "endpackage\n");
  const world::World w = build_folder(t, {pkg});
  const NameCensus census = name_census(w);
  EXPECT_EQ(group_of(census, "force_it"), nullptr) << census_text(census);
  EXPECT_EQ(group_of(census, "value"), nullptr) << census_text(census);
  const CensusGroup* constructor = group_of(census, "depth");
  ASSERT_NE(constructor, nullptr) << census_text(census);
  EXPECT_TRUE(constructor->reason.starts_with("left: named argument of a constructor call")) << constructor->reason;
  const CensusGroup* unknown = group_of(census, "limit");
  ASSERT_NE(unknown, nullptr) << census_text(census);
  EXPECT_TRUE(unknown->reason.starts_with("unresolved: named argument")) << unknown->reason;
  // With `m_missing` and the `resize` after it, which resolve to nothing.
  EXPECT_EQ(census.unnamed, 4u) << census_text(census);
  EXPECT_EQ(census.unresolved.total(), 2u) << census_text(census);
}

// A name of a reference that resolves to nothing is no reference: it gets a
// group of its own by why, beside the names that resolve; the methods the
// language gives arrays and enums are counted apart.
TEST(NameCensus, NamesThatResolveToNothingAreUnresolved) {
  testing::TempDir t;
  const std::string pkg = t.file("cfg_pkg.sv",
                                 "package cfg_pkg;\n"
                                 "  typedef struct packed { int unsigned depth; } cfg_t;\n"
                                 "  localparam cfg_t Cfg = '{depth: 4};\n"
                                 "  typedef enum {IDLE, BUSY} state_e;\n"
                                 "  class scoreboard;\n"
                                 "    ref_model m_model;\n"
                                 "    int unsigned seen[$];\n"
                                 "    state_e state;\n"
                                 "    function void check(int unsigned got);\n"
                                 "      m_model.compare(got);\n"
                                 "      seen.push_back(got);\n"
                                 "      $display(state.name());\n"
                                 "    endfunction\n"
                                 "  endclass\n"
                                 "endpackage\n");
  const std::string top = t.file("top.sv",
                                 "module top import cfg_pkg::*; (input logic clk);\n"
                                 "  localparam int unsigned D = Cfg.depth;\n"
                                 "  localparam int unsigned E = Cfg.depht;\n"
                                 "  logic busy;\n"
                                 "  always_ff @(posedge clk) busy <= u_core.state;\n"
                                 "endmodule\n");
  const world::World w = build_folder(t, {pkg, top});
  const NameCensus census = name_census(w);
  // The name of each group's sample, its reason and its count.
  struct Case {
    const char* name;
    const char* reason;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"depht", "unresolved: member of a known type not found", 1},
      {"compare", "unresolved: member of an unknown type", 1},
      {"u_core", "unresolved: name not found", 1},
      {"state", "unresolved: member after a name not found", 1},
      {"ref_model", "unresolved: name not found", 1},
      {"push_back", "built-in: ", 2},  // and the enum's `name`, in the same place
  };
  for (const Case& c : cases) {
    const CensusGroup* group = group_of(census, c.name);
    ASSERT_NE(group, nullptr) << c.name << "\n" << census_text(census);
    EXPECT_TRUE(group->reason.starts_with(c.reason)) << c.name << ": " << group->reason;
    EXPECT_EQ(group->count, c.count) << c.name;
  }
  EXPECT_EQ(group_of(census, "depth"), nullptr) << census_text(census);
  EXPECT_EQ(census.unnamed, 7u) << census_text(census);
  EXPECT_EQ(census.unresolved.names, 2u);
  EXPECT_EQ(census.unresolved.known_type_members, 1u);
  EXPECT_EQ(census.unresolved.unknown_type_members, 1u);
  EXPECT_EQ(census.unresolved.after_unresolved, 1u);
  EXPECT_EQ(census.builtin_names, 2u);
  EXPECT_EQ(census.unexplained_groups, 0u) << census_text(census);
  EXPECT_TRUE(census_text(census).ends_with(
      "census: 5 unresolved: 2 names not found, 1 members of a known type not found, 1 members of an unknown type, "
      "1 members after a name not found; 2 built-in names\n"))
      << census_text(census);
}

#ifdef ZANDREL_CORPORA

// Prints each corpus's groups, so that a run shows what the census found.
TEST(NameCensus, EveryGroupOfTheCorporaIsExplained) {
  for (const char* corpus : {"uvm-1.2", "uvm-ref-flow", "veer-el2"}) {
    const CheckRun r = run_check({std::string(ZANDREL_CORPORA) + "/" + corpus, "-q", "--census"});
    std::cout << "== " << corpus << "\n" << r.out;
    const std::size_t header = r.out.find("census: ");
    ASSERT_NE(header, std::string::npos) << corpus << "\n" << r.out << r.err;
    const std::string line = r.out.substr(header, r.out.find('\n', header) - header);
    EXPECT_TRUE(line.ends_with(" 0 unexplained")) << corpus << "\n" << r.out;
  }
}

#endif  // ZANDREL_CORPORA

}  // namespace
}  // namespace zandrel::check
