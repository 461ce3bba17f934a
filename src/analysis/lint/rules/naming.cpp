// The naming and class-declaration rules of the wuxo ruleset: the letter
// case of declared names and constant macros (naming-case), the prefixes
// that belong to UVM (naming-prefix), constraint names (constraint-name) and
// methods declared extern (extern-method).
//
// A name that a class must use because a base class of the UVM library (or
// of code outside the project) or an implemented interface class declares it
// is left alone by both naming rules: `inherited_name` decides, and runs only
// for names that would otherwise be reported.
#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "analysis/ide/ide.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/resolve/session.h"
#include "analysis/world/world.h"

namespace zandrel::rules {

namespace {

constexpr std::string_view kNamingReasonClassAncestry = "class ancestry";
constexpr std::string_view kNamingSubcheckLower = "lower";
constexpr std::string_view kNamingSubcheckUpper = "upper";

// Whether the item may be reported in the linted file: its name is written
// there and is neither made by a macro expansion nor an out-of-block body.
bool naming_item_written_here(const lint::LintContext& context, const ast::Item& item) {
  return item.name_span.file == context.file &&
         (item.flags & (ast::ItemFlags::kNotInSource | ast::ItemFlags::kOutOfBlock)) == 0;
}

// Whether a class after the first one of the chain declares a constraint of
// the name directly.
bool naming_constraint_inherited(const world::World& world, const std::vector<world::ItemRef>& chain,
                                 std::string_view name) {
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const ast::Ast& ast = *world::unit(world, chain[i].unit).ast;
    for (const ast::ItemId found : ast::lookup(ast, chain[i].item, name))
      if (ast.items[found].kind == ast::ItemKind::Constraint) return true;
  }
  return false;
}

// The case `naming-case` asks of an item kind.
enum class NamingCase : std::uint8_t { Exempt, Lower, Upper };

NamingCase naming_case_of(ast::ItemKind kind) {
  switch (kind) {
    case ast::ItemKind::Parameter:
    case ast::ItemKind::Localparam:
    case ast::ItemKind::TypeParameter:
    case ast::ItemKind::EnumItem:
      return NamingCase::Upper;
    case ast::ItemKind::CompilationUnit:
    case ast::ItemKind::Checker:
    case ast::ItemKind::Primitive:
    case ast::ItemKind::Config:
    case ast::ItemKind::Struct:
    case ast::ItemKind::Enum:
    case ast::ItemKind::Field:
    case ast::ItemKind::GenerateBlock:
    case ast::ItemKind::Block:
    case ast::ItemKind::Let:
    case ast::ItemKind::Genvar:
      return NamingCase::Exempt;
    default:
      return NamingCase::Lower;
  }
}

// A letter of the asked case, a digit or "_".
bool naming_case_byte(char c, bool upper) {
  const bool letter = upper ? (c >= 'A' && c <= 'Z') : (c >= 'a' && c <= 'z');
  return letter || (c >= '0' && c <= '9') || c == '_';
}

// lower_snake_case, or UPPER_SNAKE_CASE when `upper`: a letter of that case
// first, then letters of that case, digits and single underscores, and no
// underscore last.
bool naming_in_case(std::string_view name, bool upper) {
  if (name.empty()) return false;
  const char first = name.front();
  if (upper ? !(first >= 'A' && first <= 'Z') : !(first >= 'a' && first <= 'z')) return false;
  if (!std::all_of(name.begin(), name.end(), [upper](char c) { return naming_case_byte(c, upper); })) return false;
  return name.find("__") == std::string_view::npos && name.back() != '_';
}

// What to add to the message of a name not in case: only when every byte
// is already allowed does the fault lie in the underscores.
std::string_view naming_case_hint(std::string_view name, bool upper) {
  if (!std::all_of(name.begin(), name.end(), [upper](char c) { return naming_case_byte(c, upper); })) return "";
  if (name.find("__") != std::string_view::npos) return " (no double underscores)";
  if (name.front() == '_' || name.back() == '_') return " (no underscore at the start or the end)";
  return "";
}

// Whether both naming rules look at the item: its name is written in the
// linted file as a plain identifier. The lexer drops the backslash of an
// escaped identifier from the name but not from the span, so a span longer
// than the name marks one.
bool naming_item_checked(const lint::LintContext& context, const ast::Item& item) {
  return naming_item_written_here(context, item) && !item.name.empty() &&
         item.name_span.end - item.name_span.start == item.name.size();
}

// The constant macro: no parameter list and one Number or String token as
// its body.
bool naming_constant_macro(const MacroDef& def) {
  if (def.params) return false;
  std::size_t count = 0;
  const lexer::Token* only = nullptr;
  for (const lexer::Token& token : def.body) {
    if (token.kind == lexer::TokenKind::Eof) continue;
    ++count;
    only = &token;
  }
  return count == 1 && (only->kind == lexer::TokenKind::Number || only->kind == lexer::TokenKind::String);
}

// "m_" or "uvm_" when the name starts with it.
std::optional<std::string_view> naming_uvm_prefix(std::string_view name) {
  if (name.starts_with("m_")) return "m_";
  if (name.starts_with("uvm_")) return "uvm_";
  return std::nullopt;
}

// Whether a declaration lies where the project does not name things: in the
// UVM library or in a file outside the project.
bool naming_foreign_file(const world::World& world, const facts::ProjectFacts& project, FileId file) {
  return project.uvm_files.contains(file) || !ide::in_workspace(world, file);
}

}  // namespace

bool inherited_name(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const ast::Ast& ast = *world::unit(world, unit).ast;
  ast::ItemId method = item;
  const auto is_method = [&](ast::ItemId id) {
    return ast.items[id].kind == ast::ItemKind::Function || ast.items[id].kind == ast::ItemKind::Task;
  };
  if (!is_method(method)) {
    const ast::Item& it = ast.items[item];
    if (it.kind != ast::ItemKind::Argument || !it.has_parent() || !is_method(it.parent)) return false;
    method = it.parent;
  }
  const std::string_view name = ast.items[method].name.view();
  const resolve::session_guard session(world);
  const std::optional<world::ItemRef> cls = facts::method_class(world, unit, method);
  if (!cls) return false;
  const std::shared_ptr<const facts::ClassAncestry> ancestry = facts::class_ancestry(world, cls->unit, cls->item);
  const std::vector<world::ItemRef>* walked = ancestry ? ancestry->classes() : nullptr;
  const std::vector<world::ItemRef> chain = walked ? *walked : std::vector<world::ItemRef>{*cls};

  const std::shared_ptr<const facts::ProjectFacts> project = facts::project_facts(world);
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const ast::Ast& base_ast = *world::unit(world, chain[i].unit).ast;
    for (const ast::ItemId found : ast::lookup(base_ast, chain[i].item, name))
      if (naming_foreign_file(world, *project, base_ast.items[found].name_span.file)) return true;
  }
  for (const world::ItemRef& link : chain) {
    for (const ast::TypeRef& type : world::item(world, link.unit, link.item).extra_bases()) {
      const resolve::OptRef target = resolve::resolve_type_ref(world, link.unit, type);
      if (!target || world::item(world, target->unit, target->item).kind != ast::ItemKind::InterfaceClass) continue;
      if (resolve::class_member(world, target->unit, target->item, name, 0)) return true;
    }
  }
  return false;
}

void check_naming_case(lint::LintContext& context) {
  const world::World& world = *context.world;
  const world::Unit& unit = world::unit(world, context.unit);
  const ast::Ast& ast = *unit.ast;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (!naming_item_checked(context, item)) continue;
    if (!context.step()) continue;
    const NamingCase wanted = naming_case_of(item.kind);
    if (wanted == NamingCase::Exempt) continue;
    const std::string_view name = item.name.view();
    if (name == "new" || facts::in_macro_use(world, context.unit, item.name_span)) continue;
    const bool upper = wanted == NamingCase::Upper;
    if (naming_in_case(name, upper) || inherited_name(world, context.unit, id)) continue;
    report_with(context, upper ? kNamingSubcheckUpper : kNamingSubcheckLower, item.name_span,
                fmt::format("{} should be {}{}", name, upper ? "UPPER_SNAKE_CASE" : "lower_snake_case",
                            naming_case_hint(name, upper)));
  }
  for (const MacroDefPtr& def : unit.macro_defs) {
    if (def->site.file != context.file || !naming_constant_macro(*def) || naming_in_case(def->name.view(), true))
      continue;
    report_with(context, kNamingSubcheckUpper, def->site,
                fmt::format("The constant macro {} should be UPPER_SNAKE_CASE", def->name.view()));
  }
}

void check_naming_prefix(lint::LintContext& context) {
  const world::World& world = *context.world;
  const world::Unit& unit = world::unit(world, context.unit);
  const ast::Ast& ast = *unit.ast;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (!naming_item_checked(context, item)) continue;
    const std::string_view name = item.name.view();
    const std::optional<std::string_view> prefix = naming_uvm_prefix(name);
    if (!prefix || facts::in_macro_use(world, context.unit, item.name_span) ||
        inherited_name(world, context.unit, id))
      continue;
    report_with(context, std::nullopt, item.name_span,
                fmt::format("{} starts with {}: uvm_ belongs to the UVM library and m_ marks its internals", name,
                            *prefix));
  }
  for (const MacroDefPtr& def : unit.macro_defs) {
    if (def->site.file != context.file || !naming_uvm_prefix(def->name.view())) continue;
    report_with(context, std::nullopt, def->site,
                fmt::format("The macro {} starts with a prefix that belongs to UVM", def->name.view()));
  }
}

void check_constraint_name(lint::LintContext& context) {
  const world::World& world = *context.world;
  const ast::Ast& ast = *world::unit(world, context.unit).ast;
  const resolve::session_guard session(world);
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (item.kind != ast::ItemKind::Constraint || !naming_item_written_here(context, item)) continue;
    const std::string_view name = item.name.view();
    if (name.size() >= 5 && name.ends_with("_cstr")) continue;
    const std::optional<world::ItemRef> cls = facts::method_class(world, context.unit, id);
    if (!cls) continue;
    const std::shared_ptr<const facts::ClassAncestry> ancestry = facts::class_ancestry(world, cls->unit, cls->item);
    const std::vector<world::ItemRef>* chain = ancestry ? ancestry->classes() : nullptr;
    if (chain == nullptr) {
      count_unknown_at(context, kNamingReasonClassAncestry, item.name_span);
      continue;
    }
    if (naming_constraint_inherited(world, *chain, name)) continue;
    report_with(context, std::nullopt, item.name_span, fmt::format("Constraint {} is not named <what>_cstr", name));
  }
}

void check_extern_method(lint::LintContext& context) {
  const ast::Ast& ast = *world::unit(*context.world, context.unit).ast;
  for (const ast::Item& item : ast.items) {
    if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
    if (item.name_span.file != context.file || (item.flags & ast::ItemFlags::kExtern) == 0 ||
        (item.flags & ast::ItemFlags::kNotInSource) != 0 || !item.has_parent())
      continue;
    if (ast.items[item.parent].kind != ast::ItemKind::Class) continue;
    report_with(context, std::nullopt, item.name_span,
                fmt::format("{} is declared extern: define it in the class body", item.name.view()));
  }
}

}  // namespace zandrel::rules
