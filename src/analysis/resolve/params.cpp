// Type parameters of classes: the type a parameter P of class C stands for
// as seen from a class V that extends C (directly or through others), or from
// a written specialisation `C #(...)`.
//
// Values are read from the parameter value lists the parser records for
// every `#(...)` (by name or by position, each with the row of the type it
// names), never from a type's display text. The walk goes down V's extends
// chain to C, then back up: at each level the extends clause `B #(...)` (or
// the typedef of a specialisation it names) gives P's value; a value that
// names a parameter of a class further down carries the question there; a
// missing value takes the parameter's default, which may itself name
// another parameter of the same class (`type RSP = REQ`). A class whose base
// is one of its own type parameters (a mixin) is crossed the same way: its
// base is what the chain below binds that parameter to.
//
// A parameter of V that nothing binds stands for the value the list V is
// seen with gives it (a handle `V #(x) h`, see `ChainView`), else its
// default. Where V is seen from itself (the class the use is written in),
// that default is a guess: the code is generic over every specialisation,
// so the binding says so and problems ignore it. Every walk is bounded
// (base chains by the base-class limit, defaults naming defaults by
// kMaxParameterHops) and the chain walk is memoised per (view, parameter)
// in the session.
#include <algorithm>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

// Defaults naming defaults and values naming parameters of the same class:
// more hops than this is a loop.
constexpr std::uint32_t kMaxParameterHops = 16;

// The parameter ports of a class in the order they are written.
std::vector<ast::ItemId> params_ports(const Ast& ast, ast::ItemId cls) {
  std::vector<ast::ItemId> out;
  for (ast::ItemId child : ast.items[cls].children) {
    const ast::Item& c = ast.items[child];
    if ((c.flags & ast::ItemFlags::kParameterPort) == 0) continue;
    if (c.kind == ItemKind::Parameter || c.kind == ItemKind::TypeParameter || c.kind == ItemKind::Localparam)
      out.push_back(child);
  }
  return out;
}

// The value written for parameter `param` of `cls` in a value list.
const ast::ParamAssignment* params_value_for(const world::World& world, ItemRef cls, ItemRef param,
                                             const ast::Specialisation* list) {
  if (!list || list->values.empty()) return nullptr;
  const Ast& ast = ast_of(world, cls.unit);
  const std::string_view name = world::item(world, param.unit, param.item).name.view();
  for (const ast::ParamAssignment& v : list->values)
    if (!v.name.empty() && v.name.view() == name) return &v;
  const std::vector<ast::ItemId> ports = params_ports(ast, cls.item);
  std::size_t position = 0;
  for (const ast::ParamAssignment& v : list->values) {
    if (!v.name.empty()) continue;
    if (position < ports.size() && ast.items[ports[position]].name.view() == name) return &v;
    ++position;
  }
  return nullptr;
}

// What a written value names; no type for a built-in type or a literal.
Binding params_read_value(const world::World& world, UnitId unit, const ast::ParamAssignment& value) {
  if (value.value == ast::kNoReference) return {};
  return read_type_row(world, unit, value.value);
}

// The default written for `param`: the type it names (itself possibly a
// parameter of the same class); no type without a default.
Binding params_written_default(const world::World& world, ItemRef param) {
  const ast::Item& p = world::item(world, param.unit, param.item);
  if (!p.declared_type) return {};
  const ast::TypeRef& type = *p.declared_type;
  if (type.has_inline_type()) return Binding{ItemRef{param.unit, type.inline_type}};
  if (!type.has_reference()) return {};
  return read_type_row(world, param.unit, type.reference);
}

// `param` (a parameter of `cls`) with the values of `list` (none for a class
// written without one): the value written for it, else its default, a
// default naming another parameter of `cls` being looked up in turn.
Binding params_with_list(const world::World& world, ItemRef cls, ItemRef param, const ast::Specialisation* list,
                         UnitId list_unit) {
  for (std::uint32_t hop = 0; hop < kMaxParameterHops; ++hop) {
    if (const ast::ParamAssignment* written = params_value_for(world, cls, param, list)) {
      Binding b = params_read_value(world, list_unit, *written);
      // A value naming a parameter of the class that wrote it: that class's
      // default, which only holds where nothing specialises the writer.
      if (b.type && world::item(world, b.type->unit, b.type->item).kind == ItemKind::TypeParameter) {
        const ItemRef named = *b.type;
        const ast::Item& q = world::item(world, named.unit, named.item);
        if (!q.has_parent()) return {};
        Binding d = params_with_list(world, ItemRef{named.unit, q.parent}, named, nullptr, 0);
        d.guessed = true;
        d.open = named;
        return d;
      }
      return b;
    }
    const Binding d = params_written_default(world, param);
    if (!detail::is_type_parameter_of(world, d.type, cls) || *d.type == param) return d;
    param = *d.type;
  }
  return {};
}

// The value list written with an extends clause: after the base class name,
// or with the specialisation a typedef it names stands for.
Binding params_clause(const world::World& world, ItemRef cls) {
  const std::optional<ast::TypeRef>& clause = world::item(world, cls.unit, cls.item).base();
  if (!clause || !clause->has_reference()) return {};
  return read_type_row(world, cls.unit, clause->reference);
}

// The parameter of class `cls` (one of the chain's, as its unit holds it)
// named as `param` is; none when it has none.
OptRef params_same_in(const world::World& world, ItemRef cls, ItemRef param) {
  if (param.unit == cls.unit && world::item(world, param.unit, param.item).parent == cls.item) return param;
  const std::string_view name = world::item(world, param.unit, param.item).name.view();
  const auto same = pick_child(ast_of(world, cls.unit), cls.item, name);
  if (!same) return std::nullopt;
  return ItemRef{cls.unit, *same};
}

// A guess `b` left open on a type parameter of `holder` (the class a member
// was reached through), bound by the list that holder was seen with; none
// where `b` rests on no parameter of `holder`.
std::optional<Binding> params_in_holder(const world::World& world, const Binding& b, ItemRef holder,
                                        const ast::Specialisation* list, UnitId list_unit) {
  if (!b.guessed || !detail::is_type_parameter_of(world, b.open, holder)) return std::nullopt;
  const OptRef own = params_same_in(world, holder, *b.open);
  if (!own) return std::nullopt;
  return params_with_list(world, holder, *own, list, list_unit);
}

// P (`current`, a parameter of the class of link `level` of `chain`) bound
// by the value lists of the links up to `level`: a type, or a parameter of
// the viewing class (link 0) that the chain leaves open.
//
// Each link keeps the value list that binds the parameters of its class:
// the extends clause of the class below, or, where the class below extends
// one of its own type parameters, the list written with the type that
// parameter stands for (`uvm_sequence #(uvm_reg_item)`). The walk comes
// back down: a value naming a parameter of a class further down carries the
// question there.
detail::ParamValue params_down(const world::World& world, const std::vector<ChainLink>& chain, std::size_t level,
                               OptRef current) {
  bool guessed = false;
  for (std::uint32_t hop = 0; current && hop < kMaxParameterHops * (kMaxBaseDepth + 1); ++hop) {
    if (level == 0) return {Binding{}, current};
    const ChainLink& link = chain[level];
    guessed = guessed || link.guessed;
    if (const ast::ParamAssignment* written = params_value_for(world, link.cls, *current, link.specialisation)) {
      Binding r = params_read_value(world, link.specialised_unit, *written);
      if (!r.type) return {};
      // A value naming a parameter of a class further down the chain.
      const ast::Item& named = world::item(world, r.type->unit, r.type->item);
      std::size_t down = level;
      if (named.kind == ItemKind::TypeParameter && named.has_parent()) {
        for (std::size_t j = level; j-- > 0;)
          if (same_declaration(world, ItemRef{r.type->unit, named.parent}, chain[j].cls)) {
            down = j;
            break;
          }
      }
      if (down == level) {
        r.guessed = r.guessed || guessed;
        return {r, std::nullopt};
      }
      level = down;
      current = params_same_in(world, chain[level].cls, *r.type);
      continue;
    }
    // No value written: the default, which may name a sibling parameter
    // that the list does bind.
    Binding d = params_written_default(world, *current);
    if (!d.type) return {};
    if (!detail::is_type_parameter_of(world, d.type, chain[level].cls)) {
      d.guessed = d.guessed || guessed;
      return {d, std::nullopt};
    }
    if (*d.type == *current) return {};
    current = d.type;
  }
  return {};
}

// P (a parameter of class `owner`) seen from `view`: bound along the base
// chain of `view` at the first link of `owner`.
detail::ParamValue params_through_chain(const world::World& world, const ChainView& view, ItemRef owner,
                                        ItemRef param) {
  const std::shared_ptr<const BaseChain> chain = base_chain(world, view);
  const std::optional<std::size_t> level = chain->find(world, owner);
  if (!level) {
    // `owner` is no ancestor of `view`: its default, as a guess.
    Binding d = params_with_list(world, owner, param, nullptr, 0);
    d.guessed = true;
    return {d, std::nullopt};
  }
  return params_down(world, chain->links, *level, params_same_in(world, chain->links[*level].cls, param));
}

// The chain walk is nested in base-class walks: entered at construction, on
// every way out the depth returns and, back at the outermost level, the base
// memo is emptied.
class ChainLevel {
 public:
  ChainLevel() : depth_(detail::enter_base_level()) {}
  ~ChainLevel() { leave_memo_scope(depth_); }
  ChainLevel(const ChainLevel&) = delete;
  ChainLevel& operator=(const ChainLevel&) = delete;

 private:
  std::uint32_t depth_;
};

constexpr std::size_t kChainLinksReserved = 8;

// The views whose chains this thread is walking: the names of a value list
// may be looked up through the chain being walked, which there holds only
// the links found so far.
thread_local std::vector<ChainView> chains_open;

// The base chain of `view`, walked for at most `wanted` links (the view
// counted); the links it holds are those of the whole chain. Walked on from
// `from` (a chain of `view` cut short) when one is given.
BaseChain params_chain_uncached(const world::World& world, const ChainView& view, bool& reentered,
                                std::size_t wanted = kMaxBaseDepth + 1, const BaseChain* from = nullptr) {
  BaseChain out;
  // Room for the links of a usual chain, so that a walk allocates once.
  out.links.reserve(kChainLinksReserved);
  if (base_class_depth() >= kMaxBaseDepth ||
      std::find(chains_open.begin(), chains_open.end(), view) != chains_open.end()) {
    out.links.push_back(ChainLink{view.cls, false, false, view.specialisation, view.specialised_unit});
    reentered = true;
    return out;
  }
  if (from) {
    out.links.assign(from->links.begin(), from->links.end());
    out.ended = from->ended;
    out.again = from->again;
    out.through_view = from->through_view;
  } else {
    out.links.push_back(ChainLink{view.cls, false, false, view.specialisation, view.specialised_unit});
  }
  chains_open.push_back(view);
  struct Close {
    ~Close() { chains_open.pop_back(); }
  } close;
  const ChainLevel level;
  while (true) {
    // At most kMaxBaseDepth extends clauses are followed.
    if (out.links.size() > kMaxBaseDepth) break;
    if (out.links.size() >= wanted) {
      out.cut = true;
      break;
    }
    const ItemRef below = out.links.back().cls;
    if (!world::item(world, below.unit, below.item).base()) {
      out.ended = true;
      break;
    }
    ChainLink next;
    if (detail::BaseClause plain = detail::base_clause(world, below, true); plain.cls) {
      if (!plain.with_values) {
        const Binding clause = params_clause(world, below);
        plain.specialisation = clause.specialisation;
        plain.specialised_unit = clause.specialised_unit;
      }
      next = ChainLink{*plain.cls, false, false, plain.specialisation, plain.specialised_unit};
    } else if (const OptRef own = base_parameter(world, below)) {
      // The class below extends its own type parameter: what the links
      // below bind it to; left open by them, what the view's list gives
      // the view's parameter, or seen from the class itself its default
      // as a guess. Marked as a clause being resolved: a binding that
      // comes back to the class (defaults naming each other's classes)
      // ends there.
      if (!detail::open_base(below.unit, below.item)) break;
      struct Unmark {
        ~Unmark() { detail::close_base(); }
      } unmark;
      const detail::ParamValue value = params_down(world, out.links, out.links.size() - 1, own);
      Binding bound = value.type;
      if (value.open) {
        out.through_view = true;
        bound = params_with_list(world, view.cls, *value.open, view.specialisation, view.specialised_unit);
        if (!view.specialised) {
          bound.guessed = true;
          if (!bound.open) bound.open = value.open;
        } else {
          // The list's value is a parameter of the class the view was
          // reached through: the value that class was seen with, holder by
          // holder.
          for (const ChainView::Holder& h : view.holders) {
            if (!h.set) break;
            const std::optional<Binding> held = params_in_holder(world, bound, h.cls, h.list, h.unit);
            if (!held || !held->type) break;
            bound = *held;
          }
        }
      }
      if (!bound.type || !is_class_kind(world::item(world, bound.type->unit, bound.type->item).kind)) break;
      next = ChainLink{*bound.type, bound.guessed, true, bound.specialisation, bound.specialised_unit, bound.open};
    } else {
      break;
    }
    // A class that comes back bound by the same list never ends; bound by
    // another («mx #(mx #(bc))») it is a further link.
    const DeclarationKey next_key = declaration_key(world, next.cls.unit, next.cls.item);
    const auto again = std::find_if(out.links.begin(), out.links.end(), [&](const ChainLink& l) {
      return l.specialisation == next.specialisation &&
             (l.cls == next.cls || declaration_key(world, l.cls.unit, l.cls.item) == next_key);
    });
    if (again != out.links.end()) {
      out.again = static_cast<std::size_t>(again - out.links.begin());
      break;
    }
    out.links.push_back(next);
  }
  return out;
}

bool params_is_forward(const ast::Item& item) { return (item.flags & ast::ItemFlags::kForward) != 0; }

}  // namespace

bool BaseChain::guessed_up_to(std::size_t index) const {
  for (std::size_t i = 0; i <= index && i < links.size(); ++i)
    if (links[i].guessed) return true;
  return false;
}

std::optional<std::size_t> BaseChain::find(const world::World& world, ItemRef cls) const {
  for (std::size_t i = 0; i < links.size(); ++i)
    if (links[i].cls == cls) return i;
  for (std::size_t i = 0; i < links.size(); ++i)
    if (same_declaration(world, links[i].cls, cls)) return i;
  return std::nullopt;
}

std::vector<ItemRef> chain_classes(const world::World& world, const ChainView& view, std::size_t limit,
                                   std::size_t from) {
  const std::shared_ptr<const BaseChain> chain = base_chain(world, view);
  std::vector<ItemRef> out;
  for (std::size_t i = from; out.size() < limit; ++i) {
    if (i >= chain->links.size()) {
      if (!chain->again || chain->links.size() < 2) break;
      i = *chain->again;
    }
    out.push_back(chain->links[i].cls);
  }
  return out;
}

std::shared_ptr<const BaseChain> base_chain(const world::World& world, const ChainView& view) {
  if (view.specialised) {
    // The list binds nothing the class's own chain leaves open.
    std::shared_ptr<const BaseChain> own = base_chain(world, view.cls);
    if (!own->through_view) return own;
  }
  return detail::chain_upto(world, view, kMaxBaseDepth + 1);
}

namespace detail {

bool is_type_parameter_of(const world::World& world, OptRef param, ItemRef cls) {
  if (!param) return false;
  const ast::Item& p = world::item(world, param->unit, param->item);
  if (p.kind != ItemKind::TypeParameter || !p.has_parent()) return false;
  return same_declaration(world, ItemRef{param->unit, p.parent}, cls);
}

bool is_generic_class(const world::World& world, ItemRef cls) {
  if (world.indexes) return world.indexes->generic_classes.contains(world::generic_class_key(cls));
  const Ast& at = ast_of(world, cls.unit);
  for (ast::ItemId child : at.items[cls.item].children)
    if (at.items[child].kind == ItemKind::TypeParameter) return true;
  return false;
}

std::shared_ptr<const BaseChain> chain_upto(const world::World& world, const ChainView& view, std::size_t links) {
  std::shared_ptr<const BaseChain> memo = chain_memo_get(world, view);
  if (memo && (!memo->cut || memo->links.size() >= links)) return memo;
  const bool outermost = chain_memo_open(world);
  bool reentered = false;
  // A chain cut short is walked on from where it stopped, in a walk started
  // as the one that walked it.
  const BaseChain* from = outermost && memo ? memo.get() : nullptr;
  auto chain = std::make_shared<const BaseChain>(params_chain_uncached(world, view, reentered, links, from));
  // A chain asked again while it is being walked holds only the view.
  if (reentered) return chain;
  if (outermost) chain_memo_put(world, view, chain);
  else if (!chain->cut) chain_walk_put(view, chain);
  return chain;
}

BaseLink first_base_link(const world::World& world, ItemRef cls) {
  const std::shared_ptr<const BaseChain> chain = chain_upto(world, cls, 2);
  if (chain->links.size() < 2) return BaseLink{};
  const ChainLink& next = chain->links[1];
  return BaseLink{next.cls, next.guessed, next.through_parameter, next.specialisation, next.specialised_unit,
                  next.open};
}

Binding row_values(const world::World& world, UnitId unit, ast::ReferenceId row, OptRef current) {
  Binding out;
  const Ast& ast = ast_of(world, unit);
  const ast::ReferencePath& path = ast.references[row];
  std::size_t typed = path.segments.size() - 1;
  // A modport after an interface's name: the values are the interface's.
  if (typed > 0 && current && world::item(world, current->unit, current->item).kind == ItemKind::Interface &&
      path.segments[typed].separator == ast::kSeparatorDot)
    --typed;
  out.specialisation = ast::specialisation_of(ast, row, static_cast<std::uint32_t>(typed));
  out.specialised_unit = unit;
  // Typedefs on the way: their dimensions, and the first value list written.
  for (std::uint32_t hop = 0; current && hop < kMaxTypedefHops; ++hop) {
    const ast::Item& item = world::item(world, current->unit, current->item);
    if (item.kind != ItemKind::Typedef || params_is_forward(item)) break;
    out.dimensions += ast::unpacked_count(item.flags);
    if (!item.declared_type || !item.declared_type->has_reference() || item.declared_type->has_inline_type()) break;
    const Ast& at = ast_of(world, current->unit);
    const ast::ReferenceId next = item.declared_type->reference;
    if (next >= at.references.size() || at.references[next].segments.empty()) break;
    if (!out.specialisation) {
      out.specialisation =
          ast::specialisation_of(at, next, static_cast<std::uint32_t>(at.references[next].segments.size() - 1));
      out.specialised_unit = current->unit;
    }
    const OptRef r = type_row_target(world, current->unit, at.references[next]);
    if (!r || *r == *current) break;
    current = r;
  }
  out.type = current;
  return out;
}

}  // namespace detail

Binding read_type_row(const world::World& world, UnitId unit, ast::ReferenceId row) {
  const Ast& ast = ast_of(world, unit);
  if (row >= ast.references.size() || ast.references[row].segments.empty()) return {};
  Binding out = detail::row_values(world, unit, row, type_row_target(world, unit, ast.references[row]));
  if (!out.type) return out;
  out.type = follow_typedef(world, out.type->unit, out.type->item);
  return out;
}

Binding bind_type_parameter(const world::World& world, const TypeView& view, ItemRef param) {
  const ast::Item& p = world::item(world, param.unit, param.item);
  if (p.kind != ItemKind::TypeParameter || !p.has_parent()) return {};
  const ItemRef owner{param.unit, p.parent};
  if (is_design_element_kind(world::item(world, owner.unit, owner.item).kind)) {
    // A module's or interface's parameter is bound by an instantiation only:
    // the value its list writes, else the default. Seen where no
    // instantiation is in view (the element's own code), the default is a
    // guess: which one binds the code is not known there.
    if (!view.cls) {
      Binding guess = params_with_list(world, owner, param, nullptr, 0);
      guess.guessed = true;
      return guess;
    }
    if (!same_declaration(world, *view.cls, owner)) return {};
    return params_with_list(world, *view.cls, param, view.specialisation, view.specialised_unit);
  }
  if (!is_class_kind(world::item(world, owner.unit, owner.item).kind)) return {};
  const ItemRef from = view.cls ? *view.cls : owner;
  if (!is_class_kind(world::item(world, from.unit, from.item).kind)) return {};
  // Outside the class its list binds the bases bound through its own
  // parameters as well.
  const ChainView chain_view =
      view.cls && !view.inside ? specialised_view(world, from, view.specialisation, view.specialised_unit)
                               : ChainView(from);

  detail::ParamValue value;
  if (auto memo = detail::param_memo_get(world, chain_view, param)) {
    value = *memo;
  } else {
    value = params_through_chain(world, chain_view, owner, param);
    detail::param_memo_put(world, chain_view, param, value);
  }
  Binding b;
  if (!value.open) {
    b = value.type;
  } else {
    // A parameter of the viewing class: the value written for it, else its
    // default. Seen from inside the class, or with no class in the view,
    // the default is only a guess.
    b = params_with_list(world, from, *value.open, view.specialisation, view.specialised_unit);
    if (view.inside || !view.cls) {
      b.guessed = true;
      b.open = value.open;
    }
  }
  // A value naming a parameter of the class the member was reached through:
  // the value that class was seen with, holder by holder.
  for (const TypeView* o = view.outer.get(); o && o->cls && !o->inside; o = o->outer.get()) {
    const std::optional<Binding> held = params_in_holder(world, b, *o->cls, o->specialisation, o->specialised_unit);
    if (!held) break;
    b = *held;
  }
  return b;
}

TypeView view_through(const world::World& world, ItemRef item, OptRef scope) {
  TypeView out;
  if (!scope) return out;
  const OptRef cls = follow_typedef(world, scope->unit, scope->item);
  if (!cls || !is_class_kind(world::item(world, cls->unit, cls->item).kind)) return out;
  out.cls = cls;
  // The value list written with the declaration, or with a typedef the
  // declaration names.
  const ast::Item& it = world::item(world, item.unit, item.item);
  if (it.declared_type && it.declared_type->has_reference() && !it.declared_type->has_inline_type()) {
    const Binding written = read_type_row(world, item.unit, it.declared_type->reference);
    out.specialisation = written.specialisation;
    out.specialised_unit = written.specialised_unit;
  }
  // The generic class named without values inside itself stands for the
  // specialisation the code runs in, which is not known there.
  if (!out.specialisation && !is_class_kind(it.kind)) {
    const OptRef enclosing = enclosing_class(world, item.unit, item.item);
    if (enclosing && same_declaration(world, *enclosing, *cls)) out.inside = true;
  }
  return out;
}

}  // namespace zandrel::resolve
