// The item dispatcher: one item wherever a list of items is allowed. It looks
// at the first token (and for a keyword at its text) and either builds the
// item itself (labels, unnamed gate and primitive instances, process blocks,
// `let`) or hands the cursor to the construct's parser. Whatever the tree
// does not model is skipped in a defined way, so the enclosing item loop
// always makes progress or reports the token.
#include <algorithm>
#include <array>

#include <utility>

#include <fmt/core.h>

#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using lexer::Token;
using lexer::TokenKind;

namespace {

bool in_words(std::string_view word, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

constexpr std::array<std::string_view, 10> kStrengths = {"supply0", "supply1", "strong0", "strong1", "pull0",
                                                         "pull1",   "weak0",   "weak1",   "highz0",  "highz1"};

constexpr std::array<std::string_view, 26> kGates = {
    "and",   "nand",    "or",      "nor",    "xor",      "xnor",     "buf",     "not",    "bufif0",
    "bufif1", "notif0", "notif1",  "nmos",   "pmos",     "cmos",     "rnmos",   "rpmos",  "rcmos",
    "tran",  "tranif0", "tranif1", "rtran",  "rtranif0", "rtranif1", "pullup",  "pulldown"};

bool is_strength(const Token& t) { return t.kind == TokenKind::Keyword && in_words(t.view(), kStrengths); }

// The kind of the nearest enclosing scope that is neither a block nor a
// generate block.
ItemKind enclosing_unit_kind(const Parser& p) {
  // Searches from the innermost scope outwards. Inside a generate block of a module the answer is
  // Module; with no other scope on the stack it is CompilationUnit.
  for (auto it = p.scopes.rbegin(); it != p.scopes.rend(); ++it) {
    const ItemKind kind = p.ast.items[*it].kind;
    if (kind != ItemKind::Block && kind != ItemKind::GenerateBlock) return kind;
  }
  return ItemKind::CompilationUnit;
}

// Looks at the nearest unit only, so code in a class nested in a module answers false.
bool in_design_body(const Parser& p) {
  const ItemKind kind = enclosing_unit_kind(p);
  return kind == ItemKind::Module || kind == ItemKind::Interface || kind == ItemKind::Program ||
         kind == ItemKind::Checker;
}

// The index after a closed bracket group starting at `open`, or none.
std::optional<std::size_t> closed_group(const Parser& p, std::size_t open) {
  const std::size_t after = skip_balanced(p, open);
  // The index alone does not prove that the group was closed, so the token before it must be a
  // closing bracket. For «( a )» starting at index 5, the index after is 8 and token 7 is the ")".
  if (after > open + 1 && after <= p.tokens.size()) {
    const Token& last = token_at(p, after - 1);
    if (is_punct(last, ")") || is_punct(last, "]") || is_punct(last, "}")) return after;
  }
  return std::nullopt;
}

// The shape of a gate-style instantiation of a primitive or module after
// its name: an optional strength, an optional delay («#1», «#d», «#(1, 2)»),
// then instances separated by ",", each an optional name with «[...]»
// ranges and a terminal group, and ";". Answers whether it is one, and in
// `named` whether any instance has a name.
bool at_gate_style_instance(const Parser& p, bool& named) {
  // Pure lookahead: the index moves over the tokens while the cursor stays on the primitive's or
  // module's name. The value in `named` is meaningful only when the answer is true, since a name
  // may be seen before the shape fails.
  named = false;
  std::size_t i = p.pos + 1;
  if (is_punct(token_at(p, i), "(") && is_strength(token_at(p, i + 1))) {
    const auto after = closed_group(p, i);
    if (!after) return false;
    i = *after;
  }
  if (is_punct(token_at(p, i), "#")) {
    if (is_punct(token_at(p, i + 1), "(")) {
      const auto after = closed_group(p, i + 1);
      if (!after) return false;
      i = *after;
    } else {
      // A delay without parentheses counts as two tokens, "#" and its value.
      i += 2;
    }
  }
  // One turn per instance. «g u1 (a, b), u2 (c, d);» takes two turns and sets `named`; «g (a, b);»
  // takes one and leaves it false.
  for (;;) {
    if (token_at(p, i).kind == TokenKind::Ident) {
      named = true;
      ++i;
      while (is_punct(token_at(p, i), "[")) {
        const auto after = closed_group(p, i);
        if (!after) return false;
        i = *after;
      }
    }
    if (!is_punct(token_at(p, i), "(")) return false;
    const auto after = closed_group(p, i);
    if (!after) return false;
    i = *after;
    if (is_punct(token_at(p, i), ",")) {
      ++i;
      continue;
    }
    // The closing ";" is required, so an expression that goes on after the group, as in «g (a) +
    // b;», is not taken for an instance.
    return is_punct(token_at(p, i), ";");
  }
}

// The terminals of a gate or primitive instance up to ";": lenient names,
// except those used as indexes.
void skip_terminals(Parser& p) {
  // The token position and the reference count are noted before parsing, so that
  // classify_index_references can start at this statement's own tokens and references and leave
  // earlier ones alone.
  const std::size_t first_token = p.pos;
  const auto first_reference = static_cast<ReferenceId>(p.ast.references.size());
  parse_expressions_to_semicolon(p, ContextKind::kLenient);
  classify_index_references(p, first_token, first_reference);
}

// Reached after at_gate_style_instance has accepted the shape. No instance item is created; the
// element's name and the terminals are recorded as references.
void parse_unnamed_instance(Parser& p) {
  push_name_row(p, current(p), ContextKind::kDesignElement);
  advance(p);
  // The maximum guarantees that the cursor moves past the "(" even if skip_balanced gets no
  // further.
  if (at_punct(p, '(') && is_strength(peek(p))) p.pos = std::max(p.pos + 1, skip_balanced(p, p.pos));
  if (is_punct(current(p), "#")) {
    // A delay given as a name is recorded as a plain reference, a parenthesised one is jumped over
    // as a group, and in other forms "#" and its value are two tokens to pass.
    if (peek(p).kind == TokenKind::Ident) {
      advance(p);
      push_name_row(p, current(p), ContextKind::kPlain);
      advance(p);
    } else if (is_punct(peek(p), "(")) {
      p.pos = std::max(p.pos + 2, skip_balanced(p, p.pos + 1));
    } else {
      advance(p);
      advance(p);
    }
  }
  skip_terminals(p);
}

// Tries the readings in a fixed order: label, declaration, gate-style instance, and last an
// expression statement. Each test is lookahead, so a reading that fails leaves the cursor on the
// identifier for the next.
void parse_identifier_item(Parser& p) {
  const Token& t = current(p);
  // A label «name :» in front of an item.
  if (is_punct(peek(p), ":") && !is_punct(peek(p, 2), ":")) {
    advance(p);
    advance(p);
    const Token& next = current(p);
    if (next.kind == TokenKind::Keyword && (same_text(next.text, "assert") || same_text(next.text, "assume") ||
                                            same_text(next.text, "cover") || same_text(next.text, "restrict"))) {
      // A labelled assertion gets a Block item named after the label, and what the assertion
      // creates becomes part of that scope. The label is also left in pending_label before the
      // nested item is parsed.
      p.pending_label = t;
      const ItemId block = new_item(p, ItemKind::Block, &t, t.span);
      push_scope(p, block);
      nested_item(p);
      pop_scope(p);
      close_span(p, block);
    } else {
      // In front of other items the label is dropped and the item is parsed as if it stood alone.
      nested_item(p);
    }
    return;
  }

  // Answer 1 is a declaration in whatever scope it stands. Answer 2 counts as one only in a design
  // body, directly in a generate block or at compilation-unit level; elsewhere it falls through to
  // the later readings.
  switch (declaration_lookahead(p)) {
    case 1:
      parse_declarators(p, ItemKind::Variable, 0, t.span);
      return;
    case 2: {
      const ItemId innermost = current_scope(p);
      const ItemKind unit = enclosing_unit_kind(p);
      if (in_design_body(p) || p.ast.items[innermost].kind == ItemKind::GenerateBlock ||
          unit == ItemKind::CompilationUnit) {
        parse_declarators(p, ItemKind::Variable, 0, t.span);
        return;
      }
      break;
    }
    default:
      break;
  }
  bool named = false;
  // The gate shape is also that of a call such as «f(a);», so it is tested only in design bodies;
  // elsewhere such text goes on to the expression statement.
  if (in_design_body(p) && at_gate_style_instance(p, named)) {
    if (named)
      parse_gate_style_instances(p);
    else
      parse_unnamed_instance(p);
    return;
  }
  parse_expression_statement(p);
}

// None means that the word starts no process; parse_keyword_item relies on this to use the
// function as its test.
ast::ProcessKind process_kind(std::string_view w) {
  if (same_text(w, "always")) return ast::ProcessKind::Always;
  if (same_text(w, "always_ff")) return ast::ProcessKind::AlwaysFf;
  if (same_text(w, "always_comb")) return ast::ProcessKind::AlwaysComb;
  if (same_text(w, "always_latch")) return ast::ProcessKind::AlwaysLatch;
  if (same_text(w, "initial")) return ast::ProcessKind::Initial;
  if (same_text(w, "final")) return ast::ProcessKind::Final;
  return ast::ProcessKind::None;
}

void parse_process_block(Parser& p, const Token& keyword, ast::ProcessKind kind) {
  advance(p);
  // Puts the previous process kind back on leaving the function, so the kind set below holds just
  // while the body is parsed and a surrounding value survives.
  struct Restore {
    Parser& p;
    ast::ProcessKind saved;
    ~Restore() { p.process = saved; }
  } restore{p, p.process};
  p.process = kind;
  nested_statement(p);
  // Added after the body, when the previous token is the last one of the process and gives its
  // end.
  p.ast.processes.push_back(ast::ProcessBlock{keyword.span, kind, prev_span(p)});
}

void parse_let(Parser& p, const Token& keyword) {
  advance(p);
  // Without a name there is nothing to declare, so the rest of the statement is read leniently and
  // no item is made.
  if (current(p).kind != TokenKind::Ident) {
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    return;
  }
  const ItemId id = new_item(p, ItemKind::Let, &current(p), keyword.span);
  advance(p);
  // The scope opens before the formal arguments, so they and the body expression belong to the
  // `let` item and not to its surroundings.
  push_scope(p, id);
  if (at_punct(p, '(')) parse_formal_arguments(p);
  parse_expressions_to_semicolon(p, ContextKind::kLenient);  // the body expression
  pop_scope(p);
  close_span(p, id);
}

// An empty answer means that the cursor is not on a qualifier; a value of 0 means a qualifier that
// adds no bit. Callers must test whether there is a value, not whether it is nonzero.
std::optional<Qualifiers> qualifier_bit(const Parser& p) {
  const Token& t = current(p);
  if (t.kind != TokenKind::Keyword) return std::nullopt;
  const std::string_view w = t.view();
  if (same_text(w, "static")) return Qualifier::kStatic;
  if (same_text(w, "local")) return Qualifier::kLocal;
  if (same_text(w, "protected")) return Qualifier::kProtected;
  if (same_text(w, "virtual")) {
    // «virtual my_if vif;» and «virtual interface ...» are declarations.
    const Token& next = peek(p);
    if (next.kind == TokenKind::Ident || is_keyword(next, "interface")) return std::nullopt;
    return Qualifier::kVirtual;
  }
  if (same_text(w, "pure")) return Qualifier::kPure;
  if (same_text(w, "extern")) return Qualifier::kExtern;
  // Both random forms share one bit, so the difference between them is not kept in the qualifiers.
  if (same_text(w, "rand") || same_text(w, "randc")) return Qualifier::kRand;
  if (same_text(w, "const")) return Qualifier::kConst;
  if (same_text(w, "automatic")) return Qualifier::kAutomatic;
  // Zero rather than no value, so "var" is consumed by the qualifier loop and the type after it is
  // reached.
  if (same_text(w, "var")) return 0u;
  return std::nullopt;
}

void parse_qualified_item(Parser& p, const Token& first) {
  Qualifiers qualifiers = 0;
  // Gathers qualifiers in whatever order they are written. «local static int x;» sets kLocal and
  // kStatic and stops at "int". The loop tests for the presence of a value, so the 0 for "var"
  // does not end it.
  while (const auto bit = qualifier_bit(p)) {
    qualifiers |= *bit;
    advance(p);
  }
  const Token& t = current(p);
  // An identifier gives an empty word that matches none of the keywords below, so «const my_t x;»
  // reaches the variable declaration at the end.
  const std::string_view w = t.kind == TokenKind::Keyword ? t.view() : std::string_view();
  if (same_text(w, "task") || same_text(w, "function")) {
    parse_subroutine(p, qualifiers, first.span);
  } else if (same_text(w, "class")) {
    parse_class(p, qualifiers, false, first.span);
  } else if (same_text(w, "interface") && is_keyword(peek(p), "class")) {
    // Moves onto "class", where parse_class is also entered for ordinary classes. This test
    // precedes the extern one, so an extern interface class is not skipped as a header.
    advance(p);
    parse_class(p, qualifiers, true, first.span);
  } else if ((same_text(w, "module") || same_text(w, "program") || same_text(w, "interface") ||
              same_text(w, "primitive")) &&
             (qualifiers & Qualifier::kExtern)) {
    // An extern header declares nothing the tree keeps.
    advance(p);
    skip_past_semicolon(p);
  } else if (same_text(w, "typedef")) {
    parse_typedef(p);
  } else if (same_text(w, "parameter") || same_text(w, "localparam")) {
    parse_parameters(p);
  } else if (same_text(w, "constraint")) {
    parse_constraint(p, qualifiers, first.span);
  } else if (same_text(w, "covergroup")) {
    parse_covergroup(p);
  } else {
    // Also takes «virtual my_if vif;»: there "virtual" is refused as a qualifier, so the cursor is
    // still on it when the declaration is parsed. The span starts at the first qualifier.
    parse_declarators(p, ItemKind::Variable, qualifiers, first.span);
  }
}

// Receives the keywords that parse_keyword_item has no branch for, with the cursor still on the
// keyword. Every route here consumes it or hands it to another parser.
void parse_default_route(Parser& p, const Token& keyword) {
  const std::string_view w = keyword.view();
  if (lexer::is_net_type_keyword(w) || lexer::is_data_type_keyword(w)) {
    parse_declarators(p, ItemKind::Variable, 0, keyword.span);
  } else if (same_text(w, "this") || same_text(w, "super") || same_text(w, "null") || same_text(w, "new")) {
    parse_expression_statement(p);
  } else if (same_text(w, "else")) {
    syntax_error_str(p, keyword.span, "Unexpected 'else'");
    // Consumed after the report, so the same "else" is not met and reported again.
    advance(p);
  } else if (in_words(w, kGates)) {
    // A built-in gate is a keyword, so unlike a user primitive in parse_unnamed_instance it gets
    // no name row. Strength, delay and instance names are left to skip_terminals together with the
    // terminals.
    advance(p);
    skip_terminals(p);
  } else {
    // The keyword is passed first, since a keyword that starts or ends an item would stop the
    // statement parser at once.
    advance(p);
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
  }
}

// A specify block through "endspecify" and an optional label. Its path
// delays, timing checks and specparams name the element's ports and nets,
// so each statement's names are recorded as lenient references: a rename of
// a port then edits them too, and names the block declares itself (its
// specparams, a timing check's delayed nets) stay unresolved without a
// problem.
void parse_specify_block(Parser& p) {
  advance(p);
  // A block that is never closed ends at the end of the tokens, without a report from here.
  while (!at_eof(p)) {
    if (at_keyword(p, "endspecify")) {
      advance(p);
      eat_end_label(p);
      return;
    }
    const std::size_t before = p.pos;
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
    // A keyword that ends or starts an item stops the statement: passed
    // over, as the whole block is until its end.
    if (p.pos == before) advance(p);
  }
}

}  // namespace

void parse_item(Parser& p) {
  // Takes the flag and clears it in one step, so items parsed inside this one no longer count as
  // outermost.
  const bool outermost = std::exchange(p.outermost_item, false);
  skip_attributes(p);
  // Read after the attributes are skipped, so the dispatch sees the item's first real token.
  const Token& t = current(p);
  switch (t.kind) {
    case TokenKind::Keyword:
      // Set just for the duration of the keyword item: it is true when an outermost item starts
      // with "package", and it is cleared once that item has been parsed.
      p.outermost_package = outermost && same_text(t.view(), "package");
      parse_keyword_item(p, t);
      p.outermost_package = false;
      return;
    case TokenKind::Ident:
      parse_identifier_item(p);
      return;
    case TokenKind::Punct:
      if (is_punct(t, ";")) {
        // A lone ";" is an empty item and is consumed without creating anything.
        advance(p);
      } else {
        parse_expression_statement(p);
      }
      return;
    case TokenKind::SysIdent:
    case TokenKind::Number:
    case TokenKind::String:
    case TokenKind::Eof:
      parse_expression_statement(p);
      return;
    default:
      // Directives, macro pastes and quotes, unknown characters.
      advance(p);
      return;
  }
}

// Most branches call their parser with the cursor still on the keyword. Where a second word
// decides, as in «interface class» or «global clocking», the cursor first moves onto that word
// while `keyword` still supplies the start of the span.
void parse_keyword_item(Parser& p, const Token& keyword) {
  const std::string_view w = keyword.view();
  const Token& next = peek(p);

  if (same_text(w, "module") || same_text(w, "macromodule")) {
    parse_design_unit(p, ItemKind::Module, "endmodule");
  } else if (same_text(w, "interface")) {
    if (is_keyword(next, "class")) {
      advance(p);
      parse_class(p, 0, true, keyword.span);
    } else {
      parse_design_unit(p, ItemKind::Interface, "endinterface");
    }
  } else if (same_text(w, "program")) {
    parse_design_unit(p, ItemKind::Program, "endprogram");
  } else if (same_text(w, "checker")) {
    parse_design_unit(p, ItemKind::Checker, "endchecker");
  } else if (same_text(w, "package")) {
    parse_design_unit(p, ItemKind::Package, "endpackage");
  } else if (same_text(w, "primitive")) {
    parse_skipped_declaration(p, ItemKind::Primitive, "endprimitive");
  } else if (same_text(w, "config")) {
    parse_skipped_declaration(p, ItemKind::Config, "endconfig");
  } else if (same_text(w, "class")) {
    parse_class(p, 0, false, keyword.span);
  } else if (same_text(w, "task") || same_text(w, "function")) {
    parse_subroutine(p, 0, keyword.span);
  } else if (same_text(w, "typedef")) {
    parse_typedef(p);
  } else if (same_text(w, "nettype")) {
    parse_nettype(p);
  } else if (same_text(w, "parameter") || same_text(w, "localparam")) {
    parse_parameters(p);
  } else if (same_text(w, "constraint")) {
    parse_constraint(p, 0, keyword.span);
  } else if (same_text(w, "covergroup")) {
    parse_covergroup(p);
  } else if (same_text(w, "property")) {
    parse_sequence_or_property(p, ItemKind::Property, "endproperty");
  } else if (same_text(w, "sequence")) {
    parse_sequence_or_property(p, ItemKind::Sequence, "endsequence");
  } else if (same_text(w, "clocking")) {
    parse_clocking(p, keyword.span, false);
  } else if (same_text(w, "global") && is_keyword(next, "clocking")) {
    advance(p);
    parse_clocking(p, keyword.span, false);
  } else if (same_text(w, "default")) {
    if (is_keyword(next, "clocking")) {
      // The last argument of parse_clocking is true on this route and false on the other two,
      // which tells a default clocking from a plain or global one.
      advance(p);
      parse_clocking(p, keyword.span, true);
    } else if (is_keyword(next, "disable") && is_keyword(peek(p, 2), "iff")) {
      // Both "disable" and "iff" must follow; any other use of "default" is read as a lenient
      // statement.
      parse_default_disable(p);
    } else {
      advance(p);
      parse_expressions_to_semicolon(p, ContextKind::kLenient);
    }
  } else if (same_text(w, "import")) {
    parse_import(p);
  } else if (same_text(w, "export")) {
    parse_export(p);
  } else if (same_text(w, "bind")) {
    parse_bind(p);
  } else if (same_text(w, "modport")) {
    parse_modport(p);
  } else if (same_text(w, "assign")) {
    advance(p);
    // In «assign (strong0, pull1) #5 a = b;» the strength group and then the delay are passed, so
    // parse_continuous_assign starts at "a". The "(" must be followed by a strength keyword to be
    // skipped.
    if (at_punct(p, '(') && is_strength(peek(p))) p.pos = std::max(p.pos + 1, skip_balanced(p, p.pos));
    skip_delay(p);
    parse_continuous_assign(p);
  } else if (same_text(w, "input") || same_text(w, "output") || same_text(w, "inout") || same_text(w, "ref")) {
    parse_port_declarations(p);
  } else if (same_text(w, "defparam")) {
    advance(p);
    scan_defparam(p, keyword.span, current_scope(p));
    parse_expressions_to_semicolon(p, ContextKind::kRandomizeTarget);
  } else if (same_text(w, "generate") || same_text(w, "genvar") || same_text(w, "if") || same_text(w, "case") ||
             same_text(w, "for") || same_text(w, "begin")) {
    // At item level these words are generate constructs; the statements of the same spelling are
    // reached through process and subroutine bodies instead.
    parse_generate_keyword(p, w);
  } else if (same_text(w, "let")) {
    parse_let(p, keyword);
  } else if (same_text(w, "assert") || same_text(w, "assume") || same_text(w, "expect") || same_text(w, "cover") ||
             same_text(w, "restrict")) {
    // Assertions at item level use the statement parser, entered with the cursor on the assertion
    // keyword.
    nested_statement(p);
  } else if (const auto kind = process_kind(w); kind != ast::ProcessKind::None) {
    // The kind is computed in the condition itself and passed on, so the word is classified once.
    parse_process_block(p, keyword, kind);
  } else if (same_text(w, "timeunit") || same_text(w, "timeprecision") || same_text(w, "alias") ||
             same_text(w, "specparam")) {
    advance(p);
    parse_expressions_to_semicolon(p, ContextKind::kLenient);
  } else if (same_text(w, "table")) {
    // The rows of a table are jumped over up to "endtable" and leave no items or references from
    // here.
    skip_to_end_keyword(p, "endtable");
  } else if (same_text(w, "specify")) {
    parse_specify_block(p);
  } else if (same_text(w, "static") || same_text(w, "automatic") || same_text(w, "virtual") || same_text(w, "local") ||
             same_text(w, "protected") || same_text(w, "pure") || same_text(w, "extern") || same_text(w, "rand") ||
             same_text(w, "randc") || same_text(w, "const") || same_text(w, "var")) {
    // The cursor is still on the first qualifier, so parse_qualified_item reads it again and
    // counts it with the rest.
    parse_qualified_item(p, keyword);
  } else {
    parse_default_route(p, keyword);
  }
}

}  // namespace zandrel::parser
