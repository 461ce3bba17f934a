/*
 * Looks for calls of the built-in randomize() whose outcome can get lost, working on the token
 * ranges of statements. One check takes simple statements that consist of nothing but the call and
 * offers a rewrite that tests the result; the other takes the conditions of assert and assume,
 * where the call disappears when assertions are turned off. Both walk the bodies in the facts,
 * charge each body to the shared step budget, and ask randomize_target whether the name means the
 * built-in method. A user's own randomize is left alone, and a receiver that cannot be resolved is
 * counted as unknown instead of reported.
 */
#include "analysis/lint/rules/randomize.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "analysis/ide/ide.h"
#include "analysis/ide/lookups.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/resolve/session.h"
#include "syntax/macro_table.h"

namespace zandrel::randomize {

namespace {

using lexer::Token;
using lexer::TokenKind;

bool randomize_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }
bool randomize_keyword(const Token& t, std::string_view text) {
  return t.kind == TokenKind::Keyword && t.text == text;
}
bool randomize_is_name(const Token& t) { return t.kind == TokenKind::Ident && t.text == "randomize"; }

// Steps 3 to 6 of the call test for the candidate at `b`; the call on success.
std::optional<RandomizeCall> randomize_try_candidate(std::span<const Token> tokens, std::size_t b) {
  RandomizeCall call;
  call.name_token = b;
  // Walks the tokens before the name, which may only form a receiver such as `a.b[i].` or
  // `pkg::c.`. An operator ends the attempt, so `ok = x.randomize()` is no bare call.
  std::size_t j = 0;
  while (j < b) {
    const Token& t = tokens[j];
    if (t.kind == TokenKind::Ident) {
      ++j;
    } else if (t.kind == TokenKind::Keyword) {
      // Other keywords use the result or start another construct, as in `return x.randomize()`.
      if (t.text != "this" && t.text != "super" && t.text != "std") return std::nullopt;
      ++j;
    } else if (t.kind == TokenKind::Directive) {
      // The call is still recognised but flagged, because what the macro expands to, and so the
      // receiver, is not known from these tokens.
      call.through_macro = true;
      ++j;
    } else if (randomize_punct(t, ".") || randomize_punct(t, "::")) {
      ++j;
    } else if (randomize_punct(t, "(") || randomize_punct(t, "[")) {
      // Jumps over a whole index or argument list. The candidate lies at bracket depth 0, so the
      // group closes before `b` and the jump cannot pass it.
      const std::optional<std::size_t> after = skip_bracketed(tokens, j);
      if (!after) return std::nullopt;
      j = *after;
    } else {
      return std::nullopt;
    }
  }
  // Two names in a row, `foo randomize`, get through the loop but are not a call on a receiver.
  if (b > 0 && !randomize_punct(tokens[b - 1], ".") && !randomize_punct(tokens[b - 1], "::")) return std::nullopt;

  std::size_t d = b + 1;
  if (d < tokens.size() && randomize_punct(tokens[d], "(")) {
    const std::optional<std::size_t> after = skip_bracketed(tokens, d);
    if (!after) return std::nullopt;
    d = *after;
  }
  if (d < tokens.size() && randomize_keyword(tokens[d], "with")) {
    ++d;
    if (d < tokens.size() && randomize_punct(tokens[d], "(")) {
      const std::optional<std::size_t> after = skip_bracketed(tokens, d);
      if (!after) return std::nullopt;
      d = *after;
    }
    // Constraints need a block: `with (a) { a > 0; }` is accepted, `with (a)` alone is not.
    if (d >= tokens.size() || !randomize_punct(tokens[d], "{")) return std::nullopt;
    const std::optional<std::size_t> after = skip_bracketed(tokens, d);
    if (!after) return std::nullopt;
    d = *after;
  }
  // Anything left over, such as `== 1`, uses the result, so the statement is not just the call.
  if (d != tokens.size()) return std::nullopt;

  if (b == 0) {
    call.receiver = RandomizeReceiver::Bare;
  } else if (b == 2 && tokens[0].text == "std" && randomize_punct(tokens[1], "::")) {
    call.receiver = RandomizeReceiver::Std;
  } else if ((tokens[0].text == "this" || tokens[0].text == "super") && randomize_punct(tokens[1], ".")) {
    call.receiver = RandomizeReceiver::ThisOrSuper;
  } else {
    call.receiver = RandomizeReceiver::Object;
  }
  return call;
}

// Finding a declaration does not by itself mean that the user wrote one: a declaration in a
// built-in file still stands for the built-in method.
bool randomize_in_builtin_file(const lint::LintContext& context, world::ItemRef ref) {
  const ast::Item& item = world::item(*context.world, ref.unit, ref.item);
  return world::is_builtin_path(world::store_path(*context.world, item.name_span.file));
}

// The recorded reference segment at exactly `span` in the unit's occurrence
// index of the span's file.
const world::RefSite* randomize_site_at(const world::Unit& unit, Span span) {
  if (!unit.file_index) return nullptr;
  const auto it = unit.file_index->find(span.file);
  if (it == unit.file_index->end()) return nullptr;
  const std::vector<world::RefSite>& sites = it->second.sites;
  // The binary search relies on the sites being sorted by start and then by end. Its result may be
  // just the next larger site, hence the exact comparison that follows.
  const auto at = std::lower_bound(sites.begin(), sites.end(), span, [](const world::RefSite& s, const Span& key) {
    return s.start != key.start ? s.start < key.start : s.end() < key.end;
  });
  if (at == sites.end() || at->start != span.start || at->end() != span.end) return nullptr;
  return &*at;
}

RandomizeTarget randomize_object_target(const lint::LintContext& context, Span name) {
  const world::World& world = *context.world;
  const world::Unit& unit = world::unit(world, context.unit);
  const world::RefSite* site = randomize_site_at(unit, name);
  if (site == nullptr || site->reference >= unit.ast->references.size()) return RandomizeTarget::Unresolved;
  const ast::ReferencePath& row = unit.ast->references[site->reference];
  // The receiver is the segment before the name, so the name cannot be segment 0. In
  // `cfg.randomize`, randomize is segment 1 and `cfg` segment 0.
  if (site->segment() < 1 || site->segment() >= row.segments.size()) return RandomizeTarget::Unresolved;
  // After a separator other than a dot the previous segment is no object whose class could be
  // asked.
  if (row.segments[site->segment()].separator != ast::kSeparatorDot) return RandomizeTarget::Unresolved;
  const std::vector<resolve::OptRef> resolved = resolve::resolve_path_segments(world, context.unit, site->reference);
  // The resolved list can be shorter than the path, so the receiver's index is checked before it
  // is read.
  if (site->segment() > resolved.size() || !resolved[site->segment() - 1]) return RandomizeTarget::Unresolved;
  // The receiver's class, a type parameter bound as the row sees it
  // (`CFG configuration;` of a base specialised by the class below); a
  // binding that is only a guess decides nothing.
  const resolve::RowScope seen = resolve::row_member_scope_checked(world, context.unit, row, site->segment() - 1);
  if (seen.guessed) return RandomizeTarget::Unresolved;
  resolve::OptRef scope = seen.scope;
  if (!scope) return RandomizeTarget::Unresolved;
  // A handle declared through a typedef leads to the typedef first; the class test below needs
  // what it names.
  if (world::item(world, scope->unit, scope->item).kind == ast::ItemKind::Typedef) {
    scope = resolve::follow_typedef(world, scope->unit, scope->item);
    if (!scope) return RandomizeTarget::Unresolved;
  }
  // Known not to be a class, so the call is not the built-in method of an object, and nothing is
  // left undecided.
  if (world::item(world, scope->unit, scope->item).kind != ast::ItemKind::Class) return RandomizeTarget::Other;
  return ide::has_own_randomize(world, scope->unit, scope->item) ? RandomizeTarget::Other : RandomizeTarget::Builtin;
}

// Adds the body's steps; false when the check must stop.
bool randomize_count_body(lint::LintContext& context, const facts::StatementBody& body) {
  // The extra 1 makes an empty body cost a step too, so a long run of empty bodies still uses up
  // the budget.
  const std::uint64_t amount = body.end - body.first + 1;
  context.steps += amount;
  if (context.steps > lint::kStepBudget) {
    // A reason that is already set stays, so the first cause of the stop is the one that is kept.
    if (!context.stop_reason) context.stop_reason = "budget";
    return false;
  }
  // True when this addition reached or crossed a multiple of the interval. Were the interval 1000,
  // going from 990 to 1015 leaves 15, less than the 25 added, so the flag is read; going on to
  // 1040 leaves 40 and it is not.
  if (context.steps % lint::kCancelPollInterval < amount && context.world->cancel &&
      context.world->cancel->load(std::memory_order_relaxed)) {
    if (!context.stop_reason) context.stop_reason = "cancelled";
    return false;
  }
  return true;
}

std::optional<std::size_t> randomize_first_name(std::span<const Token> tokens, std::size_t first, std::size_t end) {
  end = std::min(end, tokens.size());
  for (std::size_t i = first; i < end; ++i)
    if (randomize_is_name(tokens[i])) return i;
  return std::nullopt;
}

// `last` is included in the span, so both indices must be valid; callers check record.end against
// the token count first.
Span randomize_span_of(std::span<const Token> tokens, std::size_t first, std::size_t last) {
  return Span{tokens[first].span.file, tokens[first].span.start, tokens[last].span.end};
}

// "{} failed" with the call's name, escaped for a string literal.
std::string randomize_failure_text(std::string_view call_text) {
  // Keeps the constraint block out of the message: `cfg.randomize() with { x > 0; }` gives
  // "cfg.randomize() failed". Without " with" the whole text is used.
  std::string_view name = call_text.substr(0, call_text.find(" with"));
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  const std::string plain = fmt::format("{} failed", name);
  std::string out;
  for (char c : plain) {
    // Quotes and backslashes get a backslash in front, otherwise the index in
    // `cfg["a"].randomize()` would end the string literal early.
    if (c == '\\') out += '\\';
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::vector<lint::LintFix> randomize_discarded_fix(const lint::LintContext& context, Span span) {
  const std::optional<std::string> call = fix_call_text(context, span);
  // The finding is then reported without a fix.
  if (!call) return {};
  const std::string failure = randomize_failure_text(*call);
  // The UVM macro is used only where the unit defines it, else the rewrite would not compile. It
  // takes no semicolon because it expands to a block of its own, whereas $fatal is a plain call
  // and needs one.
  const std::string replacement = unit_defines_uvm_fatal(context)
                                      ? fmt::format("if (!{}) `uvm_fatal(\"RAND\", \"{}\")", *call, failure)
                                      : fmt::format("if (!{}) $fatal(1, \"{}\");", *call, failure);
  lint::LintFix fix;
  fix.title = "Check the result of randomize()";
  // The span covers the statement with its semicolon, so the replacement has to be a complete
  // statement as well.
  fix.edits.push_back({span, replacement_statement(context, span, replacement)});
  fix.preferred = false;
  return {std::move(fix)};
}

void randomize_discarded_simple(lint::LintContext& context, const stmt::StatementExtent& record) {
  const std::vector<Token>& tokens = context.facts->tokens;
  // Checked before the slice is formed, as its length would wrap around if start were greater than
  // end.
  if (record.end > tokens.size() || record.start > record.end) return;
  const std::span<const Token> slice(tokens.data() + record.start, record.end - record.start);
  const std::optional<RandomizeCall> call = bare_randomize_call(slice);
  if (!call) return;
  if (call->through_macro) {
    rules::count_unknown(context, kReasonMacro);
    return;
  }
  // name_token counts from the start of the slice, so it is shifted back to an index into the
  // whole file.
  const std::size_t n = record.start + call->name_token;
  switch (randomize_target(context, tokens[n].span, call->receiver)) {
    case RandomizeTarget::Other:
      return;
    case RandomizeTarget::Unresolved:
      rules::count_unknown_at(context, kReasonUnresolvedReceiver, tokens[n].span);
      return;
    case RandomizeTarget::Builtin:
      break;
  }
  // The token at record.end is not part of the slice but closes the reported span, so it has to
  // exist.
  if (record.end >= tokens.size()) return;
  const Span span = randomize_span_of(tokens, record.start, record.end);
  rules::report(context, std::nullopt, span,
                "The result of randomize() is discarded: a failed randomization goes unnoticed. Check it (if "
                "(!x.randomize()) `uvm_error(...)) or discard it explicitly with void'(...)",
                {}, randomize_discarded_fix(context, span));
}

// The assertion keyword among the four tokens before `first`, nearest first.
std::optional<std::size_t> randomize_assertion_keyword(std::span<const Token> tokens, std::size_t first) {
  // Four tokens back leave room for forms such as `assert final (` and `assert #0 (`. The second
  // bound keeps the index from going below 0.
  for (std::size_t back = 1; back <= 4 && back <= first; ++back) {
    const Token& t = tokens[first - back];
    if (t.kind != TokenKind::Keyword) continue;
    // cover and restrict are returned too, although the caller drops them. Skipping them here
    // could let the search run on to the assert of an earlier statement.
    if (t.text == "assert" || t.text == "assume" || t.text == "cover" || t.text == "restrict") return first - back;
  }
  return std::nullopt;
}

// Tells a call from another use of the name. The parentheses are optional in SystemVerilog, so the
// name may also be followed directly by what ends or continues the condition, as in `assert
// (x.randomize)`.
bool randomize_call_follower(const Token& t) {
  if (randomize_keyword(t, "with")) return true;
  if (t.kind != TokenKind::Punct) return false;
  static constexpr std::array<std::string_view, 7> kFollowers = {"(", ")", ",", ";", "?", "&&", "||"};
  return std::find(kFollowers.begin(), kFollowers.end(), t.view()) != kFollowers.end();
}

RandomizeReceiver randomize_receiver_before(std::span<const Token> tokens, std::size_t first, std::size_t i) {
  // At the first token of the condition nothing before it is looked at, since those tokens belong
  // to the assertion itself.
  if (i == first || (!randomize_punct(tokens[i - 1], ".") && !randomize_punct(tokens[i - 1], "::")))
    return RandomizeReceiver::Bare;
  if (i > 1 && tokens[i - 2].text == "std" && randomize_punct(tokens[i - 1], "::")) return RandomizeReceiver::Std;
  if (i > 1 && (tokens[i - 2].text == "this" || tokens[i - 2].text == "super") && randomize_punct(tokens[i - 1], "."))
    return RandomizeReceiver::ThisOrSuper;
  // Only the two tokens before the name count, so in `this.cfg.randomize()` the receiver is the
  // object `cfg`.
  return RandomizeReceiver::Object;
}

void randomize_in_assert_record(lint::LintContext& context, const stmt::StatementExtent& record) {
  const std::vector<Token>& tokens = context.facts->tokens;
  const std::size_t first = record.start;
  const std::size_t end = std::min(record.end, tokens.size());
  for (std::size_t i = first; i < end; ++i) {
    // One macro anywhere in the condition ends the check for this record, as its expansion may
    // change what is called. It is counted only if the name randomize is also written out there.
    if (tokens[i].kind != TokenKind::Directive) continue;
    if (randomize_first_name(tokens, first, end)) rules::count_unknown(context, kReasonMacro);
    return;
  }
  const std::optional<std::size_t> keyword = randomize_assertion_keyword(tokens, first);
  if (!keyword) return;
  const std::string_view which = tokens[*keyword].view();
  if (which != "assert" && which != "assume") return;
  // Goes on past a user's own or an unresolved randomize, and stops after the first built-in one,
  // so a condition gets at most one report.
  for (std::size_t i = first; i < end; ++i) {
    if (!randomize_is_name(tokens[i]) || i + 1 >= tokens.size() || !randomize_call_follower(tokens[i + 1])) continue;
    switch (randomize_target(context, tokens[i].span, randomize_receiver_before(tokens, first, i))) {
      case RandomizeTarget::Other:
        continue;
      case RandomizeTarget::Unresolved:
        rules::count_unknown_at(context, kReasonUnresolvedReceiver, tokens[i].span);
        continue;
      case RandomizeTarget::Builtin:
        break;
    }
    if (record.end >= tokens.size()) return;
    // The span starts at the keyword, not at the condition, so that the whole assertion is marked.
    rules::report_with(context, std::nullopt, randomize_span_of(tokens, *keyword, record.end),
                       fmt::format("randomize() is called inside an {}: when assertions are turned off the "
                                   "randomization is skipped too. Call it before and check its result with if",
                                   which));
    return;
  }
}

}  // namespace

// `open` must be the index of an opening bracket. Returns the index just after its partner: for `(
// a ( b ) )` from 0 the depth goes 1, 2, 1 and the last bracket returns 6. None when the group
// does not close.
std::optional<std::size_t> skip_bracketed(std::span<const lexer::Token> tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    const int change = util::bracket_step(tokens[i]);
    if (change > 0) {
      ++depth;
    } else if (change < 0) {
      if (depth == 1) return i + 1;
      --depth;
    }
  }
  return std::nullopt;
}

// Names inside brackets are no candidates, which is why `void'(x.randomize())` and
// `f(x.randomize())` count as used results. The candidates are tried from the last, since only
// that one can be followed by nothing more than its arguments and constraints: in
// `randomize.randomize()` the first name is the receiver.
std::optional<RandomizeCall> bare_randomize_call(std::span<const lexer::Token> tokens) {
  std::vector<std::size_t> candidates;
  int depth = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const int change = util::bracket_step(tokens[i]);
    if (change != 0) {
      depth += change;
      continue;
    }
    if (depth == 0 && randomize_is_name(tokens[i])) candidates.push_back(i);
  }
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    if (std::optional<RandomizeCall> call = randomize_try_candidate(tokens, *it)) return call;
  return std::nullopt;
}

RandomizeTarget randomize_target(const lint::LintContext& context, Span name, RandomizeReceiver receiver) {
  const world::World& world = *context.world;
  const resolve::session_guard session(world);
  switch (receiver) {
    case RandomizeReceiver::Std:
      // The scope prefix already names the built-in function, so no lookup is needed.
      return RandomizeTarget::Builtin;
    case RandomizeReceiver::Bare: {
      const ast::ItemId scope = resolve::item_at_offset(world, context.unit, context.file, name.start);
      const resolve::OptRef found = resolve::lookup_name(world, context.unit, scope, "randomize");
      // No declaration in reach means that the name can only be the built-in one. A declaration
      // that is found counts as the user's unless it lies in a built-in file.
      if (!found) return RandomizeTarget::Builtin;
      return randomize_in_builtin_file(context, *found) ? RandomizeTarget::Builtin : RandomizeTarget::Other;
    }
    case RandomizeReceiver::ThisOrSuper: {
      const ast::ItemId at = resolve::item_at_offset(world, context.unit, context.file, name.start);
      const resolve::OptRef cls = resolve::enclosing_class(world, context.unit, at);
      // `this` or `super` outside a class gives nothing to ask for its own randomize.
      if (!cls) return RandomizeTarget::Unresolved;
      return ide::has_own_randomize(world, cls->unit, cls->item) ? RandomizeTarget::Other : RandomizeTarget::Builtin;
    }
    case RandomizeReceiver::Object:
      return randomize_object_target(context, name);
  }
  return RandomizeTarget::Unresolved;
}

// A coarse test that both words occur in the range, in whatever order and place. It serves where
// statements are not known, to decide whether an unknown is worth counting, and proves no call.
bool assertion_with_randomize(std::span<const lexer::Token> tokens, std::size_t first, std::size_t end) {
  end = std::min(end, tokens.size());
  bool assertion = false;
  bool name = false;
  for (std::size_t i = first; i < end; ++i) {
    assertion = assertion || randomize_keyword(tokens[i], "assert") || randomize_keyword(tokens[i], "assume");
    name = name || randomize_is_name(tokens[i]);
  }
  return assertion && name;
}

// Wraps the replacement in begin and end unless the token before shows that it stands in a list of
// statements. In `if (a) x.randomize(); else y();` a bare `if (!...)` would take over the else;
// the block keeps it with the outer if.
std::string replacement_statement(const lint::LintContext& context, Span span, std::string_view text) {
  const std::vector<Token>& tokens = context.facts->tokens;
  const std::size_t at = facts::first_token_at(tokens, span.start);
  if (at > 0) {
    const Token& before = tokens[at - 1];
    static constexpr std::array<std::string_view, 6> kListWords = {"end", "fork", "join", "begin", "join_any",
                                                                   "join_none"};
    if (before.kind == TokenKind::Keyword &&
        std::find(kListWords.begin(), kListWords.end(), before.view()) != kListWords.end())
      return std::string(text);
    if (randomize_punct(before, ";")) return std::string(text);
    // Recognises a label after begin, fork or a semicolon, as in `begin : blk`. The check on `at`
    // comes first because three tokens back are read.
    if (randomize_punct(before, ":") && at >= 3 && tokens[at - 2].kind == TokenKind::Ident &&
        (randomize_keyword(tokens[at - 3], "begin") || randomize_keyword(tokens[at - 3], "fork") ||
         randomize_punct(tokens[at - 3], ";")))
      return std::string(text);
  }
  // Also used at the very start of the file and after tokens not listed above; the block is valid
  // in a list too, so doubt costs only some extra words.
  return fmt::format("begin {} end", text);
}

std::optional<std::string> fix_call_text(const lint::LintContext& context, Span span) {
  const std::shared_ptr<const std::string> text = ide::source_text(*context.world, span.file);
  if (!text || span.start > span.end || span.end > text->size()) return std::nullopt;
  // Finds UTF-8 continuation bytes, whose top bits are 10. For a character stored as C3 A9, an
  // offset at A9 would cut it in half, so a span that begins or ends there is refused.
  const auto continuation = [&](std::size_t at) {
    return at < text->size() && (static_cast<unsigned char>((*text)[at]) & 0xC0) == 0x80;
  };
  if (continuation(span.start) || continuation(span.end)) return std::nullopt;
  std::string_view statement = std::string_view(*text).substr(span.start, span.end - span.start);
  // Statements over several lines get no fix, and the semicolon must be there because the next
  // step removes one character unseen.
  if (statement.empty() || statement.find('\n') != std::string_view::npos || statement.back() != ';')
    return std::nullopt;
  statement.remove_suffix(1);
  while (!statement.empty() && (statement.back() == ' ' || statement.back() == '\t' || statement.back() == '\r'))
    statement.remove_suffix(1);
  return std::string(statement);
}

bool unit_defines_uvm_fatal(const lint::LintContext& context) {
  return macro_table::get(world::unit(*context.world, context.unit).outgoing_macros, "uvm_fatal") != nullptr;
}

void check_randomize_result_discarded(lint::LintContext& context) {
  const facts::LintFacts& f = *context.facts;
  if (f.repeated_inclusion) {
    // The file gets one count, however often the name occurs.
    if (std::any_of(f.tokens.begin(), f.tokens.end(), [](const Token& t) { return t.text == "randomize"; }))
      rules::count_unknown(context, kReasonRepeatedInclusion);
    return;
  }
  const resolve::session_guard session(*context.world);
  for (const facts::StatementBody& body : f.bodies) {
    // Charged before the body is read; a refusal ends the whole check and not just this body.
    if (!randomize_count_body(context, body)) return;
    // Without statements there is no telling a discarded result from a used one, so the body is
    // counted once, at its first randomize.
    if (!body.statements) {
      if (const std::optional<std::size_t> at = randomize_first_name(f.tokens, body.first, body.end))
        rules::count_unknown_at(context, kReasonStatementStructure, f.tokens[*at].span);
      continue;
    }
    for (const stmt::StatementExtent& record : *body.statements) {
      // The name may be an argument of the macro, and whether the expansion uses the result cannot
      // be seen from the call.
      if (record.kind == stmt::ExtentKind::MacroCall) {
        if (randomize_first_name(f.tokens, record.start, record.end)) rules::count_unknown(context, kReasonMacro);
      } else if (record.kind == stmt::ExtentKind::Simple) {
        randomize_discarded_simple(context, record);
      }
    }
  }
}

void check_randomize_in_assert(lint::LintContext& context) {
  const facts::LintFacts& f = *context.facts;
  if (f.repeated_inclusion) {
    if (assertion_with_randomize(f.tokens, 0, f.tokens.size()))
      rules::count_unknown(context, kReasonRepeatedInclusion);
    return;
  }
  const resolve::session_guard session(*context.world);
  for (const facts::StatementBody& body : f.bodies) {
    if (!randomize_count_body(context, body)) return;
    if (!body.statements) {
      // An assertion and a randomize somewhere in the same body are enough here, as their relation
      // is unknown. The count is placed at the body's first token.
      if (assertion_with_randomize(f.tokens, body.first, body.end) && body.first < f.tokens.size())
        rules::count_unknown_at(context, kReasonStatementStructure, f.tokens[body.first].span);
      continue;
    }
    for (const stmt::StatementExtent& record : *body.statements)
      if (record.kind == stmt::ExtentKind::AssertionCondition) randomize_in_assert_record(context, record);
  }
}

}  // namespace zandrel::randomize

namespace zandrel::rules {

void RandomizeResultDiscardedRule::check(lint::LintContext& context) const {
  randomize::check_randomize_result_discarded(context);
}

void RandomizeInAssertRule::check(lint::LintContext& context) const { randomize::check_randomize_in_assert(context); }

}  // namespace zandrel::rules
