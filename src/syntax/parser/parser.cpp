// Parser state, cursor, item creation, problems, recovery operations, the
// item loop and the unit entry point.
#include "syntax/parser/parser.h"

#include <algorithm>
#include <array>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/core.h>

#include "base/allocator.h"
#include "base/panic.h"
#include "base/threads.h"

namespace zandrel::parser {

using lexer::Token;
using lexer::TokenKind;

namespace {

constexpr std::size_t kTrimSlackBytes = 1024;
// Tables of this many bytes or more are their own mapping: the room past the
// last row is never touched, so it is kept rather than copied away.
constexpr std::size_t kParserUntouchedRoomBytes = std::size_t{32} << 20;
constexpr std::size_t kTextLimit = 160;

// Tables of this many bytes or more are given back their room only when most
// of it is empty: the room past the last row was never touched, and copying
// the rows would touch as many fresh bytes as they take.
constexpr std::size_t kParserLargeTableBytes = std::size_t{4} << 20;

// Reference and assignment tables reserved with this much room or more (in
// all) are faulted in on other threads as the parse fills them, in the
// order the parse reaches them, up to a sixteenth of the room ahead of the
// rows made (held to a little ahead of the parse, a thread slept and woke at
// each step, fell behind, and left a fifth of the parse's time to faults of
// the parse's own; let run to the end of the room, the threads made all of
// it at once, and the room the estimate gave past the last row, a quarter
// of a netlist's table, was held until the parse ended).
// One thread keeps up while the kernel has pages at hand, but where a fresh
// huge page takes it a millisecond or more (a virtual machine whose host
// takes back free memory), one thread fell behind the parse of a 5 MB module
// and the parse took half as long again; two keep up there and cost the
// parse nothing measurable otherwise. The room is reserved from a count of
// the tokens that can start a row, and what the parse leaves unused is given
// back at its end.
constexpr std::size_t kWarmedTableBytes = std::size_t{16} << 20;
constexpr double kWarmedAhead = 1.0 / 16;
constexpr unsigned kWarmerThreads = 2;

template <class T>
void trim(std::vector<T>& table) {
  const std::size_t spare = table.capacity() - table.size();
  if (spare * sizeof(T) <= kTrimSlackBytes || spare <= table.size() / 8) return;
  const std::size_t bytes = table.capacity() * sizeof(T);
  if (bytes >= kParserUntouchedRoomBytes) return;
  if (bytes >= kParserLargeTableBytes && spare <= table.size()) return;
  table.shrink_to_fit();
}

bool is_design_unit_keyword(const Parser& p, const Token& t) {
  const std::string_view w = t.view();
  if (same_text(w, "package")) return true;
  const bool unit = same_text(w, "module") || same_text(w, "macromodule") || same_text(w, "program") ||
                    (same_text(w, "interface") && !is_keyword(peek(p), "class"));
  if (!unit) return false;
  // Modules, interfaces and programs may nest inside modules; they close the
  // list only when the nearest enclosing scope (blocks aside) is a package or
  // a class.
  for (auto it = p.scopes.rbegin(); it != p.scopes.rend(); ++it) {
    if (*it >= p.ast.items.size()) continue;
    const ItemKind kind = p.ast.items[*it].kind;
    if (kind == ItemKind::Block || kind == ItemKind::GenerateBlock) continue;
    return kind == ItemKind::Package || kind == ItemKind::Class || kind == ItemKind::InterfaceClass;
  }
  return false;
}

bool is_opener(const Token& t) {
  if (t.kind != TokenKind::Punct || t.text.size() != 1) return false;
  const char c = t.text[0];
  return c == '(' || c == '[' || c == '{';
}

bool is_closer(const Token& t) {
  if (t.kind != TokenKind::Punct || t.text.size() != 1) return false;
  const char c = t.text[0];
  return c == ')' || c == ']' || c == '}';
}

}  // namespace

bool is_end_keyword_token(const Token& t) {
  return t.kind == TokenKind::Keyword && lexer::is_end_keyword(t.view());
}

void eat_end_label(Parser& p) {
  if (is_punct(current(p), ":")) {
    const TokenKind next = peek(p).kind;
    if (next == TokenKind::Ident || next == TokenKind::Keyword) {
      advance(p);
      p.ast.end_labels.push_back(ast::EndLabel{ast::kNoItem, current(p).span, current(p).text});
      advance(p);
    }
  }
}

// ---------------------------------------------------------------------------
// State and entry

namespace {
Token end_of_input(const TokenSeq& tokens, FileId file) {
  Span end{file, 0, 0};
  if (!tokens.empty()) {
    const Span last = tokens.back().span;
    end = Span{last.file, last.end, last.end};
  }
  return Token(TokenKind::Eof, SmallStr(), end, lexer::NEWLINE_BEFORE);
}
}  // namespace

Parser::Parser(std::span<const Token> toks, FileId file) : tokens(toks) { eof = end_of_input(tokens, file); }

Parser::Parser(TokenBlocks& blocks, FileId file) : tokens(blocks) { eof = end_of_input(tokens, file); }

void start_unit(Parser& p, FileId file) { start_unit(p, file, TableRoom{}); }

void start_unit(Parser& p, FileId file, const TableRoom& room) {
  reserve_tables(p, room);
  ast::Item root;
  root.kind = ItemKind::CompilationUnit;
  root.name = SmallStr("$unit");
  root.name_span = Span{file, 0, 0};
  root.span = Span{file, 0, p.tokens.empty() ? 0u : p.tokens.back().span.end};
  root.parent = ast::kNoItem;
  root.direction = ast::Direction::None;
  p.ast.items.push_back(std::move(root));
  push_scope(p, 0);
}

namespace {

bool estimate_punct(const Token& t, char c) {
  return t.kind == TokenKind::Punct && t.text.size() == 1 && t.text.view()[0] == c;
}

RowEstimate estimate_rows_in(std::span<const Token> tokens) {
  RowCounter counter;
  for (const Token& t : tokens) counter.take(t);
  return counter.counts();
}

// Token lists of this many tokens or more are counted in slices on several
// threads.
constexpr std::size_t kSlicedEstimateTokens = std::size_t{1} << 18;
constexpr std::size_t kEstimateSlices = 16;

}  // namespace

void RowCounter::take(const Token& t) {
  // A name counts as an item when "," or ";" follows it, or a name and "("
  // («cell u (»): counted at the token that decides it.
  if ((estimate_punct(t, ',') || estimate_punct(t, ';')) && name_before_) ++counts_.items;
  else if (estimate_punct(t, '(') && name_before_ && name_two_before_) ++counts_.items;
  name_two_before_ = name_before_;
  name_before_ = t.kind == TokenKind::Ident;
  switch (t.kind) {
    case TokenKind::Ident: ++counts_.references; break;
    case TokenKind::Keyword: {
      const std::string_view w = t.view();
      if (w == "this" || w == "super") ++counts_.references;
      else if (w == "release" || w == "deassign") ++counts_.assignments;
      break;
    }
    case TokenKind::Punct: {
      const std::string_view op = t.view();
      if (op.empty()) break;
      if (op.back() == '=') {
        if (op != "==" && op != "!=" && op != ">=" && op != "===" && op != "!==") ++counts_.assignments;
      } else if (op == "++" || op == "--") {
        ++counts_.assignments;
      }
      break;
    }
    default: break;
  }
}

RowEstimate estimate_rows(std::span<const Token> tokens) {
  if (tokens.size() < kSlicedEstimateTokens) return estimate_rows_in(tokens);
  std::array<RowEstimate, kEstimateSlices> slices{};
  const std::size_t per = (tokens.size() + kEstimateSlices - 1) / kEstimateSlices;
  auto count = [&](std::size_t i) {
    const std::size_t from = std::min(tokens.size(), i * per);
    slices[i] = estimate_rows_in(tokens.subspan(from, std::min(per, tokens.size() - from)));
  };
  threads::run_jobs(kEstimateSlices, threads::available_cores(), count);
  RowEstimate e;
  for (const RowEstimate& slice : slices) e += slice;
  return e;
}

void reserve_tables(Parser& p, const TableRoom& room) {
  const std::size_t n = p.tokens.size();
  // Rows and items are reserved for what the tokens let the parse record,
  // unless the caller knows the counts: references and assignments from the
  // tokens that can start one (`estimate_rows`), one item for every twenty
  // tokens or for every name that ends a declarator or names an instance,
  // whichever is more. What stays empty is given back by `trim`, or never touched in a
  // large table, whose pages are filled as huge pages. A known count gets a
  // little more room, so that an edit that adds a few rows neither regrows
  // the table nor leaves enough room for `trim` to copy it.
  const auto known = [](std::size_t count) { return count + count / 32 + 4; };
  const RowEstimate estimate = room.references != 0 && room.assignments != 0 && room.items != 0
                                   ? RowEstimate{}
                                   : p.tokens.blocks() ? p.tokens.blocks()->estimate()
                                                       : estimate_rows(p.tokens.all());
  if (room.references != 0) p.ast.references.reserve(known(room.references));
  else if (estimate.references != 0) p.ast.references.reserve(estimate.references);
  if (room.items != 0) p.ast.items.reserve(known(room.items));
  else if (n >= 20) p.ast.items.reserve(std::max(n / 20, estimate.items));
  if (room.assignments != 0) p.ast.assignments.reserve(known(room.assignments));
  else if (estimate.assignments != 0) p.ast.assignments.reserve(estimate.assignments);
  if (const std::size_t bytes = p.ast.references.capacity() * sizeof(ast::ReferencePath); bytes >= kParserUntouchedRoomBytes)
    allocator::advise_huge_pages(p.ast.references.data(), bytes);
  if (const std::size_t bytes = p.ast.assignments.capacity() * sizeof(ast::AssignmentRow); bytes >= kParserUntouchedRoomBytes)
    allocator::advise_huge_pages(p.ast.assignments.data(), bytes);
  // Tables that did not fit in the main heap's room grew it.
  allocator::mark_main_heap_growth();
}

ast::Ast finish_tree(Parser& p) {
  ast::Ast result = std::move(p.ast);
  trim(result.references);
  trim(result.items);
  trim(result.assignments);
  return result;
}

namespace {
ast::Ast parse_tree_with(Parser& p, FileId file, const TableRoom& room, std::vector<Checkpoint>* checkpoints) {
  start_unit(p, file, room);
  p.checkpoints = checkpoints;
  p.list_recorded = checkpoints != nullptr;
  p.list_releases = true;
  auto& references = p.ast.references;
  auto& assignments = p.ast.assignments;
  const std::array<allocator::PageWarmer::Region, 2> tables{
      allocator::PageWarmer::Region{references.data(), references.capacity() * sizeof(ast::ReferencePath)},
      allocator::PageWarmer::Region{assignments.data(), assignments.capacity() * sizeof(ast::AssignmentRow)}};
  std::optional<allocator::PageWarmer> warmer;
  if (tables[0].bytes + tables[1].bytes >= kWarmedTableBytes) {
    warmer.emplace(tables, kWarmedAhead, kWarmerThreads);
    p.warmer = &*warmer;
  }
  parse_item_list(p, std::nullopt);
  if (warmer) {
    // What was faulted in past the last row is given back.
    warmer->give_back_unused(0, references.data(), references.data() + references.size());
    warmer->give_back_unused(1, assignments.data(), assignments.data() + assignments.size());
    p.warmer = nullptr;
  }
  return finish_tree(p);
}
}  // namespace

ast::Ast parse_tree(std::span<const Token> tokens, FileId file, const TableRoom& room,
                    std::vector<Checkpoint>* checkpoints) {
  Parser p(tokens, file);
  return parse_tree_with(p, file, room, checkpoints);
}

ast::Ast parse_tree(TokenBlocks& blocks, FileId file, const TableRoom& room) {
  Parser p(blocks, file);
  return parse_tree_with(p, file, room, nullptr);
}

void report_progress(Parser& p) {
  if (p.warmer == nullptr) return;
  if (!p.warmer->holds(0, p.ast.references.data()) || !p.warmer->holds(1, p.ast.assignments.data())) {
    p.warmer->stop();
    p.warmer = nullptr;
    return;
  }
  p.warmer->progress(p.ast.references.size(), p.ast.references.capacity());
}

ast::Ast parse_unit(std::span<const Token> tokens, FileId file) {
  ast::Ast result = parse_tree(tokens, file, TableRoom{});
  ast::build_name_index(result);
  return result;
}

// ---------------------------------------------------------------------------
// Cursor

const Token& previous(const Parser& p) {
  if (p.tokens.empty()) return p.eof;
  if (p.pos == 0) return token_at(p, 0);
  return token_at(p, p.pos - 1);
}

// ---------------------------------------------------------------------------
// Items and scopes

ItemId new_item(Parser& p, ItemKind kind, const Token* name, Span start) {
  ast::Item item;
  item.kind = kind;
  if (name) {
    item.name = name->text;
    item.name_span = name->span;
    if (is_from_macro(*name)) item.flags |= ast::ItemFlags::kNotInSource;
  } else {
    item.name_span = start;
    if (start.file == kNoFile) item.flags |= ast::ItemFlags::kNotInSource;
  }
  const Span ns = item.name_span;
  item.span = start.file == ns.file ? Span{ns.file, std::min(start.start, ns.start), std::max(start.end, ns.end)} : ns;
  const ItemId parent = current_scope(p);
  item.parent = parent;
  item.direction = ast::Direction::None;
  const auto id = static_cast<ItemId>(p.ast.items.size());
  p.ast.items.push_back(std::move(item));
  checked_at(p.ast.items, parent).children.push_back(id);
  return id;
}

void push_scope(Parser& p, ItemId id) {
  p.scopes.push_back(id);
  p.block_counters.push_back(0);
}

void pop_scope(Parser& p) {
  if (!p.scopes.empty()) p.scopes.pop_back();
  if (!p.block_counters.empty()) p.block_counters.pop_back();
}

void close_span(Parser& p, ItemId id) {
  const Span prev = previous(p).span;
  Span& span = checked_at(p.ast.items, id).span;
  if (prev.file == span.file && prev.end >= span.start) span.end = std::max(span.end, prev.end);
  // An end label read just before belongs to the item closed here; it must
  // repeat the item's name.
  if (!p.ast.end_labels.empty() && p.ast.end_labels.back().item == ast::kNoItem &&
      p.ast.end_labels.back().span == prev) {
    ast::EndLabel& label = p.ast.end_labels.back();
    label.item = id;
    const std::string_view name = p.ast.items[id].name.view();
    if (!name.empty() && label.text.view() != name)
      syntax_error(p, label.span,
                   fmt::format("the end label `{}` does not match the name `{}`", label.text.view(), name));
  }
}

// ---------------------------------------------------------------------------
// Problems

void syntax_error(Parser& p, Span span, std::string message) {
  auto& problems = p.ast.problems;
  if (!problems.empty() && problems.back().span == span) return;
  problems.push_back(Problem{std::move(message), kSyntaxError, span, Severity::Error});
}

void syntax_error_str(Parser& p, Span span, std::string_view message) { syntax_error(p, span, std::string(message)); }

Span end_of_previous(const Parser& p) {
  const Span s = previous(p).span;
  return Span{s.file, s.end, s.end};
}

void expect_comma_after_entry(Parser& p, std::size_t next, std::size_t end) {
  if (next == 0 || next >= std::min(end, p.tokens.size())) return;
  const Token& t = token_at(p, next);
  // A directive left in the tokens (a macro that could not be expanded) may
  // stand for the comma.
  if (is_punct(t, ",") || t.kind == TokenKind::Directive) return;
  const Span last = token_at(p, next - 1).span;
  syntax_error_str(p, Span{last.file, last.end, last.end}, "Expected ','");
}

void report_nesting(Parser& p, Span span, std::string_view message) {
  if (p.nesting_reported) return;
  p.nesting_reported = true;
  syntax_error_str(p, span, message);
}

// ---------------------------------------------------------------------------
// Small token tests

bool eat_colon(Parser& p) {
  if (!at_punct(p, ':')) return false;
  advance(p);
  return true;
}

bool eat_keyword(Parser& p, std::string_view word) {
  if (!at_keyword(p, word)) return false;
  advance(p);
  return true;
}

bool at_disable(const Parser& p) { return at_keyword(p, "disable"); }

bool expect_punct(Parser& p, std::string_view text) {
  if (is_punct(current(p), text)) {
    advance(p);
    return true;
  }
  syntax_error(p, end_of_previous(p), fmt::format("Expected '{}'", text));
  return false;
}

ast::Direction port_direction(const Parser& p) {
  const Token& t = current(p);
  if (t.kind != TokenKind::Keyword) return ast::Direction::None;
  const std::string_view w = t.view();
  if (same_text(w, "input")) return ast::Direction::Input;
  if (same_text(w, "output")) return ast::Direction::Output;
  if (same_text(w, "inout")) return ast::Direction::Inout;
  if (same_text(w, "ref")) return ast::Direction::Ref;
  if (same_text(w, "const") && is_keyword(peek(p), "ref")) return ast::Direction::ConstRef;
  return ast::Direction::None;
}

Span prev_span(const Parser& p) { return previous(p).span; }

bool is_item_start_keyword(std::string_view text) {
  static const boost::unordered_flat_set<std::string_view> kWords = {
      "task",      "class",      "final",      "module",      "import",      "export",
      "always",    "assign",     "program",    "package",     "typedef",     "initial",
      "modport",   "checker",    "specify",    "function",    "generate",    "clocking",
      "property",  "sequence",   "interface",  "always_ff",   "parameter",   "primitive",
      "covergroup", "constraint", "localparam", "macromodule", "always_comb", "always_latch",
  };
  return kWords.contains(text);
}

namespace {

// Index after the «[...]» groups that start at `i`.
std::size_t skip_select_groups(const Parser& p, std::size_t i) {
  while (is_punct(token_at(p, i), "[")) {
    const std::size_t next = skip_balanced(p, i);
    if (next <= i) break;
    i = next;
  }
  return i;
}

}  // namespace

bool ident_is_declared_name(const Parser& p) {
  if (current(p).kind != TokenKind::Ident) return false;
  const Token& next = peek(p);
  if (is_punct(next, "[")) {
    const std::size_t after = skip_select_groups(p, p.pos + 1);
    return token_at(p, after).kind != TokenKind::Ident;
  }
  return is_punct(next, ")") || is_punct(next, ",") || is_punct(next, ";") || is_punct(next, "=");
}

bool at_wreal_declaration(const Parser& p) {
  const Token& t = current(p);
  if (t.kind != TokenKind::Ident || !same_text(t.text, "wreal")) return false;
  std::size_t i = skip_select_groups(p, p.pos + 1);
  if (token_at(p, i).kind != TokenKind::Ident) return false;
  i = skip_select_groups(p, i + 1);
  return !is_punct(token_at(p, i), "(");
}

// ---------------------------------------------------------------------------
// Skipping and recovery

void skip_attributes(Parser& p) {
  while (is_punct(current(p), "(*")) {
    advance(p);
    while (!at_eof(p) && !is_punct(current(p), "*)")) advance(p);
    advance(p);
  }
}

void skip_past_semicolon(Parser& p) {
  while (!at_eof(p)) {
    const Token& t = current(p);
    if (is_punct(t, ";")) {
      advance(p);
      return;
    }
    if (is_end_keyword_token(t)) return;
    advance(p);
  }
}

void skip_statement(Parser& p) {
  int level = 0;
  while (!at_eof(p)) {
    const Token& t = current(p);
    if (t.kind == TokenKind::Keyword && (lexer::is_end_keyword(t.view()) || is_item_start_keyword(t.view()))) return;
    if (is_opener(t)) {
      ++level;
    } else if (is_closer(t)) {
      --level;
    } else if (is_punct(t, ";") && level <= 0) {
      advance(p);
      return;
    }
    advance(p);
  }
}

void skip_to_close_paren(Parser& p) {
  int level = 0;
  while (!at_eof(p)) {
    const Token& t = current(p);
    if (is_punct(t, "(")) {
      ++level;
    } else if (is_punct(t, ")")) {
      if (level == 0) {
        advance(p);
        return;
      }
      --level;
    } else if (is_punct(t, ";") && level == 0) {
      return;
    }
    advance(p);
  }
}

bool at_list_end(Parser& p) {
  skip_attributes(p);
  if (at_eof(p)) return true;
  if (!at_punct(p, ')')) return false;
  advance(p);
  return true;
}

bool continue_list(Parser& p, std::string_view list_name) {
  if (at_punct(p, ',')) {
    advance(p);
    return true;
  }
  if (at_punct(p, ')')) {
    advance(p);
    return false;
  }
  syntax_error(p, current(p).span, fmt::format("Expected ',' or ')' in {} list", list_name));
  skip_to_close_paren(p);
  return false;
}

std::size_t skip_balanced(const Parser& p, std::size_t from) {
  const std::size_t n = p.tokens.size();
  int level = 0;
  for (std::size_t i = from; i < n; ++i) {
    const Token& t = p.tokens[i];
    if (is_opener(t)) {
      ++level;
    } else if (is_closer(t)) {
      if (level <= 1) {
        note_seen(p, i + 1);
        return i + 1;
      }
      --level;
    } else if (is_end_keyword_token(t)) {
      note_seen(p, i + 1);
      return i;
    }
  }
  // The answer depends on where the list ends.
  note_seen(p, n + 1);
  return n;
}

void skip_to_end_keyword(Parser& p, std::string_view word) {
  while (!at_eof(p)) {
    if (at_keyword(p, word)) {
      advance(p);
      eat_end_label(p);
      return;
    }
    advance(p);
  }
}

void skip_delay(Parser& p) {
  if (!is_punct(current(p), "#")) return;
  advance(p);
  if (at_punct(p, '(')) {
    advance(p);
    parse_expression_then_close_paren(p, ast::ContextKind::kPlain);
  } else {
    advance(p);
  }
}

// ---------------------------------------------------------------------------
// Expressions inside recovery

void parse_expressions_to_semicolon(Parser& p, std::uint32_t context) {
  for (;;) {
    parse_expression(p, ExprStops{}, context, 0);
    const Token& t = current(p);
    if (is_punct(t, ";")) {
      advance(p);
      return;
    }
    if (t.kind == TokenKind::Keyword && (lexer::is_end_keyword(t.view()) || is_item_start_keyword(t.view()))) return;
    if (at_eof(p)) return;
    advance(p);
  }
}

bool parse_expression_then_close_paren(Parser& p, std::uint32_t context) {
  for (;;) {
    parse_expression(p, ExprStops{}, context, 0);
    const Token& t = current(p);
    if (is_punct(t, ")")) {
      advance(p);
      return true;
    }
    if (is_punct(t, ";") || is_keyword(t, "begin") || is_end_keyword_token(t) || at_eof(p)) {
      syntax_error_str(p, end_of_previous(p), "Expected ')'");
      return false;
    }
    advance(p);
  }
}

void parse_paren_expression(Parser& p, std::uint32_t context) {
  if (!at_punct(p, '(')) return;
  advance(p);
  parse_expression_then_close_paren(p, context);
}

std::uint32_t parse_dimensions(Parser& p) {
  std::uint32_t count = 0;
  while (at_punct(p, '[')) {
    advance(p);
    ++count;
    parse_expression(p, ExprStops{}, ast::ContextKind::kPlain, 0);
    if (!at_punct(p, ']')) break;
    advance(p);
  }
  return count;
}

void parse_unpacked_dimensions(Parser& p, ItemId id) {
  std::uint32_t count = 0;
  while (at_punct(p, '[')) {
    advance(p);
    ++count;
    parse_expression(p, ExprStops{}, ast::ContextKind::kPlain, 0);
    if (!at_punct(p, ']')) break;
    advance(p);
  }
  if (count == 0) return;
  checked_at(p.ast.items, id).flags |=
      ast::ItemFlags::kUnpacked | (std::min<std::uint32_t>(count, 15) << ast::ItemFlags::kUnpackedCountShift);
}

std::vector<ast::ParamAssignment> scan_parameter_values(Parser& p, std::pair<std::size_t, std::size_t> range) {
  std::vector<ast::ParamAssignment> values;
  const std::size_t saved = p.pos;
  const std::size_t end = std::min(range.second, p.tokens.size());
  p.pos = std::min(range.first, p.tokens.size());
  ExprStops stops;
  stops.comma = true;
  ast::ParamAssignment value;  // the value being read, while `reading`
  bool reading = false;
  bool interface_type = false;  // the value is `virtual [interface] NAME`
  const auto close_value = [&] {
    if (reading) values.push_back(std::move(value));
    value = ast::ParamAssignment{};
    reading = false;
    interface_type = false;
  };
  while (p.pos < end) {
    if (at_keyword(p, "virtual")) {
      reading = true;
      interface_type = true;
      advance(p);
      eat_keyword(p, "interface");
      continue;
    }
    if (is_punct(current(p), ".") && peek(p).kind == TokenKind::Ident) {
      close_value();
      reading = true;
      value.name = peek(p).text;
      value.name_span = peek(p).span;
      advance(p);
      p.unowned_bindings.push_back(push_name_row(p, current(p), ast::ContextKind::kNamedTypeParameter, ast::kNoReference));
      advance(p);
      // The value is scanned as an expression from its "(", which would read
      // a following «.name(...)» as a member of it: the entry's end is found
      // by its brackets.
      expect_comma_after_entry(p, at_punct(p, '(') ? skip_balanced(p, p.pos) : p.pos, end);
      continue;
    }
    reading = true;
    // The value's row: the one made for the name it starts with (a named
    // value starts inside its parentheses).
    std::size_t start = value.name.empty() || !at_punct(p, '(') ? p.pos : p.pos + 1;
    // A named value may be an interface type too (`.BFM_T(virtual mon_bfm)`).
    if (start < end && token_at(p, start).kind == TokenKind::Keyword && same_text(token_at(p, start).view(), "virtual")) {
      interface_type = true;
      ++start;
      if (start < end && token_at(p, start).kind == TokenKind::Keyword && same_text(token_at(p, start).view(), "interface"))
        ++start;
    }
    const Span first = start < end ? token_at(p, start).span : Span{};
    const std::size_t rows_before = p.ast.references.size();
    const std::size_t before = p.pos;
    parse_expression(p, stops, ast::ContextKind::kPlain, 0);
    if (value.value == ast::kNoReference && start < end && token_at(p, start).kind == TokenKind::Ident) {
      for (std::size_t r = rows_before; r < p.ast.references.size(); ++r) {
        if (p.ast.references[r].segments[0].span == first) {
          value.value = static_cast<ReferenceId>(r);
          break;
        }
      }
      // After `virtual` the name is the interface's, a type.
      if (interface_type && value.value != ast::kNoReference &&
          p.ast.references[value.value].context == ast::ContextKind::kPlain)
        p.ast.references[value.value].context = ast::ContextKind::kType;
    }
    if (at_punct(p, ',')) {
      advance(p);
      close_value();
    }
    if (p.pos == before) advance(p);
  }
  close_value();
  p.pos = saved;
  return values;
}

std::uint32_t record_params_list(Parser& p, ReferenceId row, std::uint32_t segment,
                                 std::vector<ast::ParamAssignment> values) {
  const auto index = static_cast<std::uint32_t>(p.ast.specialisations.size());
  p.ast.specialisations.push_back(ast::Specialisation{row, segment, std::move(values)});
  return index;
}

std::optional<ast::PatternSite> pattern_place(ast::PatternOrigin origin, std::uint32_t source,
                                              std::uint32_t position) {
  if (source == ast::kNoReference) return std::nullopt;
  ast::PatternSite place;
  place.origin = origin;
  place.source = source;
  place.position = position;
  return place;
}

void own_bindings(Parser& p, std::size_t mark, ReferenceId owner) {
  if (mark >= p.unowned_bindings.size()) return;
  for (std::size_t i = mark; i < p.unowned_bindings.size(); ++i)
    checked_at(p.ast.references, p.unowned_bindings[i]).owner = owner;
  p.unowned_bindings.resize(mark);
}

std::vector<ast::ParamAssignment> rescan_range(Parser& p, std::optional<std::pair<std::size_t, std::size_t>> range) {
  if (!range) return {};
  const std::size_t mark = p.unowned_bindings.size();
  std::vector<ast::ParamAssignment> values = scan_parameter_values(p, *range);
  own_bindings(p, mark, p.handed_values.first == range->first ? p.handed_values.second : ast::kNoReference);
  return values;
}

bool parse_constraint_block(Parser& p) {
  advance(p);  // "{"
  for (;;) {
    const Token& t = current(p);
    if (is_punct(t, "}")) {
      advance(p);
      return false;
    }
    if (is_end_keyword_token(t) || at_eof(p)) return true;
    const std::size_t before = p.pos;
    parse_constraint_item(p);
    if (p.pos == before) advance(p);
  }
}

SmallStr tokens_text(const Parser& p, std::size_t from, std::size_t to) {
  note_seen(p, to);
  to = std::min(to, p.tokens.size());
  // Most texts are one name (a type, a value): its text as it stands.
  if (to == from + 1 && p.tokens[from].kind != TokenKind::Directive) return SmallStr(p.tokens[from].view());
  // Longer texts are put together in one buffer per thread, kept between calls.
  thread_local std::string out;
  out.clear();
  for (std::size_t i = from; i < to; ++i) {
    const Token& t = p.tokens[i];
    if (i > from && (t.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)) &&
        !(is_punct(t, ")") || is_punct(t, ",") || is_punct(t, ";") || is_punct(t, "]")))
      out += ' ';
    if (out.size() > kTextLimit) {
      out += " ...";
      break;
    }
    if (t.kind == TokenKind::Directive) out += '`';
    out += t.view();
  }
  SmallStr text(out);
  if (out.capacity() > 4096) std::string().swap(out);  // after one very long token
  return text;
}

// ---------------------------------------------------------------------------
// Nesting and item lists

void nested_item(Parser& p) {
  with_nesting(p, kBlocksTooDeep, [&] { parse_item(p); });
}

void nested_statement(Parser& p) {
  with_nesting(p, kStatementsTooDeep, [&] { parse_statement(p); });
}

void parse_action_block(Parser& p) {
  if (eat_keyword(p, "else")) {
    nested_statement(p);
    return;
  }
  nested_statement(p);
  if (eat_keyword(p, "else")) nested_statement(p);
}

void parse_item_list(Parser& p, std::optional<std::string_view> end_word) {
  struct EndWordEntry {
    Parser& p;
    bool pushed;
    ~EndWordEntry() {
      if (pushed && !p.end_words.empty()) p.end_words.pop_back();
    }
  } entry{p, end_word.has_value()};
  if (end_word) p.end_words.push_back(*end_word);
  // The outermost list and a package's list record the parser's state at
  // every item boundary (see `Checkpoint`).
  const bool recorded = std::exchange(p.list_recorded, false) && p.checkpoints != nullptr;
  const bool releases = std::exchange(p.list_releases, false) && p.tokens.blocks() != nullptr;

  auto missing_end = [&] {
    const ItemId scope = current_scope(p);
    const Span at = scope < p.ast.items.size() ? p.ast.items[scope].name_span : current(p).span;
    syntax_error(p, at, fmt::format("Missing '{}'", *end_word));
  };

  for (;;) {
    if (recorded) record_checkpoint(p);
    if (releases) p.tokens.release_before(p.pos);
    report_progress(p);
    const Token& t = current(p);
    if (t.kind == TokenKind::Eof) {
      if (end_word) missing_end();
      return;
    }
    if (t.kind == TokenKind::Keyword) {
      const std::string_view w = t.view();
      if (end_word && w == *end_word) {
        advance(p);
        eat_end_label(p);
        return;
      }
      if (lexer::is_end_keyword(w)) {
        const bool enclosing = std::find(p.end_words.begin(), p.end_words.end(), w) != p.end_words.end();
        if (enclosing) {
          if (end_word) syntax_error(p, t.span, fmt::format("Missing '{}' before '{}'", *end_word, w));
          return;
        }
        syntax_error(p, t.span, fmt::format("Unexpected '{}'", w));
        advance(p);
        continue;
      }
      if (end_word && is_design_unit_keyword(p, t)) {
        missing_end();
        return;
      }
    }
    const std::size_t before = p.pos;
    const Span span = t.span;
    p.outermost_item = recorded && !end_word;
    nested_item(p);
    if (p.pos == before) {
      syntax_error(p, span, fmt::format("Unexpected '{}'", current(p).view()));
      advance(p);
    }
  }
}

// ---------------------------------------------------------------------------
// Assignments

void record_assignment(Parser& p, ast::AssignmentKind kind, Span start, ast::TargetList targets,
                       ItemId declared) {
  ast::AssignmentRow row;
  row.targets = std::move(targets);
  row.declared = declared;
  row.start = start;
  row.end = prev_span(p);
  row.scope = current_scope(p);
  row.process = p.process;
  row.kind = kind;
  p.ast.assignments.push_back(std::move(row));
}

ast::TargetList top_level_references(const Parser& p, std::size_t first_token, std::size_t end_token,
                                              ReferenceId first_reference, ReferenceId end_reference) {
  // The bracket level of every identifier, queued per source position: a
  // position occurs once per expansion of the macro body that holds it.
  struct Queue {
    std::vector<int> levels;
    std::size_t front = 0;
  };
  auto key = [](Span s) { return (static_cast<std::uint64_t>(s.file) << 32) | s.start; };
  note_seen(p, end_token);
  const std::size_t end = std::min(end_token, p.tokens.size());
  const auto rows = static_cast<ReferenceId>(p.ast.references.size());

  // Without an opening bracket every identifier stands at level 0 or below:
  // every row is selected (the usual «a = ...» needs no table).
  bool bracketed = false;
  for (std::size_t i = std::min(first_token, end); i < end && !bracketed; ++i)
    bracketed = is_punct(p.tokens[i], "(") || is_punct(p.tokens[i], "[");
  if (!bracketed) return ast::TargetList::consecutive(first_reference, std::min(end_reference, rows));

  boost::unordered_flat_map<std::uint64_t, Queue> queues;
  int level = 0;
  for (std::size_t i = std::min(first_token, end); i < end; ++i) {
    const Token& t = p.tokens[i];
    if (is_punct(t, "(") || is_punct(t, "[")) {
      ++level;
    } else if (is_punct(t, ")") || is_punct(t, "]")) {
      --level;
    } else if (t.kind == TokenKind::Ident) {
      queues[key(t.span)].levels.push_back(level);
    }
  }

  std::vector<ReferenceId> selected;
  for (ReferenceId r = first_reference; r < end_reference && r < rows; ++r) {
    const auto& segments = p.ast.references[r].segments;
    const Span first = segments.empty() ? Span{0, 0, 0} : segments.front().span;
    auto it = queues.find(key(first));
    if (it != queues.end() && it->second.front < it->second.levels.size()) {
      if (it->second.levels[it->second.front++] <= 0) selected.push_back(r);
    } else {
      selected.push_back(r);
    }
  }
  return ast::TargetList(selected);
}

}  // namespace zandrel::parser
