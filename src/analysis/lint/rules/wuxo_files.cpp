/*
 * Finds delays written as plain non-zero numbers without a time unit, and supplies the token tests
 * that tell a time unit or a delay from other tokens. The tests take a token list and an index, so
 * the same code serves a file's tokens and a macro body. unitless_delay_at builds on
 * time_literal_at, time_value_at adds the case of a leading "#", and macro_uses_delays applies
 * that over macro bodies through a DelayMemo that delay_memo fills first. The check gathers the
 * places of its delays in two passes before it reports them.
 */
#include "analysis/lint/rules/wuxo_files.h"

#include <algorithm>
#include <array>
#include <vector>

#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"

namespace zandrel::wuxo_files {

namespace {

using lexer::Token;
using lexer::TokenKind;

// In the order they are tried: "s" last, so that "ms" and the others win.
constexpr std::array<std::string_view, 7> kTimeUnitSuffixes = {"step", "ms", "us", "ns", "ps", "fs", "s"};

bool files_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

bool files_is_unit(std::string_view text) {
  return std::find(kTimeUnitSuffixes.begin(), kTimeUnitSuffixes.end(), text) != kTimeUnitSuffixes.end();
}

// The keywords after which "#" opens a parameter port or value list.
bool files_opens_parameters_after(const Token& t) {
  if (t.kind == TokenKind::Ident) return true;
  if (t.kind == TokenKind::Punct) return t.text == "::";
  if (t.kind != TokenKind::Keyword) return false;
  const std::string_view word = t.view();
  return word == "class" || word == "module" || word == "program" || word == "extends" || word == "interface";
}

}  // namespace

bool in_define(const facts::LintFacts& facts, std::size_t index) {
  const std::vector<facts::TokenRange>& defines = facts.defines;
  // The last range that starts at or before the index.
  const auto after = std::upper_bound(defines.begin(), defines.end(), index,
                                      [](std::size_t i, const facts::TokenRange& r) { return i < r.start; });
  // Range ends are exclusive, and the begin test comes first because std::prev needs a range
  // before it. With ranges [3, 7) and [10, 12), index 7 finds the first one and fails 7 < 7, so it
  // lies outside.
  return after != defines.begin() && index < std::prev(after)->end;
}

DelayMemo delay_memo(std::span<const macro_table::MacroDefPtr> definitions) {
  DelayMemo memo;
  for (const macro_table::MacroDefPtr& def : definitions)
    if (def) memo.macros[def->name.view()] = def.get();
  return memo;
}

bool time_literal_at(std::span<const lexer::Token> tokens, std::size_t index) {
  if (index >= tokens.size() || tokens[index].kind != TokenKind::Number) return false;
  const std::string_view text = tokens[index].view();
  for (const std::string_view suffix : kTimeUnitSuffixes) {
    // The size test keeps the character before the suffix readable. That character must be a digit
    // or a dot: 10ns ends in "s" too, but there the character before is n, so only "ns" accepts
    // it.
    if (text.size() <= suffix.size() || !text.ends_with(suffix)) continue;
    const char before = text[text.size() - suffix.size() - 1];
    if (before == '.' || (before >= '0' && before <= '9')) return true;
  }
  if (index + 1 >= tokens.size()) return false;
  // A unit may also arrive as a token of its own, as in a number token 10 followed by ns. A space
  // or line break between the two makes them separate words, so both flags must be clear.
  const Token& next = tokens[index + 1];
  return next.kind == TokenKind::Ident && files_is_unit(next.view()) &&
         (next.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)) == 0;
}

bool unitless_delay_at(std::span<const lexer::Token> tokens, std::size_t index) {
  if (index >= tokens.size()) return false;
  const Token& t = tokens[index];
  if (t.kind == TokenKind::Number) return !time_literal_at(tokens, index) && util::zero_literal(t.view()) == 0;
  if (!files_punct(t, "(") || index + 1 >= tokens.size()) return false;
  // (a), (a:b:c): every component a number without a unit.
  bool some_nonzero = false;
  // Steps over pairs of number and separator: for (1:2:3) with the "(" at 0 it reads numbers at 1,
  // 3 and 5. A component that has a unit or is no number ends the test with false, and (0:0:0) is
  // false too because some_nonzero stays unset.
  for (std::size_t at = index + 1;; at += 2) {
    if (at >= tokens.size() || tokens[at].kind != TokenKind::Number) return false;
    if (time_literal_at(tokens, at)) return false;
    if (util::zero_literal(tokens[at].view()) == 0) some_nonzero = true;
    if (at + 1 >= tokens.size() || tokens[at + 1].kind != TokenKind::Punct) return false;
    if (tokens[at + 1].text == ")") return some_nonzero;
    if (tokens[at + 1].text != ":") return false;
  }
}

bool time_value_at(std::span<const lexer::Token> tokens, std::size_t index) {
  if (index >= tokens.size()) return false;
  if (!files_punct(tokens[index], "#")) return time_literal_at(tokens, index);
  if (index > 0 && files_opens_parameters_after(tokens[index - 1])) return false;
  if (index + 1 >= tokens.size()) return false;
  const Token& next = tokens[index + 1];
  return next.kind == TokenKind::Ident || next.kind == TokenKind::Number || files_punct(next, "(");
}

bool macro_uses_delays(DelayMemo& memo, const macro_table::MacroDef& definition, unsigned depth) {
  if (const auto known = memo.results.find(&definition); known != memo.results.end()) return known->second;
  memo.results[&definition] = false;  // a macro that reaches itself ends here
  const std::span<const Token> body = definition.body;
  bool uses = false;
  for (std::size_t i = 0; i < body.size() && !uses; ++i) uses = time_value_at(body, i);
  // At depth 16 a body is still scanned for its own delays, but the macros it uses are no longer
  // followed.
  if (!uses && depth <= kMaxMacroDelayDepth) {
    for (const Token& t : body) {
      if (t.kind != TokenKind::Directive) continue;
      const auto named = memo.macros.find(t.view());
      if (named == memo.macros.end()) continue;
      if (macro_uses_delays(memo, *named->second, depth + 1)) {
        uses = true;
        break;
      }
    }
  }
  // Looked up again instead of kept as a reference, because the recursive calls insert into the
  // flat map and may move its entries.
  memo.results[&definition] = uses;
  return uses;
}

void check_delay_without_unit(lint::LintContext& context) {
  const facts::LintFacts& f = *context.facts;
  const std::vector<Token>& tokens = f.tokens;
  std::vector<std::size_t> places;
  for (const facts::StatementBody& body : f.bodies) {
    if (!body.statements) continue;
    for (const stmt::StatementExtent& record : *body.statements) {
      if (record.kind == stmt::ExtentKind::Delay) {
        if (unitless_delay_at(tokens, record.start + 1)) places.push_back(record.start);
      } else if (record.kind == stmt::ExtentKind::Simple) {
        // An intra-assignment delay: a = #5 b; a <= #5 b;
        for (std::size_t i = record.start; i + 1 < record.end && i + 1 < tokens.size(); ++i)
          if ((files_punct(tokens[i], "=") || files_punct(tokens[i], "<=")) && files_punct(tokens[i + 1], "#") &&
              unitless_delay_at(tokens, i + 2))
            places.push_back(i + 1);
      }
    }
  }
  // Covers assign #5 a = b; by walking the whole token list instead of the statement records. The
  // define test runs last, so its bisection is done only for a match.
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i)
    if (tokens[i].is(TokenKind::Keyword, "assign") && files_punct(tokens[i + 1], "#") &&
        unitless_delay_at(tokens, i + 2) && !in_define(f, i))
      places.push_back(i + 1);
  for (const std::size_t at : places)
    rules::report(context, std::nullopt, tokens[at].span, "A delay without a time unit: write it with one (#10ns)");
}

}  // namespace zandrel::wuxo_files

namespace zandrel::rules {

void DelayWithoutUnitRule::check(lint::LintContext& context) const { wuxo_files::check_delay_without_unit(context); }

}  // namespace zandrel::rules
