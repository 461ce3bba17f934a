// Reference paths: the first segment of a recorded path resolved by the
// row's context kind, every further segment as a member of what the previous
// one denotes.
#include "analysis/resolve/resolve.h"

#include <algorithm>

#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ContextKind;
using ast::ItemKind;
using detail::ast_of;

namespace {

// A path from the top of the design: «$root.top.u1.x».
bool paths_rooted(const ast::ReferencePath& row) {
  return row.segments.size() >= 2 && row.segments[0].text.view() == "$root" &&
         row.segments[1].separator == ast::kSeparatorDot;
}

// Segment 1 after «local::» and «$root.», else segment 0.
std::size_t start_segment(const ast::ReferencePath& row) {
  if (row.segments.size() >= 2 && row.segments[0].text.view() == "local" &&
      row.segments[1].separator == ast::kSeparatorScope) {
    return 1;
  }
  if (paths_rooted(row)) return 1;
  return 0;
}

// Whether segment `segment` is the name right after «local::».
bool after_local(const ast::ReferencePath& row, std::size_t segment) {
  return segment == 1 && start_segment(row) == 1;
}

// Whether a first name that the downward lookup does not know may be
// looked for upward: a name of an expression followed by a member.
bool paths_may_look_upward(const ast::ReferencePath& row, std::size_t segment) {
  switch (row.context) {
    case ContextKind::kPlain:
    case ContextKind::kLenient:
    case ContextKind::kRandomizeTarget:
    case ContextKind::kBindConnection:
      break;
    default:
      return false;
  }
  if (segment != start_segment(row) || segment + 1 >= row.segments.size()) return false;
  if (row.segments[segment + 1].separator != ast::kSeparatorDot) return false;
  const std::string_view name = row.segments[segment].text.view();
  return name != "this" && name != "super" && name != "$root" && !paths_rooted(row);
}

// The first name of a bind directive's target or instance path.
OptRef paths_bind_path_first(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t segment) {
  const Ast& ast = ast_of(world, unit);
  const ast::Segment& seg = row.segments[segment];
  const std::string_view name = seg.text.view();
  if (row.context == ContextKind::kBindTarget) {
    // With an instance list the target is the design element; without one a
    // single name is an instance seen from here, else a design element.
    const bool listed = row.owner != 0 && row.owner < ast.items.size() &&
                        (ast.items[row.owner].flags & ast::ItemFlags::kBindInstanceList) != 0;
    if (listed) return lookup_module(world, unit, row.scope, name);
    if (row.segments.size() == 1 && seg.selects == 0) {
      const OptRef x = lookup_name(world, unit, row.scope, name);
      if (!x || world::item(world, x->unit, x->item).kind != ItemKind::Instance) {
        if (OptRef m = lookup_module(world, unit, row.scope, name)) return m;
      }
    }
  }
  return hierarchical_first(world, unit, row.scope, name);
}

bool next_is_scoped(const ast::ReferencePath& row, std::size_t segment) {
  return segment + 1 < row.segments.size() && row.segments[segment + 1].separator == ast::kSeparatorScope;
}

OptRef generic_first(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t segment,
                     ast::ItemId scope) {
  const std::string_view name = row.segments[segment].text.view();
  if (next_is_scoped(row, segment)) {
    const OptRef x = lookup_name(world, unit, scope, name);
    if (x) {
      switch (world::item(world, x->unit, x->item).kind) {
        case ItemKind::Class:
        case ItemKind::InterfaceClass:
        case ItemKind::TypeParameter:
        case ItemKind::Typedef:
        case ItemKind::Struct:
        case ItemKind::Enum:
        case ItemKind::Covergroup:
          return x;
        case ItemKind::Package:
          if (OptRef p = resolve_scoped_first(world, unit, row, segment)) return p;
          return x;
        default:
          break;
      }
    }
    if (OptRef p = resolve_scoped_first(world, unit, row, segment)) return p;
  }
  return lookup_name(world, unit, scope, name);
}

// Where the declaration of a segment is seen from, worked out only when its
// declared type turns out to be a type parameter: for the first segment the
// class the row is written in, for later ones the class (and value list) the
// member was reached through. Once a binding is a guess, everything found
// through it is too.
class SegmentView {
 public:
  SegmentView(const world::World&, UnitId unit, const ast::ReferencePath& row) : unit_(unit), row_(&row) {
    step_.row = &row;
    const std::string_view first = row.segments.empty() ? std::string_view() : row.segments[0].text.view();
    // `this` of a with-block is the randomized object, not the caller.
    self_first_ = first == "super" || (first == "this" && row.context != ContextKind::kRandomizeWith);
  }

  // Moves on to the members of `previous` (segment `segment` of the row),
  // whose member scope is `scope`.
  void through(const world::World& world, ItemRef previous, std::size_t segment, const Binding& scope) {
    // `this.` and `super.` keep the view of the class the row is written in.
    if (segment == 0 && self_first_ && step_.row) return;
    keep_outer(world);
    prior_ = step_;
    step_ = Step{};
    step_.previous = previous;
    step_.scope = scope.type;
    if (scope.specialisation) {
      step_.bound = true;
      step_.list = scope.specialisation;
      step_.list_unit = scope.specialised_unit;
    } else if (const ast::ReferenceId row_id = row_index(world); row_id != ast::kNoReference) {
      // A class named with its values in the row (`pool #(item)::get`).
      step_.list = ast::specialisation_of(ast_of(world, unit_), row_id, static_cast<std::uint32_t>(segment));
      step_.list_unit = unit_;
      step_.bound = step_.list != nullptr;
    }
    step_.from_binding = scope.from_parameter;
  }

  // Starts at the members of the class `owner` binds, as a member reached
  // through a prefix of that type (with the value list written with it).
  void seed(const world::World& world, const Binding& owner) {
    keep_outer(world);
    prior_ = step_;
    step_ = Step{};
    step_.previous = owner.type.value_or(ItemRef{});
    step_.scope = owner.type;
    step_.list = owner.specialisation;
    step_.list_unit = owner.specialised_unit;
    step_.bound = step_.list != nullptr;
    step_.from_binding = true;
  }

  const TypeView& get(const world::World& world) {
    return view_of(world, step_);
  }

  // The view along which the members of `type` (what the segment moved
  // through last names) are looked up: a class whose chain binds a base
  // through its own type parameters, with the value list written for it
  // (`comp_base #(rm) h; h.build()`). None for a plain lookup: inside the
  // class, where the view is the class itself, and for a member `name` the
  // class declares itself, which no view changes.
  std::optional<ChainView> chain_of(const world::World& world, ItemRef type, std::string_view name = {}) {
    const OptRef cls = follow_typedef(world, type.unit, type.item);
    if (!cls || !is_class_kind(world::item(world, cls->unit, cls->item).kind)) return std::nullopt;
    if (!name.empty() && pick_child(ast_of(world, cls->unit), cls->item, name)) return std::nullopt;
    if (!base_chain(world, *cls)->through_view) return std::nullopt;
    const TypeView& seen = get(world);
    if (seen.inside || !seen.cls || !same_declaration(world, *seen.cls, *cls)) return std::nullopt;
    ChainView out(*cls, seen.specialisation, seen.specialised_unit);
    // A list naming type parameters of the class the member was reached
    // through (`pool.slot` with `slot` declared `traced #(M)` in the pool
    // generic over M) takes the values that class was seen with: the
    // holders of the type view, as far as the chain view keeps them.
    if (seen.outer && names_open_parameter_of(world, out, *seen.outer->cls)) {
      const TypeView* holder = seen.outer.get();
      for (ChainView::Holder& h : out.holders) {
        if (!holder || holder->inside || !holder->cls) break;
        h = ChainView::Holder{true, *holder->cls, holder->specialisation, holder->specialised_unit};
        holder = holder->outer.get();
      }
    }
    return out;
  }

  void guess() { guessed_ = true; }
  bool guessed() const { return guessed_; }
  // For a row that starts with `super`: the class it is written in, whose
  // base chain binds the members reached through `super`.
  void set_super_of(OptRef cls) { super_of_ = cls; }
  const OptRef& super_of() const { return super_of_; }

 private:
  UnitId unit_;
  const ast::ReferencePath* row_;
  bool self_first_ = false;
  bool guessed_ = false;
  OptRef super_of_;
  // Where a step's members are seen from: the row itself at its first name
  // (the class it is written in), later the member moved through last, its
  // type and the value list known for it; the view worked out on demand.
  struct Step {
    const ast::ReferencePath* row = nullptr;
    ItemRef previous{};
    OptRef scope;
    bool bound = false;
    bool from_binding = false;
    const ast::Specialisation* list = nullptr;
    UnitId list_unit = 0;
    std::optional<TypeView> view;
  };
  Step step_;
  // The step before, whose view binds the type parameters a value list of
  // the current one may name.
  std::optional<Step> prior_;

  const TypeView& view_of(const world::World& world, Step& step) {
    if (!step.view) step.view = compute(world, step);
    return *step.view;
  }

  // The index of the row in its unit's reference table; none for a row
  // kept elsewhere.
  ast::ReferenceId row_index(const world::World& world) const {
    const Ast& ast = ast_of(world, unit_);
    if (ast.references.empty() || row_ < ast.references.data() || row_ >= ast.references.data() + ast.references.size())
      return ast::kNoReference;
    return static_cast<ast::ReferenceId>(row_ - ast.references.data());
  }

  // Before the current step becomes the prior one: the view of a member of
  // a generic class is worked out while the step before it is known, so
  // that it keeps the holder's view its list may name (`a.pool.slot`).
  void keep_outer(const world::World& world) {
    if (!step_.view && !step_.row && prior_ && in_generic_class(world, step_.previous)) view_of(world, step_);
  }

  // Whether `member` is declared in a class over type parameters, which a
  // value list written with its type may name.
  static bool in_generic_class(const world::World& world, ItemRef member) {
    const ast::Item& m = world::item(world, member.unit, member.item);
    if (!m.has_parent()) return false;
    const ItemRef holder{member.unit, m.parent};
    return is_class_kind(world::item(world, holder.unit, holder.item).kind) &&
           detail::is_generic_class(world, holder);
  }

  // Whether the chain `view` sees leaves a link open on a type parameter of
  // `outer`: only then do the outer values change it.
  static bool names_open_parameter_of(const world::World& world, const ChainView& view, ItemRef outer) {
    const std::shared_ptr<const BaseChain> chain = base_chain(world, view);
    return std::any_of(chain->links.begin(), chain->links.end(), [&](const ChainLink& link) {
      return link.guessed && detail::is_type_parameter_of(world, link.open, outer);
    });
  }

  TypeView compute(const world::World& world, const Step& step) {
    TypeView out = compute_own(world, step);
    // A list that may name type parameters of the class the member was
    // reached through (`pool.slot` with `slot` declared `traced #(M)` in
    // the pool generic over M): that class's view binds them.
    if (out.specialisation && !out.inside && &step == &step_ && prior_ && in_generic_class(world, step.previous)) {
      const TypeView& outer = view_of(world, *prior_);
      if (!outer.inside && outer.cls) out.outer = std::make_shared<const TypeView>(outer);
    }
    return out;
  }

  TypeView compute_own(const world::World& world, const Step& step) const {
    TypeView out;
    if (step.row) {
      out.inside = true;
      if (step.row->scope < ast_of(world, unit_).items.size()) out.cls = enclosing_class(world, unit_, step.row->scope);
    } else if (step.bound || step.from_binding ||
               is_class_kind(world::item(world, step.previous.unit, step.previous.item).kind)) {
      if (step.scope) {
        const OptRef cls = follow_typedef(world, step.scope->unit, step.scope->item);
        if (cls && is_class_kind(world::item(world, cls->unit, cls->item).kind)) out.cls = cls;
      }
      out.specialisation = step.list;
      out.specialised_unit = step.list_unit;
      // A generic class named without values inside itself (`C::x`)
      // stands for the specialisation the code runs in.
      if (!step.list && !step.from_binding && out.cls && row_->scope < ast_of(world, unit_).items.size()) {
        const OptRef enclosing = enclosing_class(world, unit_, row_->scope);
        out.inside = enclosing && same_declaration(world, *enclosing, *out.cls);
      }
    } else {
      out = view_through(world, step.previous, step.scope);
    }
    return out;
  }
};

// The member scope of `item` as seen through `view`: a type parameter
// written as a prefix (`DRV::type_id`) is the type it stands for there.
Binding scope_in_view(const world::World& world, ItemRef item, SegmentView& view) {
  const bool parameter = world::item(world, item.unit, item.item).kind == ItemKind::TypeParameter;
  const OptRef t = parameter ? OptRef(item) : member_scope_of(world, item.unit, item.item);
  if (!t || world::item(world, t->unit, t->item).kind != ItemKind::TypeParameter) return Binding{t};
  Binding b = bind_type_parameter(world, view.get(world), *t);
  b.from_parameter = true;
  if (b.guessed) view.guess();
  return b;
}

// One further segment: a member of `previous` (see `resolve_member_segment`),
// with `view` moved on past `previous`.
OptRef member_step(const world::World& world, ItemRef previous, const ast::ReferencePath& row, std::size_t index,
                   SegmentView& view) {
  const ast::Segment& segment = row.segments[index];
  const std::uint8_t previous_selects = row.segments[index - 1].selects;
  const std::uint32_t dimensions = dimension_count(world, previous.unit, previous.item);
  if (segment.separator == ast::kSeparatorDot && previous_selects < dimensions) return std::nullopt;
  const Binding t = scope_in_view(world, previous, view);
  // A type parameter bound to a container typedef: its elements' members
  // need a select first.
  if (segment.separator == ast::kSeparatorDot && previous_selects < dimensions + t.dimensions) return std::nullopt;
  view.through(world, previous, index - 1, t);
  if (!t.type) return std::nullopt;
  // `super.x`: along the chain of the class written in, which binds the
  // base's own type parameters (a mixin specialised in the extends clause).
  if (index - 1 == start_segment(row) && view.super_of() && row.segments[index - 1].text.view() == "super" &&
      is_class_kind(world::item(world, t.type->unit, t.type->item).kind))
    return class_member(world, t.type->unit, t.type->item, segment.text.view(), 0, view.super_of());
  if (const std::optional<ChainView> through = view.chain_of(world, *t.type, segment.text.view()))
    return class_member(world, through->cls.unit, through->cls.item, segment.text.view(), 0, through);
  const bool instance = world::item(world, previous.unit, previous.item).kind == ItemKind::Instance;
  return lookup_member(world, t.type->unit, t.type->item, segment.text.view(),
                       instance ? OptRef(previous) : std::nullopt);
}

}  // namespace

OptRef randomized_class(const world::World& world, UnitId unit, const ast::ReferencePath& row) {
  const Ast& ast = ast_of(world, unit);
  if (row.context != ContextKind::kRandomizeWith || row.owner >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& object = ast.references[row.owner];
  if (object.segments.empty()) return std::nullopt;
  const OptRef t = row_member_scope(world, unit, object, object.segments.size() - 1);
  if (!t) return std::nullopt;
  const OptRef c = follow_typedef(world, t->unit, t->item);
  if (!c || world::item(world, c->unit, c->item).kind != ItemKind::Class) return std::nullopt;
  return c;
}

OptRef resolve_scoped_first(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                            std::size_t segment) {
  const std::string_view name = row.segments[segment].text.view();
  const bool last = segment + 1 >= row.segments.size();
  if (last || (!next_is_scoped(row, segment) && row.context != ContextKind::kPackageScoped)) {
    return lookup_package(world, unit, name);
  }
  return package_member(world, unit, name, row.segments[segment + 1].text.view());
}

namespace {

// The first segment as the downward lookup finds it.
OptRef paths_downward_first(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                            std::size_t segment) {
  if (segment >= row.segments.size()) return std::nullopt;
  const Ast& ast = ast_of(world, unit);
  const ast::Segment& seg = row.segments[segment];
  const std::string_view name = seg.text.view();
  ast::ItemId scope = row.scope;
  if (scope >= ast.items.size()) return std::nullopt;
  if (segment == 1 && paths_rooted(row)) return lookup_design_element(world, unit, name);

  if (row.context == ContextKind::kClassScope && is_class_kind(ast.items[scope].kind)) {
    const auto entries = ast::lookup(ast, scope, name);
    if (!entries.empty()) return ItemRef{unit, entries.front()};
    scope = ast.items[scope].has_parent() ? ast.items[scope].parent : 0;
  }
  // After «local::» a name is the caller's whatever the row's context; in a
  // with-block without it, `this` is the randomized object.
  const std::uint32_t context = after_local(row, segment) ? ContextKind::kPlain : row.context;
  if (name == "this") {
    if (context == ContextKind::kRandomizeWith) return randomized_class(world, unit, row);
    return enclosing_class(world, unit, scope);
  }
  if (name == "super") {
    const OptRef cls = enclosing_class(world, unit, scope);
    if (!cls) return std::nullopt;
    return base_class_from(world, *cls, *cls);
  }

  switch (context) {
    case ContextKind::kDesignElement: {
      if (world.indexes) {
        auto it = world.indexes->design_elements.find(name);
        if (it != world.indexes->design_elements.end() && it->second.size() >= 2) {
          const auto choices = detail::isolated([&] { return world::init_module_choices(world); });
          auto hit = choices->choices.find(world::ModuleChoiceKey{unit, seg.span.file, seg.span.start, seg.span.end});
          if (hit != choices->choices.end()) return hit->second;
        }
      }
      if (OptRef d = lookup_design_element(world, unit, name)) return d;
      break;
    }
    case ContextKind::kNamedPort:
    case ContextKind::kNamedParameter: {
      if (row.owner >= ast.items.size()) return std::nullopt;
      const OptRef m = member_scope_of(world, unit, row.owner);
      if (!m) return std::nullopt;
      const OptRef x = lookup_member(world, m->unit, m->item, name);
      if (!x) return std::nullopt;
      const ItemKind k = world::item(world, x->unit, x->item).kind;
      if (row.context == ContextKind::kNamedPort) return k == ItemKind::Port ? x : std::nullopt;
      return (k == ItemKind::Parameter || k == ItemKind::TypeParameter) ? x : std::nullopt;
    }
    case ContextKind::kNamedTypeParameter:
      return bound_parameter(world, unit, row);
    case ContextKind::kPatternKey:
      return resolve_pattern_key(world, unit, row);
    case ContextKind::kPackageName:
      return resolve_scoped_first(world, unit, row, segment);
    case ContextKind::kPackageScoped:
      if (segment == 0) return resolve_scoped_first(world, unit, row, segment);
      break;
    case ContextKind::kType:
      if (!next_is_scoped(row, segment)) return lookup_declared_type(world, unit, row, segment, scope);
      break;
    case ContextKind::kRandomizeWith:
      if (const OptRef c = randomized_class(world, unit, row)) {
        if (OptRef hit = lookup_member(world, c->unit, c->item, name)) return hit;
      }
      break;
    case ContextKind::kBindTarget:
    case ContextKind::kBindInstancePath:
      return paths_bind_path_first(world, unit, row, segment);
    case ContextKind::kBindConnection: {
      const OptRef target = bind_scope(world, unit, row.owner);
      if (!target) return std::nullopt;
      return generic_first(world, target->unit, row, segment, target->item);
    }
    default:
      break;
  }
  return generic_first(world, unit, row, segment, scope);
}

}  // namespace

namespace {

// The first segment as the upward search finds it, where it may look.
OptRef paths_upward_first(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                          std::size_t segment) {
  if (!paths_may_look_upward(row, segment)) return std::nullopt;
  const OptRef from = first_name_scope(world, unit, row);
  if (!from) return std::nullopt;
  return upward_scope(world, from->unit, from->item, row.segments[segment].text.view());
}

}  // namespace

OptRef resolve_first_segment(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                             std::size_t segment) {
  if (OptRef found = paths_downward_first(world, unit, row, segment)) return found;
  return paths_upward_first(world, unit, row, segment);
}

OptRef first_name_scope(const world::World& world, UnitId unit, const ast::ReferencePath& row) {
  if (row.context == ContextKind::kBindConnection) return bind_scope(world, unit, row.owner);
  if (row.scope >= ast_of(world, unit).items.size()) return std::nullopt;
  return ItemRef{unit, row.scope};
}

bool found_upward(const world::World& world, UnitId unit, const ast::ReferencePath& row) {
  const std::size_t start = start_segment(row);
  if (!paths_may_look_upward(row, start) || paths_downward_first(world, unit, row, start)) return false;
  return paths_upward_first(world, unit, row, start).has_value();
}

OptRef resolve_member_segment(const world::World& world, ItemRef previous, std::string_view name,
                              std::uint8_t separator, std::uint8_t previous_selects) {
  if (separator == ast::kSeparatorDot && previous_selects < dimension_count(world, previous.unit, previous.item)) {
    return std::nullopt;
  }
  const OptRef t = member_scope_of(world, previous.unit, previous.item);
  if (!t) return std::nullopt;
  const bool instance = world::item(world, previous.unit, previous.item).kind == ItemKind::Instance;
  return lookup_member(world, t->unit, t->item, name, instance ? OptRef(previous) : std::nullopt);
}

namespace {

// The first segment of a row (at `start`), with `view` told about `super`.
OptRef first_in_view(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t start,
                     SegmentView& view) {
  OptRef current = resolve_first_segment(world, unit, row, start);
  if (current && row.segments[start].text.view() == "super") {
    const OptRef cls = enclosing_class(world, unit, row.scope);
    // `super` of a class whose base is one of its own type parameters is
    // that parameter's default there: a guess.
    if (cls && base_link(world, *cls, *cls).guessed) view.guess();
    view.set_super_of(cls);
  }
  return current;
}

// What segment `last` of a row denotes (clamped to the row's end), with the
// type-parameter view its member steps built on the way.
OptRef walk_row_segments(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t last,
                         SegmentView& view) {
  if (row.segments.empty()) return std::nullopt;
  if (last >= row.segments.size()) last = row.segments.size() - 1;
  const std::size_t start = start_segment(row);
  if (last < start) return std::nullopt;
  OptRef current = first_in_view(world, unit, row, start, view);
  for (std::size_t i = start + 1; i <= last && current; ++i) current = member_step(world, *current, row, i, view);
  return current;
}

}  // namespace

OptRef resolve_path(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t last) {
  SegmentView view(world, unit, row);
  return walk_row_segments(world, unit, row, last, view);
}

OptRef resolve_path_from(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t entry,
                         ItemRef found, const Binding& owner, std::size_t last) {
  if (entry >= row.segments.size() || last < entry || !owner.type) return std::nullopt;
  if (last >= row.segments.size()) last = row.segments.size() - 1;
  SegmentView view(world, unit, row);
  view.seed(world, owner);
  OptRef current = found;
  for (std::size_t i = entry + 1; i <= last && current; ++i) current = member_step(world, *current, row, i, view);
  return current;
}

OptRef row_member_scope(const world::World& world, UnitId unit, const ast::ReferencePath& row, std::size_t index) {
  return row_member_scope_checked(world, unit, row, index).scope;
}

RowScope row_member_scope_checked(const world::World& world, UnitId unit, const ast::ReferencePath& row,
                                  std::size_t index) {
  SegmentView view(world, unit, row);
  const OptRef current = walk_row_segments(world, unit, row, index, view);
  if (!current) return {};
  const Binding b = scope_in_view(world, *current, view);
  RowScope out{b.type, view.guessed(), b.dimensions, b.type};
  if (index == start_segment(row) && view.super_of() && row.segments[index].text.view() == "super") {
    out.chain_view = view.super_of();
  } else if (b.type) {
    view.through(world, *current, index, b);
    if (std::optional<ChainView> through = view.chain_of(world, *b.type)) out.chain_view = std::move(through);
  }
  return out;
}

OptRef row_scope_member(const world::World& world, const RowScope& found, std::string_view name) {
  if (!found.scope) return std::nullopt;
  const OptRef cls = follow_typedef(world, found.scope->unit, found.scope->item);
  if (cls && found.chain_view && is_class_kind(world::item(world, cls->unit, cls->item).kind))
    return class_member(world, cls->unit, cls->item, name, 0, found.chain_view);
  return lookup_member(world, found.scope->unit, found.scope->item, name);
}

OptRef resolve_ref_by_index(const world::World& world, UnitId unit, ast::ReferenceId row, std::size_t last) {
  const Ast& ast = ast_of(world, unit);
  if (row >= ast.references.size()) return std::nullopt;
  return resolve_path(world, unit, ast.references[row], last);
}

std::vector<OptRef> resolve_path_segments(const world::World& world, UnitId unit, ast::ReferenceId index) {
  const Ast& ast = ast_of(world, unit);
  if (index >= ast.references.size()) return {};
  const ast::ReferencePath& row = ast.references[index];
  std::vector<OptRef> out(row.segments.size());
  if (row.segments.empty()) return out;
  const std::size_t start = start_segment(row);
  SegmentView view(world, unit, row);
  OptRef current = first_in_view(world, unit, row, start, view);
  out[start] = current;
  for (std::size_t i = start + 1; i < row.segments.size() && current; ++i) {
    current = member_step(world, *current, row, i, view);
    out[i] = current;
  }
  return out;
}

}  // namespace zandrel::resolve
