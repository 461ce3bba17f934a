// Members of classes (with their base classes) and of packages (with what
// they re-export), and the memoised base class of a class.
#include <algorithm>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

// Members re-exported by package `pkg`: a last-in-first-out work list of
// packages with a visited set of declaration keys, so that packages
// exporting each other end.
OptRef exported_member(const world::World& world, ItemRef pkg, std::string_view name) {
  boost::unordered_flat_set<DeclarationKey, world::DeclKeyHash> visited;
  visited.insert(declaration_key(world, pkg.unit, pkg.item));
  std::vector<ItemRef> work{pkg};
  while (!work.empty()) {
    const ItemRef p = work.back();
    work.pop_back();
    const Ast& ast = ast_of(world, p.unit);
    if (!(p == pkg)) {
      if (!visited.insert(declaration_key(world, p.unit, p.item)).second) continue;
      if (auto hit = pick_child(ast, p.item, name)) return ItemRef{p.unit, *hit};
    }
    const ast::Item& item = ast.items[p.item];
    std::vector<ItemRef> collected;
    auto collect = [&](std::string_view package) {
      if (!world.indexes) return;
      auto it = world.indexes->packages.find(package);
      if (it == world.indexes->packages.end()) return;
      for (const ItemRef& c : visible_candidates(world, p.unit, it->second)) {
        if (!visited.contains(declaration_key(world, c.unit, c.item))) collected.push_back(c);
      }
    };
    for (const ast::Import& exp : item.exports()) {
      if (exp.member && exp.member->view() != name) continue;
      if (exp.package.view() == "*") {
        for (const ast::Import& imp : item.imports()) {
          if (!imp.member || imp.member->view() == name) collect(imp.package.view());
        }
      } else {
        collect(exp.package.view());
      }
    }
    work.insert(work.end(), collected.begin(), collected.end());
  }
  return std::nullopt;
}

// An instance that a bind directive adds to design element `t` under `name`.
OptRef bound_instance(const world::World& world, ItemRef t, std::string_view name, OptRef context) {
  if (!world.indexes) return std::nullopt;
  const std::string_view element = world::item(world, t.unit, t.item).name.view();
  for (const auto& [target_name, directives] : world.indexes->bind_instances) {
    for (const ItemRef& directive : directives) {
      if (world::item(world, directive.unit, directive.item).name.view() != name) continue;
      const BindTargets b = bind_targets(world, directive.unit, directive.item);
      if (b.kind == BindTargets::Kind::NoBind || !b.target) continue;
      if (world::item(world, b.target->unit, b.target->item).name.view() != element) continue;
      if (b.kind == BindTargets::Kind::EveryInstance || !context) return directive;
      const ItemRef ctx = prototype_of(world, context->unit, context->item);
      const DeclarationKey key = declaration_key(world, ctx.unit, ctx.item);
      for (const ItemRef& inst : b.instances) {
        const ItemRef p = prototype_of(world, inst.unit, inst.item);
        if (declaration_key(world, p.unit, p.item) == key) return directive;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

OptRef lookup_member(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name,
                     OptRef context) {
  const OptRef target = follow_typedef(world, unit, scope);
  if (!target) return std::nullopt;
  const ast::Item& t = world::item(world, target->unit, target->item);
  if (is_class_kind(t.kind)) return class_member(world, target->unit, target->item, name, 0);
  if (auto hit = pick_child(ast_of(world, target->unit), target->item, name)) return ItemRef{target->unit, *hit};
  if (is_design_element_kind(t.kind) && !inside_bind()) return bound_instance(world, *target, name, context);
  if (t.kind == ItemKind::Package) return exported_member(world, *target, name);
  return std::nullopt;
}

ChainView specialised_view(const world::World& world, ItemRef cls, const ast::Specialisation* list, UnitId list_unit) {
  if (!base_chain(world, cls)->through_view) return cls;
  return ChainView(cls, list, list_unit);
}

OptRef class_member(const world::World& world, UnitId unit, ast::ItemId cls, std::string_view name,
                    std::uint32_t start_depth, std::optional<ChainView> view) {
  std::uint32_t d = start_depth;
  if (d > kMaxBaseDepth) return std::nullopt;
  const ItemRef self{unit, cls};
  if (auto hit = pick_child(ast_of(world, unit), cls, name)) return ItemRef{unit, *hit};
  // The chain of the view from the class on; a class the view's chain does
  // not pass is walked as seen from itself. Where the session keeps chains,
  // a chain is walked only as far as the first class that declares the
  // name; elsewhere each walk starts over, so it is walked whole at once.
  // A view with values is walked as `base_chain` gives it, whole.
  ChainView from = view ? *view : ChainView(self);
  const auto upto = [&](std::size_t links) {
    if (from.specialised) return base_chain(world, from);
    return detail::chain_upto(world, from, detail::chain_memo_open(world) ? links : kMaxBaseDepth + 1);
  };
  std::shared_ptr<const BaseChain> chain = upto(2);
  std::optional<std::size_t> at;
  if (from == ChainView(self)) {
    at = 0;
  } else {
    // Link by link up to the class itself; where no link is that very
    // class, the whole chain answers which one stands for it.
    for (std::size_t i = 1; !at; ++i) {
      if (i >= chain->links.size() && chain->cut) chain = upto(i + 1);
      if (i >= chain->links.size()) break;
      if (chain->links[i].cls == self) at = i;
    }
    if (!at) at = chain->find(world, self);
    if (!at) {
      from = self;
      chain = upto(2);
      at = 0;
    }
  }
  for (std::size_t i = *at + 1;; ++i) {
    if (i >= chain->links.size() && chain->cut) chain = upto(i + 1);
    if (i >= chain->links.size()) return std::nullopt;
    if (++d == kMaxBaseDepth + 1) return std::nullopt;
    const ItemRef current = chain->links[i].cls;
    if (auto hit = pick_child(ast_of(world, current.unit), current.item, name)) return ItemRef{current.unit, *hit};
  }
}

namespace {

// One level of a base-class walk, for a class marked open (`open_base`):
// entered at construction; on every way out the mark is dropped and, back
// at the outermost level, the base memo emptied.
class BaseLevel {
 public:
  BaseLevel() : depth_(detail::enter_base_level()) {}
  ~BaseLevel() {
    detail::close_base();
    leave_memo_scope(depth_);
  }
  BaseLevel(const BaseLevel&) = delete;
  BaseLevel& operator=(const BaseLevel&) = delete;

 private:
  std::uint32_t depth_;
};

}  // namespace

namespace detail {

BaseClause base_clause(const world::World& world, ItemRef cls, bool with_values) {
  BaseClause out;
  if (base_class_depth() >= kMaxBaseDepth) return out;
  // A class whose extends clause is being resolved further out reaches
  // itself through the names of its own clause (a member type, a parameter
  // default, an import): it has no base there. Every other class is
  // resolved once per outermost walk, so the walk costs at most one clause
  // per class, however the clauses name each other.
  if (auto memo = memo_get_base(cls.unit, cls.item)) {
    out.cls = *memo;
    return out;
  }
  if (!open_base(cls.unit, cls.item)) return out;
  const BaseLevel level;
  count_step();
  const ast::Item& item = world::item(world, cls.unit, cls.item);
  if (const auto& base = item.base()) {
    // The clause's row resolved once: the class it names (typedefs
    // followed) and the value list written with it.
    OptRef named;
    if (base->has_inline_type()) {
      named = ItemRef{cls.unit, base->inline_type};
    } else if (base->has_reference() && base->reference < ast_of(world, cls.unit).references.size()) {
      const OptRef target = type_row_target(world, cls.unit, ast_of(world, cls.unit).references[base->reference]);
      if (target) named = follow_typedef(world, target->unit, target->item);
      if (named && with_values && is_class_kind(world::item(world, named->unit, named->item).kind)) {
        const Binding values = row_values(world, cls.unit, base->reference, target);
        out.specialisation = values.specialisation;
        out.specialised_unit = values.specialised_unit;
        out.with_values = true;
      }
    }
    if (named && is_class_kind(world::item(world, named->unit, named->item).kind)) out.cls = named;
  }
  store_base(cls.unit, cls.item, out.cls);
  return out;
}

}  // namespace detail

OptRef base_class(const world::World& world, UnitId unit, ast::ItemId cls) {
  return detail::base_clause(world, ItemRef{unit, cls}, false).cls;
}

OptRef base_parameter(const world::World& world, ItemRef cls) {
  const std::optional<ast::TypeRef>& clause = world::item(world, cls.unit, cls.item).base();
  if (!clause || !clause->has_reference()) return std::nullopt;
  // Such a clause is the parameter's name alone: the class's scope, where
  // the clause is looked up, declares it.
  const Ast& ast = ast_of(world, cls.unit);
  if (clause->reference >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& row = ast.references[clause->reference];
  if (row.segments.size() != 1) return std::nullopt;
  const auto own = pick_child(ast, cls.item, row.segments[0].text.view());
  if (!own || ast.items[*own].kind != ItemKind::TypeParameter) return std::nullopt;
  return ItemRef{cls.unit, *own};
}

BaseLink base_link(const world::World& world, const ChainView& view, ItemRef cls) {
  // The class seen from itself: the link after the first.
  if (!view.specialised && view.cls == cls) return detail::first_base_link(world, cls);
  std::shared_ptr<const BaseChain> chain = base_chain(world, view);
  std::optional<std::size_t> at = chain->find(world, cls);
  if (!at) {
    chain = base_chain(world, cls);
    at = 0;
  }
  if (*at + 1 >= chain->links.size()) return {};
  const ChainLink& next = chain->links[*at + 1];
  return BaseLink{next.cls, next.guessed, next.through_parameter, next.specialisation, next.specialised_unit, next.open};
}

OptRef base_class_from(const world::World& world, const ChainView& view, ItemRef cls) {
  return base_link(world, view, cls).cls;
}

bool base_chain_known(const world::World& world, UnitId unit, ast::ItemId cls) {
  return base_chain_known(world, ItemRef{unit, cls});
}

bool base_chain_known(const world::World& world, const ChainView& view) {
  const std::shared_ptr<const BaseChain> chain = base_chain(world, view);
  return chain->ended && !chain->guessed_up_to(chain->links.size());
}

}  // namespace zandrel::resolve
