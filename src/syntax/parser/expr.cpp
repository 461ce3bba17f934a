// The expression scanner: follows the bracket structure of an expression just
// far enough to find its end, and records every name path met on the way as
// a reference row with the context it has to be resolved in. Operators,
// literals and system names are passed over; no expression tree is built.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/panic.h"
#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using lexer::Token;
using lexer::TokenKind;

namespace {

// Array manipulation methods whose arguments and "with" clause name iterator
// variables that need not resolve.
bool is_array_method(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kMethods = {
      "find", "find_index", "find_first", "find_first_index", "find_last", "find_last_index",
      "min",  "max",        "sum",        "product",          "and",       "or",
      "xor",  "map",        "sort",       "rsort",            "unique",    "unique_index",
  };
  for (std::string_view m : kMethods)
    if (m == name) return true;
  return false;
}

bool is_assignment_operator(std::string_view op) {
  static constexpr std::array<std::string_view, 13> kOps = {
      "<=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "<<<=", ">>>=",
  };
  for (std::string_view o : kOps)
    if (o == op) return true;
  return false;
}

// Keywords that end a scan inside brackets: a missing closer must not carry
// the scan into the next block or unit.
bool stops_inside_brackets(std::string_view w) {
  return same_text(w, "end") || same_text(w, "begin") || same_text(w, "endtask") || same_text(w, "endclass") ||
         same_text(w, "endmodule") || same_text(w, "endpackage") || same_text(w, "endfunction");
}

ReferenceId push_row(Parser& p, ast::ReferencePath row) {
  row.scope = current_scope(p);
  const auto id = static_cast<ReferenceId>(p.ast.references.size());
  p.ast.references.push_back(std::move(row));
  return id;
}

// Records the object path of a randomize call (every segment but the
// method's) as a randomize-target row; answers its index.
ReferenceId push_randomize_target(Parser& p, const std::vector<ast::Segment>& segments) {
  ast::ReferencePath target;
  target.segments.assign(segments.begin(), segments.end() - 1);
  target.context = ContextKind::kRandomizeTarget;
  target.owner = 0;
  return push_row(p, std::move(target));
}

// Installs a context override for the lifetime of the guard.
class OverrideGuard {
 public:
  OverrideGuard(Parser& p, Context context) : p_(p), saved_(p.context_override) { p.context_override = context; }
  ~OverrideGuard() { p_.context_override = saved_; }
  OverrideGuard(const OverrideGuard&) = delete;
  OverrideGuard& operator=(const OverrideGuard&) = delete;

 private:
  Parser& p_;
  Context saved_;
};

// The names of a "with" clause after a call: «(expression)» or «{constraint
// items}», the cursor on its opening bracket.
void scan_with_clause(Parser& p, std::uint32_t kind, std::uint32_t owner, std::optional<ReferenceId> last_row) {
  const bool paren = at_punct(p, '(');
  Context clause{ContextKind::kLenient, owner};
  if (last_row && *last_row < p.ast.references.size()) {
    const auto& segments = p.ast.references[*last_row].segments;
    if (!segments.empty() && segments.back().text == "randomize") {
      if (segments.size() == 1) {
        clause = Context{kind, owner};
      } else {
        const std::vector<ast::Segment> copy = segments;
        clause = Context{ContextKind::kRandomizeWith, push_randomize_target(p, copy)};
      }
    }
  }

  // «obj.randomize() with (a, b) {...}»: only the names of the identifier
  // list are the object's members inside the braces; the others are the
  // caller's, as they would be without the clause.
  const bool restricted = paren && clause.kind == ContextKind::kRandomizeWith &&
                          is_punct(token_at(p, skip_balanced(p, p.pos)), "{");
  const Context outer = p.context_override.installed() ? p.context_override : Context{kind, owner};
  std::vector<std::string_view> listed;
  advance(p);  // "(" or "{"
  if (paren) {
    for (;;) {
      if (restricted && current(p).kind == TokenKind::Ident) listed.push_back(current(p).view());
      parse_expression(p, ExprStops{}, clause.kind, clause.owner);
      if (at_punct(p, ')')) {
        advance(p);
        break;
      }
      if (at_eof(p) || at_punct(p, ';')) return;
      advance(p);
    }
    if (!restricted || !at_punct(p, '{')) return;
    advance(p);  // "{"
  }
  const std::size_t first_row = p.ast.references.size();
  while (!at_punct(p, '}') && !at_eof(p)) {
    const std::size_t before = p.pos;
    {
      OverrideGuard guard(p, clause);
      parse_constraint_item(p);
    }
    if (p.pos == before) advance(p);
  }
  if (at_punct(p, '}')) advance(p);
  if (!restricted) return;
  for (std::size_t r = first_row; r < p.ast.references.size(); ++r) {
    ast::ReferencePath& row = p.ast.references[r];
    if (row.context != clause.kind || row.owner != clause.owner) continue;
    const std::string_view first = row.segments.front().text.view();
    if (std::find(listed.begin(), listed.end(), first) != listed.end()) continue;
    row.context = outer.kind;
    row.owner = outer.owner;
  }
}

// Whether row `row` calls an array method of what its earlier segments name
// («q.find», «q.sort»): a "with" clause after it names the array's elements.
bool calls_array_method(const Parser& p, std::optional<ReferenceId> row) {
  if (!row || *row >= p.ast.references.size()) return false;
  const ast::SegmentList& segments = p.ast.references[*row].segments;
  return segments.size() > 1 && segments.back().separator == ast::kSeparatorDot &&
         is_array_method(segments.back().text.view());
}

// A "with" clause after a call, the cursor on the token after "with". After
// an array method the clause is a block of its own that declares the
// iterator: the name given as the method's argument («q.sort(m) with
// (m.x)», which the call's row left out), else the implicit `item`.
void parse_with_clause(Parser& p, std::uint32_t kind, std::uint32_t owner, std::optional<ReferenceId> last_row,
                       Span with_span) {
  if (!at_punct(p, '(') && !at_punct(p, '{')) return;
  if (p.expression_depth >= kNestingLimit) {
    // Too deep to follow: the clause's brackets are scanned as plain brackets
    // by the enclosing scan, which records no names at this depth.
    report_nesting(p, with_span, kExpressionsTooDeep);
    return;
  }
  if (!calls_array_method(p, last_row)) {
    scan_with_clause(p, kind, owner, last_row);
    return;
  }
  const ast::SegmentList& segments = p.ast.references[*last_row].segments;
  const ast::ArrayWalk walk{*last_row, segments[segments.size() - 2].selects, true};
  // «( name ) with», the cursor after "with".
  const Token* named = nullptr;
  if (p.pos >= 5 && is_punct(token_at(p, p.pos - 2), ")") && token_at(p, p.pos - 3).kind == TokenKind::Ident &&
      is_punct(token_at(p, p.pos - 4), "(") && token_at(p, p.pos - 5).view() == segments.back().text.view())
    named = &token_at(p, p.pos - 3);
  const ItemId block = new_item(p, ItemKind::Block, nullptr, named ? token_at(p, p.pos - 4).span : with_span);
  push_scope(p, block);
  const ItemId iterator = new_item(p, ItemKind::Variable, named, named ? named->span : with_span);
  ast::Item& item = p.ast.items[iterator];
  if (!named) {
    item.name = SmallStr("item");
    item.flags |= ast::ItemFlags::kNotInSource;
  }
  item.set_value_text(SmallStr("iterator"));
  item.extras().walk = walk;
  scan_with_clause(p, kind, owner, last_row);
  pop_scope(p);
  close_span(p, block);
}

// One bracket level of an expression scan (see `parse_expression`).
struct PatternLevel {
  bool pattern = false;
  PatternId site = ast::kNoPattern;  // where its type comes from, when known
  // A comma-separated list: a concatenation or pattern «{a, b}», the
  // arguments of a system call «$display(a, b)».
  bool list = false;
};

struct PatternKeyMark {
  ReferenceId row = ast::kNoReference;
  std::size_t value_start = 0;
};

// Records the key under the cursor as a row of pattern `site`.
ReferenceId push_pattern_key(Parser& p, PatternId site) {
  ast::ReferencePath row;
  row.segments.push_back(segment_of(current(p), ast::kSeparatorNone));
  row.context = ContextKind::kPatternKey;
  row.owner = site;
  return push_row(p, std::move(row));
}

PatternId push_pattern_site(Parser& p, ast::PatternSite site) {
  const auto id = static_cast<PatternId>(p.ast.patterns.size());
  // A call's argument waits for the row of its call.
  if (site.origin == ast::PatternOrigin::Argument && site.source == ast::kNoReference)
    p.unowned_arguments.push_back(id);
  p.ast.patterns.push_back(std::move(site));
  return id;
}

PatternId push_nested_site(Parser& p, ast::PatternOrigin origin, PatternId parent, std::uint32_t source) {
  ast::PatternSite site;
  site.origin = origin;
  site.parent = parent;
  site.source = source;
  return push_pattern_site(p, std::move(site));
}

// Whether the token before the cursor starts an entry of the pattern around
// it, or a value in one that no name keys: "{", ",", the ":" after an index
// or "default", the branches of a "?:".
bool at_unnamed_entry(const Parser& p) {
  if (p.pos == 0) return false;
  const Token& before = token_at(p, p.pos - 1);
  return is_punct(before, "{") || is_punct(before, ",") || is_punct(before, ":") || is_punct(before, "?");
}

// The variable that the pattern «.name» declares in the current scope.
void declare_pattern_variable(Parser& p, const Token& name) {
  const ItemId variable = new_item(p, ItemKind::Variable, &name, name.span);
  p.ast.items[variable].set_value_text(SmallStr("pattern variable"));
}

// The "(*" of an attribute inside an expression: skipped with everything up
// to its "*)". An unterminated one («@(* )») is remembered so that later
// scans do not search for its end again.
void skip_attribute_in_expression(Parser& p) {
  const std::size_t start = p.pos;
  if (start >= p.attribute_range.first && start < p.attribute_range.second) {
    advance(p);
    return;
  }
  const std::size_t n = p.tokens.size();
  for (std::size_t i = start + 1; i < n; ++i) {
    const Token& t = token_at(p, i);
    if (is_punct(t, "*)")) {
      p.pos = i + 1;
      return;
    }
    if (is_punct(t, ";") || t.kind == TokenKind::Eof) {
      p.attribute_range = {start, i};
      advance(p);
      return;
    }
  }
  note_seen(p, n + 1);  // depends on where the list ends
  p.attribute_range = {start, n};
  advance(p);
}

}  // namespace

void parse_expression(Parser& p, ExprStops stops, std::uint32_t kind, std::uint32_t owner) {
  DepthGuard guard(p.expression_depth);
  std::string brackets;  // "(", "[", "{" and "'" for an assignment pattern
  // Per bracket of `brackets`: whether it opens a level of an assignment
  // pattern, and the row typing that level (kNoReference when not known).
  std::vector<PatternLevel> levels;
  std::optional<ReferenceId> last_row;
  std::size_t last_row_end = 0;  // the token after the name `last_row` recorded
  // The key recorded last and the token its value starts at: a pattern
  // there is typed by the key's member.
  PatternKeyMark last_key;
  // The token after «tagged Member»: a pattern there builds the member.
  std::size_t tagged_end = 0;
  const std::optional<ast::PatternSite> place = std::move(p.pattern_place);
  p.pattern_place.reset();
  // Two operands side by side directly in a list are a missing ",": the
  // token after the last operand and the bracket depth it ended at, and the
  // token after a "#", "##" or "@", where a delay or event starts that the
  // next operand may follow («a ##1 b», «@e x»).
  std::size_t operand_end = SIZE_MAX;
  std::size_t operand_depth = 0;
  std::size_t delay_at = SIZE_MAX;
  const auto in_list = [&] { return brackets.empty() ? stops.list_entry : levels.back().list; };
  const auto operand_starts = [&] {
    if (p.pos != operand_end || brackets.size() != operand_depth || !in_list()) return;
    // «4 'b0»: a size and its based value.
    const Token& t = current(p);
    if (t.kind == TokenKind::Number && !t.text.empty() && t.view().front() == '\'') return;
    syntax_error_str(p, end_of_previous(p), "Expected ','");
  };
  const auto operand_ends = [&](std::size_t start) {
    if (start == delay_at) return;
    operand_end = p.pos;
    operand_depth = brackets.size();
  };

  auto follow_name = [&] {
    if (p.expression_depth < kNestingLimit) {
      last_row = parse_reference(p, kind, owner);
      last_row_end = p.pos;
    } else {
      report_nesting(p, current(p).span, kExpressionsTooDeep);
      advance(p);
    }
  };
  // A bracket opened at the cursor: `quote` for «'{», whose type is the
  // name right before it, the place's for a pattern that is the whole
  // expression, a key's value or an element for a pattern in a pattern.
  auto open_level = [&](bool quote) {
    const bool in_pattern = !levels.empty() && levels.back().pattern;
    PatternLevel level;
    level.pattern = quote || (in_pattern && is_punct(current(p), "{"));
    level.list = quote || is_punct(current(p), "{") ||
                 (p.pos > 0 && token_at(p, p.pos - 1).kind == TokenKind::SysIdent && is_punct(current(p), "("));
    if (level.pattern) {
      const PatternId outer = in_pattern ? levels.back().site : ast::kNoPattern;
      if (quote && last_row && last_row_end == p.pos) {
        if (const auto typed = pattern_place(ast::PatternOrigin::Row, *last_row))
          level.site = push_pattern_site(p, *typed);
      } else if (tagged_end == p.pos) {
        level.site = ast::kNoPattern;
      } else if (brackets.empty()) {
        if (place) level.site = push_pattern_site(p, *place);
      } else if (in_pattern && last_key.value_start == p.pos) {
        level.site = push_nested_site(p, ast::PatternOrigin::Key, outer, last_key.row);
      } else if (outer != ast::kNoPattern && at_unnamed_entry(p)) {
        level.site = push_nested_site(p, ast::PatternOrigin::Element, outer, ast::kNoReference);
      } else if (outer != ast::kNoPattern && !quote) {
        level.site = push_nested_site(p, ast::PatternOrigin::Replication, outer, ast::kNoReference);
      }
    }
    levels.push_back(level);
  };

  for (;;) {
    const Token& t = current(p);
    if (t.kind == TokenKind::Eof) return;
    const std::string_view text = t.view();
    switch (t.kind) {
      case TokenKind::Punct: {
        if (brackets.empty()) {
          if (text.size() == 1) {
            const char c = text[0];
            if (c == ')' || c == ';' || c == ']' || c == '}') return;
            if ((c == ',' && stops.comma) || (c == ':' && stops.colon) || (c == '{' && stops.brace) ||
                (c == '=' && (stops.equals || stops.assignment)))
              return;
          } else {
            if (stops.assignment && is_assignment_operator(text)) return;
            if (same_text(text, "->") && stops.implication_brace && is_punct(peek(p), "{")) return;
          }
        } else if (same_text(text, ";")) {
          if (brackets.back() != '{') return;
          advance(p);
          operand_end = SIZE_MAX;
          break;
        }
        if (text.size() == 1) {
          const char c = text[0];
          if (c == '\'' && is_punct(peek(p), "{")) {
            open_level(true);
            brackets.push_back('\'');
            advance(p);
            advance(p);
          } else if (c == '(' || c == '[' || c == '{') {
            open_level(false);
            brackets.push_back(c);
            advance(p);
          } else if (c == ')' || c == ']' || c == '}') {
            if (!brackets.empty()) {
              brackets.pop_back();
              levels.pop_back();
            }
            advance(p);
          } else if (c == '#' || c == '@') {
            advance(p);
            delay_at = p.pos;
          } else if (c == '.' && peek(p).kind == TokenKind::Ident) {
            advance(p);
            // «.name(» is a named argument, never a pattern variable.
            if (p.pattern_variables && !is_punct(peek(p), "(")) declare_pattern_variable(p, current(p));
            advance(p);
          } else {
            advance(p);
          }
        } else if (same_text(text, "(*")) {
          skip_attribute_in_expression(p);
        } else {
          advance(p);
          if (same_text(text, "##")) delay_at = p.pos;
        }
        break;
      }
      case TokenKind::Ident: {
        // «name:» opening an entry: the entry's key. Elsewhere in the entry
        // («'{a: c ? x : y}») a name before ":" is a use like any other.
        if (!brackets.empty() && is_punct(peek(p), ":") && p.pos > 0) {
          const Token& before = token_at(p, p.pos - 1);
          if (is_punct(before, "{") || is_punct(before, ",")) {
            if (levels.back().pattern && p.expression_depth < kNestingLimit) {
              last_key = PatternKeyMark{push_pattern_key(p, levels.back().site), p.pos + 2};
              advance(p);
              advance(p);  // ":"
              break;
            }
            if (brackets.back() == '{') {
              advance(p);  // a label in braces outside any pattern
              break;
            }
          }
        }
        {
          const std::size_t start = p.pos;
          operand_starts();
          follow_name();
          operand_ends(start);
        }
        break;
      }
      case TokenKind::SysIdent: {
        const std::size_t start = p.pos;
        operand_starts();
        // «$root.top.u1.x» is a path from the top: `$root` is its first name.
        if (same_text(text, "$root") && is_punct(peek(p), ".") && peek(p, 2).kind == TokenKind::Ident) {
          follow_name();
          operand_ends(start);
          break;
        }
        advance(p);
        // «$unit::name»: the operand goes on with the name.
        if (same_text(text, "$unit") && is_punct(current(p), "::")) {
          advance(p);
          break;
        }
        operand_ends(start);
        break;
      }
      case TokenKind::Number:
      case TokenKind::String: {
        const std::size_t start = p.pos;
        operand_starts();
        advance(p);
        operand_ends(start);
        break;
      }
      case TokenKind::Keyword: {
        if (brackets.empty()) {
          if (lexer::is_end_keyword(text) || is_item_start_keyword(text) || same_text(text, "begin") ||
              same_text(text, "else") || same_text(text, "fork"))
            return;
        } else if (stops_inside_brackets(text)) {
          return;
        }
        if (same_text(text, "iff")) {
          if (stops.iff && brackets.empty()) return;
          advance(p);
          break;
        }
        if (stops.declaration && brackets.empty() && at_declaration_start(p)) return;
        if (same_text(text, "this") || same_text(text, "super") ||
            (same_text(text, "local") && is_punct(peek(p), "::"))) {
          follow_name();
        } else if (same_text(text, "type") && is_punct(peek(p), "(")) {
          advance(p);
        } else if (same_text(text, "tagged") && peek(p).kind == TokenKind::Ident) {
          advance(p);
          advance(p);
          tagged_end = p.pos;
        } else if (same_text(text, "default") && is_punct(peek(p), ":")) {
          advance(p);
          advance(p);
        } else if (same_text(text, "with")) {
          const Span with_span = t.span;
          advance(p);
          parse_with_clause(p, kind, owner, last_row, with_span);
        } else {
          advance(p);
        }
        break;
      }
      default:
        advance(p);
        break;
    }
  }
}

ReferenceId parse_reference(Parser& p, std::uint32_t kind, std::uint32_t owner) {
  const Context context = p.context_override.installed() ? p.context_override : Context{kind, owner};
  const std::size_t bindings = p.unowned_bindings.size();
  const std::size_t arguments = p.unowned_arguments.size();
  ast::ReferencePath row;
  row.context = context.kind;
  row.owner = context.owner;
  row.segments.push_back(segment_of(current(p), ast::kSeparatorNone));
  advance(p);
  // The parameter value lists written after the names, by segment.
  std::vector<std::pair<std::uint32_t, std::vector<ast::ParamAssignment>>> lists;

  for (;;) {
    const Token& t = current(p);
    if (t.kind != TokenKind::Punct) break;
    const std::string_view text = t.view();
    // Only "#", "::", ".", "[" and "(" carry a path on.
    if (text.size() == 1 ? text[0] != '#' && text[0] != '.' && text[0] != '[' && text[0] != '('
                         : !same_text(text, "::"))
      break;
    const Token& next = peek(p);
    if (same_text(text, "#") && is_punct(next, "(")) {
      // Parameter values «#(...)»: scanned from their tokens, then passed over.
      const std::size_t open = p.pos + 1;
      const std::size_t after = skip_balanced(p, open);
      const bool closed = after > open + 1 && is_punct(token_at(p, after - 1), ")") && after - 1 > open;
      lists.emplace_back(static_cast<std::uint32_t>(row.segments.size() - 1),
                         scan_parameter_values(p, std::make_pair(open + 1, closed ? after - 1 : after)));
      p.pos = std::max(after, p.pos);
      continue;
    }
    // «local::this» names the caller's object inside a with-block.
    const bool local_this = row.segments.size() == 1 && row.segments[0].text == "local" && is_keyword(next, "this");
    if (same_text(text, "::") && (next.kind == TokenKind::Ident || is_keyword(next, "new") || local_this)) {
      row.segments.push_back(segment_of(next, ast::kSeparatorScope));
      advance(p);
      advance(p);
      continue;
    }
    if (same_text(text, ".") &&
        (next.kind == TokenKind::Ident || is_keyword(next, "new") || is_keyword(next, "super"))) {
      row.segments.push_back(segment_of(next, ast::kSeparatorDot));
      advance(p);
      advance(p);
      continue;
    }
    if (same_text(text, "[")) {
      auto& selects = row.segments.back().selects;
      if (selects < 255) ++selects;
      advance(p);
      parse_expression(p, ExprStops{}, context.kind, context.owner);
      if (!at_punct(p, ']')) break;
      advance(p);
      continue;
    }
    if (same_text(text, "(")) {
      row.segments.back().called = true;
      Context args = context;
      bool formals = row.segments.size() <= 255;  // a subroutine's arguments, typed by its formals
      const ast::Segment& last = row.segments.back();
      if (row.segments.size() > 1 && is_array_method(last.text.view())) {
        args = Context{ContextKind::kLenient, context.owner};
        formals = false;
        // «q.sort(m) with (m.x)»: the name is the iterator the clause
        // declares (`parse_with_clause`), not a use.
        if (peek(p).kind == TokenKind::Ident && is_punct(peek(p, 2), ")") && is_keyword(peek(p, 3), "with")) {
          for (int i = 0; i < 3; ++i) advance(p);
          continue;
        }
      } else if (same_text(last.text, "randomize") && last.separator == ast::kSeparatorDot) {
        args = Context{ContextKind::kRandomizeWith, push_randomize_target(p, row.segments)};
        formals = false;
      }
      advance(p);
      // A subroutine's arguments, one by one: a pattern that is a whole
      // argument builds what the formal argument at its place holds.
      ExprStops comma;
      comma.comma = true;
      comma.list_entry = true;
      for (std::uint32_t position = 0;; ++position) {
        std::optional<ast::PatternSite> argument;
        bool named = false;
        if (formals) {
          argument.emplace();
          argument->origin = ast::PatternOrigin::Argument;
          argument->segment = static_cast<std::uint8_t>(row.segments.size() - 1);
          argument->position = position;
          if (at_punct(p, '.') && peek(p).kind == TokenKind::Ident && is_punct(peek(p, 2), "(")) {
            argument->name = peek(p).text;
            named = true;
            for (int i = 0; i < 3; ++i) advance(p);  // «.name(»
          }
        }
        {
          PatternTypeGuard typed(p, std::move(argument));
          parse_expression(p, comma, args.kind, args.owner);
        }
        if (named && at_punct(p, ')')) advance(p);
        if (at_punct(p, ')')) {
          advance(p);
          break;
        }
        if (at_punct(p, ',') || at_punct(p, ':')) {
          advance(p);
          continue;
        }
        break;
      }
      continue;
    }
    break;
  }
  if (is_apostrophe(current(p)) && is_punct(peek(p), "(")) row.context = ContextKind::kType;
  const ReferenceId id = push_row(p, std::move(row));
  own_bindings(p, bindings, id);
  for (std::size_t i = arguments; i < p.unowned_arguments.size(); ++i)
    checked_at(p.ast.patterns, p.unowned_arguments[i]).source = id;
  p.unowned_arguments.resize(arguments);
  for (auto& [segment, values] : lists) record_params_list(p, id, segment, std::move(values));
  return id;
}

bool at_declaration_start(const Parser& p) {
  const Token& t = current(p);
  if (t.kind != TokenKind::Keyword) return false;
  const std::string_view w = t.view();
  if (!lexer::is_net_type_keyword(w) && !lexer::is_data_type_keyword(w)) return false;
  if (is_apostrophe(peek(p))) return false;
  if (same_text(w, "signed") || same_text(w, "unsigned")) return false;
  if (!same_text(w, "type")) return true;
  // «type(expr) name»: a declaration only when a name follows the parentheses.
  if (!is_punct(peek(p), "(")) return false;
  int level = 0;
  for (std::size_t k = 1; k <= 64; ++k) {
    const Token& u = peek(p, k);
    if (u.kind == TokenKind::Eof || is_punct(u, ";")) return false;
    if (is_punct(u, "(")) {
      ++level;
    } else if (is_punct(u, ")")) {
      if (--level == 0) return peek(p, k + 1).kind == TokenKind::Ident;
    }
  }
  return false;
}

void parse_leading_name(Parser& p) {
  const Token& t = current(p);
  if (t.kind == TokenKind::Ident || is_keyword(t, "this") || is_keyword(t, "super")) {
    parse_reference(p, ContextKind::kPlain, 0);
  } else {
    advance(p);
  }
}

}  // namespace zandrel::parser
