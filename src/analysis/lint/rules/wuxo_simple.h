// Statement rules of the wuxo ruleset that look at one system call each:
// randomize() thrown away with void'(...) (randomize-void-cast), $cast called
// as a task (cast-as-task), and $display in any class or another reporting
// system task in a UVM class (display-in-uvm-class).
//
// They read the linted file's lint facts (tokens and bodies), count no steps
// of the budget and check a file included twice without a guard as usual.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_WUXO_SIMPLE_H
#define ZANDREL_ANALYSIS_LINT_RULES_WUXO_SIMPLE_H

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "analysis/lint/lint.h"
#include "syntax/lexer.h"

namespace zandrel::wuxo_simple {

// One use of a reporting system task other than the $display family.
struct ReportTask {
  std::string text;
  Span span;
  friend bool operator==(const ReportTask&, const ReportTask&) = default;
};

// Advances `at` through tokens [at, end) to the next system name among the
// reporting tasks that only UVM classes must not use ($write, $strobe,
// $monitor with their radix forms, $info, $warning, $error, $fatal) and
// answers it, leaving `at` just past it; none at the end of the range.
std::optional<ReportTask> next_report_task(std::span<const lexer::Token> tokens, std::size_t& at, std::size_t end);

void check_randomize_void_cast(lint::LintContext& context);
void check_cast_as_task(lint::LintContext& context);
void check_display_in_uvm_class(lint::LintContext& context);

}  // namespace zandrel::wuxo_simple

#endif  // ZANDREL_ANALYSIS_LINT_RULES_WUXO_SIMPLE_H
