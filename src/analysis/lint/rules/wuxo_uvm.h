// UVM rules of the wuxo ruleset about how components are made:
// component-created-with-new reports a component constructed with `new`
// instead of through the factory.
#pragma once

#include "analysis/lint/lint.h"

namespace zandrel::wuxo_uvm {

// How a testbench reports, raises objections and starts sequences
// (wuxo_uvm_report.cpp): direct uvm_report_* calls, get_name() as a message
// ID, objections without a description and default sequences set through
// the configuration database.
void check_direct_report_call(lint::LintContext& context);
void check_message_id_get_name(lint::LintContext& context);
void check_objection_without_description(lint::LintContext& context);
void check_default_sequence(lint::LintContext& context);

// Whether the class, or one of its base classes, is the UVM library's
// uvm_tlm_analysis_fifo; false when the class's ancestry is unknown.
bool is_analysis_fifo(const lint::LintContext& context, world::UnitId unit, ast::ItemId cls);

void check_component_created_with_new(lint::LintContext& context);

}  // namespace zandrel::wuxo_uvm
