// Override candidates of a class and the parameter maps of its bases.
//
// The base chain is walked once, nearest base first; the interface classes
// are gathered by a last-in-first-out work list seeded with the class and
// its bases. One seen-name set runs through the base and the interface
// candidates, so a name is offered at most once and never when the class or
// a nearer class already has it.
#include <algorithm>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/overrides/overrides.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::overrides {

namespace {

using world::ItemRef;

struct OverrideChainEntry {
  ItemRef cls;
  TypeParamMap params;
};

bool is_override_method_kind(ast::ItemKind kind) { return kind == ast::ItemKind::Function || kind == ast::ItemKind::Task; }

// The bases of `cls`, nearest first, each with the map of its parameters as
// the class sees them.
std::vector<OverrideChainEntry> override_base_chain(const world::World& world, ItemRef cls) {
  std::vector<OverrideChainEntry> chain;
  const TypeParamMap empty;
  const std::shared_ptr<const resolve::BaseChain> walked = resolve::base_chain(world, cls);
  for (std::size_t k = 1; k < walked->links.size() && chain.size() < kMaxOverrideChain; ++k) {
    const ItemRef current = walked->links[k - 1].cls;
    const resolve::OptRef base = walked->links[k].cls;
    const ast::Item& item = world::item(world, current.unit, current.item);
    std::string_view type_text = item.base() ? item.base()->text.view() : std::string_view();
    const TypeParamMap* outer = chain.empty() ? &empty : &chain.back().params;
    // A base named by one of the class's own type parameters (`extends
    // BASE`) is the specialisation that the parameter stands for, already
    // written as the class at the start of the chain names it.
    if (const auto bound = outer->find(type_text); bound != outer->end()) {
      type_text = bound->second;
      outer = &empty;
    }
    TypeParamMap params = type_param_map(world, base->unit, base->item, type_text, *outer);
    chain.push_back({*base, std::move(params)});
  }
  return chain;
}

// The interface class a written type names, typedefs followed; none for
// anything else.
resolve::OptRef override_interface_of(const world::World& world, world::UnitId unit, const ast::TypeRef& type) {
  if (!type.has_reference()) return std::nullopt;
  const ast::Ast& ast = *world::unit(world, unit).ast;
  if (type.reference >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& row = ast.references[type.reference];
  if (row.segments.empty()) return std::nullopt;
  const resolve::OptRef named = resolve::resolve_path(world, unit, row, row.segments.size() - 1);
  if (!named) return std::nullopt;
  const resolve::OptRef target = resolve::follow_typedef(world, named->unit, named->item);
  if (!target || world::item(world, target->unit, target->item).kind != ast::ItemKind::InterfaceClass)
    return std::nullopt;
  return target;
}

// Every interface class reached from the class and its bases through
// implements lists and interface-class extends clauses, each once, with its
// parameter map.
std::vector<OverrideChainEntry> implemented_interface_classes(const world::World& world, ItemRef cls, const std::vector<OverrideChainEntry>& chain) {
  std::vector<OverrideChainEntry> found;
  std::vector<OverrideChainEntry> work;
  work.push_back({cls, {}});
  work.insert(work.end(), chain.begin(), chain.end());
  boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> visited;

  const auto visit = [&](const resolve::OptRef& target, std::string_view type_text, const TypeParamMap& outer) {
    if (!target || !visited.insert(resolve::declaration_key(world, target->unit, target->item)).second) return;
    OverrideChainEntry entry{*target, type_param_map(world, target->unit, target->item, type_text, outer)};
    found.push_back(entry);
    work.push_back(std::move(entry));
  };
  while (!work.empty()) {
    const OverrideChainEntry current = std::move(work.back());
    work.pop_back();
    const ast::Item& item = world::item(world, current.cls.unit, current.cls.item);
    for (const ast::TypeRef& type : item.extra_bases())
      visit(override_interface_of(world, current.cls.unit, type), type.text.view(), current.params);
    if (item.kind == ast::ItemKind::InterfaceClass && item.base())
      visit(override_interface_of(world, current.cls.unit, *item.base()), item.base()->text.view(), current.params);
  }
  return found;
}

OverrideCandidate override_candidate_of(const TypeParamMap& params, ItemRef method, ItemRef cls, SmallStr name, bool pure,
                                 bool default_constructor) {
  return OverrideCandidate{params, method, cls, std::move(name), pure, default_constructor};
}

}  // namespace

std::vector<ItemRef> methods_of(const world::World& world, world::UnitId unit, ast::ItemId scope) {
  std::vector<ItemRef> out;
  for (const ItemRef& member : completion::scope_members(world, unit, scope))
    if (is_override_method_kind(world::item(world, member.unit, member.item).kind)) out.push_back(member);
  return out;
}

void scope_member_candidates(const world::World& world, std::span<const ItemRef> classes, NameSet& names) {
  for (const ItemRef& cls : classes)
    for (const ItemRef& method : methods_of(world, cls.unit, cls.item)) {
      const ast::Item& item = world::item(world, method.unit, method.item);
      if (item.flags & (ast::ItemFlags::kVirtual | ast::ItemFlags::kPure)) names.insert(item.name);
    }
}

std::vector<ItemRef> method_arguments(const world::World& world, ItemRef method) {
  std::vector<ItemRef> out;
  for (const ast::ItemId child : world::item(world, method.unit, method.item).children)
    if (world::item(world, method.unit, child).kind == ast::ItemKind::Argument) out.push_back({method.unit, child});
  return out;
}

void argument_items(const world::World& world, ItemRef method, NameSet& names) {
  for (const ItemRef& argument : method_arguments(world, method))
    names.insert(world::item(world, argument.unit, argument.item).name);
}

std::vector<OverrideCandidate> override_candidates(const world::World& world, world::UnitId unit, ast::ItemId cls) {
  const resolve::session_guard session(world);
  const ItemRef self{unit, cls};

  NameSet seen;
  for (const ItemRef& method : methods_of(world, unit, cls)) seen.insert(world::item(world, method.unit, method.item).name);
  const bool own_new = seen.contains(std::string_view("new"));

  const std::vector<OverrideChainEntry> chain = override_base_chain(world, self);
  NameSet virtual_names;
  {
    std::vector<ItemRef> classes;
    classes.reserve(chain.size());
    for (const OverrideChainEntry& entry : chain) classes.push_back(entry.cls);
    scope_member_candidates(world, classes, virtual_names);
  }

  std::vector<OverrideCandidate> out;
  for (const OverrideChainEntry& entry : chain) {
    for (const ItemRef& method : methods_of(world, entry.cls.unit, entry.cls.item)) {
      const ast::Item& item = world::item(world, method.unit, method.item);
      if (item.name.view() == "new") continue;
      if (!seen.insert(item.name).second) continue;
      if (item.flags & (ast::ItemFlags::kStatic | ast::ItemFlags::kLocal)) continue;
      if (!virtual_names.contains(item.name.view())) continue;
      out.push_back(override_candidate_of(entry.params, method, entry.cls, item.name,
                                   (item.flags & ast::ItemFlags::kPure) != 0, false));
    }
  }

  if (!own_new && !chain.empty()) {
    const OverrideChainEntry& nearest = chain.front();
    const std::vector<ItemRef> methods = methods_of(world, nearest.cls.unit, nearest.cls.item);
    const auto base_new = std::find_if(methods.begin(), methods.end(), [&](const ItemRef& m) {
      return world::item(world, m.unit, m.item).name.view() == "new";
    });
    if (base_new == methods.end())
      out.push_back(override_candidate_of(nearest.params, nearest.cls, nearest.cls, SmallStr("new"), false, true));
    else
      out.push_back(override_candidate_of(nearest.params, *base_new, nearest.cls, SmallStr("new"), false, false));
  }

  for (const OverrideChainEntry& entry : implemented_interface_classes(world, self, chain))
    for (const ItemRef& method : methods_of(world, entry.cls.unit, entry.cls.item)) {
      const ast::Item& item = world::item(world, method.unit, method.item);
      if (!seen.insert(item.name).second) continue;
      out.push_back(override_candidate_of(entry.params, method, entry.cls, item.name, true, false));
    }
  return out;
}

}  // namespace zandrel::overrides
