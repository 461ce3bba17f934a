// The instance names given to the factory's create: their characters
// (create-name-chars) and whether they equal the variable the created object
// is assigned to (create-name-matches). Only names written as one string
// literal are looked at; neither rule counts steps, since the calls come from
// the unit's reference occurrences and statements are found by bisection.
#include <algorithm>

#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/lint/rules/wuxo_uvm/wuxo_uvm.h"

namespace zandrel::wuxo_uvm {

namespace {

using lexer::Token;
using lexer::TokenKind;

bool create_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// The literal given as the instance name: position 0 or `.name(...)`, one
// String token with a value. Anything else is not looked at.
struct CreateName {
  std::size_t token = 0;
  util::LiteralValue value;
};

std::optional<CreateName> create_name_literal(std::span<const Token> tokens, const CreateCall& call) {
  const util::ArgumentLookup found = util::call_argument(tokens, call.arguments, 0, "name");
  const auto* argument = std::get_if<util::ArgumentFound>(&found);
  if (argument == nullptr || argument->range.end != argument->range.start + 1) return std::nullopt;
  std::optional<util::LiteralValue> value = util::string_literal_value(tokens[argument->range.start]);
  if (!value) return std::nullopt;
  return CreateName{argument->range.start, std::move(*value)};
}

bool create_name_char_ok(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The tokens that may stand between the "=" of an assignment and the create
// call: a class name with parameter values and scopes, `type_id` and `::`.
bool create_prefix_token(const Token& t) {
  if (t.kind == TokenKind::Ident) return true;
  if (t.kind == TokenKind::Keyword) return t.text == "type";
  if (t.kind != TokenKind::Punct) return false;
  return t.text == "::" || t.text == "." || t.text == "#" || t.text == "(" || t.text == ")";
}

// The simple statements of every body of the file, by start then end.
std::vector<facts::TokenRange> create_simple_statements(const facts::LintFacts& f) {
  std::vector<facts::TokenRange> out;
  for (const facts::StatementBody& body : f.bodies) {
    if (!body.statements) continue;
    for (const stmt::StatementExtent& e : *body.statements)
      if (e.kind == stmt::ExtentKind::Simple) out.push_back({e.start, e.end});
  }
  std::sort(out.begin(), out.end(), [](const facts::TokenRange& a, const facts::TokenRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return out;
}

// The variable a create call at `c` is assigned to in the statement
// `[start, end)`, when the statement is exactly `<name> = <class>::type_id::create(...)`.
std::optional<std::size_t> create_assigned_variable(std::span<const Token> tokens, facts::TokenRange statement,
                                                    const CreateCall& call) {
  const std::size_t c = call.name_token;
  std::optional<std::size_t> eq;
  for (std::size_t i = statement.start; i < c; ++i) {
    if (create_punct(tokens[i], "=")) {
      eq = i;
      break;
    }
  }
  if (!eq || *eq == statement.start) return std::nullopt;
  for (std::size_t i = *eq + 1; i < c; ++i)
    if (!create_prefix_token(tokens[i])) return std::nullopt;
  const std::size_t close = call.arguments.empty() ? c + 2 : call.arguments.back().end;
  if (close + 1 != statement.end) return std::nullopt;
  const Token& before = tokens[*eq - 1];
  if (create_punct(before, "]") || before.kind != TokenKind::Ident) return std::nullopt;
  return *eq - 1;
}

}  // namespace

std::vector<CreateCall> create_calls(const lint::LintContext& context) {
  static constexpr std::string_view kCreateNames[] = {"create"};
  std::vector<CreateCall> out;
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const util::UvmMethodCall& call : util::uvm_method_calls(context, kCreateNames)) {
    if (!call.class_name || !call.class_name->ends_with("_registry")) continue;
    std::optional<std::vector<facts::TokenRange>> arguments = util::call_arguments(tokens, call.name_token + 1);
    if (!arguments) continue;
    out.push_back({call.name_token, std::move(*arguments)});
  }
  return out;
}

void check_create_name_chars(lint::LintContext& context) {
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const CreateCall& call : create_calls(context)) {
    const std::optional<CreateName> name = create_name_literal(tokens, call);
    if (!name) continue;
    const std::string_view v = util::literal_text(name->value);
    const bool bad = v.empty() || v.find("__") != std::string_view::npos ||
                     !std::all_of(v.begin(), v.end(), create_name_char_ok);
    if (!bad) continue;
    rules::report_with(context, std::nullopt, tokens[name->token].span,
                       fmt::format("The instance name \"{}\" must use [a-zA-Z0-9_] only, without __", v));
  }
}

void check_create_name_matches(lint::LintContext& context) {
  const std::vector<Token>& tokens = context.facts->tokens;
  const std::vector<CreateCall> calls = create_calls(context);
  if (calls.empty()) return;
  const std::vector<facts::TokenRange> statements = create_simple_statements(*context.facts);
  for (const CreateCall& call : calls) {
    const std::optional<CreateName> name = create_name_literal(tokens, call);
    if (!name) continue;
    const std::size_t c = call.name_token;
    auto after = std::upper_bound(statements.begin(), statements.end(), c,
                                  [](std::size_t index, const facts::TokenRange& r) { return index < r.start; });
    if (after == statements.begin()) continue;
    const facts::TokenRange statement = *(after - 1);
    if (!(statement.start < c && c < statement.end)) continue;
    const std::optional<std::size_t> variable = create_assigned_variable(tokens, statement, call);
    if (!variable) continue;
    const std::string_view x = tokens[*variable].view();
    const std::string_view v = util::literal_text(name->value);
    if (x == v) continue;
    rules::report_with(context, std::nullopt, tokens[name->token].span,
                       fmt::format("create(\"{}\") is assigned to {}: name it \"{}\"", v, x, x));
  }
}

}  // namespace zandrel::wuxo_uvm

namespace zandrel::rules {

void CreateNameCharsRule::check(lint::LintContext& context) const { wuxo_uvm::check_create_name_chars(context); }
void CreateNameMatchesRule::check(lint::LintContext& context) const { wuxo_uvm::check_create_name_matches(context); }

}  // namespace zandrel::rules
