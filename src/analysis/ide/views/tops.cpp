// Design tops: the roots of the design hierarchy and of the values shown
// across it. Tops named by the build win; otherwise a top is a module or
// program that nothing in the snapshot instantiates or names. Declarations
// are compared by key, so a file compiled into several units counts once.
#include <algorithm>

#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::views {

namespace {

world::DeclKey tops_key(const world::World& world, world::ItemRef item) {
  const world::ItemRef proto = resolve::prototype_of(world, item.unit, item.item);
  return resolve::declaration_key(world, proto.unit, proto.item);
}

// The first declaration of every top name the build invocations list.
std::vector<world::ItemRef> tops_named(const world::World& world) {
  std::vector<world::ItemRef> out;
  if (!world.project) return out;
  const world::ItemRefMap& index = world.indexes->design_elements;
  for (const project::BuildInvocation& invocation : world.project->project.invocations)
    for (const std::string& name : invocation.tops)
      if (const auto found = index.find(std::string_view(name)); found != index.end() && !found->second.empty())
        out.push_back(found->second.front());
  return out;
}

// Every declaration an instance resolves to, and every design element named
// by a reference to a design element (all declarations under that name).
DeclKeySet tops_instantiated(const world::World& world) {
  DeclKeySet out;
  const world::ItemRefMap& index = world.indexes->design_elements;
  resolve::session_guard session(world);
  for (const world::SharedUnit& slot : world.units) {
    if (!slot || !slot->ast) continue;
    const Ast& ast = *slot->ast;
    for (const ast::Item& item : ast.items) {
      if (item.kind != ast::ItemKind::Instance || !item.declared_type) continue;
      if (const resolve::OptRef r = resolve::resolve_type_ref(world, slot->id, *item.declared_type))
        out.insert(tops_key(world, *r));
    }
    for (const ast::ReferencePath& row : ast.references) {
      if (row.context != ast::ContextKind::kDesignElement || row.segments.empty()) continue;
      const auto found = index.find(row.segments[0].text.view());
      if (found == index.end()) continue;
      for (const world::ItemRef& element : found->second) out.insert(tops_key(world, element));
    }
  }
  return out;
}

}  // namespace

std::vector<world::ItemRef> collect_uninstantiated(const world::ItemRefMap& design_elements,
                                                   const DeclKeySet& instantiated, const world::World& world) {
  std::vector<world::ItemRef> out;
  for (const auto& [name, elements] : design_elements) {
    if (elements.empty()) continue;
    const world::ItemRef first = elements.front();
    const world::Unit* unit = world::present_unit(world, first.unit);
    if (!unit || unit->kind != world::UnitKind::Build) continue;
    const ast::ItemKind kind = world::item(world, first.unit, first.item).kind;
    if (kind != ast::ItemKind::Module && kind != ast::ItemKind::Program) continue;
    if (instantiated.contains(tops_key(world, first))) continue;
    out.push_back(first);
  }
  return out;
}

std::vector<world::ItemRef> design_tops(const world::World& world) {
  if (!world.indexes) return {};
  if (std::vector<world::ItemRef> named = tops_named(world); !named.empty()) return named;
  std::vector<world::ItemRef> out = collect_uninstantiated(world.indexes->design_elements, tops_instantiated(world), world);
  std::sort(out.begin(), out.end(), [&](const world::ItemRef& a, const world::ItemRef& b) {
    return world::item(world, a.unit, a.item).name.view() < world::item(world, b.unit, b.item).name.view();
  });
  return out;
}

}  // namespace zandrel::views
