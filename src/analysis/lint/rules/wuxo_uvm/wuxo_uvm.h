// UVM rules of the wuxo ruleset about how components are made:
// component-created-with-new reports a component constructed with `new`
// instead of through the factory.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_WUXO_UVM_WUXO_UVM_H
#define ZANDREL_ANALYSIS_LINT_RULES_WUXO_UVM_WUXO_UVM_H

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"

namespace zandrel::wuxo_uvm {

// How a testbench reports, raises objections and starts sequences
// (report.cpp): direct uvm_report_* calls, get_name() as a message
// ID, objections without a description and default sequences set through
// the configuration database.
void check_direct_report_call(lint::LintContext& context);
void check_message_id_get_name(lint::LintContext& context);
void check_objection_without_description(lint::LintContext& context);
void check_default_sequence(lint::LintContext& context);

// ---- Phase methods and overrides of UVM methods (phase.cpp) ----
// missing-super-phase-call: a function phase of a component that does not
// begin by calling its parent's phase method; virtual-on-override: an
// override of a UVM virtual method that repeats `virtual`.

// What one statement of a function body is, for the super call that must
// come first: declarations without calls may stand before it.
enum class StatementClass : std::uint8_t {
  PlainDeclaration,    // a declaration whose initializer calls nothing, or no tokens
  CallingDeclaration,  // a declaration whose initializer calls `new` or a function
  Executable,          // anything that is not a declaration
};

// The nearest declaration of `name` above the class that lies in a file of
// the UVM library; user classes overriding it in between are passed over.
std::optional<world::ItemRef> uvm_base_method(const lint::LintContext& context, world::ItemRef cls,
                                              std::string_view name);

StatementClass statement_class(std::span<const lexer::Token> tokens);
// Past a "#(...)" parameter value list at `index`; `index` when none starts there.
std::size_t skip_parameter_values(std::span<const lexer::Token> tokens, std::size_t index);
// The first statement that is not a plain declaration.
std::optional<std::size_t> first_code_statement(std::span<const facts::TokenRange> statements,
                                                std::span<const lexer::Token> tokens);
// The statement at `index` is "super.<method>(...);".
bool is_super_call(std::span<const lexer::Token> tokens, const ast::Item& method,
                   std::span<const facts::TokenRange> statements, std::size_t index);
bool is_executable(std::span<const lexer::Token> tokens, facts::TokenRange statement);
// Some tokens of the range read "super . <method>".
bool mentions_super_call(std::span<const lexer::Token> tokens, const ast::Item& method);

// Where the inserted super call goes: before a statement's first token, or
// on a line of its own before the token that ends the body.
struct SuperCallPlace {
  enum class Kind : std::uint8_t { Statement, BeforeEnd };
  Kind kind = Kind::Statement;
  std::size_t token = 0;  // in the linted file's lint facts tokens
};
// "Call super.<m>(<arg>) first", inserting the call on its own line; none
// when the method has no argument, the file's text is unavailable or other
// text stands before the place on its line.
std::optional<lint::LintFix> super_call_fix(const lint::LintContext& context, world::ItemRef method,
                                            SuperCallPlace place);

void check_missing_super_phase_call(lint::LintContext& context);
void check_virtual_on_override(lint::LintContext& context);

// ---- Instance names given to the factory's create (create.cpp) ----

// One call of a factory registry's create in the linted file.
struct CreateCall {
  std::size_t name_token = 0;  // the token "create"
  std::vector<facts::TokenRange> arguments;
};

// The calls of `create` that resolve to a UVM factory registry, in source order.
std::vector<CreateCall> create_calls(const lint::LintContext& context);

void check_create_name_chars(lint::LintContext& context);
void check_create_name_matches(lint::LintContext& context);

// Whether the class, or one of its base classes, is the UVM library's
// uvm_tlm_analysis_fifo; false when the class's ancestry is unknown.
bool is_analysis_fifo(const lint::LintContext& context, world::UnitId unit, ast::ItemId cls);

void check_component_created_with_new(lint::LintContext& context);

}  // namespace zandrel::wuxo_uvm

#endif  // ZANDREL_ANALYSIS_LINT_RULES_WUXO_UVM_WUXO_UVM_H
