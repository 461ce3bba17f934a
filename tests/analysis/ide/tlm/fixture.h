// Snapshots for the TLM tests: the UVM-like test library with its TLM
// classes spliced in, beside the sources a test adds, and the model of a
// test built as the verification hierarchy builds it.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_TLM_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_IDE_TLM_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::tlm::testing {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

inline std::string tlm_fixture_text(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/tlm/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The base test library with the TLM classes before its endpackage.
inline std::string tlm_uvm_library() {
  std::string text = read_fixture("uvm_pkg.sv");
  const std::size_t end = text.rfind("endpackage");
  EXPECT_NE(end, std::string::npos);
  text.insert(end, tlm_fixture_text("uvm_tlm_classes.svh"));
  return text;
}

struct TlmWorld {
  Fixture f;
  world::World w;
  explicit TlmWorld(std::vector<Source> extra) : w(f.build(sources(std::move(extra)))) {}

  static std::vector<Source> sources(std::vector<Source> extra) {
    std::vector<Source> out{{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                            {"/ws/uvm_pkg.sv", tlm_uvm_library()}};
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

  // The model of a test: its root's phases, then the closure of build phases.
  views::ComponentModel model(std::string_view test, views::ModelContext& context) const {
    views::ComponentModel root;
    root.name = "uvm_test_top";
    root.path = "uvm_test_top";
    root.kind = "test";
    root.created = cls(test);
    root.requested = root.created;
    root.path_exact = true;
    root.certain = true;
    views::OverrideTable table;
    views::ModelRun run{table, 0, {world::item(w, root.created->unit, root.created->item).name_span}};
    views::class_phases(w, root, run, context);
    views::class_closure(w, root, run, context);
    return root;
  }
};

}  // namespace zandrel::tlm::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_TLM_FIXTURE_H
