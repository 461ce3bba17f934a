// The preprocessor's entry, token reader and directive loop with conditional
// compilation.
#include <algorithm>

#include <fmt/format.h>

#include "base/allocator.h"
#include "syntax/preproc/state.h"
#include "syntax/token_buffers.h"

namespace zandrel::preproc {

using lexer::Token;
using lexer::TokenKind;

namespace {

// One shared empty list stands in for a file that could not be read, so that a frame has a list to
// point to.
const TokenList& empty_tokens() {
  static const TokenList empty = std::make_shared<const std::vector<Token>>();
  return empty;
}

const SharedText& empty_text() {
  static const SharedText empty = std::make_shared<const std::string>();
  return empty;
}

// The origin is a value held in several flag bits, so it is masked out and compared as a whole.
bool from_macro_body(const Token& t) { return (t.flags & lexer::ORIGIN_MASK) == lexer::FROM_MACRO; }

// ---- Conditions ----

// A cursor over the tokens of a parenthesised condition.
struct Condition {
  // Recursive descent in three levels: or_level calls and_level, which calls primary, and primary
  // returns to or_level for a parenthesis. They share `pos`, which moves forward only; once it
  // reaches the end, peek gives null and the loops of the open levels stop.
  Preprocessor& pp;
  const std::vector<Token>& tokens;
  std::size_t pos = 0;

  const Token* peek() const { return pos < tokens.size() ? &tokens[pos] : nullptr; }
  // What counts is whether the macro exists, not what its body says.
  bool defined(const Token& t) const { return macro_table::get(pp.macros, t.view()) != nullptr; }

  bool or_level(std::size_t depth) {
    bool value = and_level(depth);
    while (const Token* t = peek()) {
      const std::string_view op = t->view();
      if (op != "||" && op != "->" && op != "<->") break;
      ++pos;
      // The right side is evaluated before it is combined. Written inside the "||" it would be
      // skipped when the left side is true, and its tokens would stay unread.
      const bool rhs = and_level(depth);
      if (op == "||")
        value = value || rhs;
      else if (op == "->")
        value = !value || rhs;
      else
        value = value == rhs;
    }
    return value;
  }

  bool and_level(std::size_t depth) {
    bool value = primary(depth);
    while (const Token* t = peek()) {
      if (!t->is(TokenKind::Punct, "&&")) break;
      ++pos;
      const bool rhs = primary(depth);
      value = value && rhs;
    }
    return value;
  }

  // Reads negations, then a parenthesised condition or a name. Past the depth limit it moves `pos`
  // to the end, which makes the outer levels finish too instead of reading on from the middle of
  // the expression.
  bool primary(std::size_t depth) {
    if (depth > kMaxConditionDepth) {
      pos = tokens.size();
      return false;
    }
    // Negations are counted in a loop, not by recursion, and their parity decides: "!!!A" has
    // three and equals "!A". They still add to the depth, so a long run of them meets the same
    // limit as nested parentheses.
    std::size_t negations = 0;
    while (const Token* t = peek()) {
      if (!t->is(TokenKind::Punct, "!")) break;
      ++negations;
      ++pos;
    }
    const auto negated = [&](bool v) { return (negations % 2 == 1) ? !v : v; };
    if (depth + negations >= kMaxConditionDepth + 1) {
      pos = tokens.size();
      return negated(false);
    }
    const Token* t = peek();
    // A missing operand counts as an undefined name, and the negations before it still apply.
    if (!t) return negated(false);
    ++pos;
    if (t->is(TokenKind::Punct, "(")) {
      const bool inner = or_level(depth + negations + 1);
      // A missing ")" is accepted, since the tokens may simply have ended with the line.
      if (const Token* close = peek(); close && close->is(TokenKind::Punct, ")")) ++pos;
      return negated(inner);
    }
    return negated(defined(*t));
  }
};

// ---- Inactive ranges ----

void note_transition(Preprocessor& pp, const Token& directive, bool before, bool after) {
  // While a macro's tokens are being read, no range is opened or closed.
  if (!pp.sources.empty() && pp.sources.back().is_macro()) return;
  if (before && !after) {
    // The inactive text begins behind the directive that switches it off. If that directive ends
    // at offset 6 and the one that switches text on again starts at 20, the range is 6 to 20.
    pp.pending_inactive = std::make_pair(directive.span.file, directive.span.end);
  } else if (!before && after) {
    // A range needs both ends in one file and in order; otherwise the pending start is dropped
    // without a range.
    if (pp.pending_inactive && pp.pending_inactive->first == directive.span.file &&
        pp.pending_inactive->second <= directive.span.start) {
      pp.output.inactive_ranges.push_back(Span{directive.span.file, pp.pending_inactive->second, directive.span.start});
    }
    pp.pending_inactive.reset();
  }
}

void conditional_directive(Preprocessor& pp, const Token& directive, DirectiveName kind) {
  const std::string_view name = directive.view();
  if (kind == DirectiveName::Ifdef || kind == DirectiveName::Ifndef) {
    // The condition is read even inside an inactive region, because this consumes the rest of the
    // directive's line.
    const bool c = eval_condition(pp, directive);
    const bool value = kind == DirectiveName::Ifdef ? c : !c;
    const bool before = pp.active();
    // A conditional remembers whether its surroundings were active and whether a branch has been
    // taken. With A undefined and B defined, "`ifdef A" leaves taken false, "`elsif B" becomes
    // active and sets it, and the "`else" after them stays inactive.
    pp.conditionals.push_back(Conditional{site_or(pp, directive.span), before, before && value, value});
    note_transition(pp, directive, before, before && value);
    return;
  }
  if (kind == DirectiveName::Elsif) {
    // Evaluated before the check for an open conditional, so that the line is consumed for an
    // unmatched `elsif as well.
    const bool c = eval_condition(pp, directive);
    if (pp.conditionals.empty()) {
      add_problem(pp, "`elsif without `ifdef", UNMATCHED_DIRECTIVE, directive.span);
      return;
    }
    Conditional& top = pp.conditionals.back();
    const bool before = top.active;
    // This must come before `taken` is updated; in the other order a true condition would shut out
    // its own branch.
    top.active = !top.taken && c && top.parent_active;
    top.taken = top.taken || c;
    note_transition(pp, directive, before, top.active);
    return;
  }
  if (kind == DirectiveName::Else) {
    if (pp.conditionals.empty()) {
      add_problem(pp, "`else without `ifdef", UNMATCHED_DIRECTIVE, directive.span);
    } else {
      Conditional& top = pp.conditionals.back();
      const bool before = top.active;
      top.active = top.parent_active && !top.taken;
      // Marks the conditional as used up, so that a further `elsif or `else cannot become active.
      top.taken = true;
      note_transition(pp, directive, before, top.active);
    }
    check_text_after(pp, name);
    return;
  }
  // endif
  if (pp.conditionals.empty()) {
    add_problem(pp, "`endif without `ifdef", UNMATCHED_DIRECTIVE, directive.span);
  } else {
    // Read before the pop; afterwards pp.active() describes the surrounding region, which is the
    // state after `endif.
    const bool before = pp.conditionals.back().active;
    pp.conditionals.pop_back();
    note_transition(pp, directive, before, pp.active());
  }
  check_text_after(pp, name);
}

// ---- Ordinary tokens ----

bool is_value_char(char c) {
  // Accepts the digits of all bases together; the base letter is not consulted.
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' || c == 'X' ||
         c == 'z' || c == 'Z' || c == '?' || c == '_';
}

// Joins a based number's value to its base when the two arrive as separate
// tokens ("8'h FF", or a value given by a macro after the base).
bool join_based_number(Preprocessor& pp, const Token& t) {
  if (pp.output.tokens.empty()) return false;
  Token& p = pp.output.tokens.back();
  // Only a name or a number can be a value: "FF" arrives as an identifier, "12" as a number.
  if (p.kind != TokenKind::Number || (t.kind != TokenKind::Ident && t.kind != TokenKind::Number) || t.text.empty())
    return false;
  const std::string_view pt = p.view();
  const std::size_t apostrophe = pt.find('\'');
  if (apostrophe == std::string_view::npos) return false;
  // Steps over the sign mark to the base letter. For "8'h" the apostrophe is at 1 and the letter
  // at 2, which is the last character, so a following "FF" gives "8'hFF".
  std::size_t i = apostrophe + 1;
  while (i < pt.size() && (pt[i] == 's' || pt[i] == 'S')) ++i;
  if (i >= pt.size() || std::string_view("boBhOdHD").find(pt[i]) == std::string_view::npos) return false;
  const bool base_last = i + 1 == pt.size();
  // A number that already has digits takes more only from a token that touches it and carries the
  // tested flag.
  const bool continued = (t.flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)) == 0 && (t.flags & 0x04) != 0;
  if (!base_last && !continued) return false;
  // One other character keeps the tokens apart: after "8'h" the name "foo" stays a token of its
  // own because of its "o".
  if (!std::all_of(t.view().begin(), t.view().end(), is_value_char)) return false;
  std::string joined(pt);
  joined += t.view();
  // Only the text grows; the joined token keeps the span and flags of its base.
  p.text = SmallStr(joined);
  return true;
}

// Tokens of inactive regions are dropped before the join is tried, so they cannot become the value
// of a number written earlier.
void ordinary_token(Preprocessor& pp, Token t) {
  if (!pp.active()) return;
  if (t.kind == TokenKind::MacroPaste || t.kind == TokenKind::MacroQuote || t.kind == TokenKind::MacroEscQuote)
    return;
  if (join_based_number(pp, t)) return;
  pp.output.tokens.push_back(std::move(t));
}

// Conditional directives are handled before the activity check, because an inactive region must
// still count nested conditionals and find the `else or `endif that ends it. The other directives
// have no effect there.
void directive_token(Preprocessor& pp, const Token& directive) {
  const DirectiveName kind = directive_name(directive.view());
  switch (kind) {
    case DirectiveName::Ifdef:
    case DirectiveName::Ifndef:
    case DirectiveName::Elsif:
    case DirectiveName::Else:
    case DirectiveName::Endif:
      conditional_directive(pp, directive, kind);
      return;
    default:
      break;
  }
  if (!pp.active()) return;
  switch (kind) {
    case DirectiveName::MacroUse:
      macro_use(pp, directive);
      break;
    case DirectiveName::Define:
      define_directive(pp, directive);
      break;
    case DirectiveName::Undef:
      undef_directive(pp, directive);
      break;
    case DirectiveName::Undefineall:
      undefineall_directive(pp);
      break;
    case DirectiveName::Include:
      include_directive(pp, directive);
      break;
    default:
      other_directive(pp, directive, kind);
      break;
  }
}

// Closes conditionals down to the depth `keep`, innermost first, with a problem for each. The span
// is copied before the pop destroys its owner.
void close_conditionals(Preprocessor& pp, std::size_t keep) {
  while (pp.conditionals.size() > keep) {
    const Span span = pp.conditionals.back().span;
    pp.conditionals.pop_back();
    add_problem(pp, "Missing `endif for this conditional", MISSING_ENDIF, span);
  }
}

}  // namespace

// ---- Shared helpers ----

void add_problem(Preprocessor& pp, std::string message, std::string_view code, Span span) {
  pp.output.problems.push_back(Problem{std::move(message), code, span, problem_severity(code)});
}

// Walks down from the top frame through the macros and stops at the first file. With a file, macro
// A and macro B used inside A on the stack, the result is the site of A. It is empty when the top
// frame is a file.
std::optional<Span> outermost_site(const Preprocessor& pp) {
  std::optional<Span> site;
  for (auto it = pp.sources.rbegin(); it != pp.sources.rend() && it->is_macro(); ++it)
    site = std::get<MacroSource>(it->source).site;
  return site;
}

Span site_or(const Preprocessor& pp, Span span) { return outermost_site(pp).value_or(span); }

// The lookup happens now because a later `define or `undef may change the table. A name that is
// not defined is recorded too.
void record_macro_ref(Preprocessor& pp, const Token& token) {
  if (token.kind != TokenKind::Ident || from_macro_body(token)) return;
  pp.output.macro_refs.push_back(MacroRef{token.text, macro_table::get(pp.macros, token.view()), token.span});
}

// A text recorded when the file was first entered is preferred to asking the source again, so one
// run keeps to one text per file.
SharedText text_of(Preprocessor& pp, FileId file) {
  if (auto it = pp.file_text_index.find(file); it != pp.file_text_index.end())
    return pp.output.file_texts[it->second].second;
  return pp.file_source.shared_text(file);
}

// Inside a macro body a continuation also ends the line, so a directive there does not take in the
// next line of the body.
bool ends_line(const Preprocessor& pp, const Token& token) {
  if (token.flags & lexer::NEWLINE_BEFORE) return true;
  return !pp.sources.empty() && pp.sources.back().is_macro() && (token.flags & lexer::CONTINUATION) != 0;
}

const Token* peek_on_line(const Preprocessor& pp) {
  if (pp.sources.empty()) return nullptr;
  const SourceFrame& top = pp.sources.back();
  // A line does not go on into the frame below: the end of a macro or file ends it as well.
  if (top.at_end()) return nullptr;
  const Token& t = (*top.tokens)[top.position];
  return ends_line(pp, t) ? nullptr : &t;
}

// The peek keeps read_token from popping a finished frame and going on below it. The result can
// still be empty after a successful peek, when the token budget runs out.
std::optional<Token> next_on_line(Preprocessor& pp) {
  if (!peek_on_line(pp)) return std::nullopt;
  return read_token(pp);
}

std::vector<Token> rest_of_line(Preprocessor& pp) {
  std::vector<Token> out;
  while (auto t = next_on_line(pp)) out.push_back(std::move(*t));
  return out;
}

// ---- Reading ----

namespace {
// Output lists of this size or more have a mapping of their own, filled as
// huge pages.
constexpr std::size_t kHugePageTableBytes = std::size_t{32} << 20;

// Makes room in the output for the tokens the open files have left, so that
// the list grows seldom (inactive regions and definitions make this an upper
// bound; macro expansions may still need more).
void reserve_for_files(Preprocessor& pp) {
  std::size_t needed = pp.output.tokens.size();
  for (const SourceFrame& frame : pp.sources)
    if (!frame.is_macro() && frame.position < frame.tokens->size()) needed += frame.tokens->size() - frame.position;
  std::vector<Token>& out = pp.output.tokens;
  if (needed <= out.capacity()) return;
  // Grows by at least half, so that a series of small includes does not copy the list each time:
  // with capacity 100 and 110 needed, 150 is requested.
  out.reserve(std::max(needed, out.capacity() + out.capacity() / 2));
  if (const std::size_t bytes = out.capacity() * sizeof(Token); bytes >= kHugePageTableBytes)
    allocator::advise_huge_pages(out.data(), bytes);
}
}  // namespace

// Puts a file on the stack to be read next. Its place in the output, its text and a failed read
// are recorded on first entry alone; a later entry adds just a frame, marked as read before, whose
// active tokens count against the budget.
void enter_file(Preprocessor& pp, FileId file, std::optional<std::uint32_t> include) {
  const bool first = pp.seen_files.insert(file).second;
  if (first) {
    pp.output.files.push_back(file);
    // Parallel to `files`: the number of output tokens written before the file was first entered.
    pp.output.file_starts.push_back(static_cast<std::uint32_t>(pp.output.tokens.size()));
  }
  SharedText text;
  TokenList tokens;
  // Text and tokens are needed together. If either is missing, the frame gets an empty list and
  // the run goes on behind the include.
  if (auto read = pp.file_source.text_and_tokens(file); read && read->text && read->tokens) {
    text = std::move(read->text);
    tokens = std::move(read->tokens);
  } else {
    if (first) {
      const std::string path = pp.file_source.path(file);
      if (pp.file_source.exists(path)) add_problem(pp, fmt::format("Cannot read {}", path), UNREADABLE_FILE, Span{file, 0, 0});
    }
    text = empty_text();
    tokens = empty_tokens();
  }
  if (first) {
    // The size before the append is the index the new text will have.
    pp.file_text_index.emplace(file, pp.output.file_texts.size());
    pp.output.file_texts.emplace_back(file, std::move(text));
  }
  SourceFrame& frame = pp.sources.emplace_back();
  frame.include = include;
  frame.source.emplace<FileSource>(FileSource{file});
  frame.tokens = std::move(tokens);
  // Conditionals above this depth belong to the file and are closed when it ends, so an open
  // `ifdef does not reach into the including file.
  frame.conditional_depth = pp.conditionals.size();
  frame.read_before = !first;
  // For the root, `preprocess` reserves later, once it knows that the tokens will not be shared.
  if (include) reserve_for_files(pp);
}

// Dropping the frames makes the next read_token return nothing, which ends the run. References
// into the stack are invalid afterwards. The problem is reported once, however often this is
// called.
void stop_preprocessing(Preprocessor& pp, Span span) {
  const bool reported = std::any_of(pp.output.problems.begin(), pp.output.problems.end(),
                                    [](const Problem& p) { return p.code == EXPANSION_LIMIT; });
  if (!reported) {
    add_problem(pp,
                fmt::format("Preprocessing stops here: macro expansions and repeated includes produced over {} tokens",
                            kTokenBudget),
                EXPANSION_LIMIT, span);
  }
  pp.sources.clear();
}

// Takes the next token from the top frame after removing finished ones. A finished file closes the
// conditionals it left open; a finished macro does not, so a conditional begun in its body stays
// open behind the use.
std::optional<Token> read_token(Preprocessor& pp) {
  for (;;) {
    if (pp.sources.empty()) return std::nullopt;
    SourceFrame& top = pp.sources.back();
    if (!top.at_end()) break;
    const bool file_frame = !top.is_macro();
    const std::size_t keep = top.conditional_depth;
    pp.sources.pop_back();
    if (file_frame) close_conditionals(pp, keep);
  }
  SourceFrame& top = pp.sources.back();
  // The token is copied because stop_preprocessing below destroys the frame.
  Token token = (*top.tokens)[top.position++];
  // Macro tokens and active tokens of files read again are counted, as these are what can
  // multiply. A file's first reading is free, whatever its size.
  const bool counted = top.is_macro() || (top.read_before && pp.active());
  if (counted) {
    SharedCounters& c = *pp.counters;
    // Tested before the increment: the token that brings the count up to kTokenBudget is still
    // delivered, and the one after it stops the run.
    const bool was_spent = c.tokens >= kTokenBudget;
    ++c.tokens;
    if (was_spent || c.tokens > kTokenBudget) {
      stop_preprocessing(pp, site_or(pp, token.span));
      return std::nullopt;
    }
  }
  return token;
}

namespace {
// Copies the tokens of the top frame that need nothing from the preprocessor
// straight to the output: in an active file entered for the first time (its
// tokens are not counted against the budget), up to the next directive,
// macro-quote mark, end of the file, or a name or number that a based number
// just written might take as its value (`ordinary_token` decides those).
void copy_plain_run(Preprocessor& pp) {
  if (pp.sources.empty()) return;
  SourceFrame& top = pp.sources.back();
  // Frames whose tokens count against the budget must go through read_token, which does the
  // counting.
  if (top.is_macro() || top.read_before || !pp.active()) return;
  const std::vector<Token>& tokens = *top.tokens;
  std::vector<Token>& out = pp.output.tokens;
  const std::size_t first = top.position;
  // The run is found first and appended in one go. Inside it the token
  // written before each one is its neighbour in the file.
  std::size_t i = first;
  for (; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::Directive || t.kind == TokenKind::MacroPaste || t.kind == TokenKind::MacroQuote ||
        t.kind == TokenKind::MacroEscQuote)
      break;
    if (t.kind == TokenKind::Ident || t.kind == TokenKind::Number) {
      const Token* written = i > first ? &tokens[i - 1] : (out.empty() ? nullptr : &out.back());
      if (written && written->kind == TokenKind::Number) break;
    }
  }
  if (i > first) out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(first),
                            tokens.begin() + static_cast<std::ptrdiff_t>(i));
  // The position is left on the token that ended the run. `run` then takes that token through
  // read_token, so the loop advances even when nothing was copied.
  top.position = i;
}
}  // namespace

void run(Preprocessor& pp) {
  for (;;) {
    copy_plain_run(pp);
    auto token = read_token(pp);
    if (!token) break;
    if (token->kind == TokenKind::Directive) {
      // A true result ends the loop before this directive is carried out.
      if (pp.points && note_resume_point(pp, *token)) break;
      directive_token(pp, *token);
    }
    else
      ordinary_token(pp, std::move(*token));
  }
  // Files that end normally have closed their conditionals in read_token. This covers those left
  // when the loop stops early, as after the budget is spent.
  close_conditionals(pp, 0);
}

// ---- Conditional compilation ----

bool eval_condition(Preprocessor& pp, const Token& directive) {
  auto first = next_on_line(pp);
  if (!first) {
    // The false returned here is inverted for `ifndef like any other result.
    add_problem(pp, fmt::format("`{} needs a macro name", directive.view()), MISSING_MACRO_NAME, directive.span);
    return false;
  }
  if (!first->is(TokenKind::Punct, "(")) {
    record_macro_ref(pp, *first);
    return macro_table::get(pp.macros, first->view()) != nullptr;
  }
  std::vector<Token> collected;
  // Starts at one for the parenthesis already read. The closing one that brings it to zero is not
  // collected: "(A && (B || C))" leaves "A && (B || C)".
  std::size_t depth = 1;
  while (auto t = next_on_line(pp)) {
    if (t->is(TokenKind::Punct, "(")) {
      ++depth;
    } else if (t->is(TokenKind::Punct, ")") && --depth == 0) {
      break;
    }
    collected.push_back(std::move(*t));
  }
  // Done for the whole list before evaluation, so names that the evaluation does not reach are
  // recorded too.
  for (const Token& t : collected) record_macro_ref(pp, t);
  Condition condition{pp, collected};
  return condition.or_level(0);
}

void check_text_after(Preprocessor& pp, std::string_view directive) {
  const Token* ident = peek_on_line(pp);
  if (!ident || ident->kind != TokenKind::Ident) return;
  const SourceFrame& top = pp.sources.back();
  if (top.position + 1 < top.tokens->size()) {
    const Token& after = (*top.tokens)[top.position + 1];
    // The name is ignored only when it stands alone. In "`else foo bar" a second token follows on
    // the line, so both are kept as source text.
    if ((after.flags & lexer::NEWLINE_BEFORE) == 0 && after.kind != TokenKind::Eof) return;
  }
  // Span and text are copied first, since reading the token may drop the frame that `ident` points
  // into.
  const Span span = site_or(pp, ident->span);
  const std::string text = ident->text.str();
  if (!next_on_line(pp)) return;
  add_problem(pp,
              fmt::format("`{} takes no argument: {} is ignored (write it as a comment: `{} // {})", directive, text,
                          directive, text),
              TEXT_AFTER_DIRECTIVE, span);
}

// ---- Entry ----

namespace {
// Whether the preprocessor would copy these tokens of a root file unchanged:
// no directive, no macro-quote mark (dropped outside macro bodies) and no
// based number whose value could be joined to it.
bool plain_tokens(const std::vector<Token>& tokens, std::size_t from) {
  // Has to refuse whatever ordinary_token would drop or join, because a shared list bypasses it.
  // The start position lets leading directives that have already been run be left out.
  for (std::size_t i = from; i < tokens.size(); ++i) {
    if (lexer::preprocessor_token(tokens[i])) return false;
    if (lexer::based_number(tokens[i]) && i + 1 < tokens.size() && lexer::joins_a_number(tokens[i + 1])) return false;
  }
  return true;
}
}  // namespace

namespace {
// The end of a run: marks applied, the table and the resume points handed
// over.
Preprocessed finish_run(Preprocessor& pp, std::shared_ptr<ResumePoints> points) {
  // Marks are held as token indices until the output is complete; the bounds check covers one
  // whose token never came.
  for (std::size_t index : pp.output.marked_tokens)
    if (index < pp.output.tokens.size()) pp.output.tokens[index].flags |= lexer::MARKED;
  pp.output.marked_tokens.clear();
  // Copied here because the next statement moves the table into the output.
  if (points) points->end = pp.macros;
  pp.output.macro_table = std::move(pp.macros);
  if (points) {
    // These lists are copied into the points while the output still holds them; the points
    // themselves are attached last.
    points->file_starts = pp.output.file_starts;
    points->protected_ranges = pp.output.protected_ranges;
    pp.output.resume_points = std::move(points);
  }
  return std::move(pp.output);
}

template <class T>
void take_first(std::vector<T>& into, std::span<const T> from, std::size_t count) {
  // The count is limited to the rows that exist, so a shorter source gives all it has.
  into.insert(into.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(std::min(count, from.size())));
}
}  // namespace

Preprocessed preprocess(SourceProvider& source, const IncludeSettings& settings, FileId root, MacroTable macros,
                        bool share_plain_root, bool record_resume_points) {
  std::shared_ptr<ResumePoints> points;
  if (record_resume_points) {
    points = std::make_shared<ResumePoints>();
    // The table is copied before the constructor below takes it over; preprocess_from falls back
    // to it when it has to start again.
    points->start = macros;
  }
  Preprocessor pp(source, settings, std::move(macros));
  // A plain pointer to what `points` owns; null turns the recording off.
  pp.points = points.get();
  enter_file(pp, root, std::nullopt);
  // Directives at the top of the root file that leave nothing behind (the
  // `timescale line of a netlist) are run as usual; the rest may still be
  // shared.
  const auto alone_in_root = [&] {
    // True while the root is the sole frame and nothing has been written, reported or left open,
    // the state in which its remaining tokens can serve as the output.
    return pp.sources.size() == 1 && pp.conditionals.empty() && pp.output.tokens.empty() &&
           pp.output.problems.empty();
  };
  if (share_plain_root && alone_in_root()) {
    for (;;) {
      const SourceFrame& frame = pp.sources.back();
      if (frame.at_end() || (*frame.tokens)[frame.position].kind != TokenKind::Directive) break;
      const DirectiveName name = directive_name((*frame.tokens)[frame.position].view());
      if (name != DirectiveName::Vanishes && name != DirectiveName::TakesLine) break;
      auto directive = read_token(pp);
      if (!directive) break;
      directive_token(pp, *directive);
      // Checked after each directive, since one that reports a problem rules out sharing.
      if (!alone_in_root()) break;
    }
  }
  if (share_plain_root && alone_in_root() && !pp.sources.back().at_end() &&
      plain_tokens(*pp.sources.back().tokens, pp.sources.back().position)) {
    // The root's own token list becomes the output, starting at shared_from, and no token is
    // copied. With the stack cleared, the run below finds nothing to read.
    pp.output.shared_from = static_cast<std::uint32_t>(pp.sources.back().position);
    pp.output.shared_tokens = std::move(pp.sources.back().tokens);
    pp.sources.clear();
  } else {
    // The pooled buffer is taken only when it replaces an empty list; tokens already written must
    // stay.
    if (pp.output.tokens.empty()) pp.output.tokens = token_buffers::take();
    reserve_for_files(pp);
  }
  run(pp);
  return finish_run(pp, std::move(points));
}

Preprocessed preprocess_from(SourceProvider& source, const IncludeSettings& settings, FileId root,
                             const PreviousRun& previous, std::size_t point) {
  const ResumePoints& all = previous.points;
  const ResumePoint& at = all.points.at(point);
  std::optional<TextAndTokens> root_read = source.text_and_tokens(root);
  // Without a root that reaches the saved position, or with fewer files than the point counts, the
  // saved state cannot be used; everything is then run again from the starting macro table.
  if (!root_read || !root_read->tokens || at.position >= root_read->tokens->size() || at.files > previous.files.size())
    return preprocess(source, settings, root, all.start, true, true);

  auto points = std::make_shared<ResumePoints>();
  points->start = all.start;
  // The point itself is left out: reading resumes on the directive it was made at, which is
  // offered to note_resume_point again.
  points->points.assign(all.points.begin(), all.points.begin() + static_cast<std::ptrdiff_t>(point));
  Preprocessor pp(source, settings, at.macros);
  pp.points = points.get();
  Preprocessed& out = pp.output;

  // The output up to the point, as the previous run made it.
  out.tokens = token_buffers::take();
  // Leaves room for one part in 32 more than last time: 3200 tokens reserve 3300.
  out.tokens.reserve(previous.tokens.size() + previous.tokens.size() / 32);
  take_first(out.tokens, previous.tokens, at.tokens);
  take_first(out.problems, previous.problems, at.problems);
  take_first(out.includes, previous.includes, at.includes);
  take_first(out.macro_uses, previous.macro_uses, at.macro_uses);
  take_first(out.defines, previous.defines, at.defines);
  take_first(out.macro_refs, previous.macro_refs, at.macro_refs);
  take_first(out.indirect_macro_names, previous.indirect_macro_names, at.indirect_names);
  take_first(out.inactive_ranges, previous.inactive_ranges, at.inactive_ranges);
  take_first(out.protected_ranges, std::span<const Span>(all.protected_ranges), at.protected_ranges);
  // Rebuilds the set that goes with the copied list, so that the two agree.
  for (const SmallStr& name : out.indirect_macro_names) pp.indirect_names_seen.insert(name);
  for (std::uint32_t i = 0; i < at.files; ++i) {
    const FileId file = previous.files[i];
    // Marked as seen, so that including the file again counts as a repeated reading and adds no
    // second entry.
    pp.seen_files.insert(file);
    out.files.push_back(file);
    out.file_starts.push_back(i < all.file_starts.size() ? all.file_starts[i] : 0);
    pp.file_text_index.emplace(file, out.file_texts.size());
    // The root's text comes from the same read as the tokens used below, so the two match.
    SharedText text = file == root ? root_read->text : source.shared_text(file);
    out.file_texts.emplace_back(file, text ? std::move(text) : empty_text());
  }
  pp.conditionals = at.conditionals;
  pp.pending_inactive = at.pending_inactive;
  *pp.counters = at.counters;
  // Marks not yet applied at the point are carried over; finish_run applies them.
  out.marked_tokens = at.pending_marks;

  if (previous.changed) {
    // Ends up one past the last include of a changed file: with three includes and the second one
    // changed it is 2, and with no match it stays 0.
    std::size_t clean_from = 0;
    for (std::size_t i = 0; i < previous.includes.size(); ++i) {
      const std::optional<FileId> file = previous.includes[i].file;
      if (file && std::find(previous.changed->begin(), previous.changed->end(), *file) != previous.changed->end())
        clean_from = i + 1;
    }
    pp.tail_source = Preprocessor::TailSource{&previous, point + 1, clean_from};
  }

  // The root file again, at its `include directive.
  SourceFrame& frame = pp.sources.emplace_back();
  // The frame is made by hand, because enter_file would find the root among the seen files and
  // treat it as a repeated reading.
  frame.source.emplace<FileSource>(FileSource{root});
  frame.tokens = std::move(root_read->tokens);
  frame.position = at.position;
  // Called once the position is set, so that it counts just the tokens still to be read.
  reserve_for_files(pp);
  run(pp);
  return finish_run(pp, std::move(points));
}

}  // namespace zandrel::preproc
