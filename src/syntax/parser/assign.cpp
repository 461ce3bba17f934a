// Procedural assignments and increments: every write procedural code makes
// («x = e», «x <= e», «x += e», «x++», «assign x = e;», «force», «release»,
// «deassign») becomes a row of the unit's assignment table, so that the
// writes of a declaration can be listed without parsing statements again.
#include <algorithm>
#include <array>

#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::AssignmentKind;
using ast::ContextKind;
using lexer::Token;
using lexer::TokenKind;

namespace {

// The assignment operator under the cursor, as the kind of row it writes.
std::optional<AssignmentKind> assignment_operator(const Token& t) {
  if (t.kind != TokenKind::Punct) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kCompound = {
      "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "<<<=", ">>>=",
  };
  const std::string_view s = t.view();
  // Every assignment operator ends in "=": most punctuation is ruled out
  // without a look at the list.
  if (s.empty() || s.back() != '=') return std::nullopt;
  if (s == "=") return AssignmentKind::Blocking;
  if (s == "<=") return AssignmentKind::Nonblocking;
  if (std::find(kCompound.begin(), kCompound.end(), s) != kCompound.end()) return AssignmentKind::Compound;
  return std::nullopt;
}

bool is_step(const Token& t) { return is_punct(t, "++") || is_punct(t, "--"); }


// The first token of the operand that ends at `last` (an identifier or "]")
// of a postfix "++" or "--", walking back no further than `first`; none when
// the operand is not a plain name path with selects.
std::optional<std::size_t> postfix_operand_start(const Parser& p, std::size_t first, std::size_t last) {
  std::size_t j = last;
  for (;;) {
    const Token& t = token_at(p, j);
    if (is_punct(t, "]")) {
      // Back to the matching "[" and on to the token before it.
      int level = 0;
      std::size_t k = j;
      for (;;) {
        const Token& u = token_at(p, k);
        if (is_punct(u, "]")) {
          ++level;
        } else if (is_punct(u, "[")) {
          if (--level == 0) break;
        }
        if (k == first) return std::nullopt;  // the range starts inside the brackets
        --k;
      }
      if (k == first) return std::nullopt;
      j = k - 1;
      continue;
    }
    if (t.kind == TokenKind::Ident) {
      if (j >= first + 2 && is_punct(token_at(p, j - 1), ".")) {
        j -= 2;
        continue;
      }
      return j;
    }
    return std::nullopt;
  }
}

}  // namespace

void record_increments(Parser& p, std::size_t first_token, std::size_t end_token, ReferenceId first_reference,
                       ReferenceId end_reference) {
  const std::size_t end = std::min(end_token, p.tokens.size());
  const ReferenceId rows = std::min(end_reference, reference_count(p));
  for (std::size_t i = first_token; i < end; ++i) {
    if (!is_step(token_at(p, i))) continue;
    std::optional<std::size_t> operand;
    bool postfix = false;
    if (i > first_token && (token_at(p, i - 1).kind == TokenKind::Ident || is_punct(token_at(p, i - 1), "]"))) {
      operand = postfix_operand_start(p, first_token, i - 1);
      postfix = true;
    } else if (i + 1 < end && token_at(p, i + 1).kind == TokenKind::Ident) {
      operand = i + 1;
    }
    if (!operand) continue;
    const Span name = token_at(p, *operand).span;
    for (ReferenceId r = first_reference; r < rows; ++r) {
      const auto& segments = p.ast.references[r].segments;
      if (segments.empty() || segments.front().span != name) continue;
      const Span op = token_at(p, i).span;
      record_assignment(p, AssignmentKind::Increment, postfix ? name : op, {r});
      p.ast.assignments.back().end = postfix ? op : name;
      break;
    }
  }
}

void parse_assignment(Parser& p, bool stop_at_comma) {
  const std::size_t first_token = p.pos;
  const Span start = current(p).span;
  const bool prefix_step = is_step(current(p));
  const ReferenceId first_reference = reference_count(p);

  ExprStops lhs_stops;
  lhs_stops.assignment = true;
  lhs_stops.comma = stop_at_comma;
  parse_expression(p, lhs_stops, ContextKind::kPlain, 0);

  if (const auto kind = assignment_operator(current(p))) {
    ast::TargetList targets =
        top_level_references(p, first_token, p.pos, first_reference, reference_count(p));
    advance(p);
    const std::size_t rhs_token = p.pos;
    const ReferenceId rhs_reference = reference_count(p);
    ExprStops rhs_stops;
    rhs_stops.comma = stop_at_comma;
    {
      const ReferenceId target = targets.size() == 1 ? targets[0] : ast::kNoReference;
      PatternTypeGuard typed(p, pattern_place(ast::PatternOrigin::Row, target));
      parse_expression(p, rhs_stops, ContextKind::kPlain, 0);
    }
    record_assignment(p, *kind, start, std::move(targets));
    record_increments(p, rhs_token, p.pos, rhs_reference, reference_count(p));
    return;
  }
  if (prefix_step || (p.pos > first_token && is_step(previous(p)))) {
    record_assignment(p, AssignmentKind::Increment, start,
                      top_level_references(p, first_token, p.pos, first_reference, reference_count(p)));
    return;
  }
  record_increments(p, first_token, p.pos, first_reference, reference_count(p));
}

void parse_procedural_continuous_assignment(Parser& p) {
  const Token& keyword = current(p);
  const std::string_view w = keyword.view();
  advance(p);
  const std::size_t first_token = p.pos;
  const ReferenceId first_reference = reference_count(p);
  if (same_text(w, "assign") || same_text(w, "force")) {
    ExprStops stops;
    stops.equals = true;
    parse_expression(p, stops, ContextKind::kPlain, 0);
    ast::TargetList targets =
        top_level_references(p, first_token, p.pos, first_reference, reference_count(p));
    {
      const ReferenceId target = targets.size() == 1 ? targets[0] : ast::kNoReference;
      PatternTypeGuard typed(p, pattern_place(ast::PatternOrigin::Row, target));
      parse_expressions_to_semicolon(p, ContextKind::kPlain);
    }
    record_assignment(p, same_text(w, "assign") ? AssignmentKind::ProceduralAssign : AssignmentKind::Force,
                      keyword.span, std::move(targets));
    return;
  }
  parse_expressions_to_semicolon(p, ContextKind::kPlain);
  record_assignment(p, same_text(w, "release") ? AssignmentKind::Release : AssignmentKind::Deassign, keyword.span,
                    top_level_references(p, first_token, p.pos, first_reference, reference_count(p)));
}

}  // namespace zandrel::parser
