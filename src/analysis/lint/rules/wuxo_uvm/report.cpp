// How a UVM testbench reports messages, raises objections and starts
// sequences: direct-report-call, message-id-get-name,
// objection-without-description and default-sequence.
//
// Three start from the calls of UVM library methods written in the linted
// file, message-id-get-name from the file's uses of UVM's report macros. All
// four read the file's active tokens, pass over what they cannot read (an
// unclosed argument list, a call without a declaring class, a macro without
// a known definition) and count neither steps nor undecidable places.
#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/lint/rules/wuxo_uvm/wuxo_uvm.h"

namespace zandrel::wuxo_uvm {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Names handed to the method-call search in check_direct_report_call. A match there is reported
// whatever its arguments are, so adding a name widens the rule at once.
constexpr std::string_view kReportCallNames[] = {"uvm_report_info", "uvm_report_warning", "uvm_report_error",
                                                 "uvm_report_fatal"};
// Spelled without the backtick and compared as whole names, so a macro such as uvm_info_begin does
// not match through its prefix.
constexpr std::string_view kReportMacroNames[] = {"uvm_info",         "uvm_warning",         "uvm_error",
                                                  "uvm_fatal",        "uvm_info_context",    "uvm_warning_context",
                                                  "uvm_error_context", "uvm_fatal_context"};
constexpr std::string_view kObjectionNames[] = {"raise_objection", "drop_objection"};
// The bare name set is shared by many classes, so check_default_sequence narrows the matches by
// declaring class before it reads an argument.
constexpr std::string_view kDatabaseSetNames[] = {"set"};

bool report_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

bool report_is_report_macro(std::string_view name) {
  return std::find(std::begin(kReportMacroNames), std::end(kReportMacroNames), name) != std::end(kReportMacroNames);
}

// The message ID `(...(get_name())...)` without its outer parentheses, when
// it is a call of get_name() on nothing, this, super or a dotted name.
std::optional<facts::TokenRange> report_get_name_id(std::span<const Token> tokens, facts::TokenRange id) {
  // Peels one pair per turn: `((get_name()))` becomes `get_name()`, whose first token is no longer
  // a parenthesis, which ends the loop. The size test keeps a single token from being taken as
  // both ends.
  while (id.end - id.start > 1 && report_punct(tokens[id.start], "(") && report_punct(tokens[id.end - 1], ")")) {
    ++id.start;
    --id.end;
  }
  // The shortest accepted form is the three tokens `get_name`, `(` and `)`. This test also keeps
  // the `id.end - 3` below from reaching before the start of the ID.
  if (id.end - id.start < 3) return std::nullopt;
  if (tokens[id.end - 3].text != "get_name" || !report_punct(tokens[id.end - 2], "(") ||
      !report_punct(tokens[id.end - 1], ")"))
    return std::nullopt;
  // Checks the tokens in front of get_name. For `this.cfg.get_name()` these are `this`, `.`, `cfg`
  // and `.`, all accepted. In `list[0].get_name()` the bracket ends the match, and so does a
  // concatenation's opening brace.
  for (std::size_t i = id.start; i + 3 < id.end; ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Ident && !report_punct(t, ".") && t.text != "this" && t.text != "super")
      return std::nullopt;
  }
  return id;
}

// Whether the objection call at `name` passes no description: none given,
// an empty argument or the empty string literal. A list that does not close
// answers no.
bool report_lacks_description(std::span<const Token> tokens, std::size_t name) {
  const std::size_t open = name + 1;
  const std::optional<std::vector<facts::TokenRange>> arguments = util::call_arguments(tokens, open);
  // No argument list was read, which has two causes. Without a parenthesis after the name, as in
  // `phase.raise_objection;`, nothing was passed and the answer is yes. With one, the list is
  // unclosed and the answer is no.
  if (!arguments) return open >= tokens.size() || !report_punct(tokens[open], "(");
  // Positions count from zero, so 1 is the second argument, after the object that raises or drops.
  // The name serves calls that pass it as `.description(...)`.
  const util::ArgumentLookup lookup = util::call_argument(tokens, *arguments, 1, "description");
  if (std::holds_alternative<util::ArgumentUnclosed>(lookup)) return false;
  const auto* found = std::get_if<util::ArgumentFound>(&lookup);
  // `raise_objection(this)` has no such argument and `raise_objection(this, , 2)` has an empty
  // one. Both count as lacking a description.
  if (found == nullptr || found->range.start == found->range.end) return true;
  // Several tokens form an expression, such as a concatenation, whose text is not evaluated here,
  // so it counts as a description.
  if (found->range.end - found->range.start != 1) return false;
  const std::optional<util::LiteralValue> value = util::string_literal_value(tokens[found->range.start]);
  // A single token that is not a string literal, such as a variable `msg`, has no literal value
  // and so counts as a description. `""` has a value with empty text and answers yes.
  return value && util::literal_text(*value).empty();
}

}  // namespace

void check_direct_report_call(lint::LintContext& context) {
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const util::UvmMethodCall& call : util::uvm_method_calls(context, kReportCallNames)) {
    const Token& name = tokens[call.name_token];
    rules::report_with(context, std::nullopt, name.span,
                       fmt::format("{}() called directly: use the report macro (`uvm_info and the others), which "
                                   "skips filtered messages",
                                   name.view()));
  }
}

void check_message_id_get_name(lint::LintContext& context) {
  const std::vector<Token>& tokens = context.facts->tokens;
  const std::shared_ptr<const facts::ProjectFacts> project = facts::project_facts(*context.world);
  for (const preproc::MacroUse& use : world::unit(*context.world, context.unit).macro_uses) {
    // The unit's macro uses can come from several files, while `tokens` belongs to the linted one.
    // Without the file test, offsets of another file would be looked up in the wrong tokens.
    if (use.span.file != context.file || !report_is_report_macro(use.name.view())) continue;
    // A macro that has a report macro's name but is defined outside the UVM files may order its
    // arguments differently, so its first argument is not read as an ID.
    if (!use.definition || !project->uvm_files.contains(use.definition->site.file)) continue;
    // Finds the token where the macro use starts. The token after it has to open the argument
    // list, and its first argument is the ID: `uvm_info(get_name(), "msg", UVM_LOW)` yields
    // `get_name()`.
    const std::size_t at = facts::first_token_at(tokens, use.span.start);
    const std::optional<std::vector<facts::TokenRange>> arguments = util::call_arguments(tokens, at + 1);
    if (!arguments || arguments->empty()) continue;
    const std::optional<facts::TokenRange> id = report_get_name_id(tokens, arguments->front());
    if (!id) continue;
    // The span runs over the stripped range, so for `(get_name())` the outer parentheses are not
    // marked.
    rules::report(context, std::nullopt, Span{context.file, tokens[id->start].span.start, tokens[id->end - 1].span.end},
                  "The message ID is get_name(): use a static, functional ID (or get_type_name())");
  }
}

void check_objection_without_description(lint::LintContext& context) {
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const util::UvmMethodCall& call : util::uvm_method_calls(context, kObjectionNames)) {
    // Other classes can declare methods with these names and different parameters, so the position
    // of the description is relied on for these two classes alone.
    if (call.class_name != "uvm_objection" && call.class_name != "uvm_phase") continue;
    if (!report_lacks_description(tokens, call.name_token)) continue;
    const Token& name = tokens[call.name_token];
    rules::report_with(context, std::nullopt, name.span,
                       fmt::format("{} without a description: pass one (shown by +UVM_OBJECTION_TRACE)", name.view()));
  }
}

void check_default_sequence(lint::LintContext& context) {
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const util::UvmMethodCall& call : util::uvm_method_calls(context, kDatabaseSetNames)) {
    std::size_t position = 0;
    std::string_view name;
    // The two databases place the field differently. `uvm_config_db#(T)::set(this,
    // "env.sqr.main_phase", "default_sequence", seq)` has it at zero-based position 2, while
    // uvm_resource_db takes it second, after the scope. The parameter names matter for calls that
    // pass arguments by name.
    if (call.class_name == "uvm_config_db") {
      position = 2;
      name = "field_name";
    } else if (call.class_name == "uvm_resource_db") {
      position = 1;
      name = "name";
    } else {
      continue;
    }
    const std::optional<std::vector<facts::TokenRange>> arguments = util::call_arguments(tokens, call.name_token + 1);
    if (!arguments) continue;
    const util::ArgumentLookup lookup = util::call_argument(tokens, *arguments, position, name);
    const auto* found = std::get_if<util::ArgumentFound>(&lookup);
    // The field has to be one token to be compared as a literal. A name built by concatenation or
    // held in a variable is passed over.
    if (found == nullptr || found->range.end - found->range.start != 1) continue;
    const Token& field = tokens[found->range.start];
    const std::optional<util::LiteralValue> value = util::string_literal_value(field);
    if (!value || util::literal_text(*value) != "default_sequence") continue;
    rules::report(context, std::nullopt, field.span, "default_sequence: start the sequence explicitly from the test");
  }
}

}  // namespace zandrel::wuxo_uvm

namespace zandrel::rules {

// The rule classes hold no logic of their own: each check forwards to the function above that does
// the work.
void DirectReportCallRule::check(lint::LintContext& context) const { wuxo_uvm::check_direct_report_call(context); }
void MessageIdGetNameRule::check(lint::LintContext& context) const { wuxo_uvm::check_message_id_get_name(context); }
void ObjectionWithoutDescriptionRule::check(lint::LintContext& context) const {
  wuxo_uvm::check_objection_without_description(context);
}
void DefaultSequenceRule::check(lint::LintContext& context) const { wuxo_uvm::check_default_sequence(context); }

}  // namespace zandrel::rules
