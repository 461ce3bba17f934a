/*
 * Recursive-descent recogniser for the statements in a token span, with no syntax tree: each parse
 * function takes a start index and returns the index just past what it recognised, or nothing on
 * failure. parse_statement dispatches on the first token, and the functions for compound forms
 * call back into it for the statements they contain. A shared StatementParser collects the
 * results: branch, case item and loop records, the record that owns each token, and optional
 * extents. Marks and records are not rolled back on failure, so the entry points at the end build
 * a new parser per call and drop it when parsing fails.
 */
#include "analysis/ide/stmt.h"

#include <algorithm>
#include <array>

#include "analysis/ide/brackets.h"

namespace zandrel::stmt {

namespace {

using lexer::TokenKind;

// Keywords that close an enclosing construct; a statement never starts with
// one. (Not `lexer::is_end_keyword`: "else" is here and most "end..." words
// of declarations are not.)
constexpr std::array<std::string_view, 11> kClosingKeywords = {
    "end", "join", "join_any", "join_none", "else", "endcase", "endtask", "endfunction", "endclass", "endmodule",
    "endpackage"};

constexpr std::array<std::string_view, 7> kTimeUnits = {"step", "ms", "us", "ns", "ps", "fs", "s"};

bool stmt_is_keyword(const lexer::Token& t, std::string_view text) { return t.kind == TokenKind::Keyword && t.text == text; }

// Used both to refuse a statement that runs into the end of its enclosing construct and to let a
// macro call without ";" stand just before one.
bool stmt_is_closing_keyword(const lexer::Token& t) {
  return t.kind == TokenKind::Keyword &&
         std::find(kClosingKeywords.begin(), kClosingKeywords.end(), t.view()) != kClosingKeywords.end();
}

bool stmt_is_opener(const lexer::Token& t) {
  return ide::is_punct(t, "(") || ide::is_punct(t, "[") || ide::is_punct(t, "{");
}

bool stmt_is_closer(const lexer::Token& t) {
  return ide::is_punct(t, ")") || ide::is_punct(t, "]") || ide::is_punct(t, "}");
}

// An identifier glued to the delay value: no blank, comment or line break
// before it.
bool stmt_is_time_unit(const lexer::Token& t) {
  // The blank check keeps "#5 s = 1;" apart from "#5s x;": in the first, "s" begins the controlled
  // statement and must not be swallowed by the delay.
  if (t.kind != TokenKind::Ident) return false;
  if (t.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)) return false;
  return std::find(kTimeUnits.begin(), kTimeUnits.end(), t.view()) != kTimeUnits.end();
}

// Takes one level of statement nesting for the lifetime of the guard.
class DepthGuard {
 public:
  // The increment is undone on every return path of parse_statement, failures included, so depth
  // counts only the calls still active.
  explicit DepthGuard(StatementParser& parser) : parser_(parser) { ++parser_.depth; }
  ~DepthGuard() { --parser_.depth; }
  // Copying is deleted because a second guard on the same parser would take the level off twice.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  StatementParser& parser_;
};

// A parenthesised group: inner is the half-open token range between the parentheses and is empty
// for "()".
struct ParenGroup {
  TokenRange inner;
  std::size_t next = 0;  // just past the ")"
};

std::size_t token_count(const StatementParser& p) { return p.tokens.size(); }

const lexer::Token& token_at(const StatementParser& p, std::size_t i) { return p.tokens[i]; }

bool has_token(const StatementParser& p, std::size_t i) { return i < p.tokens.size(); }

// Makes record the owner of the tokens [from, to). The end is clamped to the owner table, which
// stays empty when the caller wants only an end index or extents; marking then does nothing.
void mark(StatementParser& p, std::size_t from, std::size_t to, std::uint32_t record) {
  const std::size_t end = std::min(to, p.owner.size());
  for (std::size_t k = from; k < end; ++k) p.owner[k] = record;
}

// Extents are collected only when the entry point created the list. Start and end are indices into
// the whole token span, with end exclusive.
void add_extent(StatementParser& p, ExtentKind kind, std::size_t start, std::size_t end) {
  if (p.extents) p.extents->push_back({kind, start, end});
}

// Turns the kNoRecord sentinel passed down the recursion into the empty optional stored in a
// record.
std::optional<std::uint32_t> parent_of(std::uint32_t p) {
  if (p == kNoRecord) return std::nullopt;
  return p;
}

// Returns the new record's index. Callers add a record before parsing the statement it governs, so
// a parent has a smaller index than its children, and parent_chain relies on that to terminate.
std::uint32_t add_record(StatementParser& p, std::uint32_t parent, std::variant<Branch, CaseItem, Loop> kind) {
  p.records.push_back({parent_of(parent), std::move(kind)});
  return static_cast<std::uint32_t>(p.records.size() - 1);
}

// The index just past the bracket group opened at `open`. The three bracket
// kinds count together without matching shapes; a closer at count zero, or
// the end of the tokens, is an unbalanced group.
std::optional<std::size_t> group_end(const StatementParser& p, std::size_t open) {
  std::size_t count = 0;
  for (std::size_t k = open; k < token_count(p); ++k) {
    const lexer::Token& t = token_at(p, k);
    if (stmt_is_opener(t)) {
      ++count;
    } else if (stmt_is_closer(t)) {
      if (count == 0) return std::nullopt;
      // The count returns to zero at the closer matching the first opener. For "( a [ 1 ] )"
      // starting at 0 it goes 1, 2, 1, 0 and the result is 6.
      if (--count == 0) return k + 1;
    }
  }
  return std::nullopt;
}

std::optional<ParenGroup> paren_group(const StatementParser& p, std::size_t k) {
  if (!has_token(p, k) || !ide::is_punct(token_at(p, k), "(")) return std::nullopt;
  const std::optional<std::size_t> end = group_end(p, k);
  if (!end) return std::nullopt;
  // With "( a )" at index 4, group_end gives 7, so inner is [5, 6) and next is 7.
  return ParenGroup{{k + 1, *end - 1}, *end};
}

// Takes everything up to the first ";" outside brackets as one statement, without looking at its
// grammar; assignments, calls and declarations all pass through here.
std::optional<std::size_t> parse_simple(StatementParser& p, std::size_t s, std::uint32_t parent) {
  std::size_t k = s;
  while (has_token(p, k)) {
    const lexer::Token& t = token_at(p, k);
    // Reaching a block start or a closing keyword before the ";" means this is no simple
    // statement. Failing here stops a missing ";" from swallowing the following construct.
    if (stmt_is_closing_keyword(t) || stmt_is_keyword(t, "begin") || stmt_is_keyword(t, "fork")) return std::nullopt;
    if (stmt_is_opener(t)) {
      const std::optional<std::size_t> end = group_end(p, k);
      if (!end) return std::nullopt;
      k = *end;
      continue;
    }
    if (ide::is_punct(t, ";")) {
      // The owner marks include the ";" but the extent leaves it out. A lone ";" therefore gives
      // an empty extent.
      mark(p, s, k + 1, parent);
      add_extent(p, ExtentKind::Simple, s, k);
      return k + 1;
    }
    ++k;
  }
  return std::nullopt;
}

// Marks the control [i, next) and recognises the statement it controls.
std::optional<std::size_t> parse_controlled(StatementParser& p, std::size_t i, std::size_t next, std::uint32_t parent) {
  // The control tokens belong to parent, as does the controlled statement, because a control adds
  // no record. Each one costs a level of depth: "@(posedge clk) #5 x;" takes three nested
  // parse_statement calls.
  mark(p, i, next, parent);
  return parse_statement(p, next, parent);
}

// Finds the end of the event expression after "@": a bracket group, "*", or a name that may be
// dotted. In "@top.clk x;" the name starts at 1, end moves from 2 to 4 over ".clk", and the
// statement starts at 4.
std::optional<std::size_t> parse_event_control(StatementParser& p, std::size_t i, std::uint32_t parent) {
  if (!has_token(p, i + 1)) return std::nullopt;
  const lexer::Token& next = token_at(p, i + 1);
  std::size_t end = i + 1;
  if (ide::is_punct(next, "(")) {
    const std::optional<std::size_t> group = group_end(p, i + 1);
    if (!group) return std::nullopt;
    end = *group;
  } else if (ide::is_punct(next, "*")) {
    end = i + 2;
  } else if (next.kind == TokenKind::Ident) {
    end = i + 2;
    while (has_token(p, end + 1) && ide::is_punct(token_at(p, end), ".") &&
           token_at(p, end + 1).kind == TokenKind::Ident)
      end += 2;
  }
  return parse_controlled(p, i, end, parent);
}

// The delay value is a single token or a bracket group, with an optional glued time unit. When
// "#5ns x;" arrives as "#", "5", "ns", "x", ";", end goes from 2 to 3 and the extent is [0, 3).
std::optional<std::size_t> parse_delay(StatementParser& p, std::size_t i, std::uint32_t parent) {
  if (!has_token(p, i + 1)) return std::nullopt;
  std::size_t end = i + 2;
  if (ide::is_punct(token_at(p, i + 1), "(")) {
    const std::optional<std::size_t> group = group_end(p, i + 1);
    if (!group) return std::nullopt;
    end = *group;
  }
  if (has_token(p, end) && stmt_is_time_unit(token_at(p, end))) ++end;
  // Only "#" yields a Delay extent; a "##" cycle delay is parsed the same way but not reported.
  if (ide::is_punct(token_at(p, i), "#")) add_extent(p, ExtentKind::Delay, i, end);
  return parse_controlled(p, i, end, parent);
}

// Handles "begin ... end" and "fork ... join". A block adds no record of its own, so its
// statements keep the parent of the enclosing branch, case item or loop.
std::optional<std::size_t> parse_block(StatementParser& p, std::size_t i, std::uint32_t parent) {
  const bool is_fork = stmt_is_keyword(token_at(p, i), "fork");
  std::size_t k = i + 1;
  // The optional ": name" is taken only when an identifier follows the colon. Testing k + 1 also
  // proves that k is in range.
  if (has_token(p, k + 1) && ide::is_punct(token_at(p, k), ":") && token_at(p, k + 1).kind == TokenKind::Ident) k += 2;
  mark(p, i, k, parent);
  const auto is_block_end = [&](const lexer::Token& t) {
    if (!is_fork) return stmt_is_keyword(t, "end");
    return stmt_is_keyword(t, "join") || stmt_is_keyword(t, "join_any") || stmt_is_keyword(t, "join_none");
  };
  while (true) {
    if (!has_token(p, k)) return std::nullopt;
    // The end keyword must be tested before parse_statement is called, since that function fails
    // on any closing keyword. An empty block thus ends at once.
    if (is_block_end(token_at(p, k))) break;
    const std::optional<std::size_t> end = parse_statement(p, k, parent);
    if (!end) return std::nullopt;
    k = *end;
  }
  const std::size_t end_keyword = k++;
  if (has_token(p, k + 1) && ide::is_punct(token_at(p, k), ":") && token_at(p, k + 1).kind == TokenKind::Ident) k += 2;
  mark(p, end_keyword, k, parent);
  return k;
}

// Adds one Branch for the "then" side and, if there is an "else", a sibling with the flag set and
// the same condition range. In "if ( a ) x ; else y ;" the condition is [2, 3), the first record
// owns tokens 4 and 5, the second owns 7 and 8, and "else" at 6 stays with parent.
std::optional<std::size_t> parse_if(StatementParser& p, std::size_t i, std::uint32_t parent) {
  const std::optional<ParenGroup> cond = paren_group(p, i + 1);
  if (!cond) return std::nullopt;
  mark(p, i, cond->next, parent);
  const std::uint32_t then_record = add_record(p, parent, Branch{false, cond->inner});
  const std::optional<std::size_t> end = parse_statement(p, cond->next, then_record);
  if (!end) return std::nullopt;
  // An "else" goes to the innermost "if" still waiting for one, because the nested call looks for
  // it before returning to the outer one.
  if (!has_token(p, *end) || !stmt_is_keyword(token_at(p, *end), "else")) return end;
  mark(p, *end, *end + 1, parent);
  const std::uint32_t else_record = add_record(p, parent, Branch{true, cond->inner});
  // In an "else if" chain the next "if" is parsed as the statement of this record, so its branches
  // become children of the "else" branch rather than siblings.
  return parse_statement(p, *end + 1, else_record);
}

// The index of a case item's ":", skipping the ":" of conditional operators.
std::optional<std::size_t> find_item_colon(const StatementParser& p, std::size_t start) {
  // Counts each "?" whose ":" is still to come. In "a ? b : c : x;" the colon at 3 closes the "?",
  // and the one at 5 is returned. Colons inside brackets, as in a range "[1:3]", are skipped with
  // their group.
  std::size_t open_questions = 0;
  std::size_t k = start;
  while (has_token(p, k)) {
    const lexer::Token& t = token_at(p, k);
    if (ide::is_punct(t, ";") || stmt_is_closing_keyword(t)) return std::nullopt;
    if (stmt_is_opener(t)) {
      const std::optional<std::size_t> end = group_end(p, k);
      if (!end) return std::nullopt;
      k = *end;
      continue;
    }
    if (ide::is_punct(t, "?")) {
      ++open_questions;
    } else if (ide::is_punct(t, ":")) {
      if (open_questions == 0) return k;
      --open_questions;
    }
    ++k;
  }
  return std::nullopt;
}

// Adds one CaseItem per item, each carrying the selector range. In "case ( s ) 1 , 2 : x ;
// endcase" the selector is [2, 3), the labels are [4, 7), the item owns tokens 8 and 9, and the
// result is 11.
std::optional<std::size_t> parse_case(StatementParser& p, std::size_t i, std::uint32_t parent) {
  const std::optional<ParenGroup> sel = paren_group(p, i + 1);
  if (!sel) return std::nullopt;
  std::size_t k = sel->next;
  if (has_token(p, k) && (stmt_is_keyword(token_at(p, k), "inside") || stmt_is_keyword(token_at(p, k), "matches"))) ++k;
  mark(p, i, k, parent);
  while (true) {
    if (!has_token(p, k)) return std::nullopt;
    if (stmt_is_keyword(token_at(p, k), "endcase")) break;
    // Labels stay unset for "default", which tells it apart from an item with label expressions.
    std::optional<TokenRange> labels;
    std::size_t body = k + 1;
    if (stmt_is_keyword(token_at(p, k), "default")) {
      // The ":" after "default" is optional, so the body starts one or two tokens after the
      // keyword.
      if (has_token(p, body) && ide::is_punct(token_at(p, body), ":")) ++body;
    } else {
      const std::optional<std::size_t> colon = find_item_colon(p, k);
      if (!colon) return std::nullopt;
      labels = TokenRange{k, *colon};
      body = *colon + 1;
    }
    // Labels and the colon belong to parent, not to the item, since they are outside the statement
    // the item governs.
    mark(p, k, body, parent);
    const std::uint32_t item = add_record(p, parent, CaseItem{sel->inner, labels});
    const std::optional<std::size_t> end = parse_statement(p, body, item);
    if (!end) return std::nullopt;
    k = *end;
  }
  mark(p, k, k + 1, parent);
  return k + 1;
}

std::optional<std::size_t> parse_randcase(StatementParser& p, std::size_t i, std::uint32_t parent) {
  mark(p, i, i + 1, parent);
  std::size_t k = i + 1;
  while (true) {
    if (!has_token(p, k)) return std::nullopt;
    if (stmt_is_keyword(token_at(p, k), "endcase")) break;
    const std::optional<std::size_t> colon = find_item_colon(p, k);
    if (!colon) return std::nullopt;
    mark(p, k, *colon + 1, parent);
    // A randcase has no selector, so the range of the keyword itself is stored in its place. The
    // label range holds the item's weight expression.
    const std::uint32_t item = add_record(p, parent, CaseItem{{i, i + 1}, TokenRange{k, *colon}});
    const std::optional<std::size_t> end = parse_statement(p, *colon + 1, item);
    if (!end) return std::nullopt;
    k = *end;
  }
  mark(p, k, k + 1, parent);
  return k + 1;
}

// Looks the record up by index each time. Parsing a loop body can append records and reallocate
// the vector, so a reference kept across that call would dangle.
Loop& loop_record(StatementParser& p, std::uint32_t index) { return std::get<Loop>(p.records[index].kind); }

// Covers loops whose header is one parenthesised group before the body. The record is added with
// an empty body range, because the body's own records need its index as their parent, and the real
// end is filled in afterwards.
std::optional<std::size_t> parse_header_loop(StatementParser& p, std::size_t i, std::uint32_t parent) {
  const std::optional<ParenGroup> header = paren_group(p, i + 1);
  if (!header) return std::nullopt;
  const std::size_t b = header->next;
  mark(p, i, b, parent);
  const std::uint32_t loop =
      add_record(p, parent, Loop{header->inner, {b, b}, loop_keyword_name(token_at(p, i).view())});
  const std::optional<std::size_t> end = parse_statement(p, b, loop);
  if (!end) return std::nullopt;
  loop_record(p, loop).body = {b, *end};
  return end;
}

std::optional<std::size_t> parse_forever(StatementParser& p, std::size_t i, std::uint32_t parent) {
  mark(p, i, i + 1, parent);
  // There is no header, so an empty range just after the keyword stands for it.
  const std::uint32_t loop = add_record(p, parent, Loop{{i + 1, i + 1}, {i + 1, i + 1}, "forever"});
  const std::optional<std::size_t> end = parse_statement(p, i + 1, loop);
  if (!end) return std::nullopt;
  loop_record(p, loop).body = {i + 1, *end};
  return end;
}

// The header comes after the body here, so both ranges are placeholders at first. In "do x ; while
// ( c ) ;" the body becomes [1, 3), the header [5, 6) and the result is 8; "do" and tokens 3 to 7
// belong to parent.
std::optional<std::size_t> parse_do_while(StatementParser& p, std::size_t i, std::uint32_t parent) {
  mark(p, i, i + 1, parent);
  const std::uint32_t loop = add_record(p, parent, Loop{{i, i}, {i + 1, i + 1}, "do"});
  const std::optional<std::size_t> end = parse_statement(p, i + 1, loop);
  if (!end) return std::nullopt;
  const std::size_t w = *end;
  if (!has_token(p, w) || !stmt_is_keyword(token_at(p, w), "while")) return std::nullopt;
  const std::optional<ParenGroup> header = paren_group(p, w + 1);
  if (!header) return std::nullopt;
  loop_record(p, loop).header = header->inner;
  loop_record(p, loop).body = {i + 1, w};
  if (!has_token(p, header->next) || !ide::is_punct(token_at(p, header->next), ";")) return std::nullopt;
  mark(p, w, header->next + 1, parent);
  return header->next + 1;
}

// The "else" at `e` of an assertion's action block and its statement.
std::optional<std::size_t> parse_assertion_else(StatementParser& p, std::size_t e, TokenRange condition,
                                                std::uint32_t parent) {
  // The statement after "else" becomes a Branch on the assertion's condition with the flag set,
  // the same shape parse_if gives an "else".
  mark(p, e, e + 1, parent);
  const std::uint32_t else_record = add_record(p, parent, Branch{true, condition});
  return parse_statement(p, e + 1, else_record);
}

// Finds the condition's "(", then handles the action block: a pass statement, an "else" statement,
// both, or a bare ";". Both statements become Branch records on the same condition.
std::optional<std::size_t> parse_assertion(StatementParser& p, std::size_t i, std::uint32_t parent) {
  std::size_t d = i + 1;
  bool concurrent = false;
  if (has_token(p, i + 1)) {
    const lexer::Token& next = token_at(p, i + 1);
    if (ide::is_punct(next, "#")) {
      // Skips "#" and its one-token value, so in "assert #0 (a)" the parenthesis is expected three
      // tokens after the keyword.
      d = i + 3;
    } else if (stmt_is_keyword(next, "property") || stmt_is_keyword(next, "sequence")) {
      d = i + 2;
      concurrent = true;
    } else if (stmt_is_keyword(next, "final")) {
      d = i + 2;
    }
  }
  const std::optional<ParenGroup> cond = paren_group(p, d);
  if (!cond) return std::nullopt;
  const std::size_t c = cond->next;
  mark(p, i, c, parent);
  // Property and sequence forms get no AssertionCondition extent; their Branch records still carry
  // the range.
  if (!concurrent) add_extent(p, ExtentKind::AssertionCondition, cond->inner.start, cond->inner.end);
  if (!has_token(p, c)) return std::nullopt;
  // With "else" directly after the condition there is no pass statement, so no record is added for
  // it.
  if (stmt_is_keyword(token_at(p, c), "else")) return parse_assertion_else(p, c, cond->inner, parent);
  if (ide::is_punct(token_at(p, c), ";")) {
    mark(p, c, c + 1, parent);
    if (has_token(p, c + 1) && stmt_is_keyword(token_at(p, c + 1), "else"))
      return parse_assertion_else(p, c + 1, cond->inner, parent);
    return c + 1;
  }
  const std::uint32_t pass = add_record(p, parent, Branch{false, cond->inner});
  const std::optional<std::size_t> end = parse_statement(p, c, pass);
  if (!end) return std::nullopt;
  if (has_token(p, *end) && stmt_is_keyword(token_at(p, *end), "else"))
    return parse_assertion_else(p, *end, cond->inner, parent);
  return end;
}

// "wait fork ;" and "disable fork ;" as three tokens; none when "fork" is
// not next, fails (as none inside) when the ";" is missing.
enum class ForkForm { NotFork, Bad };
// Returns the end index on success. The two failure values differ for the callers: NotFork lets
// them try their other form, while Bad makes the whole statement fail.
std::variant<ForkForm, std::size_t> fork_statement(StatementParser& p, std::size_t i, std::uint32_t parent) {
  if (!has_token(p, i + 1) || !stmt_is_keyword(token_at(p, i + 1), "fork")) return ForkForm::NotFork;
  if (!has_token(p, i + 2) || !ide::is_punct(token_at(p, i + 2), ";")) return ForkForm::Bad;
  mark(p, i, i + 3, parent);
  return i + 3;
}

// Tries "wait fork ;" first, since it has no parenthesised condition. Otherwise "wait (c)" is a
// control in front of a statement, which may be just ";".
std::optional<std::size_t> parse_wait(StatementParser& p, std::size_t i, std::uint32_t parent) {
  const auto fork = fork_statement(p, i, parent);
  if (const std::size_t* end = std::get_if<std::size_t>(&fork)) return *end;
  if (std::get<ForkForm>(fork) == ForkForm::Bad) return std::nullopt;
  const std::optional<ParenGroup> cond = paren_group(p, i + 1);
  if (!cond) return std::nullopt;
  return parse_controlled(p, i, cond->next, parent);
}

std::optional<std::size_t> parse_disable(StatementParser& p, std::size_t i, std::uint32_t parent) {
  const auto fork = fork_statement(p, i, parent);
  if (const std::size_t* end = std::get_if<std::size_t>(&fork)) return *end;
  if (std::get<ForkForm>(fork) == ForkForm::Bad) return std::nullopt;
  // Any other form, such as "disable name;", runs to its ";" like an ordinary statement.
  return parse_simple(p, i, parent);
}

// How a directive token stands as a statement.
enum class DirectiveForm { Alone, WithName, ToLineEnd, MacroCall };

struct DirectiveRow {
  std::string_view name;
  DirectiveForm form;
};

// A name that is not in this table is taken for a macro use, so a directive left out of it would
// be parsed as a macro call.
constexpr std::array<DirectiveRow, 19> kDirectiveRows = {{
    {"else", DirectiveForm::Alone},
    {"endif", DirectiveForm::Alone},
    {"resetall", DirectiveForm::Alone},
    {"celldefine", DirectiveForm::Alone},
    {"endcelldefine", DirectiveForm::Alone},
    {"nounconnected_drive", DirectiveForm::Alone},
    {"ifdef", DirectiveForm::WithName},
    {"ifndef", DirectiveForm::WithName},
    {"elsif", DirectiveForm::WithName},
    {"undef", DirectiveForm::WithName},
    {"line", DirectiveForm::ToLineEnd},
    {"pragma", DirectiveForm::ToLineEnd},
    {"define", DirectiveForm::ToLineEnd},
    {"include", DirectiveForm::ToLineEnd},
    {"timescale", DirectiveForm::ToLineEnd},
    {"begin_keywords", DirectiveForm::ToLineEnd},
    {"end_keywords", DirectiveForm::ToLineEnd},
    {"default_nettype", DirectiveForm::ToLineEnd},
    {"unconnected_drive", DirectiveForm::ToLineEnd},
}};

DirectiveForm directive_form(std::string_view name) {
  for (const DirectiveRow& row : kDirectiveRows)
    if (row.name == name) return row.form;
  return DirectiveForm::MacroCall;
}

// A macro use may be a whole statement, with or without ";", or only the start of a longer one.
// For "`M(x);" with the name at 0, a becomes 4, the extent is [0, 4) and the result is 5.
std::optional<std::size_t> parse_macro_call(StatementParser& p, std::size_t i, std::uint32_t parent) {
  std::size_t a = i + 1;
  // An opening parenthesis on a new line is not taken as the macro's arguments.
  if (has_token(p, a) && ide::is_punct(token_at(p, a), "(") && !(token_at(p, a).flags & lexer::NEWLINE_BEFORE)) {
    const std::optional<std::size_t> args = group_end(p, a);
    if (!args) return std::nullopt;
    a = *args;
  }
  std::size_t end = a;
  if (has_token(p, a) && ide::is_punct(token_at(p, a), ";")) {
    end = a + 1;
  } else if (has_token(p, a) && !(token_at(p, a).flags & lexer::NEWLINE_BEFORE) &&
             !stmt_is_closing_keyword(token_at(p, a))) {
    // More tokens on the same line mean the macro begins a larger statement, as in "`OBJ.run();".
    // It is parsed again from the macro name, so one Simple extent covers it all.
    return parse_simple(p, i, parent);
  }
  add_extent(p, ExtentKind::MacroCall, i, a);
  mark(p, i, end, parent);
  return end;
}

// A directive counts as a statement of its own. Inside a block, the code between "`ifdef" and
// "`endif" is therefore parsed as ordinary statements on both sides of an "`else".
std::optional<std::size_t> parse_directive(StatementParser& p, std::size_t i, std::uint32_t parent) {
  std::size_t end = i + 1;
  switch (directive_form(token_at(p, i).view())) {
    case DirectiveForm::Alone:
      break;
    case DirectiveForm::WithName:
      // The clamp covers a directive that is the last token and has no name after it.
      end = std::min(i + 2, token_count(p));
      break;
    // The line ends at the first token with a line break before it, or at the end of the span.
    case DirectiveForm::ToLineEnd:
      while (has_token(p, end) && !(token_at(p, end).flags & lexer::NEWLINE_BEFORE)) ++end;
      break;
    case DirectiveForm::MacroCall:
      return parse_macro_call(p, i, parent);
  }
  mark(p, i, end, parent);
  return end;
}

// How a keyword starts a statement.
enum class KeywordForm {
  Fail, Block, If, Case, Randcase, Prefix, HeaderLoop, Forever, DoWhile, Assertion, Wait, Disable,
};

struct KeywordRow {
  std::string_view word;
  KeywordForm form;
};

// The first eleven rows repeat kClosingKeywords, and the two lists have to agree. "randsequence"
// also maps to Fail: its body is not parsed, so a subroutine containing one yields no result.
constexpr std::array<KeywordRow, 28> kKeywordRows = {{
    {"end", KeywordForm::Fail},           {"join", KeywordForm::Fail},
    {"join_any", KeywordForm::Fail},      {"join_none", KeywordForm::Fail},
    {"else", KeywordForm::Fail},          {"endcase", KeywordForm::Fail},
    {"endtask", KeywordForm::Fail},       {"endfunction", KeywordForm::Fail},
    {"endclass", KeywordForm::Fail},      {"endmodule", KeywordForm::Fail},
    {"endpackage", KeywordForm::Fail},    {"randsequence", KeywordForm::Fail},
    {"begin", KeywordForm::Block},        {"fork", KeywordForm::Block},
    {"if", KeywordForm::If},              {"case", KeywordForm::Case},
    {"casex", KeywordForm::Case},         {"casez", KeywordForm::Case},
    {"randcase", KeywordForm::Randcase},  {"unique", KeywordForm::Prefix},
    {"unique0", KeywordForm::Prefix},     {"priority", KeywordForm::Prefix},
    {"for", KeywordForm::HeaderLoop},     {"foreach", KeywordForm::HeaderLoop},
    {"while", KeywordForm::HeaderLoop},   {"repeat", KeywordForm::HeaderLoop},
    {"forever", KeywordForm::Forever},    {"do", KeywordForm::DoWhile},
}};

constexpr std::array<std::string_view, 5> kAssertionKeywords = {"assert", "assume", "cover", "restrict", "expect"};

// An empty result means the keyword has no special form, as with "return" or a type name that
// begins a declaration; parse_keyword then reads up to the ";".
std::optional<KeywordForm> keyword_form(std::string_view word) {
  for (const KeywordRow& row : kKeywordRows)
    if (row.word == word) return row.form;
  if (std::find(kAssertionKeywords.begin(), kAssertionKeywords.end(), word) != kAssertionKeywords.end())
    return KeywordForm::Assertion;
  if (word == "wait") return KeywordForm::Wait;
  if (word == "disable") return KeywordForm::Disable;
  return std::nullopt;
}

std::optional<std::size_t> parse_keyword(StatementParser& p, std::size_t i, std::uint32_t parent) {
  const std::optional<KeywordForm> form = keyword_form(token_at(p, i).view());
  if (!form) return parse_simple(p, i, parent);
  switch (*form) {
    case KeywordForm::Fail:
      return std::nullopt;
    case KeywordForm::Block:
      return parse_block(p, i, parent);
    case KeywordForm::If:
      return parse_if(p, i, parent);
    case KeywordForm::Case:
      return parse_case(p, i, parent);
    case KeywordForm::Randcase:
      return parse_randcase(p, i, parent);
    case KeywordForm::Prefix:
      // "unique", "unique0" and "priority" are marked as a one-token control, and the "if" or
      // "case" after them is parsed normally.
      return parse_controlled(p, i, i + 1, parent);
    case KeywordForm::HeaderLoop:
      return parse_header_loop(p, i, parent);
    case KeywordForm::Forever:
      return parse_forever(p, i, parent);
    case KeywordForm::DoWhile:
      return parse_do_while(p, i, parent);
    case KeywordForm::Assertion:
      return parse_assertion(p, i, parent);
    case KeywordForm::Wait:
      return parse_wait(p, i, parent);
    case KeywordForm::Disable:
      return parse_disable(p, i, parent);
  }
  return std::nullopt;
}

// The index of the first statement of the body of the first function or
// task: just past its header's first ";" outside bracket groups.
std::optional<std::size_t> body_start(const StatementParser& p) {
  // Tokens before the first "function" or "task", such as qualifiers, are skipped. In "function
  // int f ( int a ) ;" the port list is stepped over as a group, the ";" is at 7 and the body
  // starts at 8.
  std::size_t k = 0;
  while (has_token(p, k) && !stmt_is_keyword(token_at(p, k), "function") && !stmt_is_keyword(token_at(p, k), "task")) ++k;
  if (!has_token(p, k)) return std::nullopt;
  while (has_token(p, k)) {
    const lexer::Token& t = token_at(p, k);
    if (stmt_is_opener(t)) {
      const std::optional<std::size_t> end = group_end(p, k);
      if (!end) return std::nullopt;
      k = *end;
      continue;
    }
    if (ide::is_punct(t, ";")) return k + 1;
    ++k;
  }
  return std::nullopt;
}

// Recognises the statements of the first function or task body; false when
// one fails or the end keyword is missing.
bool walk_body(StatementParser& p) {
  std::optional<std::size_t> k = body_start(p);
  if (!k) return false;
  while (true) {
    if (!has_token(p, *k)) return false;
    const lexer::Token& t = token_at(p, *k);
    // Either end keyword closes the body, whichever keyword opened it. The test has to come before
    // parse_statement, which would fail on it.
    if (stmt_is_keyword(t, "endfunction") || stmt_is_keyword(t, "endtask")) return true;
    k = parse_statement(p, *k, kNoRecord);
    if (!k) return false;
  }
}

}  // namespace

// The single entry to the recursion. The step limit bounds total work over the parser's life and
// the depth limit bounds stack use; hitting either looks to the caller like any other failure.
std::optional<std::size_t> parse_statement(StatementParser& p, std::size_t start, std::uint32_t parent) {
  if (++p.steps > kMaxSteps || p.depth >= kMaxDepth) return std::nullopt;
  const DepthGuard guard(p);
  std::size_t i = start;
  // An attribute "(* ... *)" before the statement is taken within this call.
  while (true) {
    if (!has_token(p, i)) return std::nullopt;
    if (!ide::is_punct(token_at(p, i), "(*")) break;
    std::size_t close = i + 1;
    while (has_token(p, close) && !ide::is_punct(token_at(p, close), "*)")) ++close;
    if (!has_token(p, close)) return std::nullopt;
    // Attribute tokens belong to parent. Looping here instead of recursing means that several
    // attributes in a row cost no extra step or depth.
    mark(p, i, close + 1, parent);
    i = close + 1;
  }
  const lexer::Token& t = token_at(p, i);
  switch (t.kind) {
    case TokenKind::Punct:
      if (t.text == "@") return parse_event_control(p, i, parent);
      if (t.text == "@*") return parse_controlled(p, i, i + 1, parent);
      if (t.text == "#" || t.text == "##") return parse_delay(p, i, parent);
      return parse_simple(p, i, parent);
    case TokenKind::Ident:
      // An identifier followed by ":" is a statement label. It is marked as a two-token control,
      // and the statement after it is parsed with the same parent.
      if (has_token(p, i + 1) && ide::is_punct(token_at(p, i + 1), ":")) return parse_controlled(p, i, i + 2, parent);
      return parse_simple(p, i, parent);
    case TokenKind::Directive:
      return parse_directive(p, i, parent);
    case TokenKind::Keyword:
      return parse_keyword(p, i, parent);
    default:
      return parse_simple(p, i, parent);
  }
}

// The only entry point that sizes the owner table. Tokens outside any branch, case item or loop,
// the subroutine header included, keep kNoRecord.
std::optional<StatementTable> body_statements(std::span<const lexer::Token> tokens) {
  StatementParser p;
  p.tokens = tokens;
  p.owner.assign(tokens.size(), kNoRecord);
  if (!walk_body(p)) return std::nullopt;
  return StatementTable{std::move(p.records), std::move(p.owner)};
}

// Leaves the owner table and the extent list unset, so marking and extent collection do nothing
// and only the end index comes back.
std::optional<std::size_t> statement_end(std::span<const lexer::Token> tokens, std::size_t start) {
  StatementParser p;
  p.tokens = tokens;
  return parse_statement(p, start, kNoRecord);
}

// Parses one statement and returns its extents with its end index. Extents are listed as they are
// recognised: in "#5 x;" the Delay comes before the Simple one, and a block contributes those of
// its inner statements.
std::optional<std::pair<std::vector<StatementExtent>, std::size_t>> statement_records(
    std::span<const lexer::Token> tokens, std::size_t start) {
  StatementParser p;
  p.tokens = tokens;
  p.extents.emplace();
  const std::optional<std::size_t> end = parse_statement(p, start, kNoRecord);
  if (!end) return std::nullopt;
  return std::pair{std::move(*p.extents), *end};
}

// Collects extents in the same way for the first function or task body. One failing statement
// discards them all.
std::optional<std::vector<StatementExtent>> subroutine_statements(std::span<const lexer::Token> tokens) {
  StatementParser p;
  p.tokens = tokens;
  p.extents.emplace();
  if (!walk_body(p)) return std::nullopt;
  return std::move(*p.extents);
}

// Lists the records around the token at index, outermost first. If the token is owned by loop 1
// inside branch 0, the walk gathers 1, 0 and the reversal gives 0, 1. An index out of range or a
// token without an owner gives an empty list.
std::vector<std::uint32_t> parent_chain(const StatementTable& table, std::size_t index) {
  std::vector<std::uint32_t> chain;
  if (index >= table.owner.size()) return chain;
  std::optional<std::uint32_t> record;
  if (table.owner[index] != kNoRecord) record = table.owner[index];
  // Parents have smaller indices, so the walk ends; the bound guards a
  // hand-made table.
  while (record && *record < table.records.size() && chain.size() <= table.records.size()) {
    chain.push_back(*record);
    record = table.records[*record].parent;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Returns a literal rather than the argument, so the name does not depend on the lifetime of the
// token text. Any word other than the three tested gives "while".
std::string_view loop_keyword_name(std::string_view keyword) {
  if (keyword == "for") return "for";
  if (keyword == "repeat") return "repeat";
  if (keyword == "foreach") return "foreach";
  return "while";
}

}  // namespace zandrel::stmt
