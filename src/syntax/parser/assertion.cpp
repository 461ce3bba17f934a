// Clocking blocks, sequence and property declarations, and the parenthesised
// expression of assertion statements. Temporal operators are not modelled:
// bodies are scanned as expressions, and what is kept is which recorded
// names belong to a clocking event, to a `disable iff` condition or to the
// body, as sections of check rows.
#include <algorithm>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::CheckSection;
using ast::ContextKind;
using ast::SectionRole;
using lexer::Token;
using lexer::TokenKind;

ReferenceId reference_count(const Parser& p) { return static_cast<ReferenceId>(p.ast.references.size()); }

void append_check(Parser& p, std::vector<CheckSection> sections, ItemId item, const Token* label, Span start,
                  ast::CheckKind kind) {
  ast::CheckRow row;
  row.sections = std::move(sections);
  row.item = item;
  if (label) row.label = label->text;
  row.start = start;
  row.end = prev_span(p);
  row.scope = current_scope(p);
  row.form = ast::CheckForm::Declaration;
  row.kind = kind;
  p.ast.checks.push_back(std::move(row));
}

namespace {

bool is_event_token(const Token& t) { return is_punct(t, "@") || is_punct(t, "@@"); }

// A leading «@ name» or «@( ... )» with the cursor on the "@"; the names are
// lenient. Answers the clocking-event section.
CheckSection parse_leading_event(Parser& p) {
  advance(p);  // "@" or "@@"
  const std::uint32_t before = reference_count(p);
  if (current(p).kind == TokenKind::Ident) {
    parse_reference(p, ContextKind::kLenient, 0);
  } else if (at_punct(p, '(')) {
    advance(p);
    parse_expression_then_close_paren(p, ContextKind::kLenient);
  }
  return CheckSection{before, SectionRole::ClockingEvent, reference_count(p)};
}

// «disable iff (cond)» with the cursor on "disable"; answers its section.
CheckSection parse_disable_iff(Parser& p) {
  advance(p);  // "disable"
  advance(p);  // "iff"
  const std::uint32_t before = reference_count(p);
  if (at_punct(p, '(')) {
    advance(p);
    parse_expression_then_close_paren(p, ContextKind::kLenient);
  }
  return CheckSection{before, SectionRole::DisableIff, reference_count(p)};
}

bool at_disable_iff(const Parser& p) { return at_keyword(p, "disable") && is_keyword(peek(p), "iff"); }

// One clocking-signal declaration with the cursor on its direction keyword.
void parse_clocking_signals(Parser& p, ast::Direction direction) {
  advance(p);  // the direction
  if (at_keyword(p, "output")) advance(p);
  // Skews: edges, delays and a second direction («input #1 output #2»).
  for (;;) {
    if (at_keyword(p, "edge") || at_keyword(p, "posedge") || at_keyword(p, "negedge") || at_keyword(p, "output")) {
      advance(p);
    } else if (is_punct(current(p), "#") && is_punct(peek(p), "(")) {
      advance(p);
      advance(p);
      parse_expression_then_close_paren(p, ContextKind::kPlain);
    } else if (is_punct(current(p), "#")) {
      advance(p);
      advance(p);
    } else {
      break;
    }
  }
  ExprStops comma;
  comma.comma = true;
  while (current(p).kind == TokenKind::Ident) {
    const Token& name = current(p);
    const ItemId id = new_item(p, ItemKind::Variable, &name, name.span);
    {
      ast::Item& item = checked_at(p.ast.items, id);
      item.direction = direction;
      item.set_value_text(SmallStr("clocking signal"));
    }
    advance(p);
    if (at_punct(p, '=')) {
      advance(p);
      // «input late = gnt» or «= top.u.gnt» samples the signal named; any
      // other expression names none.
      const ReferenceId first_row = reference_count(p);
      const std::size_t first_token = p.pos;
      parse_expression(p, comma, ContextKind::kLenient, 0);
      bool plain_name = reference_count(p) == first_row + 1 && (p.pos - first_token) % 2 == 1;
      for (std::size_t t = first_token; plain_name && t < p.pos; ++t) {
        const Token& token = token_at(p, t);
        plain_name = (t - first_token) % 2 == 0 ? token.kind == TokenKind::Ident : is_punct(token, ".");
      }
      if (plain_name) checked_at(p.ast.items, id).extras().clocked = first_row;
    } else {
      // «output gntpar;» names the signal or port `gntpar` of the scope around
      // the block: the name is looked up from there, not from the block, where
      // it would find the clocking item itself.
      const ReferenceId row = push_name_row(p, name, ContextKind::kLenient);
      const ItemId block = current_scope(p);
      if (block < p.ast.items.size() && p.ast.items[block].has_parent())
        p.ast.references[row].scope = p.ast.items[block].parent;
      checked_at(p.ast.items, id).extras().clocked = row;
    }
    close_span(p, id);
    if (!at_punct(p, ',')) break;
    advance(p);
  }
  expect_punct(p, ";");
}

}  // namespace

void parse_clocking(Parser& p, Span start, bool is_default) {
  advance(p);  // "clocking"
  const Token* name = nullptr;
  if (current(p).kind == TokenKind::Ident) {
    name = &current(p);
    advance(p);
  }
  if (at_punct(p, ';')) {
    advance(p);
    if (!name) return;
    // «default clocking cb;» names a block declared elsewhere.
    if (is_default) append_check(p, {}, ast::kNoItem, name, start, ast::CheckKind::DefaultClocking);
    push_name_row(p, *name, ContextKind::kLenient);
    return;
  }

  const ItemId block = new_item(p, ItemKind::ClockingBlock, name, start);
  push_scope(p, block);

  if (at_punct(p, '@')) {
    advance(p);
    const std::uint32_t before = reference_count(p);
    if (at_punct(p, '(')) {
      advance(p);
      parse_expression_then_close_paren(p, ContextKind::kPlain);
    } else {
      parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
    }
    append_check(p, {CheckSection{before, SectionRole::ClockingEvent, reference_count(p)}}, block, name, start,
                 is_default ? ast::CheckKind::DefaultClocking : ast::CheckKind::ClockingBlock);
  }
  if (at_punct(p, ';')) advance(p);

  while (!at_eof(p) && !is_end_keyword_token(current(p))) {
    const std::size_t before = p.pos;
    const ast::Direction direction = port_direction(p);
    if (at_keyword(p, "default")) {
      advance(p);
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
    } else if (direction == ast::Direction::Input || direction == ast::Direction::Output ||
               direction == ast::Direction::Inout) {
      parse_clocking_signals(p, direction);
    } else if (at_keyword(p, "property")) {
      parse_sequence_or_property(p, ItemKind::Property, "endproperty");
    } else if (at_keyword(p, "sequence")) {
      parse_sequence_or_property(p, ItemKind::Sequence, "endsequence");
    } else {
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
    }
    if (p.pos == before) advance(p);
  }

  if (eat_keyword(p, "endclocking")) eat_end_label(p);
  pop_scope(p);
  close_span(p, block);
}

void parse_sequence_or_property(Parser& p, ItemKind kind, std::string_view end_word) {
  const Span keyword = current(p).span;
  advance(p);
  if (current(p).kind != TokenKind::Ident) {
    skip_to_end_keyword(p, end_word);
    return;
  }
  const Token& name = current(p);
  const ItemId id = new_item(p, kind, &name, keyword);
  advance(p);
  push_scope(p, id);

  if (at_punct(p, '(')) parse_formal_arguments(p);
  if (at_punct(p, ';')) advance(p);

  // Local variables.
  for (;;) {
    const Token& t = current(p);
    const bool declaration = (t.kind == TokenKind::Ident && declaration_lookahead(p) == 1) ||
                             (t.kind == TokenKind::Keyword && lexer::is_data_type_keyword(t.view()));
    if (!declaration) break;
    const std::size_t before = p.pos;
    parse_declarators(p, ItemKind::Variable, 0, t.span);
    if (p.pos == before) break;
  }

  std::vector<CheckSection> sections;
  if (is_event_token(current(p))) sections.push_back(parse_leading_event(p));
  if (at_disable_iff(p)) sections.push_back(parse_disable_iff(p));

  const std::size_t first_token = p.pos;
  const std::uint32_t first_row = reference_count(p);
  for (;;) {
    if (at_eof(p) || at_keyword(p, end_word) || is_end_keyword_token(current(p))) break;
    parse_expression(p, ExprStops{}, ContextKind::kLenient, 0);
    if (at_keyword(p, end_word)) break;
    // Whatever ended the scan (";", an operator keyword, "else", ...) is passed.
    advance(p);
  }
  const auto body = split_clocking_sections(p, first_token, p.pos, first_row, reference_count(p));
  sections.insert(sections.end(), body.begin(), body.end());
  append_check(p, std::move(sections), id, &name, keyword,
               kind == ItemKind::Property ? ast::CheckKind::PropertyDeclaration
                                          : ast::CheckKind::SequenceDeclaration);

  if (eat_keyword(p, end_word)) eat_end_label(p);
  pop_scope(p);
  close_span(p, id);
}

std::vector<CheckSection> parse_assertion_expression(Parser& p, bool concurrent) {
  std::vector<CheckSection> sections;
  if (!at_punct(p, '(')) return sections;
  advance(p);
  if (concurrent) {
    if (is_event_token(current(p))) sections.push_back(parse_leading_event(p));
    if (at_disable_iff(p)) sections.push_back(parse_disable_iff(p));
  }
  const std::size_t first_token = p.pos;
  const std::uint32_t first_row = reference_count(p);
  parse_expression_then_close_paren(p, ContextKind::kLenient);
  const auto body = split_clocking_sections(p, first_token, p.pos, first_row, reference_count(p));
  sections.insert(sections.end(), body.begin(), body.end());
  return sections;
}

std::vector<CheckSection> split_clocking_sections(const Parser& p, std::size_t first_token, std::size_t end_token,
                                                  ReferenceId first_row, ReferenceId end_row) {
  // Event regions: «@name» and «@( ... )» written in a file. An "@" from a
  // macro body carries the macro use's span, which says nothing about where
  // its event lies, and a region must start and end in one file.
  std::vector<Span> regions;
  const std::size_t n = p.tokens.size();
  const std::size_t end = std::min(end_token, n);
  for (std::size_t i = first_token; i < end; ++i) {
    const Token& at = token_at(p, i);
    if (!is_event_token(at) || is_from_macro(at)) continue;
    if (i + 1 >= n) {
      note_seen(p, n + 1);  // depends on where the list ends
      continue;
    }
    const Token& next = token_at(p, i + 1);
    if (is_from_macro(next)) continue;
    if (next.kind == TokenKind::Ident) {
      regions.push_back(next.span);
    } else if (is_punct(next, "(")) {
      const std::size_t after = skip_balanced(p, i + 1);
      if (after <= i + 2 || after > n) continue;
      const Token& close = token_at(p, after - 1);
      if (!is_punct(close, ")") || is_from_macro(close) || close.span.file != next.span.file) continue;
      regions.push_back(Span{next.span.file, next.span.start, close.span.end});
    }
  }

  auto in_event = [&](ReferenceId r) {
    const auto& segments = checked_at(p.ast.references, r).segments;
    if (segments.empty()) return false;
    const Span s = segments.front().span;
    return std::any_of(regions.begin(), regions.end(), [&](const Span& region) {
      return region.file == s.file && s.start >= region.start && s.end <= region.end;
    });
  };

  std::vector<CheckSection> sections;
  const auto last = std::min<ReferenceId>(end_row, static_cast<ReferenceId>(p.ast.references.size()));
  for (ReferenceId r = first_row; r < last; ++r) {
    const SectionRole role = in_event(r) ? SectionRole::ClockingEvent : SectionRole::Body;
    if (!sections.empty() && sections.back().role == role && sections.back().end == r) {
      sections.back().end = r + 1;
    } else {
      sections.push_back(CheckSection{r, role, r + 1});
    }
  }
  if (sections.empty()) sections.push_back(CheckSection{first_row, SectionRole::Body, end_row});
  return sections;
}

}  // namespace zandrel::parser
