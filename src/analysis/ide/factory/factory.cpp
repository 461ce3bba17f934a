// Factory override calls, type handles and factory registrations.
#include "analysis/ide/factory/factory.h"

#include <algorithm>
#include <array>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/loops/loops.h"
#include "analysis/resolve/session.h"

namespace zandrel::world {

// The classes registered under a type name, found or not; filled by
// `factory::registrations`, never emptied while the snapshot lives.
struct RegistrationsMemo {
  // An empty value records a search that found no class or several different ones, so it is not
  // repeated. The hash and equality allow lookup by string view without building a string.
  boost::unordered_flat_map<std::string, std::optional<ItemRef>, ast::NameHash, ast::NameEqual> names;
};

}  // namespace zandrel::world

namespace zandrel::factory {

namespace {

using lexer::Token;
using lexer::TokenKind;
using views::TokenRange;

bool factory_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }
bool factory_keyword(const Token& t, std::string_view text) {
  return t.kind == TokenKind::Keyword && t.text == text;
}

// A row can answer for several receivers when their argument lists agree. Shorter lists are padded
// with empty names, which `override_call_kind` leaves out.
struct FactoryRow {
  std::string_view method;
  bool component;  // answers for receiver Component
  bool factory;    // ... Factory
  bool type_id;    // ... TypeId
  std::array<std::string_view, 3> parameters;
};

// A method may stand in several rows, but for one receiver only one of them answers, so the row
// order does not matter.
constexpr std::array<FactoryRow, 9> kFactoryRows = {{
    {"set_type_override_by_type", true, true, false, {"original_type", "override_type", "replace"}},
    {"set_inst_override_by_type", true, false, false, {"relative_inst_path", "original_type", "override_type"}},
    {"set_type_override", true, false, false, {"original_type_name", "override_type_name", "replace"}},
    {"set_inst_override", true, false, false, {"relative_inst_path", "original_type_name", "override_type_name"}},
    {"set_inst_override_by_type", false, true, false, {"original_type", "override_type", "full_inst_path"}},
    {"set_type_override_by_name", false, true, false, {"original_type_name", "override_type_name", "replace"}},
    {"set_inst_override_by_name", false, true, false, {"original_type_name", "override_type_name", "full_inst_path"}},
    {"set_type_override", false, false, true, {"override_type", "replace", ""}},
    {"set_inst_override", false, false, true, {"override_type", "inst_path", "parent"}},
}};

// Strips every quote at either end, not just one pair, so text made only of quotes becomes empty.
std::string_view factory_unquoted(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

// The class-name token of the registry receiver T::type_id:: or
// T#(...)::type_id:: ending before the method name at `i`; the flag tells
// that a value list was written.
std::optional<std::pair<std::size_t, bool>> registry_class_token(std::span<const Token> tokens, std::size_t i) {
  // Four tokens must precede the method: for `T::type_id::set_type_override` the method is at 4,
  // the class at 4 - 4 = 0. The length test comes first because the subtractions would otherwise
  // wrap.
  if (i < 4 || !factory_punct(tokens[i - 1], "::") || tokens[i - 2].text != "type_id" ||
      !factory_punct(tokens[i - 3], "::"))
    return std::nullopt;
  const std::size_t last = i - 4;
  if (tokens[last].kind == TokenKind::Ident) return std::pair{last, false};
  if (!factory_punct(tokens[last], ")")) return std::nullopt;
  // Walks back from the closing parenthesis to its partner, counting nested pairs, so `T#(U#(3))`
  // stops at the outer opening one. Running out of tokens leaves the depth above zero.
  long depth = 0;
  std::size_t k = last + 1;
  while (k > 0) {
    --k;
    if (factory_punct(tokens[k], ")")) ++depth;
    else if (factory_punct(tokens[k], "(") && --depth == 0) break;
  }
  // An opening parenthesis is accepted only after `#` and an identifier; `k < 2` guards both reads
  // before the start of the slice.
  if (depth != 0 || k < 2 || !factory_punct(tokens[k - 1], "#") || tokens[k - 2].kind != TokenKind::Ident)
    return std::nullopt;
  return std::pair{k - 2, true};
}

// The receiver of the call whose method name stands at `i`; none when the
// call is on something that is no component, factory or type registry.
std::optional<OverrideReceiver> factory_receiver(const world::World& world, world::UnitId unit,
                                                 std::span<const Token> tokens, std::size_t i) {
  // With no token in front, the call counts as one on the component itself, as does a call
  // preceded by anything but `::` or a dot.
  if (i == 0) return OverrideReceiver::Component;
  const Token& before = tokens[i - 1];
  if (factory_punct(before, "::")) {
    if (!registry_class_token(tokens, i)) return std::nullopt;
    return OverrideReceiver::TypeId;
  }
  if (!factory_punct(before, ".")) return OverrideReceiver::Component;
  // A dot that opens the slice has no receiver to read, and `i - 2` would wrap.
  if (i - 1 == 0) return std::nullopt;
  const std::size_t j = i - 2;
  if (factory_punct(tokens[j], ")")) {
    // The receiver is itself a call, so the name is found by walking back over its argument list
    // to the matching parenthesis.
    long depth = 0;
    std::size_t k = j + 1;
    while (k > 0) {
      --k;
      if (factory_punct(tokens[k], ")")) ++depth;
      else if (factory_punct(tokens[k], "(") && --depth == 0) break;
    }
    if (depth != 0 || k == 0) return std::nullopt;
    const Token& name = tokens[k - 1];
    if (name.text == "get_factory") return OverrideReceiver::Factory;
    // For `uvm_factory::get().` the parenthesis is at least at index 3, with `get`, `::` and the
    // class name before it. A plain `get` on something else is not taken for the factory.
    if (name.text == "get" && k >= 3 && factory_punct(tokens[k - 2], "::") && tokens[k - 3].text == "uvm_factory")
      return OverrideReceiver::Factory;
    return std::nullopt;
  }
  if (factory_keyword(tokens[j], "this")) return OverrideReceiver::Component;
  // Any other receiver is resolved as a reference, and the call is kept only if the scope of its
  // members derives from `uvm_factory`. An override method called on another component's handle is
  // thus left out.
  const auto handle = views::resolve_reference_at(world, unit, tokens[j].span);
  if (!handle) return std::nullopt;
  const auto scope = resolve::member_scope_of(world, handle->unit, handle->item);
  if (scope && views::derives_from_named(world, *scope, "uvm_factory")) return OverrideReceiver::Factory;
  return std::nullopt;
}

// Whether the class's own tokens (outside inactive code) hold a
// registration macro naming `name`.
bool factory_registers(const world::World& world, const world::Unit& unit, const ast::Item& cls,
                       std::string_view name) {
  const vfs::TokenList list = world::file_tokens(world, cls.span.file);
  if (!list) return false;
  // Filtered into a separate list first, so that the four-token match below works on neighbours in
  // active code. The pointers refer into `list`, which must outlive them.
  std::vector<const Token*> own;
  for (const Token& t : *list) {
    if (t.span.start < cls.span.start || t.span.end > cls.span.end) continue;
    const bool inactive = std::any_of(unit.inactive_ranges.begin(), unit.inactive_ranges.end(), [&](const Span& r) {
      return r.file == cls.span.file && t.span.start >= r.start && t.span.start < r.end;
    });
    if (!inactive) own.push_back(&t);
  }
  // Matches a macro, an opening parenthesis, the name and a closing one. The `_param_` macros are
  // not accepted, since they register a class without a type name.
  for (std::size_t k = 0; k + 3 < own.size(); ++k) {
    const Token& m = *own[k];
    if (m.kind != TokenKind::Directive) continue;
    const std::string_view macro = m.view();
    if (macro != "uvm_object_utils" && macro != "uvm_component_utils" && macro != "uvm_object_utils_begin" &&
        macro != "uvm_component_utils_begin")
      continue;
    if (factory_punct(*own[k + 1], "(") && own[k + 2]->text == name && factory_punct(*own[k + 3], ")")) return true;
  }
  return false;
}

// Scans every unit except built-in ones for a class of this name that also registers itself under
// it. The cheap tests on the item come before the token scan in `factory_registers`.
std::optional<world::ItemRef> factory_search(const world::World& world, std::string_view name) {
  std::optional<world::ItemRef> found;
  std::optional<Span> at;
  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    const world::SharedUnit& u = world.units[id];
    if (!u || !u->ast || u->kind == world::UnitKind::BuiltIn) continue;
    const auto& items = u->ast->items;
    for (ast::ItemId item = 0; item < items.size(); ++item) {
      const ast::Item& cls = items[item];
      if (cls.kind != ast::ItemKind::Class || cls.name != name || (cls.flags & ast::ItemFlags::kNotInSource)) continue;
      if (!factory_registers(world, *u, cls, name)) continue;
      // The same source declaration may appear in several units, so file and start position decide
      // whether two hits are one class. Two different declarations make the name ambiguous and the
      // answer is empty.
      if (at && (at->file != cls.name_span.file || at->start != cls.name_span.start)) return std::nullopt;
      found = world::ItemRef{id, item};
      at = cls.name_span;
    }
  }
  return found;
}

}  // namespace

std::optional<std::vector<std::string_view>> override_call_kind(OverrideReceiver receiver, std::string_view method) {
  for (const FactoryRow& row : kFactoryRows) {
    if (row.method != method) continue;
    const bool answers = (receiver == OverrideReceiver::Component && row.component) ||
                         (receiver == OverrideReceiver::Factory && row.factory) ||
                         (receiver == OverrideReceiver::TypeId && row.type_id);
    // A later row may carry the same method name for another receiver, so the search goes on.
    if (!answers) continue;
    std::vector<std::string_view> out;
    for (const std::string_view p : row.parameters)
      if (!p.empty()) out.push_back(p);
    return out;
  }
  return std::nullopt;
}

// Finds the tokens of one argument's value, bound by name or by position. The ranges must come
// from the same `tokens` slice, since the positional form returns them unchecked.
std::optional<TokenRange> argument(std::span<const Token> tokens, std::span<const TokenRange> arguments,
                                   std::span<const std::string_view> parameters, bool named,
                                   std::string_view parameter) {
  if (named) {
    for (const TokenRange& a : arguments) {
      // The shortest named argument is `.name()` with four tokens, whose value is empty.
      if (a.length < 4 || a.start + a.length > tokens.size()) continue;
      if (factory_punct(tokens[a.start], ".") && tokens[a.start + 1].text == parameter &&
          factory_punct(tokens[a.start + 2], "(") && factory_punct(tokens[a.start + a.length - 1], ")"))
        return TokenRange{a.start + 3, a.length - 4};
    }
    return std::nullopt;
  }
  const auto at = std::find(parameters.begin(), parameters.end(), parameter);
  if (at == parameters.end()) return std::nullopt;
  // The index in the formal list is the index in the call; a trailing argument that was left out
  // gives none.
  const auto position = static_cast<std::size_t>(at - parameters.begin());
  if (position >= arguments.size()) return std::nullopt;
  return arguments[position];
}

std::optional<world::ItemRef> type_argument(std::span<const Token> tokens, std::span<const TokenRange> arguments,
                                            std::span<const std::string_view> parameters, bool named,
                                            const world::World& world, world::UnitId unit,
                                            std::string_view parameter, bool& parameterized) {
  const auto given = argument(tokens, arguments, parameters, named, parameter);
  if (!given) return std::nullopt;
  const std::span<const Token> value = tokens.subspan(given->start, given->length);
  // The formal's name decides how the value is read: those ending in `_name` take a single string
  // literal, looked up among the registered classes, and the others a type handle.
  if (parameter.ends_with("_name")) {
    if (value.size() != 1 || value[0].kind != TokenKind::String) return std::nullopt;
    return registrations(world, factory_unquoted(value[0].view()));
  }
  const auto handle = resolve_create(world, unit, value);
  if (!handle) return std::nullopt;
  // Only ever raised, never cleared, so one flag can gather the answer over both classes of a
  // call.
  parameterized = parameterized || handle->second;
  return handle->first;
}

// Reads a type handle written as `T::get_type()` or `T::type_id::get()`, with optional scope
// prefixes and value list, and gives its class and whether a value list was written. The whole
// slice must have this shape.
std::optional<std::pair<world::ItemRef, bool>> resolve_create(const world::World& world, world::UnitId unit,
                                                              std::span<const Token> tokens) {
  const std::size_t n = tokens.size();
  std::size_t suffix = 0;
  if (n >= 4 && factory_punct(tokens[n - 4], "::") && tokens[n - 3].text == "get_type" &&
      factory_punct(tokens[n - 2], "(") && factory_punct(tokens[n - 1], ")"))
    suffix = 4;
  else if (n >= 6 && factory_punct(tokens[n - 6], "::") && tokens[n - 5].text == "type_id" &&
           factory_punct(tokens[n - 4], "::") && tokens[n - 3].text == "get" && factory_punct(tokens[n - 2], "(") &&
           factory_punct(tokens[n - 1], ")"))
    suffix = 6;
  if (suffix == 0) return std::nullopt;
  const std::span<const Token> type = tokens.first(n - suffix);
  if (type.empty() || type[0].kind != TokenKind::Ident) return std::nullopt;
  // Steps over `name::` prefixes so that `last` is the class name itself. In
  // `pkg::a_seq#(8)::get_type()` the type part has seven tokens, `last` becomes 2 and `k` stops at
  // 3, on the `#`.
  std::size_t last = 0;
  std::size_t k = 1;
  while (k + 1 < type.size() && factory_punct(type[k], "::") && type[k + 1].kind == TokenKind::Ident) {
    last = k + 1;
    k += 2;
  }
  bool parameterized = false;
  if (k < type.size()) {
    if (k + 1 >= type.size() || !factory_punct(type[k], "#") || !factory_punct(type[k + 1], "(")) return std::nullopt;
    // The value list must close exactly at the end of the type part; anything after it makes the
    // handle unreadable.
    if (views::bracket_group_end(type, k + 1) != type.size() || !factory_punct(type.back(), ")")) return std::nullopt;
    parameterized = true;
  }
  const auto named = views::resolve_reference_at(world, unit, type[last].span);
  if (!named) return std::nullopt;
  // The name may be a typedef, so it is followed to its target, and only a class is accepted.
  const auto cls = resolve::follow_typedef(world, named->unit, named->item);
  if (!cls || world::item(world, cls->unit, cls->item).kind != ast::ItemKind::Class) return std::nullopt;
  return std::pair{*cls, parameterized};
}

std::optional<world::ItemRef> registrations(const world::World& world, std::string_view name) {
  world::Guarded<world::RegistrationsMemo>* memo = world.registrations_memo.get();
  if (memo) {
    // The lock covers only the lookup and is released before the search, which can be long. Two
    // threads may therefore search for the same name at once.
    const std::lock_guard<std::mutex> hold(memo->lock);
    if (memo->value) {
      const auto hit = memo->value->names.find(name);
      if (hit != memo->value->names.end()) return hit->second;
    }
  }
  const std::optional<world::ItemRef> found = factory_search(world, name);
  if (!memo) return found;
  const std::lock_guard<std::mutex> hold(memo->lock);
  if (!memo->value) memo->value = std::make_shared<world::RegistrationsMemo>();
  // If another thread stored the name meanwhile, its entry is kept and returned, so all callers
  // get the same answer.
  return memo->value->names.try_emplace(std::string(name), found).first->second;
}

// Reports the calls in token order. A call is dropped when its receiver, either class or, for an
// instance override, its path cannot be read from the tokens.
std::vector<OverrideCall> overrides(const world::World& world, world::UnitId unit, std::span<const Token> tokens) {
  std::vector<OverrideCall> out;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const Token& method = tokens[i];
    // A cheap filter on spelling, run before the receiver is resolved; the exact method names are
    // checked by `override_call_kind`.
    if (method.kind != TokenKind::Ident || !method.view().starts_with("set_") ||
        method.view().find("_override") == std::string_view::npos || !factory_punct(tokens[i + 1], "("))
      continue;
    const auto receiver = factory_receiver(world, unit, tokens, i);
    if (!receiver) continue;
    const auto parameters = override_call_kind(*receiver, method.view());
    if (!parameters) continue;
    const std::vector<TokenRange> args = views::call_argument_ranges(tokens, i + 1);
    // The first argument decides between named and positional binding for the whole call.
    const bool named = !args.empty() && args[0].length > 0 && factory_punct(tokens[args[0].start], ".");
    // Compares whole names, so `original_type_name` does not count as by type.
    const bool by_type =
        std::find(parameters->begin(), parameters->end(), "original_type") != parameters->end();

    OverrideCall call;
    std::optional<world::ItemRef> overridden;
    std::optional<world::ItemRef> replacement;
    if (*receiver == OverrideReceiver::TypeId) {
      // A specialisation's own registry (a_seq#(8)::type_id::) overrides
      // that specialisation only: which one a creation asks for is not
      // known here, so the call is kept as a possible one.
      const auto registry = registry_class_token(tokens, i);
      // `registry` needs no check: `factory_receiver` answers TypeId only when the same search on
      // the same tokens succeeded.
      overridden = views::class_named_at(world, unit, tokens[registry->first].span);
      call.parameterized = registry->second;
      replacement = type_argument(tokens, args, *parameters, named, world, unit, "override_type", call.parameterized);
    } else if (by_type) {
      overridden = type_argument(tokens, args, *parameters, named, world, unit, "original_type", call.parameterized);
      replacement = type_argument(tokens, args, *parameters, named, world, unit, "override_type", call.parameterized);
    } else {
      overridden =
          type_argument(tokens, args, *parameters, named, world, unit, "original_type_name", call.parameterized);
      replacement =
          type_argument(tokens, args, *parameters, named, world, unit, "override_type_name", call.parameterized);
    }
    if (!overridden || !replacement) continue;
    call.overridden = *overridden;
    call.replacement = *replacement;
    call.by_name = *receiver != OverrideReceiver::TypeId && !by_type;

    // Without this argument the call keeps the default, true. A literal counts by its lowest bit,
    // as for a one-bit formal, so 2 means false; any other expression is taken as true and
    // flagged.
    if (const auto replace = argument(tokens, args, *parameters, named, "replace")) {
      const std::optional<std::int64_t> value =
          replace->length == 1 && tokens[replace->start].kind == TokenKind::Number
              ? loops::parse_integer(tokens[replace->start].view())
              : std::nullopt;
      call.replace = value ? (*value & 1) != 0 : true;
      call.replace_not_literal = !value;
    }

    if (method.view().starts_with("set_inst_")) {
      call.instance = true;
      std::string_view path_parameter = "inst_path";
      if (*receiver == OverrideReceiver::Component) {
        path_parameter = "relative_inst_path";
        call.relative = true;
      } else if (*receiver == OverrideReceiver::Factory) {
        // For a registry call the parent decides what the path is relative to: `this` makes it
        // relative to the caller, `null` or no parent leaves it absolute. Any other parent is
        // unknown here, so the call is dropped.
        path_parameter = "full_inst_path";
      } else if (const auto parent = argument(tokens, args, *parameters, named, "parent")) {
        if (parent->length == 1 && factory_keyword(tokens[parent->start], "this")) call.relative = true;
        else if (!(parent->length == 1 && factory_keyword(tokens[parent->start], "null"))) continue;
      }
      const auto path = argument(tokens, args, *parameters, named, path_parameter);
      // Only a single string literal is accepted, since a path built from an expression has no
      // text that could be recorded.
      if (!path || path->length != 1 || tokens[path->start].kind != TokenKind::String) continue;
      call.path = std::string(factory_unquoted(tokens[path->start].view()));
    }
    call.token = i;
    call.span = method.span;
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace zandrel::factory
