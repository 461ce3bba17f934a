// coverage-weight-goal: assignments that move `option.weight` or
// `option.goal` off their defaults (1 and 100), except a zero weight on a
// coverpoint that a cross lists; and illegal-bins: every `illegal_bins`
// keyword outside define directives.
//
// A candidate is four tokens, option . goal|weight =, outside define
// directives; only candidates are resolved or walked. coverage-weight-goal
// counts one step per candidate.
#include "analysis/lint/rules/coverage.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/wuxo_files.h"
#include "analysis/resolve/session.h"
#include "base/utf8.h"

namespace zandrel::coverage {

namespace {

using lexer::Token;
using lexer::TokenKind;

// The two reasons go to count_unknown_at, for candidates that are neither reported nor accepted.
// The first is used whatever the value; the second only for a zero weight, the one case where the
// coverpoint's name matters.
constexpr std::string_view kReasonUnresolvedHandle = "unresolved coverage handle";
constexpr std::string_view kReasonUnnamedCoverpoint = "coverpoint without a name";

bool cov_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// The text without white space and "_".
std::string cov_squeezed(std::string_view text, bool white_space) {
  // White space goes only when the flag is set. number_equals sets it for the digits but not for
  // the size, so a size with a space inside, such as "1 6", keeps it and cov_parse then rejects
  // it.
  std::string out;
  for (const char c : text)
    if (c != '_' && !(white_space && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')))
      out += c;
  return out;
}

// 99 is above every radix in use here (2, 8, 10, 16), so x, z, a point, a sign or a space all fail
// cov_parse's one test against the radix.
int cov_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Gives no value at the first character outside the radix: "1e3" in radix 10 stops at e, which
// counts as 14. Empty input gives 0, so callers must turn it away first.
std::optional<std::uint64_t> cov_parse(std::string_view digits, std::uint64_t radix) {
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto d = static_cast<std::uint64_t>(cov_digit(c));
    if (d >= radix) return std::nullopt;
    // Tested before the multiplication, because the unsigned arithmetic would wrap silently. In
    // radix 16 with digit f the limit is 2^60 - 1: sixteen f digits still fit, a seventeenth is
    // refused.
    if (value > (UINT64_MAX - d) / radix) return std::nullopt;
    value = value * radix + d;
  }
  return value;
}

// Without a syntax tree the list is empty. Assignments without a handle then find no target and
// are dropped without a report.
std::vector<facts::TokenRange> cov_covergroup_ranges(const lint::LintContext& context) {
  std::vector<facts::TokenRange> out;
  const world::Unit& unit = world::unit(*context.world, context.unit);
  if (!unit.ast) return out;
  const std::vector<Token>& tokens = context.facts->tokens;
  // A unit can hold items of other files. Their offsets mean nothing against this file's tokens,
  // so they are left out.
  for (const ast::Item& item : unit.ast->items)
    if (item.kind == ast::ItemKind::Covergroup && item.span.file == context.file)
      out.push_back({facts::first_token_at(tokens, item.span.start), facts::first_token_at(tokens, item.span.end)});
  return out;
}

// None is the answer for an assignment that belongs to none of the other three;
// check_coverage_weight_goal drops it without reporting or counting it.
enum class CovTargetKind : std::uint8_t { None, Coverpoint, Cross, Covergroup };

// The name is a view, so a target must not outlive the tokens or syntax tree it was read from.
// crossed is filled in for coverpoints alone and stays false for the other kinds.
struct CovTarget {
  CovTargetKind kind = CovTargetKind::None;
  std::optional<std::string_view> name;  // a coverpoint's label or single-name expression
  bool crossed = false;
  bool unresolved = false;  // the handle did not resolve: counted, not reported
};

// `handle.option.…`: the handle's declaration decides.
CovTarget cov_qualified_target(const lint::LintContext& context, std::span<const facts::TokenRange> covergroups,
                               std::size_t i) {
  CovTarget target;
  const std::vector<Token>& tokens = context.facts->tokens;
  // i is the index of "option" and i - 1 the point, so i - 2 is the last token of the handle: in
  // "a.b.option.weight" that is b. The test on i keeps the unsigned index from wrapping when the
  // file begins with the point.
  const std::optional<util::TokenReference> handle = i >= 2 ? handle_reference(context, i - 2) : std::nullopt;
  if (!handle || !handle->target) {
    target.unresolved = true;
    return target;
  }
  const world::World& world = *context.world;
  const world::ItemRef declaration = *handle->target;
  const ast::Item& item = world::item(world, declaration.unit, declaration.item);
  std::optional<world::ItemRef> scope;
  {
    // The guard covers just this lookup. through_typedef opens a second one inside it when the
    // scope is a typedef, so sessions have to nest.
    const resolve::session_guard session(world);
    if (const resolve::OptRef s = resolve::member_scope_of(world, declaration.unit, declaration.item))
      scope = through_typedef(world, s->unit, s->item);
  }
  if (item.kind == ast::ItemKind::Coverpoint) {
    target.kind = CovTargetKind::Coverpoint;
    target.name = item.name.view();
    // A handle can lead to a covergroup in another file, so a coverpoint with a parent is checked
    // against that parent's own tokens. Without a parent, the covergroup around the assignment is
    // searched, and outside any covergroup the answer is false.
    target.crossed = item.has_parent()
                         ? crossed_in_parent(world, declaration.unit, item.name.view(), item.parent)
                         : crossed_in_covergroup(covergroups, i, tokens, item.name.view());
  } else if (item.kind == ast::ItemKind::Cross) {
    target.kind = CovTargetKind::Cross;
  } else if (item.kind == ast::ItemKind::Covergroup ||
             (scope && world::item(world, scope->unit, scope->item).kind == ast::ItemKind::Covergroup)) {
    // Reached when the handle names a covergroup itself or something whose member scope is one.
    // Any other declaration leaves the kind at None.
    target.kind = CovTargetKind::Covergroup;
  }
  return target;
}

// `option.…` written without a handle: the block around it inside the
// covergroup decides.
CovTarget cov_unqualified_target(std::span<const Token> tokens, std::span<const facts::TokenRange> covergroups,
                                 std::size_t i) {
  CovTarget target;
  const auto range = std::find_if(covergroups.begin(), covergroups.end(),
                                  [&](const facts::TokenRange& r) { return r.start <= i && i < r.end; });
  if (range == covergroups.end()) return target;
  // From here on Covergroup is the default: each later return that has met no coverpoint or cross
  // keyword gives the option to the covergroup.
  target.kind = CovTargetKind::Covergroup;
  if (i == range->start) return target;
  // The "{" of the block that holds the assignment.
  std::optional<std::size_t> brace;
  int braces = 0;
  // The comparison comes before the decrement, so j runs from i - 1 down to the range's start and
  // never wraps below zero.
  for (std::size_t j = i; j-- > range->start;) {
    if (cov_punct(tokens[j], "}")) {
      // Counts blocks that closed before the assignment. In "{ bins b = {1}; option.weight = 0;"
      // the "}" raises the count to 1, its "{" lowers it to 0, and the next "{" is the one that
      // holds the option.
      ++braces;
    } else if (cov_punct(tokens[j], "{")) {
      if (braces == 0) {
        brace = j;
        break;
      }
      --braces;
    }
  }
  if (!brace) return target;
  // What the block belongs to: a coverpoint or cross keyword outside brackets
  // before the previous ";".
  int depth = 0;
  // Reads the block's head backwards. For "cp: coverpoint a iff (en) {" the ")" raises depth to 1,
  // en is skipped, "(" brings depth back to 0, and the walk goes on to the coverpoint keyword and
  // its label.
  for (std::size_t k = *brace; k-- > range->start;) {
    const Token& t = tokens[k];
    if (t.kind == TokenKind::Punct) {
      if (cov_punct(t, ")") || cov_punct(t, "}") || cov_punct(t, "]")) {
        ++depth;
      } else if (cov_punct(t, "(") || cov_punct(t, "{") || cov_punct(t, "[")) {
        // An opening bracket that was not closed on the way means the block is nested in something
        // else, so it has no coverpoint or cross head of its own.
        if (depth == 0) return target;
        --depth;
      } else if (depth == 0 && cov_punct(t, ";")) {
        return target;
      }
      continue;
    }
    if (depth > 0) continue;
    if (t.is(TokenKind::Keyword, "coverpoint")) {
      std::optional<std::string_view> label;
      if (k >= 2 && cov_punct(tokens[k - 1], ":") && tokens[k - 2].kind == TokenKind::Ident)
        label = tokens[k - 2].view();
      target.kind = CovTargetKind::Coverpoint;
      target.name = label_or_expression(label, single_name_expression(tokens, k));
      // An expression such as "a + b" without a label leaves the name empty. The test on the name
      // then guards the dereference, and crossed stays false.
      target.crossed = target.name && crossed_in_covergroup(covergroups, i, tokens, *target.name);
      return target;
    }
    if (t.is(TokenKind::Keyword, "cross")) {
      target.kind = CovTargetKind::Cross;
      return target;
    }
  }
  return target;
}

}  // namespace

bool number_equals(std::span<const lexer::Token> tokens, std::uint64_t n) {
  if (tokens.size() != 1 || tokens[0].kind != TokenKind::Number) return false;
  const std::string_view text = tokens[0].view();
  std::string_view size;
  std::string_view digits = text;
  std::uint64_t radix = 10;
  // Without a quote the whole text is read as decimal digits and no width is applied.
  if (const std::size_t quote = text.find('\''); quote != std::string_view::npos) {
    size = utf8::trim_white_space(text.substr(0, quote));
    std::string_view rest = text.substr(quote + 1);
    while (!rest.empty() && (rest.front() == 's' || rest.front() == 'S')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    switch (rest.front()) {
      case 'b': case 'B': radix = 2; break;
      case 'o': case 'O': radix = 8; break;
      case 'd': case 'D': radix = 10; break;
      case 'h': case 'H': radix = 16; break;
      // A quote followed by no base letter, as in '1, is not evaluated and counts as different
      // from n.
      default: return false;
    }
    digits = rest.substr(1);
  }
  std::string squeezed = cov_squeezed(digits, true);
  // Digits may be missing after the base, as in 8'h. cov_parse would read that as 0, so it is
  // refused here. A minus before digits is left in place and fails in cov_parse.
  if (squeezed.empty() || squeezed == "+" || squeezed == "-") return false;
  if (squeezed.front() == '+') squeezed.erase(0, 1);
  std::optional<std::uint64_t> value = cov_parse(squeezed, radix);
  if (!value) return false;
  if (!size.empty()) {
    const std::string width_text = cov_squeezed(size, false);
    const std::optional<std::uint64_t> width = width_text.empty() ? std::nullopt : cov_parse(width_text, 10);
    if (!width || *width > UINT32_MAX) return false;
    // Keeps the low bits the size allows: 8'h164 is 356, and 356 & 255 is 100, the default goal.
    // Size 0 leaves 0. Sizes of 64 and more skip the mask, since shifting a 64-bit value by 64 is
    // undefined.
    if (*width < 64) *value &= *width == 0 ? 0 : (std::uint64_t{1} << *width) - 1;
  }
  return *value == n;
}

std::optional<util::TokenReference> handle_reference(const lint::LintContext& context, std::size_t index) {
  const std::vector<Token>& tokens = context.facts->tokens;
  if (index >= tokens.size()) return std::nullopt;
  return util::reference_at(context, tokens[index].span);
}

std::optional<world::ItemRef> through_typedef(const world::World& world, world::UnitId unit, ast::ItemId item) {
  if (world::item(world, unit, item).kind != ast::ItemKind::Typedef) return world::ItemRef{unit, item};
  const resolve::session_guard session(world);
  return resolve::follow_typedef(world, unit, item);
}

std::optional<std::string_view> single_name_expression(std::span<const lexer::Token> tokens, std::size_t k) {
  // The name must be followed by "iff" or "{", so the first part of "a.b" or "a + b" is not taken
  // for the whole expression.
  if (k + 2 >= tokens.size() || tokens[k + 1].kind != TokenKind::Ident) return std::nullopt;
  if (!tokens[k + 2].is(TokenKind::Keyword, "iff") && !cov_punct(tokens[k + 2], "{")) return std::nullopt;
  return tokens[k + 1].view();
}

std::optional<std::string_view> label_or_expression(std::optional<std::string_view> label,
                                                    std::optional<std::string_view> expression) {
  // The label hides the expression: for "cp: coverpoint a {" a cross has to list cp, and one that
  // lists a does not count.
  return label ? label : expression;
}

bool crossed_in_range(std::span<const lexer::Token> tokens, facts::TokenRange range, std::string_view name) {
  const std::size_t end = std::min(range.end, tokens.size());
  for (std::size_t k = range.start; k < end; ++k) {
    if (!tokens[k].is(TokenKind::Keyword, "cross")) continue;
    // Stopping at "{" keeps names used inside the cross's body, such as those in binsof, from
    // counting as listed.
    for (std::size_t m = k + 1; m < end && !cov_punct(tokens[m], ";") && !cov_punct(tokens[m], "{"); ++m)
      if (tokens[m].kind == TokenKind::Ident && tokens[m].text == name) return true;
  }
  return false;
}

// The index selects the covergroup because coverpoint names are local to one: two covergroups may
// each have a cp, and a cross in one says nothing about the other's.
bool crossed_in_covergroup(std::span<const facts::TokenRange> covergroups, std::size_t index,
                           std::span<const lexer::Token> tokens, std::string_view name) {
  return std::any_of(covergroups.begin(), covergroups.end(), [&](const facts::TokenRange& r) {
    return r.start <= index && index < r.end && crossed_in_range(tokens, r, name);
  });
}

bool crossed_in_parent(const world::World& world, world::UnitId unit, std::string_view name, ast::ItemId covergroup) {
  const Span span = world::item(world, unit, covergroup).span;
  // The span's offsets belong to the file that declares the covergroup, which may not be the one
  // being linted. The shared pointer keeps that file's tokens alive during the search.
  const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(world, unit, span.file);
  const facts::TokenRange range{facts::first_token_at(f->tokens, span.start), facts::first_token_at(f->tokens, span.end)};
  return crossed_in_range(f->tokens, range, name);
}

void check_coverage_weight_goal(lint::LintContext& context) {
  const facts::LintFacts& f = *context.facts;
  const std::vector<Token>& tokens = f.tokens;
  const std::vector<facts::TokenRange> covergroups = cov_covergroup_ranges(context);
  // Written as i + 3 < size rather than with a subtraction, which would wrap for files of fewer
  // than three tokens.
  for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
    const std::string_view setting = tokens[i + 2].view();
    if (tokens[i].text != "option" || !cov_punct(tokens[i + 1], ".") || (setting != "goal" && setting != "weight") ||
        !cov_punct(tokens[i + 3], "="))
      continue;
    if (wuxo_files::in_define(f, i)) continue;
    // Comes after the token tests and the define test, so rejected positions use up no steps. A
    // false answer ends the whole check, leaving later candidates unread.
    if (!context.step()) return;
    const bool weight = setting == "weight";
    std::size_t value_end = i + 4;
    while (value_end < tokens.size() && !cov_punct(tokens[value_end], ";")) ++value_end;
    // Can be empty when the file ends after "=". Expressions are not evaluated: "2 - 1" is three
    // tokens, so it does not pass as the default weight 1.
    const std::span<const Token> value(tokens.data() + i + 4, value_end - (i + 4));
    // Default values leave before the handle is resolved, so an unresolved handle set to its
    // default is not counted as unknown.
    if (number_equals(value, weight ? 1 : 100)) continue;
    const bool zero_weight = weight && value.size() == 1 && value[0].kind == TokenKind::Number &&
                             (util::zero_literal(value[0].view()) & 1) != 0;
    const bool qualified = i > 0 && cov_punct(tokens[i - 1], ".");
    const CovTarget target = qualified ? cov_qualified_target(context, covergroups, i)
                                       : cov_unqualified_target(tokens, covergroups, i);
    if (target.unresolved) {
      rules::count_unknown_at(context, kReasonUnresolvedHandle, tokens[i].span);
      continue;
    }
    if (target.kind == CovTargetKind::None) continue;
    // Only a coverpoint's zero weight can be excused. With "cp: coverpoint a { option.weight = 0;
    // }" a "cross cp, b;" in the same covergroup silences the finding. On a cross or covergroup a
    // zero weight is reported, as is a goal of 0.
    if (zero_weight && target.kind == CovTargetKind::Coverpoint) {
      if (!target.name) {
        rules::count_unknown_at(context, kReasonUnnamedCoverpoint, tokens[i].span);
        continue;
      }
      if (target.crossed) continue;
    }
    rules::report_with(context, std::nullopt, Span{context.file, tokens[i].span.start, tokens[i + 2].span.end},
                       fmt::format("option.{} is set: keep the default ({})", setting, weight ? "1" : "100"));
  }
}

}  // namespace zandrel::coverage

namespace zandrel::rules {

void check_illegal_bins(lint::LintContext& context) {
  const facts::LintFacts& f = *context.facts;
  // Needs no syntax tree and no covergroup ranges: the keyword alone decides, with one finding for
  // each occurrence.
  for (std::size_t i = 0; i < f.tokens.size(); ++i)
    if (f.tokens[i].is(lexer::TokenKind::Keyword, "illegal_bins") && !wuxo_files::in_define(f, i))
      report(context, std::nullopt, f.tokens[i].span,
             "illegal_bins: exclude the values with ignore_bins and check them with an assertion or a checker");
}

void CoverageWeightGoalRule::check(lint::LintContext& context) const { coverage::check_coverage_weight_goal(context); }
void IllegalBinsRule::check(lint::LintContext& context) const { check_illegal_bins(context); }

}  // namespace zandrel::rules
