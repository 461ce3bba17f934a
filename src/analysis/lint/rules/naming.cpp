// The class-declaration rules of the wuxo ruleset: constraint names
// (constraint-name) and methods declared extern (extern-method).
#include <string_view>

#include <fmt/format.h>

#include "analysis/lint/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/resolve_session.h"
#include "analysis/world.h"

namespace zandrel::rules {

namespace {

constexpr std::string_view kNamingReasonClassAncestry = "class ancestry";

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

}  // namespace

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
