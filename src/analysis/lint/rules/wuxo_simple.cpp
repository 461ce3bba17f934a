/*
 * Checks statements for discarded randomize() results, $cast used as a task and reporting system
 * tasks in classes, reading the tokens and statement records of the file's facts. The void-cast
 * and $cast checks visit Simple records and match their token shape, while the display check scans
 * the tokens of whole bodies that belong to a class. Where a randomize receiver or a class's
 * ancestry cannot be resolved, the place is counted as unknown instead of reported. A record's end
 * is exclusive and leaves out the statement's closing token, so spans meant to cover the full
 * statement reach to the token at end.
 */
#include "analysis/lint/rules/wuxo_simple.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/randomize.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/resolve/session.h"

namespace zandrel::wuxo_simple {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Reported in any class.
constexpr std::array<std::string_view, 4> kDisplayTasks = {"$display", "$displayb", "$displayh", "$displayo"};
// Reported in classes that derive from the UVM roots.
constexpr std::array<std::string_view, 16> kReportTasks = {
    "$write",   "$writeb",   "$writeh",   "$writeo",   "$strobe", "$strobeb",   "$strobeh", "$strobeo",
    "$monitor", "$monitorb", "$monitorh", "$monitoro", "$info",   "$warning",   "$error",   "$fatal"};

constexpr std::string_view kReasonClassAncestry = "class ancestry";

bool simple_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

template <std::size_t N>
bool simple_sys_name_in(const Token& t, const std::array<std::string_view, N>& names) {
  return t.kind == TokenKind::SysIdent && std::find(names.begin(), names.end(), t.view()) != names.end();
}

// Both indexes are inclusive and unchecked: callers make sure that last is inside the token list,
// and the file is taken from the first token.
Span simple_span_of(std::span<const Token> tokens, std::size_t first, std::size_t last) {
  return Span{tokens[first].span.file, tokens[first].span.start, tokens[last].span.end};
}

void simple_void_cast_record(lint::LintContext& context, const stmt::StatementExtent& record) {
  const std::vector<Token>& tokens = context.facts->tokens;
  const std::size_t first = record.start;
  const std::size_t end = record.end;
  // Four tokens are the least, void ' ( ), and keep the length of inside from going below zero.
  // For void'(randomize()) starting at 10, end is 17 and inside covers the three tokens from 13 to
  // 15.
  if (end > tokens.size() || end < first + 4) return;
  if (!(tokens[first].kind == TokenKind::Keyword && tokens[first].text == "void") || tokens[first + 1].text != "'" ||
      !simple_punct(tokens[first + 2], "(") || !simple_punct(tokens[end - 1], ")"))
    return;
  const std::span<const Token> inside(tokens.data() + first + 3, end - 1 - (first + 3));
  const std::optional<randomize::RandomizeCall> call = randomize::bare_randomize_call(inside);
  // A call through a macro skips the target lookup and falls to the name search below, as does an
  // unresolved receiver. Both are then counted, not reported, if the identifier randomize appears
  // in the cast.
  if (call && !call->through_macro) {
    const Span name = inside[call->name_token].span;
    switch (randomize::randomize_target(context, name, call->receiver)) {
      case randomize::RandomizeTarget::Other:
        return;
      case randomize::RandomizeTarget::Builtin:
        // The span takes in the token at end, so a statement that stops at the end of the list
        // gets no report.
        if (end < tokens.size())
          rules::report(context, std::nullopt, simple_span_of(tokens, first, end),
                        "void'(randomize()): check the result instead (LNG-10)");
        return;
      case randomize::RandomizeTarget::Unresolved:
        break;
    }
  }
  const bool named = std::any_of(inside.begin(), inside.end(), [](const Token& t) {
    return t.kind == TokenKind::Ident && t.text == "randomize";
  });
  if (named) rules::count_unknown_at(context, randomize::kReasonUnresolvedReceiver, tokens[first].span);
}

// Whether the record is a $cast call and nothing else: its argument list's
// parentheses close at the statement's last token.
bool simple_is_cast_call(std::span<const Token> tokens, std::size_t first, std::size_t end) {
  if (end > tokens.size() || end < first + 3) return false;
  if (!(tokens[first].kind == TokenKind::SysIdent && tokens[first].text == "$cast")) return false;
  if (!simple_punct(tokens[first + 1], "(") || !simple_punct(tokens[end - 1], ")")) return false;
  int depth = 0;
  // The last token is left out, so the depth must stay above zero throughout. $cast(a, b) || f(x)
  // also ends in ")", but its depth is back at 0 at the first ")" and it is rejected.
  for (std::size_t i = first + 1; i < end - 1; ++i) {
    if (simple_punct(tokens[i], "(")) ++depth;
    if (simple_punct(tokens[i], ")")) --depth;
    if (depth <= 0) return false;  // closed before the last token, as in $cast(a, b) || x
  }
  return true;
}

std::vector<lint::LintFix> simple_cast_fix(const lint::LintContext& context, Span span) {
  const std::optional<std::string> call = randomize::fix_call_text(context, span);
  if (!call) return {};
  // The replacement stands for the whole statement with its closing token: the $fatal form brings
  // its own semicolon, while the `uvm_fatal macro is written without one.
  const std::string replacement = randomize::unit_defines_uvm_fatal(context)
                                      ? fmt::format("if (!{}) `uvm_fatal(\"CAST\", \"$cast failed\")", *call)
                                      : fmt::format("if (!{}) $fatal(1, \"$cast failed\");", *call);
  lint::LintFix fix;
  fix.title = "Check the result of $cast";
  fix.edits.push_back({span, randomize::replacement_statement(context, span, replacement)});
  fix.preferred = false;
  return {std::move(fix)};
}

void simple_display_body(lint::LintContext& context, const facts::StatementBody& body) {
  const world::World& world = *context.world;
  const std::vector<Token>& tokens = context.facts->tokens;
  const std::optional<world::ItemRef> cls = facts::method_class(world, context.unit, body.item);
  if (!cls) return;
  const std::size_t end = std::min(body.end, tokens.size());
  for (std::size_t i = body.first; i < end; ++i)
    if (simple_sys_name_in(tokens[i], kDisplayTasks))
      rules::report_with(context, std::nullopt, tokens[i].span,
                         fmt::format("{} in a class: report with `uvm_info and the other UVM report macros (or "
                                     "$info/$warning/$error/$fatal in a UVM-free package)",
                                     tokens[i].view()));

  // The ancestry is looked up only when the body holds one of these tasks. next_report_task moves
  // at past each hit, so the loop ends when the range is used up.
  std::vector<ReportTask> uses;
  std::size_t at = body.first;
  while (std::optional<ReportTask> use = next_report_task(tokens, at, end)) uses.push_back(std::move(*use));
  if (uses.empty()) return;
  const std::optional<facts::UvmRootKind> root = facts::class_ancestry(world, cls->unit, cls->item)->root();
  // No value means the ancestry is not known, which differs from None, a known class outside the
  // UVM roots. The unknown case is counted once for the body, at its first use.
  if (!root) {
    rules::count_unknown_at(context, kReasonClassAncestry, uses.front().span);
    return;
  }
  if (*root == facts::UvmRootKind::None) return;
  for (const ReportTask& use : uses)
    rules::report_with(context, std::nullopt, use.span,
                       fmt::format("{} in a UVM class: report with `uvm_info, `uvm_warning, `uvm_error or `uvm_fatal",
                                   use.text));
}

}  // namespace

std::optional<ReportTask> next_report_task(std::span<const lexer::Token> tokens, std::size_t& at, std::size_t end) {
  // The clamp lets a caller pass an end beyond the list without a read past it.
  end = std::min(end, tokens.size());
  for (; at < end; ++at) {
    if (!simple_sys_name_in(tokens[at], kReportTasks)) continue;
    ReportTask found{std::string(tokens[at].view()), tokens[at].span};
    ++at;
    return found;
  }
  return std::nullopt;
}

void check_randomize_void_cast(lint::LintContext& context) {
  // One session stays open across all bodies, so it spans the target lookups made for each record.
  const resolve::session_guard session(*context.world);
  for (const facts::StatementBody& body : context.facts->bodies) {
    if (!body.statements) continue;
    for (const stmt::StatementExtent& record : *body.statements)
      if (record.kind == stmt::ExtentKind::Simple) simple_void_cast_record(context, record);
  }
}

void check_cast_as_task(lint::LintContext& context) {
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const facts::StatementBody& body : context.facts->bodies) {
    if (!body.statements) continue;
    for (const stmt::StatementExtent& record : *body.statements) {
      if (record.kind != stmt::ExtentKind::Simple || !simple_is_cast_call(tokens, record.start, record.end)) continue;
      // The last token of the span is the one at record.end, and the fix replaces that same span.
      if (record.end >= tokens.size()) continue;
      const Span span = simple_span_of(tokens, record.start, record.end);
      rules::report(context, std::nullopt, span,
                    "$cast called as a task: call it as a function and report a failure (if (!$cast(...)) "
                    "`uvm_fatal(...))",
                    {}, simple_cast_fix(context, span));
    }
  }
}

void check_display_in_uvm_class(lint::LintContext& context) {
  const resolve::session_guard session(*context.world);
  for (const facts::StatementBody& body : context.facts->bodies)
    if (body.kind == 1) simple_display_body(context, body);
}

}  // namespace zandrel::wuxo_simple

namespace zandrel::rules {

void CastAsTaskRule::check(lint::LintContext& context) const { wuxo_simple::check_cast_as_task(context); }
void RandomizeVoidCastRule::check(lint::LintContext& context) const {
  wuxo_simple::check_randomize_void_cast(context);
}
void DisplayInUvmClassRule::check(lint::LintContext& context) const {
  wuxo_simple::check_display_in_uvm_class(context);
}

}  // namespace zandrel::rules
