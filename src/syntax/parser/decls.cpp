// Declarators and instances: the declaration lists that follow a type
// («logic [7:0] a = 0, b;», «wire #2 w;») and instantiations
// («fifo #(.DEPTH(16)) f0 (.clk(clk), .*), f1 (...);»), their connection
// lists, the lookahead that tells a declaration of a user-defined type from
// an expression, and the correction that makes index names inside lenient
// expressions plain again.
#include <array>
#include <algorithm>
#include <tuple>

#include <fmt/core.h>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

bool is_closing_bracket(const Token& t) { return is_punct(t, ")") || is_punct(t, "]") || is_punct(t, "}"); }

// The group starting at `open` ends with a closing bracket before the end of
// the tokens; answers the index after it, or none.
std::optional<std::size_t> closed_group_end(const Parser& p, std::size_t open) {
  const std::size_t after = skip_balanced(p, open);
  if (after > open && after <= p.tokens.size() && is_closing_bracket(token_at(p, after - 1))) return after;
  return std::nullopt;
}

// Drive and charge strengths that may open a net declaration's "(" group.
bool is_strength_keyword(const Token& t) {
  if (t.kind != TokenKind::Keyword) return false;
  static constexpr std::string_view kWords[] = {"weak0",  "weak1",   "pull0",   "pull1",  "strong0",
                                                "strong1", "supply0", "supply1", "highz0", "highz1",
                                                "small",   "medium",  "large"};
  return std::find(std::begin(kWords), std::end(kWords), t.view()) != std::end(kWords);
}

// Qualifier keywords a declaration may repeat after the caller's prefix;
// `virtual` is left to the type parser.
std::optional<std::uint32_t> declarator_qualifier(const Token& t) {
  if (t.kind != TokenKind::Keyword) return std::nullopt;
  const std::string_view w = t.view();
  if (same_text(w, "static")) return ItemFlags::kStatic;
  if (same_text(w, "local")) return ItemFlags::kLocal;
  if (same_text(w, "protected")) return ItemFlags::kProtected;
  if (same_text(w, "rand") || same_text(w, "randc")) return ItemFlags::kRand;
  if (same_text(w, "const")) return ItemFlags::kConst;
  if (same_text(w, "automatic")) return ItemFlags::kAutomatic;
  if (same_text(w, "var")) return 0u;
  return std::nullopt;
}

// After a failed declarator: "Expected ';'" and a skip to the statement's end.
void expected_semicolon(Parser& p) {
  syntax_error_str(p, end_of_previous(p), "Expected ';'");
  skip_statement(p);
}

// After one declarator or instance of a list: consumes a "," and answers true
// when another follows; otherwise consumes the ";" or reports it missing and
// skips the statement, and answers false.
bool continue_declarators(Parser& p) {
  if (at_punct(p, ',')) {
    advance(p);
    return true;
  }
  if (at_punct(p, ';')) {
    advance(p);
    return false;
  }
  expected_semicolon(p);
  return false;
}

// The rows recorded for one connected expression: lenient names inside
// selects become plain, then, in a port connection, hierarchical plain
// names become lenient. A parameter value is a constant expression and is
// checked as a localparam's value is («Cfg.Deph» is reported there too).
void adjust_connection_rows(Parser& p, std::size_t first_token, ReferenceId first_reference, std::uint32_t kind) {
  classify_index_references(p, first_token, first_reference);
  if (kind != ContextKind::kNamedPort) return;
  auto& refs = p.ast.references;
  for (std::size_t r = first_reference; r < refs.size(); ++r) {
    if (refs[r].segments.size() > 1 && refs[r].context == ContextKind::kPlain) refs[r].context = ContextKind::kLenient;
  }
}

}  // namespace

ReferenceId push_name_row(Parser& p, const Token& name, std::uint32_t kind, std::uint32_t owner) {
  ast::Segment segment;
  segment.text = name.text;
  segment.span = name.span;
  segment.separator = ast::kSeparatorNone;
  segment.from_macro = is_from_macro(name);
  ast::ReferencePath row;
  row.segments.push_back(std::move(segment));
  row.context = kind;
  row.owner = owner;
  row.scope = current_scope(p);
  const auto id = static_cast<ReferenceId>(p.ast.references.size());
  p.ast.references.push_back(std::move(row));
  return id;
}

int declaration_lookahead(const Parser& p) {
  const std::size_t n = p.tokens.size();
  std::size_t i = p.pos;
  if (token_at(p, i).kind != TokenKind::Ident) return 0;
  ++i;
  // Parameter values and scope steps, in any order.
  for (;;) {
    const Token& t = token_at(p, i);
    if (is_punct(t, "#") && is_punct(token_at(p, i + 1), "(")) {
      i = skip_balanced(p, i + 1);
    } else if (is_punct(t, "::") && token_at(p, i + 1).kind == TokenKind::Ident) {
      i += 2;
    } else {
      break;
    }
  }
  // Packed dimensions of the type: they must close.
  while (is_punct(token_at(p, i), "[")) {
    const auto after = closed_group_end(p, i);
    if (!after) return 0;
    i = *after;
  }
  if (token_at(p, i).kind != TokenKind::Ident) return 0;
  ++i;
  while (i < n && is_punct(token_at(p, i), "[")) i = std::max(i + 1, skip_balanced(p, i));
  if (i >= n) {
    note_seen(p, n + 1);  // depends on where the list ends
    return 1;
  }
  const Token& t = token_at(p, i);
  const bool new_line = (t.flags & lexer::NEWLINE_BEFORE) != 0;
  if (t.kind == TokenKind::Punct) {
    if (is_punct(t, ";") || is_punct(t, ",") || is_punct(t, "=")) return 1;
    if (is_punct(t, "(")) return 2;
    return new_line ? 1 : 0;
  }
  return new_line || t.kind == TokenKind::Eof ? 1 : 0;
}

void classify_index_references(Parser& p, std::size_t first_token, ReferenceId first_reference) {
  if (p.context_override.installed()) return;
  // Bracket pairs as (file, start of "[", end of "]"); a pair that holds a
  // "with" clause (directly or in a nested pair) is dropped, since the names
  // there are iterator names that need not resolve.
  struct Open {
    Span start;
    bool marked = false;
  };
  std::vector<Open> open;
  std::vector<std::tuple<FileId, std::uint32_t, std::uint32_t>> ranges;
  const std::size_t end = std::min(p.pos, p.tokens.size());
  for (std::size_t i = std::min(first_token, end); i < end; ++i) {
    const Token& t = token_at(p, i);
    if (is_from_macro(t)) continue;  // its span is the macro use's, not the bracket's
    if (is_punct(t, "[")) {
      open.push_back(Open{t.span, false});
    } else if (is_punct(t, "]")) {
      if (open.empty()) continue;
      const Open pair = open.back();
      open.pop_back();
      if (pair.marked) {
        if (!open.empty()) open.back().marked = true;
      } else if (pair.start.file == t.span.file) {
        ranges.emplace_back(pair.start.file, pair.start.start, t.span.end);
      }
    } else if (is_keyword(t, "with")) {
      if (!open.empty()) open.back().marked = true;
    }
  }
  if (ranges.empty()) return;
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::tuple<FileId, std::uint32_t, std::uint32_t>> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && std::get<0>(merged.back()) == std::get<0>(r) &&
        std::get<1>(r) < std::get<2>(merged.back())) {
      std::get<2>(merged.back()) = std::max(std::get<2>(merged.back()), std::get<2>(r));
    } else {
      merged.push_back(r);
    }
  }
  auto& refs = p.ast.references;
  for (std::size_t r = first_reference; r < refs.size(); ++r) {
    auto& row = refs[r];
    if (row.segments.size() != 1 || row.segments[0].from_macro || row.context != ContextKind::kLenient) continue;
    const Span s = row.segments[0].span;
    // The last range starting before the name is the only candidate.
    auto it = std::lower_bound(merged.begin(), merged.end(), std::make_tuple(s.file, s.start, 0u));
    if (it == merged.begin()) continue;
    --it;
    if (std::get<0>(*it) == s.file && std::get<1>(*it) < s.start && s.start < std::get<2>(*it))
      row.context = ContextKind::kPlain;
  }
}

bool parse_connections(Parser& p, std::size_t end, Context context, ItemId instance, bool report_commas) {
  const std::uint32_t value_kind =
      context.kind == ContextKind::kNamedParameter ? ContextKind::kPlain : ContextKind::kLenient;
  ExprStops comma;
  comma.comma = true;
  comma.list_entry = report_commas;
  std::uint32_t position = 0;  // of the entry at the cursor
  // Whether the list is plain so far: the rows of its names (a longer list
  // is left to the connection checks), and whether a «.*» was met.
  bool plain = true;
  constexpr std::size_t kPlainNames = 16;
  std::array<ReferenceId, kPlainNames> names{};
  std::size_t name_count = 0;
  bool wildcard = false;
  const std::size_t list_start = p.pos;
  while (p.pos < end && !at_eof(p)) {
    const std::size_t before = p.pos;
    skip_attributes(p);  // «(* async *) .a_i (x)»
    if (p.pos != before) plain = false;
    if (p.pos >= end || at_eof(p)) break;
    const Token& t = current(p);
    bool named = true;
    if (is_punct(t, ".*")) {
      checked_at(p.ast.items, instance).flags |= ItemFlags::kWildcardPorts;
      if (wildcard) plain = false;
      wildcard = true;
      advance(p);
    } else if (is_punct(t, ".") && (peek(p).kind == TokenKind::Ident || peek(p).kind == TokenKind::Keyword)) {
      advance(p);
      const Token& name = current(p);
      advance(p);
      const ReferenceId formal = push_name_row(p, name, context.kind, context.owner);
      // The connection checks read «.keyword(...)» as an entry by position.
      if (name.kind != TokenKind::Ident) plain = false;
      if (plain) {
        const std::string_view text = p.ast.references[formal].segments[0].text.view();
        for (std::size_t k = 0; k < name_count && plain; ++k)
          if (p.ast.references[names[k]].segments[0].text.view() == text) plain = false;
        if (name_count == kPlainNames) plain = false;
        else names[name_count++] = formal;
      }
      if (at_punct(p, '(')) {
        advance(p);
        const std::size_t first_token = p.pos;
        const auto first_reference = static_cast<ReferenceId>(p.ast.references.size());
        {
          // A pattern that is the whole value builds what the port or
          // parameter it connects to holds.
          PatternTypeGuard typed(p, pattern_place(ast::PatternOrigin::Row, formal));
          parse_expression_then_close_paren(p, value_kind);
        }
        adjust_connection_rows(p, first_token, first_reference, context.kind);
      } else {
        // «.name»: the port connects to the signal of the same name.
        push_name_row(p, name, ContextKind::kLenient);
      }
    } else {
      named = false;
      plain = false;
      const std::size_t first_token = p.pos;
      const auto first_reference = static_cast<ReferenceId>(p.ast.references.size());
      {
        // By position: what the parameter or port at that place holds.
        PatternTypeGuard typed(p, pattern_place(context.kind == ContextKind::kNamedParameter
                                                    ? ast::PatternOrigin::InstanceParameter
                                                    : ast::PatternOrigin::InstancePort,
                                                instance, position));
        parse_expression(p, comma, value_kind, 0);
      }
      adjust_connection_rows(p, first_token, first_reference, context.kind);
    }
    if (named && report_commas) expect_comma_after_entry(p, p.pos, end);
    if (at_punct(p, ',')) {
      advance(p);
      ++position;
    }
    if (p.pos == before) advance(p);
  }
  if (plain)
    for (std::size_t i = list_start; i < std::min(p.pos, p.tokens.size()); ++i)
      if (token_at(p, i).flags & (lexer::ORIGIN_MASK | lexer::MACRO_DIRECTIVE)) return false;
  return plain;
}

namespace {

// The parameter values of an instantiation, `.NAME(value)` or by position,
// each with the row recorded for the name its value starts with (among the
// rows from `first_row` on), for the list `parse_type` recorded for them.
std::vector<ast::ParamAssignment> instance_values(const Parser& p, TokenRange range, ReferenceId first_row) {
  std::vector<ast::ParamAssignment> values;
  const std::size_t end = std::min(range.second, p.tokens.size());
  const auto value_row = [&](std::size_t at) {
    if (at >= end || token_at(p, at).kind != TokenKind::Ident) return ast::kNoReference;
    const Span first = token_at(p, at).span;
    for (auto r = first_row; r < p.ast.references.size(); ++r) {
      const ast::ReferencePath& row = p.ast.references[r];
      if (row.context != ContextKind::kNamedParameter && row.segments[0].span == first) return r;
    }
    return ast::kNoReference;
  };
  for (std::size_t i = range.first; i < end;) {
    ast::ParamAssignment value;
    if (is_punct(token_at(p, i), ".") && i + 1 < end && token_at(p, i + 1).kind == TokenKind::Ident) {
      value.name = token_at(p, i + 1).text;
      value.name_span = token_at(p, i + 1).span;
      if (i + 2 < end && is_punct(token_at(p, i + 2), "(")) value.value = value_row(i + 3);
    } else {
      value.value = value_row(i);
    }
    values.push_back(std::move(value));
    // On to the token after the entry's comma.
    std::size_t j = i;
    while (j < end && !is_punct(token_at(p, j), ",")) {
      const lexer::Token& t = token_at(p, j);
      j = is_punct(t, "(") || is_punct(t, "[") || is_punct(t, "{") ? std::max(j + 1, skip_balanced(p, j)) : j + 1;
    }
    i = j + 1;
  }
  return values;
}

// The terminals of an unnamed instance in a gate-style list, the cursor on
// its "(": lenient names, except those used as indexes.
void parse_unnamed_terminals(Parser& p) {
  const std::size_t open = p.pos;
  const std::size_t after = skip_balanced(p, open);
  const std::size_t first_token = p.pos;
  const auto first_reference = static_cast<ReferenceId>(p.ast.references.size());
  advance(p);
  ExprStops comma;
  comma.comma = true;
  comma.list_entry = true;
  while (p.pos + 1 < after && !at_eof(p)) {
    const std::size_t before = p.pos;
    parse_expression(p, comma, ContextKind::kLenient, 0);
    if (at_punct(p, ',')) advance(p);
    if (p.pos == before) break;
  }
  p.pos = std::max(p.pos, after);
  classify_index_references(p, first_token, first_reference);
}

// The instances of one instantiation; the cursor is on the first instance
// name. With `names_optional` (a gate-style list) an instance may be only
// its terminal group.
void parse_instances(Parser& p, const TypeResult& type, Span start, bool names_optional = false) {
  for (bool first_instance = true;; first_instance = false) {
    const Token& name = current(p);
    if (names_optional && at_punct(p, '(')) {
      parse_unnamed_terminals(p);
      if (!continue_declarators(p)) return;
      continue;
    }
    if (name.kind != TokenKind::Ident) {
      syntax_error_str(p, name.span, "Expected instance name");
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
      return;
    }
    advance(p);
    const ItemId instance = new_item(p, ItemKind::Instance, &name, start);
    p.ast.items[instance].declared_type = type.type_ref;
    bool plain = true;
    // Each instance owns the rows of its own copy of the parameter values.
    if (type.params) {
      const std::size_t saved = p.pos;
      p.pos = std::min(type.params->first, p.tokens.size());
      const auto first_row = static_cast<ReferenceId>(p.ast.references.size());
      plain = parse_connections(p, type.params->second, Context{ContextKind::kNamedParameter, instance}, instance,
                                first_instance);
      if (first_instance && type.params_list < p.ast.specialisations.size())
        p.ast.specialisations[type.params_list].values = instance_values(p, *type.params, first_row);
      p.pos = saved;
    }
    parse_dimensions(p);
    if (at_punct(p, '(')) {
      const std::size_t open = p.pos;
      const std::size_t after = skip_balanced(p, open);
      const bool closed = after > open + 1 && after <= p.tokens.size() && is_punct(token_at(p, after - 1), ")");
      advance(p);
      plain = parse_connections(p, closed ? after - 1 : after, Context{ContextKind::kNamedPort, instance}, instance) &&
              closed && plain;
      p.pos = std::max(p.pos, after);
    }
    if (plain) p.ast.items[instance].flags |= ItemFlags::kPlainConnections;
    close_span(p, instance);
    if (!continue_declarators(p)) return;
  }
}

// The declarators of a data or net declaration; the cursor is on the first name.
void parse_variable_declarators(Parser& p, ItemKind kind, std::uint32_t flags, const std::optional<TypeResult>& type,
                                Span start) {
  ExprStops comma;
  comma.comma = true;
  for (bool first = true;; first = false) {
    const Token& name = current(p);
    if (name.kind != TokenKind::Ident) {
      if (first) {
        const std::string found = at_eof(p) ? std::string("end of file") : fmt::format("'{}'", name.view());
        syntax_error(p, name.span, fmt::format("Expected identifier, found {}", found));
      }
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
      return;
    }
    advance(p);
    const ItemId id = new_item(p, kind, &name, start);
    {
      ast::Item& item = p.ast.items[id];
      if (type) item.declared_type = type->type_ref;
      item.flags |= flags;
    }
    parse_unpacked_dimensions(p, id);
    if (at_punct(p, '=')) {
      advance(p);
      const std::size_t first_token = p.pos;
      {
        PatternTypeGuard typed(p, pattern_place(ast::PatternOrigin::Declaration, id));
        parse_expression(p, comma, ContextKind::kPlain, 0);
      }
      if (kind == ItemKind::Variable || kind == ItemKind::Net) {
        record_assignment(p,
                          kind == ItemKind::Net ? ast::AssignmentKind::NetInitializer
                                                : ast::AssignmentKind::VariableInitializer,
                          name.span, {}, id);
        if (flags & ItemFlags::kConst) p.ast.items[id].set_value_text(tokens_text(p, first_token, p.pos));
      }
    }
    close_span(p, id);
    if (!continue_declarators(p)) return;
  }
}

// Whether the cursor is on an instance name: an identifier, any «[...]»
// groups, then "(".
bool at_instance_name(const Parser& p) {
  if (current(p).kind != TokenKind::Ident) return false;
  std::size_t i = p.pos + 1;
  while (is_punct(token_at(p, i), "[")) {
    const std::size_t next = skip_balanced(p, i);
    if (next <= i) return false;
    i = next;
  }
  return is_punct(token_at(p, i), "(");
}

}  // namespace

void parse_gate_style_instances(Parser& p) {
  const Token& name = current(p);
  const Span start = name.span;
  TypeResult type;
  type.type_ref.reference = push_name_row(p, name, ContextKind::kDesignElement);
  type.type_ref.text = name.text;
  type.named_only = true;
  advance(p);
  if (at_punct(p, '(') && is_strength_keyword(peek(p))) p.pos = std::max(p.pos + 1, skip_balanced(p, p.pos));
  // The delay: one value or a parenthesised list, its names plain uses.
  if (at_punct(p, '#')) {
    if (is_punct(peek(p), "(")) {
      const std::size_t after = skip_balanced(p, p.pos + 1);
      advance(p);
      advance(p);
      ExprStops comma;
      comma.comma = true;
      while (p.pos + 1 < after && !at_eof(p)) {
        const std::size_t before = p.pos;
        parse_expression(p, comma, ContextKind::kPlain, 0);
        if (at_punct(p, ',') || at_punct(p, ':')) advance(p);
        if (p.pos == before) break;
      }
      p.pos = std::max(p.pos, after);
    } else {
      advance(p);
      if (current(p).kind == TokenKind::Ident) push_name_row(p, current(p), ContextKind::kPlain);
      advance(p);
    }
  }
  parse_instances(p, type, start, true);
}

void parse_declarators(Parser& p, ItemKind kind, Qualifiers qualifiers, Span start) {
  std::uint32_t flags = qualifiers;
  while (const auto bit = declarator_qualifier(current(p))) {
    flags |= *bit;
    advance(p);
  }

  std::optional<TypeResult> type;
  bool net = false;
  if (at_keyword(p, "virtual")) flags |= ItemFlags::kVirtualInterface;
  if (at_wreal_declaration(p)) {
    net = true;
    type = parse_type(p, false, ContextKind::kType);
    skip_delay(p);
  } else {
    const Token& t = current(p);
    if (t.kind == TokenKind::Keyword && lexer::is_net_type_keyword(t.view())) {
      net = true;
      advance(p);
      if (at_punct(p, '(') && is_strength_keyword(peek(p))) p.pos = std::max(p.pos + 1, skip_balanced(p, p.pos));
      while (at_keyword(p, "vectored") || at_keyword(p, "scalared")) advance(p);
    }
    if (kind == ItemKind::Net) net = true;
    if (net) {
      if (!ident_is_declared_name(p) && !at_punct(p, '#')) type = parse_type(p, false, ContextKind::kType);
      skip_delay(p);
    } else {
      type = parse_type(p, false, ContextKind::kType);
    }
  }
  if (net) kind = ItemKind::Net;

  if (type && type->named_only && type->type_ref.has_reference() && kind != ItemKind::Field && at_instance_name(p)) {
    checked_at(p.ast.references, type->type_ref.reference).context = ContextKind::kDesignElement;
    parse_instances(p, *type, start);
    return;
  }
  if (type) rescan_type_params(p, *type);
  parse_variable_declarators(p, kind, flags, type, start);
}

}  // namespace zandrel::parser
