// Names in generic code whose meaning depends on the specialisation: a
// member used through a name typed by a type parameter inside the generic
// class that declares it (`class gen #(type ITEM = int); ITEM it; ...
// it.data`), a member named through the parameter itself (`MON::make`), and
// in a class whose base is bound through its own type parameter (`class sb
// #(type BASE = oc) extends BASE`), the names the class takes from that
// base (`status`, `this.status`, `super.status`). The code means a member
// of whatever class each specialisation binds the parameter to, so
// references and renames look at the specialisations the project writes.
// Plain resolution answers such a use with the parameter's default only, as
// a guess.
#include <algorithm>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

// Type parameters passed on through the value lists of other generic
// classes: at most this many deep.
constexpr std::size_t kMaxGenericNesting = 8;

// Whether `scope` of `unit` lies inside the class `cls` (its own body and
// methods, which write the class's name without values or with its own
// parameters).
bool generic_inside(const world::World& world, UnitId unit, ast::ItemId scope, ItemRef cls) {
  const Ast& ast = ast_of(world, unit);
  if (scope >= ast.items.size()) return false;
  const OptRef enclosing = enclosing_class(world, unit, scope);
  return enclosing && same_declaration(world, *enclosing, cls);
}

// Calls `each(unit, its tree, use)` for every use of a name written `name`
// in the project's own units.
template <typename Each>
void for_each_use(const world::World& world, std::string_view name, Each&& each) {
  for (UnitId id = 0; id < world.units.size(); ++id) {
    const world::Unit* u = world.units[id].get();
    if (!u || u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
    const world::NameUses& by_name = world::name_uses(*u);
    const auto uses = by_name.find(name);
    if (uses == by_name.end()) continue;
    for (const world::NameUse& use : uses->second) each(id, *u->ast, use);
  }
}

GenericBindings generic_bindings_uncached(const world::World& world, ItemRef param) {
  GenericBindings out;
  const ast::Item& p = world::item(world, param.unit, param.item);
  const ItemRef owner{param.unit, p.parent};
  const std::string_view name = world::item(world, owner.unit, owner.item).name.view();
  const auto add = [&](const Binding& b) {
    const ItemRef cls = *b.type;
    const bool seen = std::any_of(out.classes.begin(), out.classes.end(),
                                  [&](const ItemRef& known) { return same_declaration(world, known, cls); });
    if (!seen) out.classes.push_back(cls);
    for (const Binding& known : out.bound)
      if (same_declaration(world, *known.type, cls) &&
          (known.specialisation == b.specialisation || !b.specialisation))
        return;
    out.bound.push_back(b);
  };
  for_each_use(world, name, [&](UnitId id, const Ast& ast, const world::NameUse& use) {
    const ast::ReferencePath& row = ast.references[use.reference];
    if (generic_inside(world, id, row.scope, owner)) return;
    const OptRef named = resolve_path(world, id, row, use.segment);
    if (!named || !same_declaration(world, *named, owner)) return;
    // A value list written after the name, or none (the defaults).
    TypeView view;
    view.cls = *named;
    view.specialisation = ast::specialisation_of(ast, use.reference, use.segment);
    view.specialised_unit = id;
    // The parameter as the unit of the class named holds it.
    const auto same = pick_child(ast_of(world, named->unit), named->item, p.name.view());
    if (!same) return;
    const Binding b = bind_type_parameter(world, view, ItemRef{named->unit, *same});
    // A value naming a type parameter of another generic class (`class
    // sb2 #(type B2 = oc) extends sb #(B2)`): what that one is bound to.
    if (b.guessed && b.open && !same_declaration(world, *b.open, param)) {
      const GenericBindings through = generic_bindings(world, *b.open);
      for (const Binding& each : through.bound) add(each);
      if (!through.complete) out.complete = false;
      return;
    }
    // A class, or a virtual interface (`#(.BFM_T(virtual mon_bfm))`) or a
    // struct whose members the generic code reaches through the parameter.
    const ItemKind kind = b.type ? world::item(world, b.type->unit, b.type->item).kind : ItemKind::CompilationUnit;
    if (b.guessed || !b.type || (!is_class_kind(kind) && kind != ItemKind::Interface && kind != ItemKind::Struct)) {
      out.complete = false;
      return;
    }
    add(b);
  });
  return out;
}

// The same for a type parameter of a module or interface: the type each
// instantiation binds it to, by name or by position, or the default where
// the instantiation writes no value for it. A struct or a class each; any
// other value (a built-in type, a parameter of the instantiating code)
// leaves the list incomplete.
// Whether row `reference` of `ast` names the element a bind directive
// instantiates (`bind dut leaf #(.T(a_t)) u (...)`).
bool names_bound_element(const Ast& ast, ast::ReferenceId reference) {
  for (const ast::BindTarget& target : ast.bind_targets) {
    if (target.instance >= ast.items.size()) continue;
    const ast::OptionalTypeRef& type = ast.items[target.instance].declared_type;
    if (type && type->has_reference() && type->reference == reference) return true;
  }
  return false;
}

GenericBindings instance_bindings_uncached(const world::World& world, ItemRef param) {
  GenericBindings out;
  const ast::Item& p = world::item(world, param.unit, param.item);
  const ItemRef owner{param.unit, p.parent};
  const std::string_view name = world::item(world, owner.unit, owner.item).name.view();
  const auto add = [&](const ItemRef& type) {
    const bool known = std::any_of(out.classes.begin(), out.classes.end(),
                                   [&](const ItemRef& t) { return same_declaration(world, t, type); });
    if (known) return;
    out.classes.push_back(type);
    // The instance's value list binds the element, not the type it names.
    Binding bound;
    bound.type = type;
    out.bound.push_back(bound);
  };
  for_each_use(world, name, [&](UnitId id, const Ast& ast, const world::NameUse& use) {
    const ast::ReferencePath& row = ast.references[use.reference];
    if (use.segment != 0) return;
    if (row.context != ast::ContextKind::kDesignElement && !names_bound_element(ast, use.reference)) return;
    const OptRef named = resolve_path(world, id, row, 0);
    if (!named || !same_declaration(world, *named, owner)) return;
    const auto same = pick_child(ast_of(world, named->unit), named->item, p.name.view());
    if (!same) return;
    TypeView view;
    view.cls = *named;
    view.specialisation = ast::specialisation_of(ast, use.reference, 0);
    view.specialised_unit = id;
    const Binding b = bind_type_parameter(world, view, ItemRef{named->unit, *same});
    // A type parameter of the instantiating code that can be overridden,
    // written with its struct in place (`.T(pred_t)`): its struct, as a guess.
    const bool in_place = b.guessed && b.open && b.type && inline_parameter_type(world, *b.open) == b.type;
    // A value naming a type parameter of the instantiating module or
    // interface (`leaf #(.T(T)) u (...)` in `mid #(type T = logic)`): what
    // the instantiations of that one bind it to, at any depth.
    if (b.guessed && b.open && !same_declaration(world, *b.open, param)) {
      const ast::Item& q = world::item(world, b.open->unit, b.open->item);
      const ItemKind holder = q.has_parent() ? world::item(world, b.open->unit, q.parent).kind : ItemKind::CompilationUnit;
      if (holder == ItemKind::Module || holder == ItemKind::Interface) {
        const GenericBindings through = generic_bindings(world, *b.open);
        for (const ItemRef& each : through.classes) add(each);
        if (!through.complete || through.classes.empty()) out.complete = false;
        if (through.classes.empty() && in_place) add(*b.type);
        return;
      }
    }
    if (in_place) out.complete = false;
    const ItemKind kind = b.type ? world::item(world, b.type->unit, b.type->item).kind : ItemKind::CompilationUnit;
    if ((b.guessed && !in_place) || !b.type || (kind != ItemKind::Struct && !is_class_kind(kind))) {
      out.complete = false;
      return;
    }
    add(*b.type);
  });
  return out;
}

}  // namespace

GenericBindings generic_bindings(const world::World& world, ItemRef param) {
  const ast::Item& p = world::item(world, param.unit, param.item);
  if (p.kind != ItemKind::TypeParameter || !p.has_parent()) return GenericBindings{{}, {}, false};
  const ItemKind owner = world::item(world, param.unit, p.parent).kind;
  const bool element = owner == ItemKind::Module || owner == ItemKind::Interface;
  if (!is_class_kind(owner) && !element) return GenericBindings{{}, {}, false};
  if (auto memo = detail::generic_memo_get(world, param)) return *memo;
  // Parameters passed on from generic class to generic class nest; one that
  // comes back to a parameter being collected is not known there.
  thread_local std::vector<ItemRef> collecting;
  if (collecting.size() >= kMaxGenericNesting ||
      std::find(collecting.begin(), collecting.end(), param) != collecting.end())
    return GenericBindings{{}, {}, false};
  collecting.push_back(param);
  struct Pop {
    ~Pop() { collecting.pop_back(); }
  } pop;
  GenericBindings out = detail::isolated([&] {
    return element ? instance_bindings_uncached(world, param) : generic_bindings_uncached(world, param);
  });
  detail::generic_memo_put(world, param, out);
  return out;
}

namespace {

// Segment 1 after «local::» and «$root.» starts a row; rows starting so are
// not generic here.
bool plain_start(const ast::ReferencePath& row) {
  if (row.segments.size() >= 2 && row.segments[1].separator == ast::kSeparatorScope &&
      row.segments[0].text.view() == "local")
    return false;
  return row.segments.empty() || row.segments[0].text.view() != "$root";
}

// The class around the row when it has type parameters of its own.
OptRef generic_class_around(const world::World& world, UnitId unit, const ast::ReferencePath& row) {
  const Ast& ast = ast_of(world, unit);
  if (row.scope >= ast.items.size()) return std::nullopt;
  const OptRef cls = enclosing_class(world, unit, row.scope);
  if (!cls || !detail::is_generic_class(world, *cls)) return std::nullopt;
  return cls;
}

// Whether a scope between `scope` and the class `cls` around it (a method, a
// block, an out-of-block body) declares `name`.
bool declared_inside(const world::World& world, UnitId unit, ast::ItemId scope, ItemRef cls, std::string_view name) {
  const Ast& ast = ast_of(world, unit);
  ast::ItemId s = scope;
  for (std::size_t steps = 0; s < ast.items.size() && steps <= ast.items.size(); ++steps) {
    if (unit == cls.unit && s == cls.item) return false;
    if (pick_child(ast, s, name)) return true;
    const ast::Item& item = ast.items[s];
    if (is_class_kind(item.kind)) return false;
    // The class of an out-of-block body comes next.
    if (is_subroutine_or_constraint(item.kind) && (item.flags & ast::ItemFlags::kOutOfBlock) != 0) return false;
    if (!item.has_parent()) return false;
    s = item.parent;
  }
  return false;
}

// The chain of `view` walked from `start` for `name`: the type parameter
// the first guessed link leaves open (one of `view`'s, or for a view with a
// list one its values name), when the name is declared in no class before
// that link. None when a class on the way declares it, the chain ends
// first, or the guess rests on no parameter.
OptRef generic_link_parameter(const world::World& world, const ChainView& view, ItemRef start, std::string_view name) {
  // The chain is taken once (outside a session it is not memoised); each
  // step is the link after the first of the class in it, as `base_link`
  // answers. `start` is the view or its base, so a class of its chain.
  const std::shared_ptr<const BaseChain> chain = base_chain(world, view);
  ItemRef current = start;
  std::vector<ItemRef> passed;
  for (std::uint32_t depth = 0; depth < kMaxBaseDepth; ++depth) {
    if (pick_child(ast_of(world, current.unit), current.item, name)) return std::nullopt;
    passed.push_back(current);
    const std::optional<std::size_t> at = chain->find(world, current);
    if (!at || *at + 1 >= chain->links.size()) return std::nullopt;
    const ChainLink& link = chain->links[*at + 1];
    if (link.guessed) return link.open;
    if (std::find(passed.begin(), passed.end(), link.cls) != passed.end()) return std::nullopt;
    current = link.cls;
  }
  return std::nullopt;
}

// The parameter on which segment `entry` of a row inside the generic class
// `cls` rests through the class's base chain: a name written alone, or
// after `this.` or `super.`.
OptRef generic_chain_entry(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t entry,
                           ItemRef cls) {
  const std::string_view name = row.segments[entry].text.view();
  if (entry == 0) {
    switch (row.context) {
      case ast::ContextKind::kPlain:
      case ast::ContextKind::kLenient:
      case ast::ContextKind::kType:
      case ast::ContextKind::kRandomizeTarget:
        break;
      default:
        return std::nullopt;
    }
    if (name == "this" || name == "super" || declared_inside(world, unit, row.scope, cls, name)) return std::nullopt;
    return generic_link_parameter(world, cls, cls, name);
  }
  if (entry != 1 || row.segments[1].separator != ast::kSeparatorDot) return std::nullopt;
  const std::string_view first = row.segments[0].text.view();
  if (first == "this" && row.context != ast::ContextKind::kRandomizeWith)
    return generic_link_parameter(world, cls, cls, name);
  if (first != "super") return std::nullopt;
  const BaseLink link = base_link(world, cls, cls);
  if (!link.cls) return std::nullopt;
  if (link.guessed) return link.open;
  return generic_link_parameter(world, cls, *link.cls, name);
}

// The parameter on which segment `entry` of a row inside the generic class
// `around` rests as a member after '.' of a handle of a class whose chain the
// class's own parameter binds (`traced #(M) slot; slot.n` in a class generic
// over M): the one `generic_link_parameter` finds along the handle's chain,
// when it is a parameter of `around`.
OptRef generic_handle_entry(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t entry,
                            ItemRef type, const OptRef& around) {
  if (!around || row.segments[entry].separator != ast::kSeparatorDot) return std::nullopt;
  const OptRef cls = follow_typedef(world, type.unit, type.item);
  if (!cls || !is_class_kind(world::item(world, cls->unit, cls->item).kind)) return std::nullopt;
  if (!base_chain(world, *cls)->through_view) return std::nullopt;
  const RowScope seen = row_member_scope_checked(world, unit, row, entry - 1);
  if (!seen.chain_view) return std::nullopt;
  const OptRef param =
      generic_link_parameter(world, *seen.chain_view, seen.chain_view->cls, row.segments[entry].text.view());
  if (!detail::is_type_parameter_of(world, param, *around)) return std::nullopt;
  return param;
}

// The parameter on which segment `entry` (not the first) of a row rests as
// a member of its prefix: a name after '.' of a prefix typed by a type
// parameter, or after '::' of the parameter itself, that the row sees only
// as a guess; inside the generic class `around` also a handle's member (see
// `generic_handle_entry`).
OptRef generic_prefix_entry(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t entry,
                            ItemRef prefix, const OptRef& around) {
  const std::uint8_t separator = row.segments[entry].separator;
  OptRef type;
  if (separator == ast::kSeparatorDot) {
    if (row.segments[entry - 1].selects < dimension_count(world, prefix.unit, prefix.item)) return std::nullopt;
    type = member_scope_of(world, prefix.unit, prefix.item);
  } else if (separator == ast::kSeparatorScope) {
    type = prefix;
  }
  if (!type) return std::nullopt;
  if (world::item(world, type->unit, type->item).kind != ItemKind::TypeParameter)
    return generic_handle_entry(world, unit, row, entry, *type, around);
  // Only where the row sees no more than a guess: a bound parameter is
  // resolved plainly.
  const RowScope seen = row_member_scope_checked(world, unit, row, entry - 1);
  if (seen.scope && !seen.guessed) return std::nullopt;
  // Written in a class derived from the one that declares the parameter
  // (`env.x` in `cip_base_test #(type ENV_T) extends dv_base_test #(CFG_T,
  // ENV_T)`), the use sees only what reaches this class: the parameter of
  // its own that its chain hands on in that place, and that one's bindings.
  if (around && !detail::is_type_parameter_of(world, type, *around)) {
    TypeView view;
    view.cls = *around;
    view.inside = true;
    const Binding b = bind_type_parameter(world, view, *type);
    if (b.guessed && b.open && detail::is_type_parameter_of(world, b.open, *around)) return b.open;
  }
  return type;
}

// Whether the lookup of `name` along the chain of `view` ends in a class
// before the first link the chain only guesses: what lies past that link
// cannot hide it.
bool declared_before_guess(const world::World& world, const ChainView& view, std::string_view name) {
  const std::shared_ptr<const BaseChain> chain = base_chain(world, view);
  for (const ChainLink& link : chain->links) {
    if (link.guessed) return false;
    if (pick_child(ast_of(world, link.cls.unit), link.cls.item, name)) return true;
  }
  return false;
}

}  // namespace

std::optional<GenericMember> generic_member(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                                            std::size_t segment) {
  if (segment >= row.segments.size() || !plain_start(row)) return std::nullopt;
  // Without a type parameter in the project's code no name rests on one.
  if (world.indexes && !world.indexes->type_parameters) return std::nullopt;
  // Outside a generic class (a module over its own type parameter) only
  // members of a handle typed by the parameter rest on a binding.
  const OptRef cls = generic_class_around(world, unit, row);
  // The first segment whose meaning rests on a binding: the segments after
  // it are members of what it names.
  GenericMember out;
  OptRef param;
  for (std::size_t entry = 0; cls && entry <= segment && entry <= 1; ++entry) {
    if ((param = generic_chain_entry(world, unit, row, entry, *cls))) {
      out.entry = entry;
      out.alone = entry == 0;
      break;
    }
  }
  const std::string_view first = row.segments[0].text.view();
  for (std::size_t entry = 1; !param && entry <= segment; ++entry) {
    // `this` and `super` name a class, never a type parameter or a handle
    // typed by one: the members after them rest on no binding here.
    if (entry == 1 && (first == "this" || first == "super")) continue;
    const OptRef prefix = resolve_path(world, unit, row, entry - 1);
    if (!prefix) return std::nullopt;
    if ((param = generic_prefix_entry(world, unit, row, entry, *prefix, cls))) out.entry = entry;
  }
  if (!param) return std::nullopt;
  out.param = *param;
  out.bindings = generic_bindings(world, *param);
  // A class no specialisation is written for is checked with its defaults.
  if (out.bindings.classes.empty()) return std::nullopt;
  out.generic_class = cls;
  return out;
}

GenericTargets generic_member_targets(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                                      std::size_t segment, const GenericMember& use) {
  GenericTargets out;
  if (segment < use.entry || segment >= row.segments.size()) return out;
  const std::string_view name = row.segments[use.entry].text.view();
  // Written alone, a name no bound class declares is what the scopes around
  // the generic class declare.
  OptRef around;
  bool around_done = false;
  bool every = use.bindings.complete && !use.bindings.bound.empty();
  for (const Binding& b : use.bindings.bound) {
    // A bound class that is itself a mixin is seen with the values written
    // with it (`agent #(traced #(mon))`), which bind its base.
    const bool cls = is_class_kind(world::item(world, b.type->unit, b.type->item).kind);
    const ChainView seen = cls ? specialised_view(world, *b.type, b.specialisation, b.specialised_unit) : *b.type;
    OptRef member = cls ? class_member(world, b.type->unit, b.type->item, name, 0, seen)
                        : lookup_member(world, b.type->unit, b.type->item, name);
    // Where those values leave the base open, what the class holds past it
    // is a guess; a member the classes before the open link declare is not.
    if (!base_chain_known(world, seen) && !(cls && member && declared_before_guess(world, seen, name))) every = false;
    if (!member && use.alone && use.generic_class) {
      if (!around_done) {
        const ast::Item& c = world::item(world, use.generic_class->unit, use.generic_class->item);
        if (c.has_parent()) around = lookup_name(world, use.generic_class->unit, c.parent, name);
        around_done = true;
      }
      member = around;
    }
    if (member && segment > use.entry) member = resolve_path_from(world, unit, row, use.entry, *member, b, segment);
    if (!member) {
      every = false;
      continue;
    }
    const bool known = std::any_of(out.members.begin(), out.members.end(),
                                   [&](const ItemRef& m) { return same_declaration(world, m, *member); });
    if (!known) out.members.push_back(*member);
  }
  out.all = every;
  return out;
}

}  // namespace zandrel::resolve
