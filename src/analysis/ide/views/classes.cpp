// The test classes of a testbench, found by class and base-class names
// without elaborating anything, and the component a default-sequence
// setting addresses.
#include <algorithm>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::views {

namespace {

// The nearest enclosing package is the UVM (or OVM) library.
bool classes_in_library_package(const ast::Ast& ast, ast::ItemId item) {
  std::size_t steps = 0;
  for (ast::ItemId p = ast.items[item].parent; p != ast::kNoItem && p < ast.items.size() && steps++ < ast.items.size();
       p = ast.items[p].parent) {
    if (ast.items[p].kind == ast::ItemKind::Package) return ast.items[p].name == "uvm_pkg" || ast.items[p].name == "ovm_pkg";
  }
  return false;
}

// The class or one of its first ancestors is named uvm_test; the chain ends
// early at a base that does not resolve.
bool classes_derives_from_test(const world::World& world, world::ItemRef cls) {
  for (const world::ItemRef& current : resolve::chain_classes(world, cls, kMaxTestChain)) {
    if (world::item(world, current.unit, current.item).name == "uvm_test") return true;
  }
  return false;
}

}  // namespace

std::vector<world::ItemRef> test_classes(const world::World& world) {
  const resolve::session_guard session(world);
  boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> seen;
  std::vector<world::ItemRef> out;
  for (const world::SharedUnit& unit : world.units) {
    if (!unit || unit->kind == world::UnitKind::BuiltIn || !unit->ast) continue;
    const ast::Ast& ast = *unit->ast;
    for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
      const ast::Item& item = ast.items[id];
      if (item.kind != ast::ItemKind::Class || (item.flags & ast::ItemFlags::kVirtual) || item.name == "uvm_test")
        continue;
      if (classes_in_library_package(ast, id)) continue;
      if (!classes_derives_from_test(world, {unit->id, id})) continue;
      if (!seen.insert(resolve::declaration_key(world, unit->id, id)).second) continue;
      out.push_back({unit->id, id});
    }
  }
  std::stable_sort(out.begin(), out.end(), [&](const world::ItemRef& a, const world::ItemRef& b) {
    return world::item(world, a.unit, a.item).name.view() < world::item(world, b.unit, b.item).name.view();
  });
  return out;
}

SequenceTarget default_sequence_target(std::string_view setter_path, std::span<const lexer::Token> context,
                                       std::string_view instance) {
  constexpr std::string_view kPhaseSuffix = "_phase";
  SequenceTarget out{std::string(instance), "run_phase"};
  if (const std::size_t dot = instance.rfind('.'); dot != std::string_view::npos) {
    const std::string_view last = instance.substr(dot + 1);
    if (last.ends_with(kPhaseSuffix)) {
      out.path = std::string(instance.substr(0, dot));
      out.phase = std::string(last);
    }
  }
  const bool from_setter =
      context.size() == 1 && context[0].kind == lexer::TokenKind::Keyword && context[0].view() == "this";
  if (from_setter) out.path = out.path.empty() ? std::string(setter_path) : std::string(setter_path) + "." + out.path;
  return out;
}

}  // namespace zandrel::views
