// Procedural statements: the statement dispatcher, begin/fork blocks and the
// block-body loop, conditional, case and randcase statements, assertion
// statements with their check rows, and expression statements. No statement
// tree is built: statements leave items for what they declare, reference rows
// for the names they use, and assignment and check rows.
#include <algorithm>
#include <array>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/core.h>

#include "syntax/parser/parser.h"

namespace zandrel::parser {

using ast::ContextKind;
using lexer::Token;
using lexer::TokenKind;

namespace {

// The function the cursor is in, through its blocks; kNoItem in a task and
// outside subroutines.
ItemId returning_function(const Parser& p) {
  // Scopes are walked from the innermost outwards, and the first one that is not a block settles
  // the answer. With a function holding two nested blocks, both blocks are passed over and the
  // function's id is returned; with a task in that place the search stops there, whatever encloses
  // the task.
  for (auto scope = p.scopes.rbegin(); scope != p.scopes.rend(); ++scope) {
    const ast::Item& item = p.ast.items[*scope];
    if (item.kind == ItemKind::Block) continue;
    return item.kind == ItemKind::Function ? *scope : ast::kNoItem;
  }
  return ast::kNoItem;
}

// The first word of each list is the one parse_block names when the end is missing, so a fork left
// open is reported as missing 'join'.
constexpr std::array<std::string_view, 1> kBeginEnd = {"end"};
constexpr std::array<std::string_view, 3> kForkEnd = {"join", "join_any", "join_none"};

// The keywords that end a block body because they start the next item: a
// block left open before them is reported by its opener.
bool ends_block_body(std::string_view w) {
  return same_text(w, "task") || same_text(w, "class") || same_text(w, "module") || same_text(w, "package") ||
         same_text(w, "program") || same_text(w, "function") || same_text(w, "interface") ||
         same_text(w, "constraint") || same_text(w, "covergroup");
}

// Serves both a block's own end words and the whole p.end_words stack, whose order does not matter
// here.
bool contains(std::span<const std::string_view> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// Pushes words on the expected end-keyword stack for the lifetime of the
// guard.
class EndWords {
 public:
  // The words go on top of those of the enclosing constructs, so guards have to end in the reverse
  // order of their creation, which nesting them in C++ scopes ensures.
  EndWords(Parser& p, std::span<const std::string_view> words) : p_(p), count_(words.size()) {
    p.end_words.insert(p.end_words.end(), words.begin(), words.end());
  }
  // Words are removed by number, not by text: a fork's three words on a stack of one make four,
  // and the stack goes back to one. The comparison keeps the unsigned subtraction from wrapping if
  // the stack is already shorter than the count.
  ~EndWords() { p_.end_words.resize(p_.end_words.size() >= count_ ? p_.end_words.size() - count_ : 0); }
  // A copy would take the same words off the stack a second time.
  EndWords(const EndWords&) = delete;
  EndWords& operator=(const EndWords&) = delete;

 private:
  Parser& p_;
  std::size_t count_;
};

// The keyword-led statements dispatched by the keyword's text alone.
enum class Word : std::uint8_t {
  Begin,
  Fork,
  If,
  Case,
  Randcase,
  Prefix,  // unique, unique0, priority
  For,
  Foreach,
  // One entry for both keywords, since each is followed by a parenthesised expression and a
  // statement.
  WhileRepeat,
  Forever,
  Do,
  Wait,
  WaitOrder,
  Disable,
  Jump,  // return, break, continue
  Assertion,
  ProceduralAssign,
  // Type keywords such as "int" are not in the table; parse_keyword_statement handles them after
  // the lookup, because they may also start a cast.
  Declaration,
  // Kept apart from Declaration because «void'(f())» is an expression statement.
  Void,
  Typedef,
  Parameter,
  Let,
  Import,
  Randsequence,
  Port,
  Covergroup,
  // Reached only by an "else" that parse_conditional did not take as its own.
  Else,
};

const boost::unordered_flat_map<std::string_view, Word>& stmt_keyword_words() {
  // Built on the first call and shared afterwards. The keys are views of string literals, so they
  // stay valid as long as the map does.
  static const boost::unordered_flat_map<std::string_view, Word> kWords = {
      {"begin", Word::Begin},
      {"fork", Word::Fork},
      {"if", Word::If},
      {"case", Word::Case},
      {"casex", Word::Case},
      {"casez", Word::Case},
      {"randcase", Word::Randcase},
      {"unique", Word::Prefix},
      {"unique0", Word::Prefix},
      {"priority", Word::Prefix},
      {"for", Word::For},
      {"foreach", Word::Foreach},
      {"while", Word::WhileRepeat},
      {"repeat", Word::WhileRepeat},
      {"forever", Word::Forever},
      {"do", Word::Do},
      {"wait", Word::Wait},
      {"wait_order", Word::WaitOrder},
      {"disable", Word::Disable},
      {"return", Word::Jump},
      {"break", Word::Jump},
      {"continue", Word::Jump},
      {"assert", Word::Assertion},
      {"assume", Word::Assertion},
      {"cover", Word::Assertion},
      {"expect", Word::Assertion},
      {"restrict", Word::Assertion},
      {"assign", Word::ProceduralAssign},
      {"force", Word::ProceduralAssign},
      {"release", Word::ProceduralAssign},
      {"deassign", Word::ProceduralAssign},
      {"var", Word::Declaration},
      {"const", Word::Declaration},
      {"static", Word::Declaration},
      {"automatic", Word::Declaration},
      {"virtual", Word::Declaration},
      {"enum", Word::Declaration},
      {"struct", Word::Declaration},
      {"union", Word::Declaration},
      {"void", Word::Void},
      {"typedef", Word::Typedef},
      {"parameter", Word::Parameter},
      {"localparam", Word::Parameter},
      {"let", Word::Let},
      {"import", Word::Import},
      {"randsequence", Word::Randsequence},
      {"input", Word::Port},
      {"output", Word::Port},
      {"inout", Word::Port},
      {"ref", Word::Port},
      {"covergroup", Word::Covergroup},
      {"else", Word::Else},
  };
  return kWords;
}

// Lets the expressions scanned during the guard's lifetime declare pattern
// variables.
class PatternVariables {
 public:
  // The setting is replaced, not combined with the outer one: a guard made with false turns
  // pattern variables off even inside a guard that turned them on, and the destructor brings the
  // outer setting back.
  PatternVariables(Parser& p, bool on) : p_(p), saved_(p.pattern_variables) { p.pattern_variables = on; }
  ~PatternVariables() { p_.pattern_variables = saved_; }
  PatternVariables(const PatternVariables&) = delete;
  PatternVariables& operator=(const PatternVariables&) = delete;

 private:
  Parser& p_;
  bool saved_;
};

// The unnamed block that holds the pattern variables of one guarded
// statement: opened before its patterns are read, closed after the
// statement, so that the variables are found only there.
class PatternScope {
 public:
  PatternScope(Parser& p, bool open, Span start) : p_(p) {
    // Without patterns no item is made and block_ stays kNoItem, which turns close() and the
    // destructor into no-ops; callers can therefore create the guard unconditionally.
    if (!open) return;
    block_ = new_item(p, ItemKind::Block, nullptr, start);
    push_scope(p, block_);
  }
  ~PatternScope() { close(); }
  void close() {
    // This test, with the reset below, makes closing repeatable: parse_conditional closes early,
    // and the destructor must not pop an enclosing scope afterwards. Scopes opened inside this one
    // must be popped before the call, since pop_scope is not told which one to remove.
    if (block_ == ast::kNoItem) return;
    pop_scope(p_);
    close_span(p_, block_);
    block_ = ast::kNoItem;
  }
  PatternScope(const PatternScope&) = delete;
  PatternScope& operator=(const PatternScope&) = delete;

 private:
  Parser& p_;
  ItemId block_ = ast::kNoItem;
};

// Whether the parenthesised condition at the cursor holds «matches».
bool condition_matches(const Parser& p) {
  // Looks ahead without moving the cursor, because the block for the variables has to be open
  // before the condition is parsed. Nested parentheses are searched too, so «((v matches p))»
  // counts.
  const std::size_t end = skip_balanced(p, p.pos);
  for (std::size_t i = p.pos + 1; i < end; ++i)
    if (is_keyword(token_at(p, i), "matches")) return true;
  return false;
}

void parse_conditional(Parser& p) {
  const Span keyword = current(p).span;
  advance(p);  // "if"
  const bool matches = at_punct(p, '(') && condition_matches(p);
  // Pattern variables are seen by the rest of the condition and the guarded
  // statement, not by the else branch.
  PatternScope scope(p, matches, keyword);
  if (at_punct(p, '(')) {
    const std::size_t first_token = p.pos;
    // The number of rows so far is the id the next reference will get. Taken before and after the
    // condition, it bounds the references the condition made, as p.pos bounds its tokens; both
    // pairs go to record_increments.
    const auto first_reference = static_cast<ReferenceId>(p.ast.references.size());
    {
      // The guard ends with the condition, so expressions in the guarded statement are read with
      // the earlier setting although the block stays open for them.
      PatternVariables patterns(p, matches);
      parse_paren_expression(p, ContextKind::kPlain);
    }
    record_increments(p, first_token, p.pos, first_reference, static_cast<ReferenceId>(p.ast.references.size()));
  } else {
    // Parsing goes on with the guarded statement, so the declarations and references in it are
    // still recorded.
    syntax_error_str(p, current(p).span, "Expected '(' after 'if'");
  }
  nested_statement(p);
  scope.close();
  // A nested "if" has already taken its own "else" by now: in «if (a) if (b) x; else y;» the inner
  // call consumes it, and the outer one finds none.
  if (eat_keyword(p, "else")) nested_statement(p);
}

void parse_case(Parser& p) {
  advance(p);  // "case", "casex" or "casez"
  if (at_punct(p, '(')) {
    advance(p);
    parse_expression_then_close_paren(p, ContextKind::kPlain);
  }
  // The short circuit matters: "matches" is tried only when "inside" was not there, and "inside"
  // leaves the flag false. With neither word the cursor stays where it is.
  const bool matches = !eat_keyword(p, "inside") && eat_keyword(p, "matches");

  static constexpr std::array<std::string_view, 1> kEndcase = {"endcase"};
  {
    // While the items are read, "endcase" is an awaited end word, so a block left open in an item
    // returns to this loop on reaching it instead of reporting it as stray and stepping over it.
    EndWords entry(p, kEndcase);
    ExprStops labels;
    // Labels are read one at a time: for «1, 2: x = 0;» the first expression stops at the comma,
    // the loop below reads 2, and the colon ends the list.
    labels.comma = true;
    labels.colon = true;
    for (;;) {
      const Token& t = current(p);
      if (t.kind == TokenKind::Eof) break;
      // Any end keyword stops the loop, not just "endcase". With «endmodule» here, the error after
      // the loop is reported and the keyword is left for an enclosing construct.
      if (t.kind == TokenKind::Keyword && lexer::is_end_keyword(t.view())) break;
      const std::size_t before = p.pos;
      // The pattern variables of a «matches» item are seen by its statement.
      PatternScope scope(p, matches && !is_keyword(t, "default"), t.span);
      if (eat_keyword(p, "default")) {
        // The ":" after "default" may be left out.
        eat_colon(p);
      } else {
        PatternVariables patterns(p, matches);
        parse_expression(p, labels, ContextKind::kPlain, 0);
        while (at_punct(p, ',')) {
          advance(p);
          parse_expression(p, labels, ContextKind::kPlain, 0);
        }
        // A missing colon is reported without skipping anything; the statement is read from the
        // current token.
        if (!eat_colon(p)) syntax_error_str(p, current(p).span, "Expected ':' after case item");
      }
      nested_statement(p);
      // An item that consumed nothing would be met again for ever, so one token is stepped over.
      if (p.pos == before) advance(p);
    }
  }
  if (!eat_keyword(p, "endcase")) syntax_error_str(p, prev_span(p), "Missing 'endcase'");
}

void parse_randcase(Parser& p) {
  advance(p);  // "randcase"
  ExprStops weight;
  // The weight has to stop at the colon that separates it from its statement, as in «3: x = 1;».
  weight.colon = true;
  while (!at_eof(p) && !at_keyword(p, "endcase")) {
    const std::size_t before = p.pos;
    parse_expression(p, weight, ContextKind::kPlain, 0);
    expect_punct(p, ":");
    nested_statement(p);
    // Ensures progress when neither the weight nor its statement consumed a token.
    if (p.pos == before) advance(p);
  }
  eat_keyword(p, "endcase");
}

void parse_assertion(Parser& p) {
  // The label left by parse_identifier_statement is taken and cleared in one step, so a later
  // assertion, including one in this one's action block, cannot inherit it.
  const std::optional<Token> label = std::exchange(p.pending_label, std::nullopt);
  const Token& keyword = current(p);
  const std::string_view w = keyword.view();
  advance(p);

  bool concurrent = false;
  bool sequence = false;
  bool deferred = false;
  for (;;) {
    if (eat_keyword(p, "property")) {
      concurrent = true;
    } else if (eat_keyword(p, "sequence")) {
      // Sets both flags: the first decides the form of the row, the second turns "cover" into
      // CoverSequence below.
      concurrent = true;
      sequence = true;
    } else if (eat_keyword(p, "final")) {
      deferred = true;
    } else {
      break;
    }
  }
  if (is_punct(current(p), "#")) {
    // «#0»: a deferred immediate assertion.
    advance(p);
    // The first advance passes "#", this one the delay after it.
    advance(p);
    deferred = true;
  }

  // "assert" has no branch of its own and keeps this default.
  ast::CheckKind kind = ast::CheckKind::Assert;
  if (same_text(w, "assume")) {
    kind = ast::CheckKind::Assume;
  } else if (same_text(w, "cover")) {
    kind = sequence ? ast::CheckKind::CoverSequence : ast::CheckKind::Cover;
  } else if (same_text(w, "restrict")) {
    kind = ast::CheckKind::Restrict;
  } else if (same_text(w, "expect")) {
    kind = ast::CheckKind::Expect;
  }
  // "expect" counts as concurrent even without "property" after it, both for the form and for how
  // its expression is parsed.
  const bool expect = kind == ast::CheckKind::Expect;
  ast::CheckForm form = ast::CheckForm::SimpleImmediate;
  // Tested before the deferred flag, so a concurrent assertion keeps its form if both flags are
  // set.
  if (concurrent || expect) {
    form = ast::CheckForm::Concurrent;
  } else if (deferred) {
    form = ast::CheckForm::DeferredImmediate;
  }

  ast::CheckRow row;
  if (at_punct(p, '(')) row.sections = parse_assertion_expression(p, concurrent || expect);
  if (label) row.label = label->text;
  row.start = label ? label->span : keyword.span;
  // Taken before the action block is parsed, so the row ends with the assertion's own last token
  // and does not cover the action.
  row.end = prev_span(p);
  row.scope = current_scope(p);
  row.form = form;
  row.kind = kind;
  // Pushed before the action block is read, so that assertions inside the action get later rows
  // and the table follows source order.
  p.ast.checks.push_back(std::move(row));
  parse_action_block(p);
}

// "#" or "##" with its delay, then the controlled statement.
void parse_delay_statement(Parser& p) {
  advance(p);
  const Token& t = current(p);
  if (t.kind == TokenKind::Ident) {
    parse_leading_name(p);
  } else if (is_punct(t, "(")) {
    advance(p);
    parse_expression_then_close_paren(p, ContextKind::kPlain);
  } else if (is_punct(t, "[")) {
    // A range such as «##[1:3]» is skipped as a whole, without references for the names in it. The
    // maximum moves the cursor at least past the "[".
    p.pos = std::max(p.pos + 1, skip_balanced(p, p.pos));
  } else {
    // Takes a delay of a single token, such as the number in «#10».
    advance(p);
  }
  nested_statement(p);
}

// "@" or "@@" with its event, then the controlled statement.
void parse_event_statement(Parser& p) {
  advance(p);
  const Token& t = current(p);
  if (is_punct(t, "(")) {
    advance(p);
    parse_expression_then_close_paren(p, ContextKind::kPlain);
  } else if (is_punct(t, "*") || is_punct(t, "(*")) {
    // «@*», and «@(*)» which the lexer reads as "@" "(*" ")".
    advance(p);
    if (at_punct(p, ')')) advance(p);
  } else {
    parse_leading_name(p);
  }
  nested_statement(p);
}

void parse_punct_statement(Parser& p, const Token& t) {
  const std::string_view s = t.view();
  if (s == ";") {
    advance(p);
  } else if (s == "#" || s == "##") {
    parse_delay_statement(p);
  } else if (s == "@" || s == "@@") {
    parse_event_statement(p);
  } else if (s == "->" || s == "->>") {
    advance(p);
    parse_expressions_to_semicolon(p, ContextKind::kPlain);
  } else {
    // Statements that open with an operator or bracket end up here, for example «++i;» or «{a, b}
    // = c;».
    parse_expression_statement(p);
  }
}

void parse_identifier_statement(Parser& p, const Token& t) {
  const Token& next = peek(p);
  if (is_punct(next, ":")) {
    const Token& third = peek(p, 2);
    // A second ":" or a "=" right after the colon rules out a label, and the tokens go on to the
    // tests below.
    if (!is_punct(third, ":") && !is_punct(third, "=")) {
      // A statement label; kept only as the label of an assertion.
      if (third.kind == TokenKind::Keyword) {
        const std::string_view w = third.view();
        // Labels before other statements are dropped here; storing them would hand them to the
        // next assertion parsed, however far away.
        if (same_text(w, "cover") || same_text(w, "assert") || same_text(w, "assume") || same_text(w, "expect") ||
            same_text(w, "restrict"))
          p.pending_label = t;
      }
      advance(p);
      advance(p);
      nested_statement(p);
      return;
    }
  }
  // Only the answer 1 makes this a declaration; with any other the name is read as the start of an
  // expression.
  if (declaration_lookahead(p) == 1) {
    parse_declarators(p, ItemKind::Variable, 0, t.span);
    return;
  }
  parse_expression_statement(p);
}

void parse_keyword_statement(Parser& p, const Token& t) {
  const std::string_view w = t.view();
  const auto& words = stmt_keyword_words();
  // The table comes first, then data types, then end keywords; what remains, such as "this" or
  // "super", can only begin an expression.
  if (const auto it = words.find(w); it != words.end()) {
    switch (it->second) {
      case Word::Begin:
        parse_block(p, kBeginEnd);
        return;
      case Word::Fork:
        parse_block(p, kForkEnd);
        return;
      case Word::If:
        parse_conditional(p);
        return;
      case Word::Case:
        parse_case(p);
        return;
      case Word::Randcase:
        parse_randcase(p);
        return;
      case Word::Prefix:
        // The qualifier leaves no trace: the "if" or "case" after it is parsed as a statement of
        // its own.
        advance(p);
        nested_statement(p);
        return;
      case Word::For:
        parse_for(p);
        return;
      case Word::Foreach:
        parse_foreach(p);
        return;
      case Word::WhileRepeat:
        advance(p);
        parse_paren_expression(p, ContextKind::kPlain);
        nested_statement(p);
        return;
      case Word::Forever:
        advance(p);
        nested_statement(p);
        return;
      case Word::Do:
        advance(p);
        nested_statement(p);
        // The body has been consumed, so this "while" closes the loop and is not dispatched as a
        // new one.
        if (eat_keyword(p, "while")) {
          parse_paren_expression(p, ContextKind::kPlain);
          expect_punct(p, ";");
        }
        return;
      case Word::Wait:
        advance(p);
        if (eat_keyword(p, "fork")) {
          expect_punct(p, ";");
          return;
        }
        parse_paren_expression(p, ContextKind::kPlain);
        // For a plain «wait (x);» the ";" is the controlled statement, which parse_punct_statement
        // accepts as an empty one.
        nested_statement(p);
        return;
      case Word::WaitOrder:
        advance(p);
        parse_paren_expression(p, ContextKind::kPlain);
        parse_action_block(p);
        return;
      case Word::Disable:
        advance(p);
        if (eat_keyword(p, "fork")) {
          expect_punct(p, ";");
          return;
        }
        parse_expressions_to_semicolon(p, ContextKind::kLenient);
        return;
      case Word::Jump: {
        const bool value = is_keyword(t, "return");
        advance(p);
        // "break" and "continue" carry no value, so they get kNoItem, as does a "return" outside a
        // function.
        const ItemId function = value ? returning_function(p) : ast::kNoItem;
        // The guard has to outlive the call below, since the place it sets applies to the patterns
        // read in the returned expression.
        PatternTypeGuard typed(p, pattern_place(ast::PatternOrigin::Declaration, function));
        parse_expressions_to_semicolon(p, ContextKind::kPlain);
        return;
      }
      case Word::Assertion:
        parse_assertion(p);
        return;
      case Word::ProceduralAssign:
        parse_procedural_continuous_assignment(p);
        return;
      case Word::Declaration:
        parse_declarators(p, ItemKind::Variable, 0, t.span);
        return;
      case Word::Void:
        if (is_apostrophe(peek(p))) {
          parse_expression_statement(p);
        } else {
          parse_declarators(p, ItemKind::Variable, 0, t.span);
        }
        return;
      case Word::Typedef:
        parse_typedef(p);
        return;
      case Word::Parameter:
        parse_parameters(p);
        return;
      case Word::Let:
        parse_keyword_item(p, t);
        return;
      case Word::Import:
        parse_import(p);
        return;
      case Word::Randsequence:
        // Productions are not modelled.
        skip_to_end_keyword(p, "endsequence");
        return;
      case Word::Port:
        parse_port_declarations(p);
        return;
      case Word::Covergroup:
        parse_covergroup(p);
        return;
      case Word::Else:
        syntax_error_str(p, t.span, "Unexpected 'else'");
        // Only the keyword is passed; the statement after it is then read as an ordinary one.
        advance(p);
        return;
    }
  }
  if (lexer::is_data_type_keyword(w)) {
    // «int'(x)» is a cast.
    if (is_apostrophe(peek(p))) {
      parse_expression_statement(p);
    } else {
      parse_declarators(p, ItemKind::Variable, 0, t.span);
    }
    return;
  }
  // An end keyword belongs to the enclosing loop.
  if (lexer::is_end_keyword(w)) return;
  // Also takes keywords that cannot start a statement; parse_expression_statement then reports
  // what it cannot use.
  parse_expression_statement(p);
}

}  // namespace

// Dispatches on the kind of the first token after any attributes, then on its text. It may return
// without moving the cursor, at the end of input or at an end keyword, so a caller that loops has
// to compare positions and step on by itself, as parse_block_body does.
void parse_statement(Parser& p) {
  skip_attributes(p);
  // Tokens are borrowed for the whole parse, so this reference stays valid
  // while the cursor moves on.
  const Token& t = current(p);
  switch (t.kind) {
    case TokenKind::Ident:
      parse_identifier_statement(p, t);
      return;
    case TokenKind::Keyword:
      parse_keyword_statement(p, t);
      return;
    case TokenKind::Punct:
      parse_punct_statement(p, t);
      return;
    case TokenKind::Eof:
      return;
    default:
      parse_expression_statement(p);
      return;
  }
}

void parse_block(Parser& p, std::span<const std::string_view> end_keywords) {
  // Kept because a missing end is reported at the opening keyword, not where the body stopped.
  const Span open = current(p).span;
  advance(p);
  const Token* name = nullptr;
  // The colon is consumed only together with a name after it; otherwise both tokens are left to
  // the body.
  if (is_punct(current(p), ":") && peek(p).kind == TokenKind::Ident) {
    advance(p);
    name = &current(p);
    advance(p);
  }
  const ItemId block = new_item(p, ItemKind::Block, name, open);
  push_scope(p, block);
  {
    EndWords entry(p, end_keywords);
    parse_block_body(p, end_keywords);
  }
  // The body may have stopped at the end of input, at one of this block's end words, at an outer
  // one, or before a new item; only its own is consumed. For «begin a = 1; endtask» inside a task,
  // "Missing 'end'" is reported at "begin" and "endtask" stays for the task.
  const Token& t = current(p);
  if (t.kind == TokenKind::Keyword && contains(end_keywords, t.view())) {
    advance(p);
    eat_end_label(p);
  } else {
    // front() is undefined on an empty span, hence the fallback word.
    const std::string_view first = end_keywords.empty() ? std::string_view("end") : end_keywords.front();
    syntax_error(p, open, fmt::format("Missing '{}'", first));
  }
  pop_scope(p);
  close_span(p, block);
}

// Leaves the keyword that ends the body unconsumed, so the caller can tell a proper end from a
// missing one. The end words should also be on p.end_words, as parse_block arranges, so that
// bodies nested deeper stop at them too.
void parse_block_body(Parser& p, std::span<const std::string_view> end_keywords) {
  for (;;) {
    const Token& t = current(p);
    if (t.kind == TokenKind::Eof) return;
    if (t.kind == TokenKind::Keyword) {
      const std::string_view w = t.view();
      if (contains(end_keywords, w)) return;
      if (lexer::is_end_keyword(w)) {
        // An end keyword some enclosing construct waits for closes this
        // body too; any other is stray.
        if (contains(p.end_words, w)) return;
        syntax_error(p, t.span, fmt::format("Unexpected '{}'", w));
        // A stray end keyword is stepped over and the body goes on, so one misplaced word does not
        // close the block.
        advance(p);
        continue;
      }
      if (ends_block_body(w)) return;
    }
    const std::size_t before = p.pos;
    nested_statement(p);
    // Nothing was consumed, so t is still the current token and is the right one to report;
    // without the advance the loop would not end.
    if (p.pos == before) {
      syntax_error(p, t.span, fmt::format("Unexpected '{}'", t.view()));
      advance(p);
    }
  }
}

void parse_expression_statement(Parser& p) {
  parse_assignment(p, false);
  const Token& t = current(p);
  if (is_punct(t, ";")) {
    advance(p);
    return;
  }
  const bool closer = is_punct(t, ")") || is_punct(t, "]") || is_punct(t, "}");
  // The ";" is taken to be forgotten: in «a = 1 end» the error is placed just after 1 and "end" is
  // left for the enclosing block. A stray closing bracket is consumed, since no statement could
  // start with it.
  if (t.kind == TokenKind::Keyword || t.kind == TokenKind::Eof || closer) {
    syntax_error_str(p, end_of_previous(p), "Expected ';'");
    if (closer) advance(p);
    return;
  }
  syntax_error(p, t.span, fmt::format("Unexpected '{}'", t.view()));
  // For any other token the rest of the statement is given up, which avoids a further error for
  // each token left in it.
  skip_statement(p);
}

}  // namespace zandrel::parser
