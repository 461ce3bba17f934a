/*
 * Collects the classes that descend from uvm_reg_block and picks the one a request is about. The
 * search runs down the subclass index by name with a work list, following typedefs as well as
 * classes; a second pass then strips the classes that a block class holds as a member, which
 * leaves the tops. Both lists are sorted by name last, and find_block depends on that when it
 * takes the front one as the default. A world without indexes yields empty lists.
 */
#include "analysis/ide/registers/registers.h"

#include <algorithm>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/completion/completion.h"
#include "analysis/resolve/session.h"

namespace zandrel::registers {

std::optional<world::ItemRef> find_constructor(std::span<const world::ItemRef> items, const world::World& world) {
  for (const world::ItemRef& ref : items) {
    const ast::Item& item = world::item(world, ref.unit, ref.item);
    if (item.kind == ast::ItemKind::Function && item.name == "new") return ref;
  }
  return std::nullopt;
}

namespace {

std::string_view classes_name_of(const world::World& w, world::ItemRef ref) {
  return world::item(w, ref.unit, ref.item).name.view();
}

// Byte-wise name order, a prefix before the longer name; equal names keep
// their found order.
void classes_sort(const world::World& w, std::vector<world::ItemRef>& refs) {
  std::stable_sort(refs.begin(), refs.end(), [&](const world::ItemRef& a, const world::ItemRef& b) {
    return classes_name_of(w, a) < classes_name_of(w, b);
  });
}

}  // namespace

ModelClasses model_classes(const world::World& w) {
  ModelClasses out;
  if (!w.indexes) return out;
  using KeySet = boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash>;
  KeySet seen;
  KeySet aliases_seen;
  std::vector<std::string> work{"uvm_reg_block"};
  while (!work.empty()) {
    // Moved out before the pop, and held by value because the additions to the list below may
    // reallocate it.
    const std::string name = std::move(work.back());
    work.pop_back();
    // A class that extends a typedef of a block (`typedef sub_blk base_t;
    // class my_blk extends base_t;`) is a block as well.
    if (const auto aliases = w.indexes->type_aliases.find(std::string_view(name));
        aliases != w.indexes->type_aliases.end())
      for (const world::ItemRef& alias : aliases->second)
        if (aliases_seen.insert(resolve::declaration_key(w, alias.unit, alias.item)).second)
          work.emplace_back(classes_name_of(w, alias));
    const auto found = w.indexes->subclasses.find(std::string_view(name));
    if (found == w.indexes->subclasses.end()) continue;
    for (const world::ItemRef& cls : found->second) {
      // Only a class seen for the first time is queued, so the search ends even if names repeat or
      // form a cycle.
      if (!seen.insert(resolve::declaration_key(w, cls.unit, cls.item)).second) continue;
      out.classes.push_back(cls);
      work.emplace_back(classes_name_of(w, cls));
    }
  }

  KeySet contained;
  for (const world::ItemRef& cls : out.classes) {
    for (const world::ItemRef& m : completion::scope_members(w, cls.unit, cls.item)) {
      const ast::Item& member = world::item(w, m.unit, m.item);
      if (member.kind != ast::ItemKind::Variable || !member.declared_type) continue;
      auto type = resolve::resolve_type_ref(w, m.unit, *member.declared_type);
      // Without this step a member declared through a typedef of a block would leave that block
      // among the tops.
      if (type) type = resolve::follow_typedef(w, type->unit, type->item);
      if (!type || !resolve::is_class_kind(world::item(w, type->unit, type->item).kind)) continue;
      if (class_kind(w, *type) == std::optional<std::string_view>("block"))
        contained.insert(resolve::declaration_key(w, type->unit, type->item));
    }
  }
  for (const world::ItemRef& cls : out.classes)
    if (!contained.contains(resolve::declaration_key(w, cls.unit, cls.item))) out.tops.push_back(cls);
  classes_sort(w, out.classes);
  classes_sort(w, out.tops);
  return out;
}

BlockChoice find_block(const world::World& w, std::optional<std::string_view> name) {
  BlockChoice out{model_classes(w), std::nullopt};
  // An unknown name is no error: the search falls through to the default choice below.
  if (name) {
    for (const world::ItemRef& cls : out.classes.classes)
      if (classes_name_of(w, cls) == *name) {
        out.block = cls;
        return out;
      }
  }
  // Tops can be empty while classes are not, for instance when two block classes hold each other
  // as members.
  if (!out.classes.tops.empty()) out.block = out.classes.tops.front();
  else if (!out.classes.classes.empty()) out.block = out.classes.classes.front();
  return out;
}

}  // namespace zandrel::registers
