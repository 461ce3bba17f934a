// Type parameters of classes: the type a parameter P of class C stands for
// as seen from a class V that extends C (directly or through others), or from
// a written specialisation `C #(...)`.
//
// The walk goes down V's extends chain to C, then back up: at each level the
// extends clause `B #(...)` gives P's value by name or by position; a value
// that names a parameter of the extending class carries the question one
// level up; a missing value takes the parameter's default, which may itself
// name another parameter of the same class (`type RSP = REQ`). A parameter of
// V that nothing binds stands for its default, so inside the generic class
// itself the defaults hold. Every walk is bounded (base chains by the
// base-class limit, defaults naming defaults by kMaxParameterHops) and the
// chain walk is memoised per (viewing class, parameter) in the session.
#include <cctype>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

namespace {

// Defaults naming defaults and values naming parameters of the same class:
// more hops than this is a loop.
constexpr std::uint32_t kMaxParameterHops = 16;

bool params_is_ident(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$'; }

std::string_view params_trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The leading name path of a type text: "pkg::C #(T)" gives {"pkg", "C"};
// keywords and other texts give whatever names lead them.
std::vector<std::string_view> params_head_names(std::string_view text) {
  std::vector<std::string_view> names;
  text = params_trim(text);
  while (!text.empty()) {
    std::size_t n = 0;
    while (n < text.size() && params_is_ident(text[n])) ++n;
    if (n == 0) break;
    names.push_back(text.substr(0, n));
    text = params_trim(text.substr(n));
    if (!text.starts_with("::")) break;
    text = params_trim(text.substr(2));
  }
  return names;
}

// One value of a `#(...)` list: named (`.REQ(item)`) or by position.
struct WrittenValue {
  std::string_view name;  // empty by position
  std::string_view text;
};

// The values of the first `#(...)` of a type text, split at top-level commas.
std::vector<WrittenValue> params_written_values(std::string_view text) {
  std::vector<WrittenValue> out;
  std::size_t hash = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') break;
    if (text[i] == '#') {
      hash = i;
      break;
    }
  }
  if (hash == std::string_view::npos) return out;
  std::size_t open = hash + 1;
  while (open < text.size() && std::isspace(static_cast<unsigned char>(text[open]))) ++open;
  if (open >= text.size() || text[open] != '(') return out;
  int depth = 0;
  bool quoted = false;
  std::size_t piece = open + 1;
  auto push = [&](std::size_t end) {
    std::string_view v = params_trim(text.substr(piece, end - piece));
    if (v.empty()) return;
    WrittenValue w;
    if (v.front() == '.') {
      std::string_view rest = params_trim(v.substr(1));
      std::size_t n = 0;
      while (n < rest.size() && params_is_ident(rest[n])) ++n;
      w.name = rest.substr(0, n);
      rest = params_trim(rest.substr(n));
      if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') rest = rest.substr(1, rest.size() - 2);
      w.text = params_trim(rest);
    } else {
      w.text = v;
    }
    out.push_back(w);
  };
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        push(i);
        return out;
      }
    } else if (c == ',' && depth == 1) {
      push(i);
      piece = i + 1;
    }
  }
  return out;  // an unclosed list: what was read
}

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

// The value written for parameter `param` of `cls` in a specialisation text.
std::optional<std::string_view> params_value_for(const world::World& world, ItemRef cls, ItemRef param,
                                                 std::string_view text) {
  const std::vector<WrittenValue> values = params_written_values(text);
  if (values.empty()) return std::nullopt;
  const Ast& ast = ast_of(world, cls.unit);
  const std::string_view name = ast.items[param.item].name.view();
  for (const WrittenValue& v : values)
    if (!v.name.empty() && v.name == name) return v.text;
  const std::vector<ast::ItemId> ports = params_ports(ast, cls.item);
  std::size_t position = 0;
  for (const WrittenValue& v : values) {
    if (!v.name.empty()) continue;
    if (position < ports.size() && ports[position] == param.item) return v.text;
    ++position;
  }
  return std::nullopt;
}

// The declaration a type text names, looked up from `scope`; typedefs are
// followed, a type parameter is answered as it is.
OptRef params_resolve_text(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view text) {
  const std::vector<std::string_view> names = params_head_names(text);
  if (names.empty()) return std::nullopt;
  OptRef current = lookup_name(world, unit, scope, names[0]);
  std::size_t next = 1;
  if (names.size() >= 2 && (!current || world::item(world, current->unit, current->item).kind == ItemKind::Package)) {
    current = package_member(world, unit, names[0], names[1]);
    if (current) current = lookup_member(world, current->unit, current->item, names[1]);
    next = 2;
  }
  for (; current && next < names.size(); ++next)
    current = lookup_member(world, current->unit, current->item, names[next]);
  if (!current) return std::nullopt;
  return follow_typedef(world, current->unit, current->item);
}

bool params_same(const world::World& world, ItemRef a, ItemRef b) {
  return a == b || declaration_key(world, a.unit, a.item) == declaration_key(world, b.unit, b.item);
}

bool params_is_port_of(const world::World& world, ItemRef param, ItemRef cls) {
  const ast::Item& p = world::item(world, param.unit, param.item);
  if (p.kind != ItemKind::TypeParameter || !p.has_parent()) return false;
  return params_same(world, ItemRef{param.unit, p.parent}, cls);
}

// The default of `param` (a parameter of `cls`): a default naming another
// parameter of `cls` is followed; none when there is no default.
detail::ParamValue params_default(const world::World& world, ItemRef cls, ItemRef param) {
  for (std::uint32_t hop = 0; hop < kMaxParameterHops; ++hop) {
    const ast::Item& p = world::item(world, param.unit, param.item);
    if (p.value_text.empty()) return {};
    const OptRef r = params_resolve_text(world, param.unit, cls.item, p.value_text.view());
    if (!r) return {};
    if (!params_is_port_of(world, *r, cls)) return {r, std::nullopt};
    if (*r == param) return {};
    param = *r;
  }
  return {};
}

// P (a parameter of class `owner`) seen from `view`: a type, or a parameter
// of `view` that the chain leaves open.
detail::ParamValue params_through_chain(const world::World& world, ItemRef view, ItemRef owner, ItemRef param) {
  std::vector<ItemRef> chain{view};
  while (!params_same(world, chain.back(), owner)) {
    if (chain.size() > kMaxBaseDepth) return {std::nullopt, std::nullopt};
    const OptRef base = base_class(world, chain.back().unit, chain.back().item);
    if (!base) return params_default(world, owner, param);  // owner is no ancestor of view
    chain.push_back(*base);
  }
  ItemRef current = param;  // a parameter of chain[level]
  if (!(chain.back() == owner)) {
    // The same class as another unit sees it: its own parameter item.
    const std::string_view name = world::item(world, param.unit, param.item).name.view();
    const auto same = pick_child(ast_of(world, chain.back().unit), chain.back().item, name);
    if (!same) return {};
    current = ItemRef{chain.back().unit, *same};
  }
  for (std::size_t level = chain.size() - 1; level > 0; --level) {
    const ItemRef below = chain[level - 1];
    const ast::Item& cls = world::item(world, below.unit, below.item);
    const std::optional<ast::TypeRef>& clause = cls.base();
    bool carried = false;
    for (std::uint32_t hop = 0; hop < kMaxParameterHops && !carried; ++hop) {
      std::optional<std::string_view> written;
      if (clause) written = params_value_for(world, chain[level], current, clause->text.view());
      if (written) {
        const OptRef r = params_resolve_text(world, below.unit, below.item, *written);
        if (!r) return {};
        if (!params_is_port_of(world, *r, below)) return {r, std::nullopt};
        current = *r;
        carried = true;
        break;
      }
      // No value written: the default, which may name a sibling parameter
      // that the clause does bind.
      const ast::Item& p = world::item(world, current.unit, current.item);
      if (p.value_text.empty()) return {};
      const OptRef d = params_resolve_text(world, current.unit, chain[level].item, p.value_text.view());
      if (!d) return {};
      if (!params_is_port_of(world, *d, chain[level])) return {d, std::nullopt};
      if (*d == current) return {};
      current = *d;
    }
    if (!carried) return {};
  }
  return {std::nullopt, current};
}

}  // namespace

OptRef bind_type_parameter(const world::World& world, const TypeView& view, ItemRef param) {
  const ast::Item& p = world::item(world, param.unit, param.item);
  if (p.kind != ItemKind::TypeParameter || !p.has_parent()) return std::nullopt;
  const ItemRef owner{param.unit, p.parent};
  if (!is_class_kind(world::item(world, owner.unit, owner.item).kind)) return std::nullopt;
  const ItemRef from = view.cls ? *view.cls : owner;
  if (!is_class_kind(world::item(world, from.unit, from.item).kind)) return std::nullopt;

  detail::ParamValue value;
  if (auto memo = detail::param_memo_get(world, from, param)) {
    value = *memo;
  } else {
    value = params_through_chain(world, from, owner, param);
    detail::param_memo_put(world, from, param, value);
  }
  if (!value.open) return value.type;
  // A parameter of the viewing class: the specialisation written for it, else
  // its default.
  if (view.specialisation) {
    if (auto written = params_value_for(world, from, *value.open, view.specialisation->text.view())) {
      const OptRef r = params_resolve_text(world, view.specialised_unit, view.specialised_scope, *written);
      if (!r || world::item(world, r->unit, r->item).kind != ItemKind::TypeParameter) return r;
      // A value naming a parameter of the class that wrote it: its default.
      const ast::Item& q = world::item(world, r->unit, r->item);
      if (!q.has_parent()) return std::nullopt;
      return params_default(world, ItemRef{r->unit, q.parent}, *r).type;
    }
  }
  return params_default(world, from, *value.open).type;
}

TypeView view_through(const world::World& world, ItemRef item, OptRef scope) {
  TypeView out;
  if (!scope) return out;
  const OptRef cls = follow_typedef(world, scope->unit, scope->item);
  if (!cls || !is_class_kind(world::item(world, cls->unit, cls->item).kind)) return out;
  out.cls = cls;
  // The specialisation written with the declaration, or with a typedef the
  // declaration names (at most a few hops).
  ItemRef current = item;
  for (std::uint32_t hop = 0; hop < kMaxDimensionChain; ++hop) {
    const ast::Item& it = world::item(world, current.unit, current.item);
    if (!it.declared_type || !it.declared_type->has_reference()) break;
    const ast::TypeRef& type = *it.declared_type;
    if (type.text.view().find('#') != std::string_view::npos) {
      const Ast& ast = ast_of(world, current.unit);
      if (type.reference < ast.references.size()) {
        out.specialisation = &type;
        out.specialised_unit = current.unit;
        out.specialised_scope = ast.references[type.reference].scope;
      }
      break;
    }
    const Ast& ast = ast_of(world, current.unit);
    if (type.reference >= ast.references.size()) break;
    const OptRef r = resolve_path(world, current.unit, ast.references[type.reference], SIZE_MAX);
    if (!r || *r == current || world::item(world, r->unit, r->item).kind != ItemKind::Typedef) break;
    current = *r;
  }
  return out;
}

}  // namespace zandrel::resolve
