// UVM rules of the wuxo ruleset about how components are made:
// component-created-with-new reports a component constructed with `new`
// instead of through the factory.
#pragma once

#include "analysis/lint/lint.h"

namespace zandrel::wuxo_uvm {

// Whether the class, or one of its base classes, is the UVM library's
// uvm_tlm_analysis_fifo; false when the class's ancestry is unknown.
bool is_analysis_fifo(const lint::LintContext& context, world::UnitId unit, ast::ItemId cls);

void check_component_created_with_new(lint::LintContext& context);

}  // namespace zandrel::wuxo_uvm
