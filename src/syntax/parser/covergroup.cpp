// Covergroup declarations. Bins are not modelled: what is kept are items for
// the covergroup, its arguments and its labelled coverpoints and crosses,
// and check rows that say which recorded names are sampled, which gate a
// coverpoint, which appear in bins and which are cross items.
#include <algorithm>
#include <optional>
#include <utility>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::CheckSection;
using ast::ContextKind;
using ast::ItemFlags;
using ast::SectionRole;
using lexer::Token;
using lexer::TokenKind;

namespace {

using RowRange = std::pair<std::uint32_t, std::uint32_t>;

// One coverpoint expression or cross item: an optional "{...}" group, then
// the rest up to "{", `iff`, ";" or ",".
void scan_coverpoint_expression(Parser& p) {
  if (at_punct(p, '{')) {
    advance(p);
    while (!at_eof(p) && !at_punct(p, '}') && !at_punct(p, ';')) {
      const std::size_t before = p.pos;
      parse_expression(p, ExprStops{}, ContextKind::kLenient, 0);
      if (at_punct(p, '}') || at_punct(p, ';')) break;
      advance(p);  // the separator
      if (p.pos == before) break;
    }
    if (at_punct(p, '}')) advance(p);
  }
  ExprStops stops;
  stops.brace = true;
  stops.iff = true;
  stops.comma = false;
  parse_expression(p, stops, ContextKind::kLenient, 0);
}

// «bins name [n] = value iff (cond) ...;» with the cursor on the bins
// keyword; answers the rows of its `iff` condition, when it has one.
std::optional<RowRange> parse_bins(Parser& p) {
  advance(p);  // bins, ignore_bins or illegal_bins
  if (current(p).kind == TokenKind::Ident) advance(p);
  if (at_punct(p, '[')) {
    // The size of a bins array is an expression of its own; «[]» has none.
    const std::size_t after = skip_balanced(p, p.pos);
    parse_dimensions(p);
    p.pos = std::max(p.pos, after);
  }
  if (at_punct(p, '=')) advance(p);
  ExprStops stops;
  stops.iff = true;
  parse_expression(p, stops, ContextKind::kLenient, 0);
  std::optional<RowRange> condition;
  if (eat_keyword(p, "iff")) {
    const std::uint32_t before = reference_count(p);
    if (at_punct(p, '(')) {
      advance(p);
      parse_expression_then_close_paren(p, ContextKind::kLenient);
    }
    condition = RowRange{before, reference_count(p)};
  }
  parse_expressions_to_semicolon(p, ContextKind::kLenient);
  return condition;
}

bool at_bins_keyword(const Parser& p) {
  return at_keyword(p, "bins") || at_keyword(p, "ignore_bins") || at_keyword(p, "illegal_bins");
}

// The "{...}" body of a coverpoint or cross, cursor on "{". Appends the
// sections of the bins conditions, then the bins sections: the body's rows
// minus those of functions and options.
void parse_bins_body(Parser& p, std::vector<CheckSection>& sections) {
  const std::uint32_t body_start = reference_count(p);
  advance(p);  // "{"
  std::vector<RowRange> conditions;
  std::vector<RowRange> excluded;
  while (!at_eof(p) && !at_punct(p, '}')) {
    // A body whose "}" is missing ends at a block-closing keyword, which is
    // left for the covergroup or an enclosing item list.
    if (is_end_keyword_token(current(p))) break;
    const std::size_t entry = p.pos;
    const std::uint32_t entry_rows = reference_count(p);
    eat_keyword(p, "wildcard");
    if (at_bins_keyword(p)) {
      if (auto condition = parse_bins(p)) conditions.push_back(*condition);
    } else if (at_keyword(p, "function")) {
      parse_subroutine(p, 0, current(p).span);
      excluded.emplace_back(entry_rows, reference_count(p));
    } else {
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
      excluded.emplace_back(entry_rows, reference_count(p));
    }
    if (p.pos == entry) advance(p);
  }
  if (at_punct(p, '}')) advance(p);

  const std::uint32_t body_end = reference_count(p);
  for (const RowRange& c : conditions) sections.push_back(CheckSection{c.first, SectionRole::Iff, c.second});
  std::sort(excluded.begin(), excluded.end());
  std::uint32_t cursor = body_start;
  for (const RowRange& range : excluded) {
    if (cursor < range.first) sections.push_back(CheckSection{cursor, SectionRole::Bins, range.first});
    cursor = std::max(cursor, range.second);
  }
  if (cursor < body_end) sections.push_back(CheckSection{cursor, SectionRole::Bins, body_end});
}

// A coverpoint or cross from its keyword on; `label` is the entry's label.
void parse_coverpoint(Parser& p, const Token* label, Span start) {
  const bool cross = at_keyword(p, "cross");
  advance(p);
  ItemId item = ast::kNoItem;
  if (label) item = new_item(p, cross ? ItemKind::Cross : ItemKind::Coverpoint, label, start);

  std::vector<CheckSection> sections;
  const std::uint32_t first = reference_count(p);
  for (;;) {
    scan_coverpoint_expression(p);
    if (!cross || !at_punct(p, ',')) break;
    advance(p);
  }
  sections.push_back(CheckSection{first, cross ? SectionRole::CrossItems : SectionRole::Body, reference_count(p)});

  if (eat_keyword(p, "iff") && at_punct(p, '(')) {
    advance(p);
    const std::uint32_t before = reference_count(p);
    parse_expression_then_close_paren(p, ContextKind::kPlain);
    sections.push_back(CheckSection{before, SectionRole::Iff, reference_count(p)});
  }

  if (item != ast::kNoItem) push_scope(p, item);
  if (at_punct(p, '{')) {
    parse_bins_body(p, sections);
  } else if (at_punct(p, ';')) {
    advance(p);
  }
  if (item != ast::kNoItem) {
    pop_scope(p);
    close_span(p, item);
  }
  append_check(p, std::move(sections), item, label, start,
               cross ? ast::CheckKind::Cross : ast::CheckKind::Coverpoint);
}

// Keeps "endgroup" on the stack of awaited end words while the body is read.
struct EndWordGuard {
  Parser& p;
  explicit EndWordGuard(Parser& parser) : p(parser) { p.end_words.push_back("endgroup"); }
  ~EndWordGuard() {
    if (!p.end_words.empty()) p.end_words.pop_back();
  }
  EndWordGuard(const EndWordGuard&) = delete;
  EndWordGuard& operator=(const EndWordGuard&) = delete;
};

void parse_covergroup_body(Parser& p) {
  EndWordGuard guard(p);
  while (!at_eof(p) && !is_end_keyword_token(current(p))) {
    const std::size_t entry = p.pos;
    skip_attributes(p);
    const Span start = current(p).span;
    const Token* label = nullptr;
    if (current(p).kind == TokenKind::Ident && is_punct(peek(p), ":")) {
      label = &current(p);
      advance(p);
      advance(p);
    }
    if (at_keyword(p, "coverpoint") || at_keyword(p, "cross")) {
      parse_coverpoint(p, label, start);
    } else if (at_keyword(p, "function")) {
      parse_subroutine(p, 0, current(p).span);
    } else {
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
    }
    if (p.pos == entry) advance(p);
  }
}

}  // namespace

void parse_covergroup(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);  // "covergroup"
  const Token& name = current(p);
  if (name.kind != TokenKind::Ident) {
    syntax_error_str(p, name.span, "Expected covergroup name");
    skip_to_end_keyword(p, "endgroup");
    return;
  }
  const ItemId group = new_item(p, ItemKind::Covergroup, &name, keyword);
  advance(p);
  push_scope(p, group);

  if (at_punct(p, '(')) parse_formal_arguments(p);
  if (eat_keyword(p, "with")) {
    eat_keyword(p, "function");
    if (current(p).kind == TokenKind::Ident) advance(p);
    if (at_punct(p, '(')) {
      const auto first_item = static_cast<ItemId>(p.ast.items.size());
      parse_formal_arguments(p);
      for (ItemId id = first_item; id < p.ast.items.size(); ++id) {
        ast::Item& item = p.ast.items[id];
        if (item.kind == ItemKind::Argument) item.flags |= ItemFlags::kSampleArgument;
      }
    }
  } else if (is_punct(current(p), "@") || is_punct(current(p), "@@")) {
    const Span at = current(p).span;
    advance(p);
    const std::uint32_t before = reference_count(p);
    if (at_punct(p, '(')) {
      advance(p);
      parse_expression_then_close_paren(p, ContextKind::kLenient);
    } else {
      parse_expression(p, ExprStops{}, ContextKind::kLenient, 0);
    }
    append_check(p, {CheckSection{before, SectionRole::ClockingEvent, reference_count(p)}}, ast::kNoItem, nullptr,
                 at, ast::CheckKind::CovergroupEvent);
  }
  expect_punct(p, ";");

  parse_covergroup_body(p);

  if (eat_keyword(p, "endgroup")) {
    eat_end_label(p);
  } else {
    syntax_error_str(p, checked_at(p.ast.items, group).name_span, "Missing 'endgroup'");
  }
  pop_scope(p);
  close_span(p, group);
}

}  // namespace zandrel::parser
