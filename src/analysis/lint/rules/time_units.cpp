// The time-unit rules of the wuxo ruleset: `timescale directives
// (timescale) and modules, interfaces and packages that use delays or time
// values without declaring timeunit and timeprecision as their first items
// (timeunit-first). The token tests they share and delay-without-unit are in
// wuxo_files.cpp.
//
// A scope uses time when one of its own tokens (those of nested scopes and of
// define directives aside), a token of a file it includes, or the body of a
// macro it uses starts a delay or is a time literal. Its first items are read
// after the header's ";", through the files included right there. Neither
// rule counts steps; programs are never examined.
#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/lint/rules/wuxo_files.h"
#include "analysis/world/world.h"

namespace zandrel::rules {

namespace {

using lexer::Token;
using lexer::TokenKind;

// The first-items window takes this many tokens of each leading include and
// of the scope itself.
constexpr std::size_t kTimeWindowTokens = 64;
// An include's chain of parents is followed over at most this many records.
constexpr std::size_t kTimeIncludeChain = 64;

// One module, interface or package checked by timeunit-first.
struct TimeScope {
  ast::ItemId item = ast::kNoItem;
  Span span;
  std::string_view name;
};

// Where a scope's header ends.
struct TimeHeader {
  std::optional<std::size_t> end;  // the header's ";"; none when it does not end inside the scope
  // The "#" that follows the header's package imports: it opens the
  // parameter port list (module m import p::*; #(...)), though a "#" after
  // ";" would otherwise read as a delay.
  std::optional<std::size_t> parameters;
};

bool time_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

std::vector<TimeScope> time_scopes(const ast::Ast& ast, FileId file) {
  std::vector<TimeScope> scopes;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (item.kind != ast::ItemKind::Module && item.kind != ast::ItemKind::Interface &&
        item.kind != ast::ItemKind::Package)
      continue;
    if (item.name_span.file != file || (item.flags & ast::ItemFlags::kNotInSource) != 0) continue;
    scopes.push_back({id, item.span, item.name.view()});
  }
  return scopes;
}

// The header of the scope whose tokens are [first, end): past the keyword
// to the first import, ";", "#" or "(", past the package imports, then to
// the first ";" outside brackets.
TimeHeader time_header(std::span<const Token> tokens, std::size_t first, std::size_t end) {
  TimeHeader header;
  std::size_t at = first;
  while (at < end && !tokens[at].is(TokenKind::Keyword, "import") && !time_punct(tokens[at], ";") &&
         !time_punct(tokens[at], "#") && !time_punct(tokens[at], "("))
    ++at;
  bool imports = false;
  while (at < end && tokens[at].is(TokenKind::Keyword, "import")) {
    while (at < end && !time_punct(tokens[at], ";")) ++at;
    if (at < end) ++at;
    imports = true;
  }
  if (at >= end) return header;
  if (imports && time_punct(tokens[at], "#")) header.parameters = at;
  int depth = 0;
  for (; at < end; ++at) {
    if (depth == 0 && time_punct(tokens[at], ";")) {
      header.end = at;
      return header;
    }
    depth += util::bracket_step(tokens[at]);
  }
  return header;
}

// The token ranges of the scope's nested scopes, by start.
std::vector<facts::TokenRange> time_nested_ranges(std::span<const Token> tokens, std::span<const TimeScope> scopes,
                                                  const TimeScope& scope) {
  std::vector<facts::TokenRange> out;
  for (const TimeScope& other : scopes)
    if (other.span.start > scope.span.start && other.span.end <= scope.span.end)
      out.push_back({facts::first_token_at(tokens, other.span.start), facts::first_token_at(tokens, other.span.end)});
  std::sort(out.begin(), out.end(), [](const facts::TokenRange& a, const facts::TokenRange& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  return out;
}

bool time_in_nested(std::span<const TimeScope> scopes, const TimeScope& scope, std::uint32_t offset) {
  return std::any_of(scopes.begin(), scopes.end(), [&](const TimeScope& other) {
    return other.span.start > scope.span.start && other.span.end <= scope.span.end && other.span.start <= offset &&
           offset < other.span.end;
  });
}

bool time_own_tokens_use_time(const facts::LintFacts& f, std::span<const facts::TokenRange> nested,
                              const TimeHeader& header, std::size_t first, std::size_t end) {
  std::size_t next_nested = 0;
  for (std::size_t i = first; i < end;) {
    while (next_nested < nested.size() && nested[next_nested].end <= i) ++next_nested;
    if (next_nested < nested.size() && nested[next_nested].start <= i) {
      i = nested[next_nested].end;
      continue;
    }
    if (i != header.parameters && !wuxo_files::in_define(f, i) && wuxo_files::time_value_at(f.tokens, i)) return true;
    ++i;
  }
  return false;
}

// The files that the scope's includes bring in, directly or through the
// files they include, each once, in the order of the unit's records.
std::vector<FileId> time_included_files(const world::Unit& unit, FileId file, const TimeScope& scope) {
  const std::vector<preproc::Include>& includes = unit.includes;
  std::vector<char> own(includes.size(), 0);
  for (std::size_t r = 0; r < includes.size(); ++r) {
    const Span s = includes[r].span;
    own[r] = s.file == file && s.start >= scope.span.start && s.end <= scope.span.end;
  }
  std::vector<FileId> files;
  for (std::size_t r = 0; r < includes.size(); ++r) {
    const preproc::Include& record = includes[r];
    if (!record.entered || !record.file) continue;
    bool belongs = false;
    std::optional<std::uint32_t> at = static_cast<std::uint32_t>(r);
    for (std::size_t looked = 0; at && *at < includes.size() && looked < kTimeIncludeChain; ++looked) {
      if (own[*at]) {
        belongs = true;
        break;
      }
      at = includes[*at].parent;
    }
    if (belongs && std::find(files.begin(), files.end(), *record.file) == files.end()) files.push_back(*record.file);
  }
  return files;
}

bool time_file_uses_time(const facts::LintFacts& f) {
  for (std::size_t i = 0; i < f.tokens.size(); ++i)
    if (!wuxo_files::in_define(f, i) && wuxo_files::time_value_at(f.tokens, i)) return true;
  return false;
}

bool time_macros_use_time(const lint::LintContext& context, const world::Unit& unit, std::span<const TimeScope> scopes,
                          const TimeScope& scope, std::span<const FileId> included, wuxo_files::DelayMemo& memo) {
  for (const preproc::MacroUse& use : unit.macro_uses) {
    if (!use.definition) continue;
    const Span s = use.use_span;
    const bool here = s.file == context.file && s.start >= scope.span.start && s.end <= scope.span.end &&
                      !time_in_nested(scopes, scope, s.start);
    if (!here && std::find(included.begin(), included.end(), s.file) == included.end()) continue;
    if (wuxo_files::macro_uses_delays(memo, *use.definition, 0)) return true;
  }
  return false;
}

// The tokens after the header's ";": the first tokens of each file included
// right there, then the scope's own.
std::vector<const Token*> time_first_items(const lint::LintContext& context, const world::Unit& unit,
                                           std::size_t semicolon, std::size_t end,
                                           std::vector<std::shared_ptr<const facts::LintFacts>>& held) {
  const std::vector<Token>& tokens = context.facts->tokens;
  std::vector<const Token*> window;
  std::size_t at = semicolon + 1;
  while (at + 1 < end && tokens[at].is(TokenKind::Directive, "include")) {
    const Span name = tokens[at + 1].span;
    const auto record = std::find_if(unit.includes.begin(), unit.includes.end(),
                                     [&](const preproc::Include& r) { return r.span == name; });
    if (record != unit.includes.end() && record->entered && record->file) {
      held.push_back(facts::file_facts(*context.world, context.unit, *record->file));
      const std::vector<Token>& inner = held.back()->tokens;
      for (std::size_t i = 0; i < std::min(inner.size(), kTimeWindowTokens); ++i) window.push_back(&inner[i]);
    }
    at += 2;
  }
  for (std::size_t i = at; i < end && i < at + kTimeWindowTokens; ++i) window.push_back(&tokens[i]);
  return window;
}

// Whether the window opens with timeunit and timeprecision declarations that
// set both the unit and the precision.
bool time_declared_first(std::span<const Token* const> window) {
  bool unit = false;
  bool precision = false;
  std::size_t at = 0;
  while (at < window.size()) {
    const bool is_unit = window[at]->is(TokenKind::Keyword, "timeunit");
    if (!is_unit && !window[at]->is(TokenKind::Keyword, "timeprecision")) break;
    ++at;
    for (; at < window.size() && !time_punct(*window[at], ";"); ++at)
      if (is_unit && time_punct(*window[at], "/")) precision = true;  // timeunit 1ns / 1ps;
    (is_unit ? unit : precision) = true;
    ++at;
  }
  return unit && precision;
}

}  // namespace

void check_timescale(lint::LintContext& context) {
  for (const Token& t : context.facts->tokens)
    if (t.is(TokenKind::Directive, "timescale"))
      report(context, std::nullopt, t.span,
             "`timescale: declare timeunit and timeprecision in the package, module or interface instead");
}

void check_timeunit_first(lint::LintContext& context) {
  const world::Unit& unit = world::unit(*context.world, context.unit);
  if (!unit.ast) return;
  const facts::LintFacts& f = *context.facts;
  const std::vector<Token>& tokens = f.tokens;
  const std::vector<TimeScope> scopes = time_scopes(*unit.ast, context.file);
  if (scopes.empty()) return;
  wuxo_files::DelayMemo memo = wuxo_files::delay_memo(unit.macro_defs);
  for (const TimeScope& scope : scopes) {
    const std::size_t first = facts::first_token_at(tokens, scope.span.start);
    const std::size_t end = facts::first_token_at(tokens, scope.span.end);
    const TimeHeader header = time_header(tokens, first, end);
    const std::vector<facts::TokenRange> nested = time_nested_ranges(tokens, scopes, scope);
    bool uses = time_own_tokens_use_time(f, nested, header, first, end);
    const std::vector<FileId> included = time_included_files(unit, context.file, scope);
    for (std::size_t k = 0; k < included.size() && !uses; ++k)
      uses = time_file_uses_time(*facts::file_facts(*context.world, context.unit, included[k]));
    if (!uses) uses = time_macros_use_time(context, unit, scopes, scope, included, memo);
    // A header that does not end inside the scope (only a file with syntax
    // errors has one) leaves no first items to read: nothing is reported.
    if (!uses || !header.end) continue;
    std::vector<std::shared_ptr<const facts::LintFacts>> held;
    const std::vector<const Token*> window = time_first_items(context, unit, *header.end, end, held);
    if (!window.empty() && time_declared_first(window)) continue;
    report_with(context, std::nullopt, unit.ast->items[scope.item].name_span,
                fmt::format("{} uses delays or time values: declare timeunit and timeprecision as its first items",
                            scope.name));
  }
}

void TimescaleRule::check(lint::LintContext& context) const { check_timescale(context); }
void TimeunitFirstRule::check(lint::LintContext& context) const { check_timeunit_first(context); }

}  // namespace zandrel::rules
