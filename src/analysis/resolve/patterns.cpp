// Keys of assignment patterns («'{data: d, ok: 1'b1}», «rsp_t'{...}»): the
// type a pattern builds is the type its place expects, as a compiler hands
// the target type down into an expression. The parser records each
// pattern's place (`ast::PatternSite`): the type written before the
// apostrophe, what the pattern is assigned to, the declaration it
// initialises, the formal argument, parameter or port it is passed to, and
// for a pattern inside another one, the member its key names or an element
// of the outer pattern's array (a replication's braces hold entries of the
// outer pattern). One walk (`expected_type`) turns the place into a type
// with the dimensions still to fill; a key is a member of that type once
// no dimension is left and it is a struct. A key that is no member is a
// type key or an array index, which the scope walk answers.
#include <algorithm>
#include <string_view>
#include <vector>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using ast::PatternOrigin;
using detail::ast_of;

namespace {

bool is_type_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::Typedef:
    case ItemKind::Struct:
    case ItemKind::Enum:
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
    case ItemKind::TypeParameter:
      return true;
    default:
      return false;
  }
}

ItemKind kind_of(const world::World& world, ItemRef ref) { return world::item(world, ref.unit, ref.item).kind; }

// What a declaration holds (or a type names): the type its typedefs end in,
// with every dimension along the way. None where a type parameter stands
// for it or it is not known.
std::optional<ExpectedType> declared(const world::World& world, ItemRef declaration) {
  // A type parameter stands for a struct only where nothing overrides it
  // and its struct is written in place (`follow_typedef` answers so).
  const auto fixed = [&](ItemRef param) -> OptRef {
    const OptRef type = follow_typedef(world, param.unit, param.item);
    if (!type || kind_of(world, *type) == ItemKind::TypeParameter) return std::nullopt;
    return type;
  };
  if (kind_of(world, declaration) == ItemKind::TypeParameter) {
    const OptRef type = fixed(declaration);
    if (!type) return std::nullopt;
    ExpectedType out;
    out.type = *type;
    return out;
  }
  OptRef type = member_scope_of(world, declaration.unit, declaration.item);
  if (type && kind_of(world, *type) == ItemKind::TypeParameter) type = fixed(*type);
  if (!type) return std::nullopt;
  ExpectedType out;
  out.type = *type;
  out.unpacked = dimension_count(world, declaration.unit, declaration.item);
  out.packed = packed_dimension_count(world, declaration.unit, declaration.item);
  return out;
}

// `expected` with `selects` dimensions selected, unpacked ones first; none
// when more are selected than it has (a bit of a packed struct).
std::optional<ExpectedType> selected(ExpectedType expected, std::uint32_t selects) {
  const std::uint32_t unpacked = std::min(selects, expected.unpacked);
  expected.unpacked -= unpacked;
  selects -= unpacked;
  if (selects > expected.packed) return std::nullopt;
  expected.packed -= selects;
  return expected;
}

// One element of the array `outer` expects; none for a struct.
std::optional<ExpectedType> element_of(const std::optional<ExpectedType>& outer) {
  if (!outer || !outer->array()) return std::nullopt;
  return selected(*outer, 1);
}

// Row `row`: a type (the pattern builds one of it) or a value (the pattern
// builds what it holds once the row's selects are taken).
std::optional<ExpectedType> from_row(const world::World& world, UnitId unit, ast::ReferenceId row) {
  const Ast& ast = ast_of(world, unit);
  if (row >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& path = ast.references[row];
  if (path.segments.empty()) return std::nullopt;
  const std::size_t last = path.segments.size() - 1;
  const OptRef named = resolve_path(world, unit, path, last);
  if (!named) return std::nullopt;
  const ast::Segment& segment = path.segments[last];
  if (is_type_kind(kind_of(world, *named))) return declared(world, *named);
  if (segment.called) return std::nullopt;
  const std::optional<ExpectedType> whole = declared(world, *named);
  if (!whole) return std::nullopt;
  return selected(*whole, segment.selects);
}

// The `position`-th child of `scope` that `take` accepts.
template <class Take>
OptRef nth_child(const world::World& world, ItemRef scope, std::uint32_t position, Take&& take) {
  const Ast& ast = ast_of(world, scope.unit);
  for (const ast::ItemId child : ast.items[scope.item].children) {
    if (!take(ast.items[child])) continue;
    if (position == 0) return ItemRef{scope.unit, child};
    --position;
  }
  return std::nullopt;
}

// The formal argument a call's argument is passed to.
OptRef formal_argument(const world::World& world, UnitId unit, const ast::PatternSite& site) {
  const Ast& ast = ast_of(world, unit);
  if (site.source >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& call = ast.references[site.source];
  if (site.segment >= call.segments.size() || !call.segments[site.segment].called) return std::nullopt;
  const OptRef callee = resolve_path(world, unit, call, site.segment);
  if (!callee) return std::nullopt;
  const ItemKind kind = kind_of(world, *callee);
  if (kind != ItemKind::Function && kind != ItemKind::Task) return std::nullopt;
  if (!site.name.empty()) {
    return nth_child(world, *callee, 0, [&](const ast::Item& c) {
      return c.kind == ItemKind::Argument && c.name == site.name;
    });
  }
  return nth_child(world, *callee, site.position, [](const ast::Item& c) { return c.kind == ItemKind::Argument; });
}

// An element of the queue whose `push_back`, `push_front` or `insert` the
// argument is passed to (where no declaration of that name answers the
// call): the value those methods add.
std::optional<ExpectedType> queue_element(const world::World& world, UnitId unit, const ast::PatternSite& site) {
  const Ast& ast = ast_of(world, unit);
  if (site.source >= ast.references.size() || !site.name.empty()) return std::nullopt;
  const ast::ReferencePath& call = ast.references[site.source];
  if (site.segment == 0 || site.segment >= call.segments.size()) return std::nullopt;
  const ast::Segment& method = call.segments[site.segment];
  const std::string_view name = method.text.view();
  const std::uint32_t value = name == "insert" ? 1 : 0;
  if (method.separator != ast::kSeparatorDot || site.position != value ||
      (name != "push_back" && name != "push_front" && name != "insert"))
    return std::nullopt;
  const ast::Segment& queue = call.segments[site.segment - 1];
  const OptRef named = resolve_path(world, unit, call, site.segment - 1);
  if (!named || is_type_kind(kind_of(world, *named)) || queue.called) return std::nullopt;
  const std::optional<ExpectedType> whole = declared(world, *named);
  if (!whole) return std::nullopt;
  const std::optional<ExpectedType> selected_queue = selected(*whole, queue.selects);
  if (!selected_queue || selected_queue->unpacked == 0) return std::nullopt;
  return selected(*selected_queue, 1);
}

// The parameter or port at `position` of the design element an instance
// makes. Parameters by position are those of the parameter port list, or
// without one the body's parameters; a list that holds a local parameter is
// not read by position.
OptRef positional_formal(const world::World& world, UnitId unit, const ast::PatternSite& site) {
  const Ast& ast = ast_of(world, unit);
  if (site.source >= ast.items.size() || ast.items[site.source].kind != ItemKind::Instance) return std::nullopt;
  const OptRef element = member_scope_of(world, unit, site.source);
  if (!element) return std::nullopt;
  const ItemKind kind = kind_of(world, *element);
  if (kind != ItemKind::Module && kind != ItemKind::Interface && kind != ItemKind::Program) return std::nullopt;
  if (site.origin == PatternOrigin::InstancePort)
    return nth_child(world, *element, site.position, [](const ast::Item& c) { return c.kind == ItemKind::Port; });
  bool header = false;
  bool local = false;
  for (const ast::ItemId child : ast_of(world, element->unit).items[element->item].children) {
    const ast::Item& c = ast_of(world, element->unit).items[child];
    if ((c.flags & ast::ItemFlags::kParameterPort) == 0) continue;
    header = true;
    local = local || c.kind == ItemKind::Localparam || (c.flags & ast::ItemFlags::kLocalParameterPort) != 0;
  }
  if (local) return std::nullopt;
  return nth_child(world, *element, site.position, [&](const ast::Item& c) {
    if (header) return (c.flags & ast::ItemFlags::kParameterPort) != 0;
    return c.kind == ItemKind::Parameter;
  });
}

// A pattern whose place is not another pattern.
std::optional<ExpectedType> placed(const world::World& world, UnitId unit, const ast::PatternSite& site) {
  switch (site.origin) {
    case PatternOrigin::Row:
      return from_row(world, unit, site.source);
    case PatternOrigin::Declaration:
      if (site.source >= ast_of(world, unit).items.size()) return std::nullopt;
      return declared(world, ItemRef{unit, site.source});
    case PatternOrigin::Argument:
      if (const OptRef formal = formal_argument(world, unit, site)) return declared(world, *formal);
      return queue_element(world, unit, site);
    case PatternOrigin::InstanceParameter:
    case PatternOrigin::InstancePort:
      if (const OptRef formal = positional_formal(world, unit, site)) return declared(world, *formal);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// The value of key row `key` in a pattern that expects `outer`: the member
// the key names in a struct, an element where the key indexes an array,
// the type a type key names.
std::optional<ExpectedType> key_value(const world::World& world, UnitId unit, ast::ReferenceId key,
                                      const std::optional<ExpectedType>& outer) {
  const Ast& ast = ast_of(world, unit);
  if (key >= ast.references.size()) return std::nullopt;
  const ast::ReferencePath& row = ast.references[key];
  if (row.context != ast::ContextKind::kPatternKey || row.segments.empty()) return std::nullopt;
  const std::string_view name = row.segments[0].text.view();
  if (outer && outer->array()) return element_of(outer);
  if (outer && kind_of(world, outer->type) == ItemKind::Struct) {
    if (const OptRef member = lookup_member(world, outer->type.unit, outer->type.item, name))
      return declared(world, *member);
  }
  const OptRef plain = lookup_name(world, unit, row.scope, name);
  if (plain && is_type_kind(kind_of(world, *plain))) return declared(world, *plain);
  return std::nullopt;
}

}  // namespace

std::optional<ExpectedType> expected_type(const world::World& world, UnitId unit, ast::PatternId pattern) {
  const Ast& ast = ast_of(world, unit);
  // From the pattern out to the one whose place is no pattern; each outer
  // pattern is recorded before the ones inside it.
  std::vector<ast::PatternId> chain;
  for (ast::PatternId at = pattern;;) {
    if (at >= ast.patterns.size()) return std::nullopt;
    chain.push_back(at);
    const ast::PatternSite& site = ast.patterns[at];
    if (site.origin != PatternOrigin::Element && site.origin != PatternOrigin::Key &&
        site.origin != PatternOrigin::Replication)
      break;
    if (site.parent == ast::kNoPattern) break;
    if (site.parent >= at) return std::nullopt;
    at = site.parent;
  }
  std::optional<ExpectedType> expected;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const ast::PatternSite& site = ast.patterns[*it];
    switch (site.origin) {
      case PatternOrigin::Replication:
        break;
      case PatternOrigin::Element:
        expected = element_of(expected);
        break;
      case PatternOrigin::Key:
        expected = key_value(world, unit, site.source, expected);
        break;
      default:
        expected = placed(world, unit, site);
        break;
    }
  }
  return expected;
}

OptRef pattern_type(const world::World& world, UnitId unit, const ast::ReferencePath& key) {
  if (key.context != ast::ContextKind::kPatternKey) return std::nullopt;
  const std::optional<ExpectedType> expected = expected_type(world, unit, key.owner);
  if (!expected || expected->array()) return std::nullopt;
  return expected->type;
}

OptRef resolve_pattern_key(const world::World& world, UnitId unit, const ast::ReferencePath& key) {
  if (key.segments.empty() || key.context != ast::ContextKind::kPatternKey) return std::nullopt;
  const std::string_view name = key.segments[0].text.view();
  const std::optional<ExpectedType> expected = expected_type(world, unit, key.owner);
  if (expected && !expected->array() && kind_of(world, expected->type) == ItemKind::Struct) {
    if (OptRef member = lookup_member(world, expected->type.unit, expected->type.item, name)) return member;
  }
  const OptRef plain = lookup_name(world, unit, key.scope, name);
  if (!plain) return std::nullopt;
  // Where the pattern's type is not known, a value's name may as well be a
  // member of it: only a type is sure to be a type key. An array's pattern
  // is keyed by indexes, constants among them.
  if (!expected && !is_type_kind(kind_of(world, *plain))) return std::nullopt;
  return plain;
}

}  // namespace zandrel::resolve
