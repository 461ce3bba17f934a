// Definition, type definition and implementations of the name at an offset,
// and the two walks down the class tree that implementations, the type
// hierarchy and rename share.
#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::world {

// The class tree as the chains through classes over one of their own type
// parameters (mixins) make it: a mixin has bases only as the chains of the
// classes below it bind them (seen from itself its parameter's default is
// a guess). Built once per snapshot (`World::mixin_tree`).
struct MixinTree {
  using KeySet = boost::unordered_flat_set<DeclKey, DeclKeyHash>;
  // The mixins that some chain binds right over a class, by that class.
  boost::unordered_flat_map<DeclKey, std::vector<ItemRef>, DeclKeyHash> over;
  // The classes that lie below a class on such a chain, by that class.
  boost::unordered_flat_map<DeclKey, KeySet, DeclKeyHash> below;
  // The next classes of such chains after a class, by that class.
  boost::unordered_flat_map<DeclKey, std::vector<ItemRef>, DeclKeyHash> above;
};

}  // namespace zandrel::world

namespace zandrel::nav {

namespace definition_detail {

using ast::ItemKind;
using KeySet = boost::unordered_flat_set<resolve::DeclarationKey, world::DeclKeyHash>;

void push_name_location(const world::World& world, const world::ItemRef& ref, std::vector<ide::Location>& out) {
  if (auto location = ide::item_location(world, ref.unit, ref.item)) out.push_back(std::move(*location));
}

// The declaration's name, then the name of its out-of-block body when it is
// a prototype that has one.
void push_name_and_body(const world::World& world, const world::ItemRef& ref, std::vector<ide::Location>& out) {
  push_name_location(world, ref, out);
  if (auto body = resolve::body_of_prototype(world, ref.unit, ref.item)) push_name_location(world, *body, out);
}

// The declaration item at the offset; none for macros, includes and nothing.
std::optional<world::ItemRef> declaration_item_at(const world::World& world, FileId file, std::uint32_t offset) {
  auto target = ide::declaration_at(world, file, offset);
  if (!target) return std::nullopt;
  if (const auto* ref = std::get_if<world::ItemRef>(&*target)) return *ref;
  return std::nullopt;
}

// The declaration that names the type of `ref`, before the anonymous-type rule.
std::optional<world::ItemRef> declared_type_of(const world::World& world, const world::ItemRef& ref) {
  if (world::item(world, ref.unit, ref.item).kind == ItemKind::Typedef)
    return resolve::follow_typedef(world, ref.unit, ref.item);
  return resolve::member_scope_of(world, ref.unit, ref.item);
}

}  // namespace definition_detail

using namespace definition_detail;

std::vector<ide::Location> definition(const world::World& world, FileId file, std::uint32_t offset) {
  if (auto claimed = configdb::definitions(world, file, offset)) return std::move(*claimed);
  std::vector<ide::Location> out;
  const auto at = ide::reference_at(world, file, offset);
  if (!at) return out;
  for (const ide::Declaration& target : ide::declarations_of(world, *at)) {
    if (const auto* ref = std::get_if<world::ItemRef>(&target)) {
      // `typedef class txn;` announces the class declared later.
      const ast::Item& declared = world::item(world, ref->unit, ref->item);
      if (declared.kind == ItemKind::Typedef && (declared.flags & ast::ItemFlags::kForward)) {
        const resolve::session_guard session(world);
        const auto announced = resolve::follow_typedef(world, ref->unit, ref->item);
        if (announced && resolve::is_class_kind(world::item(world, announced->unit, announced->item).kind)) {
          push_name_location(world, *announced, out);
          continue;
        }
      }
      push_name_and_body(world, *ref, out);
    } else if (const auto* def = std::get_if<MacroDefPtr>(&target)) {
      if (*def)
        if (auto location = ide::span_location(world, (*def)->site)) out.push_back(std::move(*location));
    } else {
      const FileId included = std::get<FileId>(target);
      out.push_back(ide::Location{ide::file_url(world.vfs->path(included)), ide::Range{}});
    }
  }
  return out;
}

std::vector<ide::Location> type_definition(const world::World& world, FileId file, std::uint32_t offset) {
  std::vector<ide::Location> out;
  const resolve::session_guard session(world);
  auto ref = declaration_item_at(world, file, offset);
  if (!ref) return out;
  auto type = declared_type_of(world, *ref);
  // A name written in code whose type is a class's type parameter: the type
  // the parameter stands for where the name is written.
  if (type && world::item(world, type->unit, type->item).kind == ItemKind::TypeParameter) {
    const world::ItemRef param = *type;
    if (const auto at = ide::reference_at(world, file, offset)) {
      if (const auto* use = std::get_if<ide::Reference>(&*at)) {
        const Ast& ast = *world::unit(world, use->unit).ast;
        if (use->reference < ast.references.size()) {
          const resolve::RowScope found =
              resolve::row_member_scope_checked(world, use->unit, ast.references[use->reference], use->segment);
          type = found.scope;
          // Inside the generic class the default is a guess, and names no
          // type at all when it is a built-in one (`type BFM_T = int` bound
          // to `virtual bus_bfm` where the class is specialised): the first
          // type the specialisations bind the parameter to, as member
          // navigation through the handle shows.
          if (!type || found.guessed) {
            const resolve::GenericBindings bindings = resolve::generic_bindings(world, param);
            if (!bindings.classes.empty()) type = bindings.classes.front();
          }
        }
      }
    }
  }
  if (!type) return out;
  const ast::Item& found = world::item(world, type->unit, type->item);
  // A struct or enum written in place is named by its typedef or type parameter.
  if ((found.kind == ItemKind::Struct || found.kind == ItemKind::Enum) && found.has_parent()) {
    const ItemKind named_by = world::item(world, type->unit, found.parent).kind;
    if (named_by == ItemKind::Typedef || named_by == ItemKind::TypeParameter) type->item = found.parent;
  }
  push_name_location(world, *type, out);
  return out;
}

std::vector<ide::Location> implementations(const world::World& world, FileId file, std::uint32_t offset) {
  std::vector<ide::Location> out;
  auto ref = declaration_item_at(world, file, offset);
  if (!ref) return out;
  const world::ItemRef prototype = resolve::prototype_of(world, ref->unit, ref->item);
  const ast::Item& item = world::item(world, prototype.unit, prototype.item);
  // A typedef of a class (`typedef dv_base_driver #(item, cfg) tl_base_driver;`,
  // of such a typedef, `typedef agent agent_t;`) names that class where a
  // base clause writes it: its implementations are the class's. Those of a
  // specialisation include the classes derived from other specialisations,
  // as the class's own do.
  if (item.kind == ItemKind::Typedef) {
    const resolve::session_guard session(world);
    const auto named = resolve::follow_typedef(world, prototype.unit, prototype.item);
    if (named && resolve::is_class_kind(world::item(world, named->unit, named->item).kind))
      for (const world::ItemRef& derived : derived_classes(world, named->unit, named->item))
        push_name_location(world, derived, out);
    return out;
  }
  if (resolve::is_class_kind(item.kind)) {
    for (const world::ItemRef& derived : derived_classes(world, prototype.unit, prototype.item))
      push_name_location(world, derived, out);
    return out;
  }
  if (!resolve::is_subroutine_or_constraint(item.kind)) return out;
  if (auto body = resolve::body_of_prototype(world, prototype.unit, prototype.item))
    push_name_location(world, *body, out);
  if (!item.has_parent() ||
      !resolve::is_class_kind(world::item(world, prototype.unit, item.parent).kind))
    return out;
  for (const world::ItemRef& derived : derived_classes(world, prototype.unit, item.parent)) {
    const world::Unit& unit = world::unit(world, derived.unit);
    for (ast::ItemId member : ast::lookup(*unit.ast, derived.item, item.name.view()))
      push_name_and_body(world, world::ItemRef{derived.unit, member}, out);
  }
  return out;
}

namespace definition_detail {

// The classes that name `cls` in their extends clause or among their
// further header types, each once, in the order of the index.
std::vector<world::ItemRef> named_subtypes(const world::World& world, world::UnitId unit, ast::ItemId cls) {
  std::vector<world::ItemRef> out;
  if (!world.indexes) return out;
  const ast::Item& target = world::item(world, unit, cls);
  const resolve::DeclarationKey key = resolve::declaration_key(world, unit, cls);
  const auto names_target = [&](const resolve::OptRef& found) {
    return found && resolve::declaration_key(world, found->unit, found->item) == key;
  };
  // The extends clauses may name the class through typedefs (`typedef
  // plain_c plain_t; class d1_c extends plain_t;`, a typedef of a
  // specialisation), also of typedefs: every name written for it is looked
  // at; the clause's own resolution decides.
  std::vector<SmallStr> names{target.name};
  for (std::size_t at = 0; at < names.size() && names.size() < kMaxBaseAliases; ++at) {
    const auto aliases = world.indexes->type_aliases.find(names[at].view());
    if (aliases == world.indexes->type_aliases.end()) continue;
    for (const world::ItemRef& alias : aliases->second) {
      const SmallStr& name = world::item(world, alias.unit, alias.item).name;
      if (std::find(names.begin(), names.end(), name) == names.end() && names.size() < kMaxBaseAliases)
        names.push_back(name);
    }
  }
  std::vector<world::ItemRef> written;
  for (const SmallStr& name : names)
    if (const auto found = world.indexes->subclasses.find(name.view()); found != world.indexes->subclasses.end())
      written.insert(written.end(), found->second.begin(), found->second.end());
  KeySet accepted;
  for (const world::ItemRef& candidate : written) {
    bool extends = names_target(resolve::base_class(world, candidate.unit, candidate.item));
    if (!extends) {
      const ast::Item& item = world::item(world, candidate.unit, candidate.item);
      for (const ast::TypeRef& header : item.extra_bases())
        if ((extends = names_target(resolve::resolve_type_ref(world, candidate.unit, header)))) break;
    }
    if (extends && accepted.insert(resolve::declaration_key(world, candidate.unit, candidate.item)).second)
      out.push_back(candidate);
  }
  return out;
}

using world::MixinTree;

MixinTree mixin_tree_uncached(const world::World& world) {
  MixinTree out;
  if (!world.indexes) return out;
  const resolve::session_guard session(world);
  // The views: every class below a mixin through extends clauses that name
  // classes, each once.
  std::vector<world::ItemRef> views;
  KeySet seen;
  std::vector<world::ItemRef> stack;
  for (const auto& [name, classes] : world.indexes->subclasses)
    for (const world::ItemRef& cls : classes)
      if (resolve::base_parameter(world, cls)) stack.push_back(cls);
  // The index's order is the hash's: sorted, so that answers keep one order.
  std::sort(stack.begin(), stack.end(), [](const world::ItemRef& a, const world::ItemRef& b) {
    return std::pair(a.unit, a.item) > std::pair(b.unit, b.item);
  });
  while (!stack.empty() && views.size() < kMaxDerivedClasses) {
    const world::ItemRef next = stack.back();
    stack.pop_back();
    for (const world::ItemRef& sub : named_subtypes(world, next.unit, next.item)) {
      if (!seen.insert(resolve::declaration_key(world, sub.unit, sub.item)).second) continue;
      views.push_back(sub);
      stack.push_back(sub);
    }
  }
  const auto key = [&](const world::ItemRef& r) { return resolve::declaration_key(world, r.unit, r.item); };
  const auto add_once = [&](std::vector<world::ItemRef>& list, const world::ItemRef& r) {
    const resolve::DeclarationKey k = key(r);
    if (std::none_of(list.begin(), list.end(), [&](const world::ItemRef& x) { return key(x) == k; })) list.push_back(r);
  };
  for (const world::ItemRef& view : views) {
    const std::shared_ptr<const resolve::BaseChain> chain = resolve::base_chain(world, view);
    // Only the chain up to its first guess.
    std::size_t known = 1;
    while (known < chain->links.size() && !chain->links[known].guessed) ++known;
    for (std::size_t j = 1; j < known; ++j) {
      const resolve::ChainLink& link = chain->links[j];
      const world::ItemRef& lower = chain->links[j - 1].cls;
      add_once(out.above[key(lower)], link.cls);
      if (link.through_parameter) add_once(out.over[key(link.cls)], lower);
      KeySet& under = out.below[key(link.cls)];
      for (std::size_t i = 0; i < j; ++i) under.insert(key(chain->links[i].cls));
    }
  }
  return out;
}

// `mixin_tree_uncached` of the snapshot, built by its first reader and kept
// in the snapshot's cell, which its copies share: one rename asks it for
// every class of an override family, every request of the server for its
// own copy of the snapshot.
std::shared_ptr<const MixinTree> mixin_tree(const world::World& world) {
  const auto build = [&] { return std::make_shared<const MixinTree>(mixin_tree_uncached(world)); };
  if (!world.mixin_tree) return build();
  return world.mixin_tree->get_or_init(build);
}

const std::vector<world::ItemRef>& mixin_list(
    const boost::unordered_flat_map<resolve::DeclarationKey, std::vector<world::ItemRef>, world::DeclKeyHash>& map,
    const world::World& world, const world::ItemRef& cls) {
  static const std::vector<world::ItemRef> none;
  const auto it = map.find(resolve::declaration_key(world, cls.unit, cls.item));
  return it == map.end() ? none : it->second;
}

}  // namespace definition_detail

std::vector<world::ItemRef> subtypes(const world::World& world, world::UnitId unit, ast::ItemId cls) {
  const resolve::session_guard session(world);
  std::vector<world::ItemRef> out = named_subtypes(world, unit, cls);
  KeySet taken;
  for (const world::ItemRef& sub : out) taken.insert(resolve::declaration_key(world, sub.unit, sub.item));
  for (const world::ItemRef& mixin : mixin_list(mixin_tree(world)->over, world, world::ItemRef{unit, cls}))
    if (taken.insert(resolve::declaration_key(world, mixin.unit, mixin.item)).second) out.push_back(mixin);
  return out;
}

std::vector<world::ItemRef> derived_classes(const world::World& world, world::UnitId unit, ast::ItemId cls) {
  const resolve::session_guard session(world);
  const world::ItemRef start{unit, cls};
  const std::shared_ptr<const MixinTree> tree = mixin_tree(world);
  std::vector<world::ItemRef> out;
  // Below a mixin bound over the class only the classes whose chains reach
  // the class through it are derived from it (others bind the mixin to
  // another base).
  struct Step {
    world::ItemRef cls;
    bool below_mixin = false;
  };
  std::vector<Step> stack{Step{start}};
  KeySet seen;  // the start class is not in it: only a cycle brings it back
  while (!stack.empty()) {
    const Step next = stack.back();
    stack.pop_back();
    const auto visit = [&](const world::ItemRef& sub, bool below_mixin) {
      const resolve::DeclarationKey key = resolve::declaration_key(world, sub.unit, sub.item);
      if (below_mixin) {
        const auto under = tree->below.find(resolve::declaration_key(world, start.unit, start.item));
        if (under == tree->below.end() || !under->second.contains(key)) return;
      }
      if (!seen.insert(key).second) return;
      if (out.size() >= kMaxDerivedClasses) return;
      out.push_back(sub);
      stack.push_back(Step{sub, below_mixin});
    };
    for (const world::ItemRef& sub : named_subtypes(world, next.cls.unit, next.cls.item)) visit(sub, next.below_mixin);
    for (const world::ItemRef& mixin : mixin_list(tree->over, world, next.cls)) visit(mixin, true);
  }
  return out;
}

}  // namespace zandrel::nav
