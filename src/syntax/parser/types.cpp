// Data types and the simple named declarations built on them: `parse_type`
// with its type names, enums, structs and unions; typedefs, net types,
// parameter declarations, defparam statements, hierarchical instance names,
// and the primitive and configuration declarations that are only named.
//
// No type tree is built: a type keeps its display text, at most one reference
// row for the name it uses, and the item of a struct, union or enum body
// written in place.
#include <algorithm>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// The token kind is tested before the text, so a token of another kind that is spelled like one of
// the words does not match.
bool is_keyword_in(const Token& t, std::initializer_list<std::string_view> words) {
  if (t.kind != TokenKind::Keyword) return false;
  for (std::string_view w : words)
    if (t.text == w) return true;
  return false;
}

// A struct or union body from its keyword on; answers the struct item.
ItemId parse_struct(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);
  while (is_keyword_in(current(p), {"soft", "packed", "tagged", "signed", "unsigned"})) advance(p);
  // The item is made before the "{" is checked, so the caller gets an id to store even when the
  // body is missing or nested too deeply.
  const ItemId id = new_item(p, ItemKind::Struct, nullptr, keyword);
  if (!at_punct(p, '{')) {
    syntax_error_str(p, current(p).span, "Expected '{'");
    return id;
  }
  // parse_type already holds one level of depth when it calls here, and the body takes another, so
  // a struct nested directly in a struct field costs more than one level of the limit.
  if (p.depth >= kNestingLimit) {
    report_nesting(p, current(p).span, kTypesTooDeep);
    // Steps over the whole body without reading its fields; the max moves at least one token on,
    // whatever skip_balanced answers.
    p.pos = std::max(p.pos + 1, skip_balanced(p, p.pos));
    return id;
  }
  {
    DepthGuard guard(p.depth);
    advance(p);
    push_scope(p, id);
    while (!at_eof(p)) {
      if (at_punct(p, '}')) break;
      skip_attributes(p);
      // Tested again because attributes may stand directly before the "}", with no field after
      // them.
      if (at_punct(p, '}')) break;
      Qualifiers qualifiers = 0;
      if (is_keyword_in(current(p), {"rand", "randc"})) {
        while (is_keyword_in(current(p), {"rand", "randc"})) advance(p);
        qualifiers = Qualifier::kRand;
      }
      // An end keyword here means the "}" is missing. Stopping leaves that keyword for the
      // enclosing construct, and the expect_punct below deals with the missing brace.
      if (is_end_keyword_token(current(p))) break;
      const std::size_t before = p.pos;
      parse_declarators(p, ItemKind::Field, qualifiers, current(p).span);
      // When parse_declarators consumed nothing, one token is dropped; otherwise the loop would
      // stay on the same token for ever.
      if (p.pos == before) advance(p);
    }
    pop_scope(p);
  }
  expect_punct(p, "}");
  close_span(p, id);
  return id;
}

// The typedef (or type parameter) item takes the anonymous struct, union or
// enum of its type as a child; the moved item keeps its (smaller) id.
void adopt_inline_type(Parser& p, ItemId typedef_item, ItemId inline_type) {
  auto& items = p.ast.items;
  const ItemId old_parent = checked_at(items, inline_type).parent;
  if (old_parent != ast::kNoItem) {
    auto& siblings = checked_at(items, old_parent).children;
    // The search runs from the back because an inline type was created moments ago and so sits
    // near the end of its parent's children.
    const auto it = std::find(siblings.rbegin(), siblings.rend(), inline_type);
    // A reverse iterator's base() is the element after the one it denotes, so the step of one
    // comes first. With children 4, 7, 9 and the type 7, it.base() is at 9 and
    // std::next(it).base() is at 7, the one to erase.
    if (it != siblings.rend()) siblings.erase(std::next(it).base());
  }
  items[inline_type].parent = typedef_item;
  checked_at(items, typedef_item).children.push_back(inline_type);
}

// «. name» after a type name: a modport of the interface (`bus_if.drv_mp`)
// or a type of an interface port (`typedef bus.data_t`). The name joins the
// type name's row as a member segment, so that it is resolved and found as
// a use; the parameter values stay with the segment they follow.
void append_member_name(Parser& p, ReferenceId row) {
  advance(p);  // "."
  // A row id outside the table adds no segment, but both tokens are still consumed, so the caller
  // goes on after the member name either way.
  if (row < p.ast.references.size())
    p.ast.references[row].segments.push_back(segment_of(current(p), ast::kSeparatorDot));
  advance(p);
}

}  // namespace

// Reads a name with its «::» segments and «#(...)» values into one reference row. For
// «C#(W)::T#(8)» the segments are C and T; the values of C are scanned here and recorded for
// segment 0, while those of T come back as an unscanned token range with an empty list reserved
// for segment 1. The caller has to pass the result on to rescan_type_params to fill that list.
TypeName parse_type_name(Parser& p, std::uint32_t context) {
  // Taken before anything is read, so that own_bindings below can tell the bindings added during
  // this name from those that were waiting already.
  const std::size_t bindings = p.unowned_bindings.size();
  ast::ReferencePath row;
  row.segments.push_back(segment_of(current(p), ast::kSeparatorNone));
  advance(p);
  std::optional<TokenRange> pending;
  // The lists of scope prefixes, by segment.
  std::vector<std::pair<std::uint32_t, std::vector<ast::ParamAssignment>>> prefixes;
  for (;;) {
    if (is_punct(current(p), "#") && is_punct(peek(p), "(")) {
      const std::size_t open = p.pos + 1;
      const std::size_t after = skip_balanced(p, open);
      // Decides whether the range must leave out a closing ")". If the "(" is at 2 and its ")" at
      // 4, after is 5 and the range is 3 to 4, with the end excluded. In an unclosed list the last
      // token is a value and stays in the range. The first test keeps the "(" itself from being
      // looked at as the last token.
      const bool closed = after > open + 1 && after <= p.tokens.size() && is_punct(token_at(p, after - 1), ")");
      pending = TokenRange{open + 1, closed ? after - 1 : after};
      p.pos = std::max(p.pos + 2, after);
    } else if (is_punct(current(p), "::") && peek(p).kind == TokenKind::Ident) {
      // The values of a scope prefix («C#(W)::T») are scanned before the row.
      if (pending)
        prefixes.emplace_back(static_cast<std::uint32_t>(row.segments.size() - 1), scan_parameter_values(p, *pending));
      // Without the reset, the values of a prefix would also be taken for those of the last name
      // when that name has none.
      pending.reset();
      advance(p);
      row.segments.push_back(segment_of(current(p), ast::kSeparatorScope));
      advance(p);
    } else {
      break;
    }
  }
  row.context = context;
  row.scope = current_scope(p);
  // Has to be read before the row is moved into the table below, which leaves its segments
  // unspecified.
  const auto last = static_cast<std::uint32_t>(row.segments.size() - 1);
  TypeName out;
  // The id is the table's size before the push, which is the index the row is about to get.
  out.row = static_cast<ReferenceId>(p.ast.references.size());
  p.ast.references.push_back(std::move(row));
  own_bindings(p, bindings, out.row);
  if (pending) p.handed_values = {pending->first, out.row};
  // The prefix lists go in before the last name's list, so the lists of one row are stored in
  // segment order.
  for (auto& [segment, values] : prefixes) record_params_list(p, out.row, segment, std::move(values));
  // The values after the last name are scanned by the caller; their list is
  // recorded now, in the row's place of the order, and filled then.
  if (pending) out.params_list = record_params_list(p, out.row, last, {});
  out.params = pending;
  return out;
}

// Second half of reading a type: parse_type leaves the values after the last name unscanned, and
// this scans them and fills the list reserved for them. When parse_type calls itself, for a net
// type or after «$unit::», it hands the range outwards unscanned, so one call by the outermost
// caller is enough. An index that names no recorded list drops the values.
void rescan_type_params(Parser& p, const TypeResult& type) {
  std::vector<ast::ParamAssignment> values = rescan_range(p, type.params);
  if (type.params_list < p.ast.specialisations.size()) p.ast.specialisations[type.params_list].values = std::move(values);
}

// Expects the "=" as the current token. The value text runs from the token after it to where the
// expression stops, so in «W = 8, D = 4» the text of W is "8" and the comma is left for the
// caller's list loop.
void read_default_value(Parser& p, ItemId id, bool type_value) {
  advance(p);  // "="
  const std::size_t value = p.pos;
  if (type_value) {
    // The default type is kept as the parameter's declared type; a struct,
    // union or enum written in place belongs to the parameter, as to a
    // typedef.
    if (auto type = parse_type(p, false, ContextKind::kType)) {
      rescan_type_params(p, *type);
      // The inline type must be adopted before the next line moves the type reference away.
      if (type->type_ref.has_inline_type()) adopt_inline_type(p, id, type->type_ref.inline_type);
      p.ast.items[id].declared_type = std::move(type->type_ref);
    }
  }
  ExprStops comma;
  comma.comma = true;
  PatternTypeGuard typed(p, type_value ? std::nullopt : pattern_place(ast::PatternOrigin::Declaration, id));
  parse_expression(p, comma, ContextKind::kPlain, 0);
  p.ast.items[id].set_value_text(tokens_text(p, value, p.pos));
}

// Reads one data type and answers nothing when none starts here. Most of those refusals consume no
// token, so callers go on to read a name as if the type had been left out; the nesting limit and a
// «$unit::» prefix do consume tokens first. With member_suffix, «bus.data_t» before a further name
// is read as one type. Callers pass the result to rescan_type_params.
std::optional<TypeResult> parse_type(Parser& p, bool member_suffix, std::uint32_t context) {
  if (p.depth >= kNestingLimit) {
    report_nesting(p, current(p).span, kTypesTooDeep);
    // One token is dropped so that a caller that loops on types still moves forward.
    advance(p);
    return std::nullopt;
  }
  DepthGuard guard(p.depth);
  // The display text is cut from this position at the end, so it covers parameter values, signing
  // and dimensions as written.
  const std::size_t first = p.pos;
  TypeResult result;
  const Token& t = current(p);

  auto read_name = [&] {
    const TypeName name = parse_type_name(p, context);
    result.type_ref.reference = name.row;
    result.params = name.params;
    result.params_list = name.params_list;
  };

  switch (t.kind) {
    case TokenKind::Ident:
      if (at_wreal_declaration(p)) {
        // Consumed as a type word of its own, without a reference row to resolve.
        advance(p);
        break;
      }
      read_name();
      result.named_only = true;
      // The third identifier is required because the declared name must still follow: in
      // «bus.data_t my_t» the member is taken, while in «bus.data_t;» the dot stays unread.
      if (member_suffix && is_punct(current(p), ".") && peek(p).kind == TokenKind::Ident &&
          peek(p, 2).kind == TokenKind::Ident) {
        append_member_name(p, result.type_ref.reference);
        result.named_only = false;
      }
      break;
    case TokenKind::Keyword: {
      const std::string_view w = t.view();
      if (same_text(w, "enum")) {
        result.type_ref.inline_type = parse_enum(p);
      } else if (same_text(w, "struct") || same_text(w, "union")) {
        result.type_ref.inline_type = parse_struct(p);
      } else if (same_text(w, "type")) {
        advance(p);
        parse_paren_expression(p, ContextKind::kPlain);
      } else if (same_text(w, "signed") || same_text(w, "unsigned")) {
        // Signing without a base type, as in «parameter signed [7:0] P»; dimensions are picked up
        // below.
        advance(p);
      } else if (same_text(w, "virtual")) {
        advance(p);
        // The word is optional, so «virtual interface bus_if» and «virtual bus_if» give the same
        // reference and differ in their text.
        eat_keyword(p, "interface");
        if (current(p).kind == TokenKind::Ident) {
          read_name();
          if (is_punct(current(p), ".") && peek(p).kind == TokenKind::Ident)
            append_member_name(p, result.type_ref.reference);
        }
      } else if (lexer::is_net_type_keyword(w)) {
        advance(p);
        // The data type after the net type: its row, values and body are
        // the answer's; the text stays the whole of what was read.
        if (auto inner = parse_type(p, member_suffix, context)) {
          result.params = inner->params;
          result.params_list = inner->params_list;
          result.type_ref.reference = inner->type_ref.reference;
          result.type_ref.inline_type = inner->type_ref.inline_type;
          result.type_ref.packed = inner->type_ref.packed;
        }
        while (is_keyword_in(current(p), {"signed", "unsigned"})) advance(p);
      } else if (lexer::is_data_type_keyword(w)) {
        advance(p);
        while (is_keyword_in(current(p), {"signed", "unsigned"})) advance(p);
      } else {
        // Any other keyword does not start a type and is left in place for the caller.
        return std::nullopt;
      }
      break;
    }
    case TokenKind::SysIdent:
      if (same_text(t.text, "$unit") && is_punct(peek(p), "::")) {
        advance(p);
        advance(p);
        // The inner call answers for the whole, and its text starts after the prefix: «$unit::T»
        // is shown as "T".
        return parse_type(p, member_suffix, context);
      }
      return std::nullopt;
    case TokenKind::Punct:
      if (!is_punct(t, "[")) return std::nullopt;
      break;  // an implicit type: packed dimensions only
    default:
      return std::nullopt;
  }

  if (at_punct(p, '[')) {
    result.named_only = false;
    // Adds to the count taken over from the type after a net keyword, which would be lost if it
    // were overwritten.
    const std::uint32_t packed = result.type_ref.packed + parse_dimensions(p);
    // The field holds eight bits, so the count stops at 255; a plain cast would turn 300 into 44.
    result.type_ref.packed = static_cast<std::uint8_t>(std::min<std::uint32_t>(packed, 255));
  }
  result.type_ref.text = tokens_text(p, first, p.pos);
  return result;
}

// Reads from the "enum" keyword and answers the enum item, also when the "{" is missing. The
// optional base type is read before the item exists, so its reference rows come first and an
// inline type in it gets a smaller id.
ItemId parse_enum(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);
  if (!at_punct(p, '{')) {
    if (auto base = parse_type(p, false, ContextKind::kType)) rescan_type_params(p, *base);
  }
  const ItemId id = new_item(p, ItemKind::Enum, nullptr, keyword);
  if (!at_punct(p, '{')) {
    syntax_error_str(p, current(p).span, "Expected '{'");
    return id;
  }
  advance(p);
  push_scope(p, id);
  ExprStops comma;
  comma.comma = true;
  while (!at_eof(p)) {
    const Token& t = current(p);
    if (t.kind == TokenKind::Ident) {
      advance(p);
      const ItemId item = new_item(p, ItemKind::EnumItem, &t, t.span);
      // The range form of an item, as in «A[3]», is consumed but not expanded: it stays one item.
      parse_dimensions(p);
      if (at_punct(p, '=')) read_default_value(p, item, false);
      close_span(p, item);
    } else if (is_punct(t, "}")) {
      // Reached for an empty body and also after a trailing comma, so «{A, B,}» ends here without
      // an error about a missing name.
      break;
    } else {
      syntax_error_str(p, t.span, "Expected enum item name");
      // Skips the faulty entry up to the next comma, so that the items after it are still read.
      parse_expression(p, comma, ContextKind::kLenient, 0);
    }
    // Each pass either consumes a comma or leaves the loop, which is what makes the loop end on
    // malformed input.
    if (!at_punct(p, ',')) break;
    advance(p);
  }
  pop_scope(p);
  expect_punct(p, "}");
  close_span(p, id);
  return id;
}

void parse_typedef(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);

  // Forward declarations: «typedef class C;», «typedef interface class C;», «typedef C;».
  if (is_keyword_in(current(p), {"enum", "struct", "class", "union"}) && peek(p).kind == TokenKind::Ident &&
      is_punct(peek(p, 2), ";")) {
    // Steps over the keyword so that the test below sees «C ;». The lookahead up to the ";" is
    // needed because «typedef enum base_t {...} e;» also starts with a keyword and an identifier,
    // and must reach parse_type.
    advance(p);
  } else if (at_keyword(p, "interface") && is_keyword(peek(p), "class")) {
    advance(p);
    advance(p);
  }
  if (current(p).kind == TokenKind::Ident && is_punct(peek(p), ";")) {
    const ItemId id = new_item(p, ItemKind::Typedef, &current(p), keyword);
    p.ast.items[id].flags |= ItemFlags::kForward;
    advance(p);
    advance(p);
    close_span(p, id);
    return;
  }

  // The member suffix is allowed here for a type taken from an interface port, «typedef bus.data_t
  // my_t;».
  auto type = parse_type(p, true, ContextKind::kType);
  if (type) rescan_type_params(p, *type);
  const Token& name = current(p);
  if (name.kind != TokenKind::Ident) {
    syntax_error_str(p, name.span, "Expected type name");
    // No typedef item is made without a name; an inline struct or enum that was read stays a child
    // of the scope it was created in.
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    return;
  }
  const ItemId id = new_item(p, ItemKind::Typedef, &name, keyword);
  advance(p);
  parse_unpacked_dimensions(p, id);
  if (type) {
    if (type->type_ref.has_inline_type()) adopt_inline_type(p, id, type->type_ref.inline_type);
    // The text is copied first, because the next line moves the type reference that holds it.
    p.ast.items[id].set_value_text(type->type_ref.text);
    p.ast.items[id].declared_type = std::move(type->type_ref);
  }
  expect_punct(p, ";");
  close_span(p, id);
}

void parse_nettype(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);
  auto type = parse_type(p, true, ContextKind::kType);
  if (type) rescan_type_params(p, *type);
  const Token& name = current(p);
  if (name.kind != TokenKind::Ident) {
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    return;
  }
  // A net type is stored under the same item kind as a typedef.
  const ItemId id = new_item(p, ItemKind::Typedef, &name, keyword);
  advance(p);
  if (type) {
    p.ast.items[id].set_value_text(type->type_ref.text);
    p.ast.items[id].declared_type = std::move(type->type_ref);
  }
  if (eat_keyword(p, "with")) {
    parse_expressions_to_semicolon(p, ContextKind::kLenient);  // the resolution function
  } else {
    expect_punct(p, ";");
  }
  close_span(p, id);
}

// Reads a whole parameter or localparam statement through its ";". The items of one list share the
// keyword's span as their start. Type parameters have a loop of their own because their defaults
// are types.
void parse_parameters(Parser& p) {
  const Token& keyword = current(p);
  const bool local = is_keyword(keyword, "localparam");
  advance(p);

  if (eat_keyword(p, "type")) {
    for (;;) {
      const Token& name = current(p);
      if (name.kind != TokenKind::Ident) {
        expect_punct(p, ";");
        return;
      }
      const ItemId id = new_item(p, ItemKind::TypeParameter, &name, keyword.span);
      // A local type parameter keeps the same item kind and is told apart by this flag, whereas
      // value parameters get a kind of their own.
      if (local) p.ast.items[id].flags |= ItemFlags::kLocalParameterPort;
      advance(p);
      if (at_punct(p, '=')) read_default_value(p, id, true);
      close_span(p, id);
      if (at_punct(p, ',')) {
        advance(p);
        continue;
      }
      expect_punct(p, ";");
      return;
    }
  }

  std::optional<ast::TypeRef> type;
  // In «parameter W = 8» the identifier is the parameter itself and not a type name, so the type
  // is left empty.
  if (!ident_is_declared_name(p)) {
    if (auto read = parse_type(p, false, ContextKind::kType)) {
      rescan_type_params(p, *read);
      type = std::move(read->type_ref);
    }
  }
  for (;;) {
    const Token& name = current(p);
    if (name.kind != TokenKind::Ident) {
      syntax_error_str(p, name.span, "Expected parameter name");
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
      return;
    }
    advance(p);
    const ItemId id = new_item(p, local ? ItemKind::Localparam : ItemKind::Parameter, &name, keyword.span);
    // Copied and not moved, since the type holds for the whole list: in «parameter int A = 1, B =
    // 2;» both A and B are int.
    p.ast.items[id].declared_type = type;
    parse_unpacked_dimensions(p, id);
    if (at_punct(p, '=')) read_default_value(p, id, false);
    close_span(p, id);
    if (at_punct(p, ',')) {
      advance(p);
      continue;
    }
    expect_punct(p, ";");
    return;
  }
}

// Records one row per assignment of a defparam statement by peeking ahead from the current token;
// the parser's position is not moved. A left-hand side without "=" ends the scan and drops its own
// row, but rows already stored remain.
void scan_defparam(Parser& p, Span keyword, ItemId scope) {
  constexpr std::size_t kLimit = 10000;
  auto at = [&](std::size_t offset) -> const Token& { return peek(p, offset); };
  // The lookahead is bounded, so a statement with no ";" cannot make the scan run through the
  // whole of a long file.
  auto is_end = [&](std::size_t offset) { return offset >= kLimit || at(offset).kind == TokenKind::Eof; };

  std::size_t k = 0;
  for (;;) {
    ast::DefparamRow row;
    row.scope = scope;
    row.keyword = keyword;
    bool plain = true;
    bool expect_name = true;
    // Left-hand side up to "=".
    for (;; ++k) {
      if (is_end(k) || is_punct(at(k), ";")) return;
      const Token& t = at(k);
      if (is_punct(t, "=")) break;
      // Identifiers are collected even when the path is not plain: «a[i].W» gives the names a, i
      // and W.
      if (t.kind == TokenKind::Ident) row.names.emplace_back(t.text, t.span);
      if (expect_name) {
        if (t.kind == TokenKind::Ident && !is_from_macro(t))
          expect_name = false;
        else
          plain = false;
      } else if (is_punct(t, ".")) {
        expect_name = true;
      } else {
        plain = false;
      }
    }
    // A plain path alternates names and dots, ends with a name and has at least two of them.
    // «a.b.W» passes; «W» has one name, «a[0].W» has a bracket and «a.» still expects a name, so
    // these fail.
    row.plain_path = plain && !expect_name && row.names.size() >= 2;
    ++k;  // "="
    // The value up to "," or ";" outside brackets.
    bool next_assignment = false;
    // With nothing between the "=" and the "," or ";", the row is stored with its value unset.
    if (!is_end(k) && !is_punct(at(k), ",") && !is_punct(at(k), ";")) {
      Span first = at(k).span;
      Span last = first;
      int depth = 0;
      auto count = [&](const Token& t) {
        if (is_punct(t, "(") || is_punct(t, "[") || is_punct(t, "{")) ++depth;
        if (is_punct(t, ")") || is_punct(t, "]") || is_punct(t, "}")) --depth;
      };
      // The first token is counted before the loop because it may open a bracket itself. In «a.W =
      // {1, 2}, b.W = 3» the comma inside the braces is at depth 1 and passed over, and the one
      // after them starts the next assignment.
      count(at(k));
      for (++k; !is_end(k); ++k) {
        const Token& t = at(k);
        if (depth == 0 && (is_punct(t, ",") || is_punct(t, ";"))) {
          next_assignment = is_punct(t, ",");
          break;
        }
        count(t);
        last = t.span;
      }
      row.value = std::make_pair(first, last);
    } else if (!is_end(k)) {
      next_assignment = is_punct(at(k), ",");
    }
    p.ast.defparams.push_back(std::move(row));
    if (!next_assignment) return;
    ++k;
  }
}

// Reads «u1[2].u2» as two steps, the first with one select. The result is empty when no identifier
// stands here, and a dot without an identifier after it is left unread.
std::vector<HierarchicalStep> parse_hierarchical_name(Parser& p) {
  std::vector<HierarchicalStep> steps;
  while (current(p).kind == TokenKind::Ident) {
    HierarchicalStep step;
    step.name = current(p).text;
    step.segment = segment_of(current(p), steps.empty() ? ast::kSeparatorNone : ast::kSeparatorDot);
    advance(p);
    while (at_punct(p, '[')) {
      // The group ends after the token that closes the "[", before an end
      // keyword, or at the end of the tokens.
      const std::size_t start = p.pos;
      const std::size_t n = p.tokens.size();
      std::size_t end = start;
      int level = 0;
      while (end < n) {
        const Token& t = token_at(p, end);
        if (is_end_keyword_token(t)) break;
        if (is_punct(t, "(") || is_punct(t, "[") || is_punct(t, "{") || is_punct(t, "'{")) ++level;
        if (is_punct(t, ")") || is_punct(t, "]") || is_punct(t, "}")) --level;
        ++end;
        // The opening "[" raises the level to 1, so this first holds at the bracket that closes
        // it. At least that "[" is consumed, which keeps the outer loop moving.
        if (level <= 0) break;
      }
      if (end >= n) note_seen(p, n + 1);  // the group ran to the end of the list
      for (std::size_t i = start; i < end; ++i) step.select_tokens.push_back(token_at(p, i));
      // The span covers what is between the brackets, so at least three tokens are needed: «[3]»
      // has a span, while «[]» counts as a select without one.
      if (end - start >= 3 && is_punct(token_at(p, end - 1), "]"))
        step.select_spans.emplace_back(token_at(p, start + 1).span, token_at(p, end - 2).span);
      // The count stays at 255 once it gets there, while the tokens and spans of further selects
      // are still stored.
      if (step.segment.selects < 255) ++step.segment.selects;
      p.pos = end;
    }
    steps.push_back(std::move(step));
    if (is_punct(current(p), ".") && peek(p).kind == TokenKind::Ident) {
      advance(p);
      continue;
    }
    break;
  }
  return steps;
}

// Keeps the name and passes over the body. Without a name no item is made, but the body is skipped
// all the same, so its contents are not parsed as declarations. The span is closed after the skip
// and so takes in the body.
void parse_skipped_declaration(Parser& p, ItemKind kind, std::string_view end_word) {
  const Span keyword = current(p).span;
  advance(p);
  ItemId id = ast::kNoItem;
  if (current(p).kind == TokenKind::Ident) {
    id = new_item(p, kind, &current(p), keyword);
    advance(p);
  }
  skip_to_end_keyword(p, end_word);
  if (id != ast::kNoItem) close_span(p, id);
}

}  // namespace zandrel::parser
