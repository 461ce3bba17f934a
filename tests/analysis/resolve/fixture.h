// Builds small snapshots from SystemVerilog texts for the resolution tests,
// and finds items and reference rows in them by name.
#ifndef ZANDREL_TESTS_ANALYSIS_RESOLVE_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_RESOLVE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/resolve/resolve.h"

namespace zandrel::resolve::testing {

struct Source {
  std::string path;
  std::string text;
  std::int64_t invocation = 0;
};

struct WorldBuilder {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::vector<world::SharedUnit> slots;

  // Units 1.. in the order given; unit 0 is the built-in unit.
  world::World build(const std::vector<Source>& sources, bool auto_configured = false, std::size_t invocations = 1) {
    slots.clear();
    slots.push_back(world::make_builtin_unit(*store));
    world::UnitId id = 1;
    for (const Source& s : sources) {
      const FileId root = store->set_text(s.path, std::make_shared<const std::string>(s.text), 1);
      auto pre = preproc::preprocess(*store, world::PreprocessSettings{}, root, MacroTable{});
      world::Unit u = world::build_unit(*store, nullptr, id++, root, world::UnitKind::Build, s.invocation,
                                        std::move(pre), MacroTable{});
      EXPECT_TRUE(u.ast->problems.empty()) << s.path << ": " << u.ast->problems.front().message;
      slots.push_back(std::make_shared<const world::Unit>(std::move(u)));
    }
    project::Project p;
    p.root = "/ws";
    p.invocations.resize(invocations);
    for (auto& inv : p.invocations) inv.auto_configured = auto_configured;
    if (!auto_configured) p.build_file = "/ws/.zandrel/default.build";
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
    world::World w = world::assemble(slots, store, loaded);
    w.library_units = std::make_shared<const std::vector<world::UnitId>>();
    world::build_indexes(w);
    return w;
  }
};

inline const Ast& ast_of(const world::World& w, world::UnitId u) { return *world::unit(w, u).ast; }

// The n-th item (in item order) named `name`, optionally of one kind.
inline ast::ItemId find_item(const world::World& w, world::UnitId u, std::string_view name,
                             std::optional<ast::ItemKind> kind = std::nullopt, std::size_t nth = 0) {
  const Ast& ast = ast_of(w, u);
  for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
    if (ast.items[i].name.view() != name) continue;
    if (kind && ast.items[i].kind != *kind) continue;
    if (nth-- == 0) return i;
  }
  ADD_FAILURE() << "no item " << name << " in unit " << u;
  return 0;
}

// The row whose segments, joined by their separators, read `text` ("a.b",
// "p::x", "arr.x"); selects are not shown. The n-th such row.
inline ast::ReferenceId find_row(const world::World& w, world::UnitId u, std::string_view text, std::size_t nth = 0) {
  const Ast& ast = ast_of(w, u);
  for (ast::ReferenceId r = 0; r < ast.references.size(); ++r) {
    std::string joined;
    for (const auto& s : ast.references[r].segments) {
      if (s.separator == ast::kSeparatorDot) joined += ".";
      if (s.separator == ast::kSeparatorScope) joined += "::";
      joined += s.text.view();
    }
    if (joined == text && nth-- == 0) return r;
  }
  ADD_FAILURE() << "no reference " << text << " in unit " << u;
  return 0;
}

// A short description of an answer: "none" or "<kind> <qualified name>@u<unit>".
inline std::string describe(const world::World& w, OptRef r) {
  if (!r) return "none";
  const ast::Item& item = world::item(w, r->unit, r->item);
  return std::string(ast::kind_name(item.kind)) + " " + qualified_name(w, r->unit, r->item) + "@u" +
         std::to_string(r->unit);
}

}  // namespace zandrel::resolve::testing

#endif  // ZANDREL_TESTS_ANALYSIS_RESOLVE_FIXTURE_H
