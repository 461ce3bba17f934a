// A resolution sweep over a UVM-style testbench: classes extending a small
// UVM-like base library, packages and imports, a macro-made member, typedefs
// of classes and of a parameterised class, an interface and its instance.
// Every recorded reference resolves, and each one's last segment denotes the
// declaration the table expects.
#include <fstream>
#include <map>
#include <sstream>

#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using testing::describe;
using testing::WorldBuilder;

// Runs the resolver over every reference recorded in four fixture files and compares the results
// with a table keyed by the reference's spelling. The files are read as raw text and built into
// units 1 to 4, and the test then walks their rows inside one session. Each row is turned back
// into text by row_text, its segments are checked for an answer, and its final target is compared
// with the table entry. The table knows neither unit nor position, so a spelling that means
// different things in different places can only be entered as "*".
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/resolve/" + name, std::ios::binary);
  std::stringstream ss;
  // Copies the file's bytes unchanged, as it was opened in binary mode. If the file did not open,
  // nothing is copied and the result is an empty string.
  ss << in.rdbuf();
  return ss.str();
}

std::string row_text(const ast::ReferencePath& row) {
  std::string joined;
  for (const auto& s : row.segments) {
    // A separator is stored with the segment it precedes, so the segments env, drv and vif give
    // "env.drv.vif". Segment text holds no array selects, so a selected and an unselected use
    // share one spelling.
    if (s.separator == ast::kSeparatorDot) joined += ".";
    if (s.separator == ast::kSeparatorScope) joined += "::";
    joined += s.text.view();
  }
  return joined;
}

TEST(ResolveSweep, EveryReferenceOfTheTestbenchResolves) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/uvm_lite_pkg.sv", read_fixture("uvm_lite_pkg.sv")},
                                  {"/ws/bus_if.sv", read_fixture("bus_if.sv")},
                                  {"/ws/tb_pkg.sv", read_fixture("tb_pkg.sv")},
                                  {"/ws/tb_top.sv", read_fixture("tb_top.sv")}});
  // Reference text → the declaration its last segment denotes. A text seen
  // several times must resolve the same way every time.
  const std::map<std::string, std::string> expected = {
      {"uvm_component", "class uvm_lite_pkg::uvm_component@u1"},
      {"uvm_object", "class uvm_lite_pkg::uvm_object@u1"},
      {"uvm_phase", "class uvm_lite_pkg::uvm_phase@u1"},
      {"uvm_sequence_item", "class uvm_lite_pkg::uvm_sequence_item@u1"},
      {"uvm_env", "class uvm_lite_pkg::uvm_env@u1"},
      {"uvm_driver", "class uvm_lite_pkg::uvm_driver@u1"},
      {"REQ", "type parameter uvm_lite_pkg::uvm_driver::REQ@u1"},
      {"m_name", "variable uvm_lite_pkg::uvm_object::m_name@u1"},
      {"m_parent", "variable uvm_lite_pkg::uvm_component::m_parent@u1"},
      {"name", "*"},    // arguments of several methods
      {"parent", "*"},
      {"phase", "*"},
      {"super.new", "*"},
      {"uvm_lite_pkg", "package uvm_lite_pkg@u1"},
      {"uvm_lite_pkg::*", "package uvm_lite_pkg@u1"},
      {"logic", "*"},
      {"clk", "*"},
      {"data", "*"},
      {"valid", "*"},
      {"bus_if", "interface bus_if@u2"},
      {"kind_e", "typedef tb_pkg::kind_e@u3"},
      {"bus_item", "class tb_pkg::bus_item@u3"},
      {"item_t", "typedef tb_pkg::item_t@u3"},
      {"base_driver_t", "typedef tb_pkg::base_driver_t@u3"},
      {"it", "variable tb_pkg::bus_driver::build_phase::it@u3"},
      {"it.payload", "variable tb_pkg::bus_item::payload@u3"},
      {"it.kind", "variable tb_pkg::bus_item::kind@u3"},
      {"it.m_id", "variable uvm_lite_pkg::uvm_sequence_item::m_id@u1"},
      {"WRITE", "enum item tb_pkg::kind_e::WRITE@u3"},
      {"sent_count", "variable tb_pkg::bus_driver::sent_count@u3"},
      {"vif", "variable tb_pkg::bus_driver::vif@u3"},
      {"vif.data", "variable bus_if::data@u2"},
      {"m_id_copy", "variable tb_pkg::bus_driver::m_id_copy@u3"},
      {"super.build_phase", "function uvm_lite_pkg::uvm_component::build_phase@u1"},
      {"bus_driver", "class tb_pkg::bus_driver@u3"},
      {"drv", "variable tb_pkg::bus_env::drv@u3"},
      {"drv.get_parent", "function uvm_lite_pkg::uvm_component::get_parent@u1"},
      {"this.get_name", "function uvm_lite_pkg::uvm_object::get_name@u1"},
      {"tb_pkg", "package tb_pkg@u3"},
      {"tb_pkg::*", "package tb_pkg@u3"},
      {"bus_env", "class tb_pkg::bus_env@u3"},
      {"this", "class tb_pkg::bus_env@u3"},  // drv = new("drv", this)
      {"bus", "instance tb_top::bus@u4"},
      {"bus.valid", "variable bus_if::valid@u2"},
      {"env", "variable tb_top::env@u4"},
      {"env.drv.vif", "variable tb_pkg::bus_driver::vif@u3"},
      {"env.build_phase", "function tb_pkg::bus_env::build_phase@u3"},
  };
  // One session covers all four units, so name answers stored for one row can serve later rows. It
  // closes when the test leaves this scope.
  session_guard guard(w);
  std::size_t checked = 0;
  // Unit 0 is the built-in one holding std, so the fixtures start at 1.
  for (world::UnitId u = 1; u <= 4; ++u) {
    const Ast& ast = testing::ast_of(w, u);
    for (ast::ReferenceId r = 0; r < ast.references.size(); ++r) {
      const std::string text = row_text(ast.references[r]);
      const auto segments = resolve_path_segments(w, u, r);
      for (std::size_t i = 0; i < segments.size(); ++i) {
        // The break comes before the first check, so no segment of a wildcard import is tested
        // here; its package is still compared with the table further down.
        if (text.rfind("uvm_lite_pkg::*", 0) == 0 || text.rfind("tb_pkg::*", 0) == 0) break;  // "*" is no name
        EXPECT_TRUE(segments[i]) << "unit " << u << " row " << text << " segment " << i;
      }
      auto it = expected.find(text);
      if (it == expected.end()) {
        // This failure does not stop the test, so one run lists every spelling the table lacks,
        // each with what its first segment resolved to.
        ADD_FAILURE() << "unexpected reference " << text << " in unit " << u << " → "
                      << describe(w, segments.empty() ? std::nullopt : segments.front());
        continue;
      }
      // Counted before the "*" test, so rows whose target is not compared are included as well.
      ++checked;
      if (it->second == "*") continue;
      // The last segment of a wildcard import is the star, which denotes no declaration, so the
      // package in the first segment is compared instead. For other rows SIZE_MAX lies past the
      // end and selects the last segment: env.drv.vif yields vif of bus_driver.
      const OptRef last = text.ends_with("::*") ? segments.front() : resolve_ref_by_index(w, u, r, SIZE_MAX);
      EXPECT_EQ(describe(w, last), it->second) << "unit " << u << " row " << text;
    }
  }
  // Spellings repeat across the fixtures, so there must be more matched rows than table entries.
  // This keeps the test from passing when few or no references were recorded.
  EXPECT_GT(checked, expected.size());
}

}  // namespace
}  // namespace zandrel::resolve
