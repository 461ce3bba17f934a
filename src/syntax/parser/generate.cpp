// Generate constructs and item-level blocks: generate regions, begin-end
// generate blocks (the unnamed ones named genblk1, genblk2, ... per scope),
// genvars, and the if, case and for generate constructs, each recorded in
// the unit's generate-construct table for elaboration.
#include <string>

#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using ast::ItemFlags;
using lexer::Token;
using lexer::TokenKind;

namespace {

// The reference and item slots stay empty, so a genvar's type is carried by its text alone.
ast::TypeRef genvar_type() { return ast::TypeRef{ast::kNoReference, ast::kNoItem, SmallStr("genvar")}; }

// A body's branch row: the items its body created.
ast::GenerateBranch parse_branch_body(Parser& p, std::vector<ast::GenerateExtent> conditions) {
  ast::GenerateBranch branch;
  branch.conditions = std::move(conditions);
  // The branch is kept as a half-open index range over the item table, so the size is read before
  // and after the body. With 40 items before and three created by the body, the range is 40 to 43;
  // a body that creates none gives two equal bounds. Items nested deeper in the body fall into the
  // range too.
  branch.first_item = static_cast<std::uint32_t>(p.ast.items.size());
  parse_generate_block(p, ast::kNoItem);
  branch.end_item = static_cast<std::uint32_t>(p.ast.items.size());
  return branch;
}

// "(" expression ")" at the cursor; answers its extent from the "(" on.
std::optional<ast::GenerateExtent> parse_condition(Parser& p) {
  if (!at_punct(p, '(')) return std::nullopt;
  // The "(" is read before the cursor moves on; the end is the last token consumed, so the extent
  // includes both parentheses.
  const Span open = current(p).span;
  advance(p);
  parse_expression_then_close_paren(p, ContextKind::kPlain);
  return ast::GenerateExtent{open, prev_span(p)};
}

void parse_generate_if(Parser& p) {
  ast::GenerateConstruct construct;
  construct.kind = ast::GenerateKind::If;
  construct.keyword_span = current(p).span;
  construct.scope = current_scope(p);
  // Each turn starts on an "if" keyword. An "else if" chain is flattened into one construct: «if
  // (A) x else if (B) y else z» gives three branches, with the conditions A, B and none.
  for (;;) {
    advance(p);  // "if"
    std::vector<ast::GenerateExtent> conditions;
    if (auto condition = parse_condition(p)) conditions.push_back(*condition);
    construct.branches.push_back(parse_branch_body(p, std::move(conditions)));
    if (!eat_keyword(p, "else")) break;
    // The cursor stays on "if", because the top of the loop consumes it.
    if (at_keyword(p, "if")) continue;
    construct.branches.push_back(parse_branch_body(p, {}));
    break;
  }
  // Stored after the bodies are parsed, so constructs nested in a branch come earlier in the table
  // than this one.
  p.ast.generates.push_back(std::move(construct));
}

void parse_generate_case(Parser& p) {
  ast::GenerateConstruct construct;
  construct.kind = ast::GenerateKind::Case;
  construct.keyword_span = current(p).span;
  construct.scope = current_scope(p);
  advance(p);  // "case"
  if (auto expression = parse_condition(p))
    construct.header.push_back(ast::GenerateHeaderPart{1, expression->first, expression->last});

  // A label ends at "," or ":", so «1, 2: body» yields two extents for one branch.
  ExprStops label_stops;
  label_stops.comma = true;
  label_stops.colon = true;
  while (!at_eof(p)) {
    const Token& t = current(p);
    // Stops at other end keywords besides "endcase", so when "endcase" is missing the enclosing
    // construct still finds its own end.
    if (t.kind == TokenKind::Keyword && lexer::is_end_keyword(t.view())) break;
    const std::size_t before = p.pos;
    std::vector<ast::GenerateExtent> conditions;
    // The colon after "default" is optional, and the branch keeps an empty condition list.
    if (eat_keyword(p, "default")) {
      eat_colon(p);
    } else {
      for (;;) {
        const std::size_t first = p.pos;
        parse_expression(p, label_stops, ContextKind::kPlain, 0);
        if (p.pos > first) conditions.push_back(ast::GenerateExtent{token_at(p, first).span, prev_span(p)});
        if (!at_punct(p, ',')) break;
        advance(p);
      }
      expect_punct(p, ":");
    }
    construct.branches.push_back(parse_branch_body(p, std::move(conditions)));
    // Neither label nor body consumed a token: one is skipped here, or the loop would never end.
    if (p.pos == before) advance(p);
  }
  eat_keyword(p, "endcase");
  p.ast.generates.push_back(std::move(construct));
}

void parse_generate_for(Parser& p) {
  ast::GenerateConstruct construct;
  construct.kind = ast::GenerateKind::For;
  construct.keyword_span = current(p).span;
  construct.scope = current_scope(p);
  advance(p);  // "for"

  // The block exists before the header is read, so a genvar declared there becomes its child. The
  // construct's own scope was read earlier and is the enclosing one.
  const ItemId block = new_item(p, ItemKind::GenerateBlock, nullptr, construct.keyword_span);
  p.ast.items[block].name = next_genblk_name(p.block_counters);
  p.ast.items[block].flags |= ItemFlags::kNotInSource;
  push_scope(p, block);
  if (at_punct(p, '(')) {
    advance(p);
    // The name is left unconsumed, so in «genvar i = 0» the first header part below still reads "i
    // = 0" as a whole.
    if (eat_keyword(p, "genvar") && current(p).kind == TokenKind::Ident) {
      const ItemId genvar = new_item(p, ItemKind::Genvar, &current(p), current(p).span);
      p.ast.items[genvar].declared_type = genvar_type();
      p.ast.items[genvar].set_value_text(SmallStr("genvar"));
    }
    // Three parts are added whatever is written, so a part's position tells its role. The leading
    // number is 1 if tokens were consumed and 0 for an omitted part; «for (;;)» gives three zeros.
    for (int part = 0; part < 3; ++part) {
      const std::size_t first = p.pos;
      parse_expression(p, ExprStops{}, ContextKind::kPlain, 0);
      construct.header.push_back(
          ast::GenerateHeaderPart{p.pos > first ? 1u : 0u, token_at(p, first).span, prev_span(p)});
      if (part < 2 && at_punct(p, ';')) advance(p);
    }
    expect_punct(p, ")");
  }
  // Popped here because parse_generate_block pushes the same block again for the body.
  pop_scope(p);

  // A labelled body names the loop block.
  if (at_keyword(p, "begin") && is_punct(peek(p), ":")) p.ast.items[block].flags &= ~ItemFlags::kNotInSource;
  parse_generate_block(p, block);
  construct.loop_block = block;
  p.ast.generates.push_back(std::move(construct));
}

void parse_genvar(Parser& p) {
  advance(p);  // "genvar"
  while (current(p).kind == TokenKind::Ident) {
    const ItemId id = new_item(p, ItemKind::Genvar, &current(p), current(p).span);
    p.ast.items[id].declared_type = genvar_type();
    advance(p);
    if (!at_punct(p, ',')) break;
    advance(p);
  }
  expect_punct(p, ";");
}

}  // namespace

// Raises the last counter before using it: from 0 the names are genblk1, then genblk2. An empty
// list first gets a counter at 0.
SmallStr next_genblk_name(std::vector<std::uint32_t>& counters) {
  if (counters.empty()) counters.push_back(0);
  return SmallStr("genblk" + std::to_string(++counters.back()));
}

// With kNoItem a begin-end body gets a new block item and a single item gets none. With an
// existing id, as the for construct passes, the body is parsed into that block and a label
// replaces its generated name.
void parse_generate_block(Parser& p, ItemId block) {
  if (at_keyword(p, "begin")) {
    const Span begin = current(p).span;
    advance(p);
    const Token* label = nullptr;
    if (at_punct(p, ':') && peek(p).kind == TokenKind::Ident) {
      advance(p);
      label = &current(p);
      advance(p);
    }
    ItemId id = block;
    if (block == ast::kNoItem) {
      id = new_item(p, ItemKind::GenerateBlock, label, begin);
      if (!label) {
        // Named before push_scope, so the number is drawn from the counter of the scope that
        // contains the block.
        p.ast.items[id].name = next_genblk_name(p.block_counters);
        p.ast.items[id].flags |= ItemFlags::kNotInSource;
      }
    } else if (label) {
      p.ast.items[id].name = label->text;
      p.ast.items[id].name_span = label->span;
    }
    push_scope(p, id);
    parse_item_list(p, "end");
    pop_scope(p);
    close_span(p, id);
    return;
  }
  // The single item lands directly in the current scope; an enclosing branch still finds it
  // through its index range.
  if (block == ast::kNoItem) {
    nested_item(p);
    return;
  }
  push_scope(p, block);
  nested_item(p);
  pop_scope(p);
  close_span(p, block);
}

// Branches of the keyword dispatch for the generate forms.
void parse_generate_keyword(Parser& p, std::string_view word) {
  // A generate region creates no item and pushes no scope here, so its contents belong to the
  // surrounding scope.
  if (word == "generate") {
    advance(p);
    parse_item_list(p, "endgenerate");
  } else if (word == "genvar") {
    parse_genvar(p);
  } else if (word == "if") {
    parse_generate_if(p);
  } else if (word == "case") {
    parse_generate_case(p);
  } else if (word == "for") {
    parse_generate_for(p);
  } else if (word == "begin") {
    parse_generate_block(p, ast::kNoItem);
  }
}

}  // namespace zandrel::parser
