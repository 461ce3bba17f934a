// The rules on UVM constructs that the style guide replaces by explicit
// code: field automation macros in components (field-macros-in-component),
// the sequence macros that hide create, start_item, randomize and
// finish_item (uvm-do-macros), `uvm_declare_p_sequencer (p-sequencer) and
// classes that extend uvm_transaction (extends-uvm-transaction).
//
// The three macro rules look only at uses, written in the linted file, of
// macros that the UVM library defines, and report over the whole use with
// its arguments. None of the four counts steps: their work is bounded by the
// file's macro uses and classes.
#include <algorithm>

#include <fmt/format.h>

#include "analysis/ide/views/views.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/resolve/session.h"

namespace zandrel::rules {

namespace {

constexpr std::string_view kMacroUseAncestry = "class ancestry";

constexpr std::string_view kMacroUseDoMacros[] = {
    "uvm_do",          "uvm_do_pri",         "uvm_do_with",        "uvm_do_pri_with",        "uvm_do_seq",
    "uvm_do_seq_with", "uvm_do_on",          "uvm_do_on_pri",      "uvm_do_on_with",         "uvm_do_on_pri_with",
    "uvm_create",      "uvm_create_on",      "uvm_send",           "uvm_send_pri",           "uvm_rand_send",
    "uvm_rand_send_pri", "uvm_rand_send_with", "uvm_rand_send_pri_with",
};

bool macro_use_is_field_macro(std::string_view name) {
  return name.size() >= 10 && name.starts_with("uvm_field_");
}

bool macro_use_is_do_macro(std::string_view name) {
  return std::find(std::begin(kMacroUseDoMacros), std::end(kMacroUseDoMacros), name) != std::end(kMacroUseDoMacros);
}

std::vector<facts::MacroUseInClass> macro_use_uvm_uses(const lint::LintContext& context,
                                                       bool (*wanted)(std::string_view)) {
  return facts::macro_uses_in_classes(context, world::unit(*context.world, context.unit).macro_uses, wanted);
}

}  // namespace

void check_field_macros_in_component(lint::LintContext& context) {
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  for (const facts::MacroUseInClass& found : macro_use_uvm_uses(context, macro_use_is_field_macro)) {
    if (!found.cls) continue;
    const std::optional<facts::UvmRootKind> root = facts::class_ancestry(w, found.cls->unit, found.cls->item)->root();
    if (!root) {
      count_unknown_at(context, kMacroUseAncestry, found.use->use_span);
      continue;
    }
    if (*root != facts::UvmRootKind::Component) continue;
    report_with(context, std::nullopt, found.use->use_span,
                fmt::format("`{} in component {}: field macros make components read the config db implicitly",
                            found.use->name.view(), world::item(w, found.cls->unit, found.cls->item).name.view()));
  }
}

void check_uvm_do_macros(lint::LintContext& context) {
  for (const facts::MacroUseInClass& found : macro_use_uvm_uses(context, macro_use_is_do_macro))
    report_with(context, std::nullopt, found.use->use_span,
                fmt::format("`{}: write create, start_item, randomize (checked) and finish_item explicitly",
                            found.use->name.view()));
}

void check_p_sequencer(lint::LintContext& context) {
  const auto is_p_sequencer = [](std::string_view name) { return name == "uvm_declare_p_sequencer"; };
  for (const facts::MacroUseInClass& found : macro_use_uvm_uses(context, is_p_sequencer))
    report(context, std::nullopt, found.use->use_span,
           "`uvm_declare_p_sequencer ties the sequence to one sequencer type");
}

void check_extends_uvm_transaction(lint::LintContext& context) {
  const world::World& w = *context.world;
  const resolve::session_guard session(w);
  const ast::Ast& ast = *world::unit(w, context.unit).ast;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& cls = ast.items[id];
    if (cls.kind != ast::ItemKind::Class || cls.name_span.file != context.file) continue;
    if ((cls.flags & ast::ItemFlags::kNotInSource) != 0 || !cls.base()) continue;
    // Only the direct base counts: a class derived from the project's own
    // transaction class is that class's matter.
    const resolve::OptRef base = resolve::base_class(w, context.unit, id);
    if (!base || world::item(w, base->unit, base->item).name != "uvm_transaction" || !views::in_uvm_pkg(w, *base))
      continue;
    report_with(context, std::nullopt, cls.name_span,
                fmt::format("{} extends uvm_transaction: extend uvm_sequence_item", cls.name.view()));
  }
}

}  // namespace zandrel::rules
