// Macro definition directives, `__FILE__`/`__LINE__`, protected regions and
// the directives that only vanish.
#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "syntax/preproc/state.h"

namespace zandrel::preproc {

using lexer::Token;
using lexer::TokenKind;

// A null result is a valid answer: line_number then builds the index from the text, so a provider
// without stored line starts need not override this.
std::shared_ptr<const span::LineIndex> SourceProvider::line_index(FileId, const SharedText&) { return nullptr; }

namespace {

bool is_punct(const Token& t, std::string_view text) { return t.is(TokenKind::Punct, text); }

bool utf8_boundary(std::string_view text, std::size_t offset) {
  // UTF-8 continuation bytes have the form 10xxxxxx, which the mask turns into 0x80. In the bytes
  // C3 A9, offset 0 is a boundary and offset 1 is not. An offset at or past the end also passes,
  // so callers check the range separately.
  return offset >= text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// The body's source text as written (comments and continuation backslashes
// included) when the body lies in one file, else the rendered tokens.
std::string body_text(Preprocessor& pp, const std::vector<Token>& body) {
  if (body.empty()) return {};
  const Token& first = body.front();
  const Token& last = body.back();
  // Only the first and last tokens are looked at. If they come from different files, or the first
  // is marked as coming from a macro, their offsets do not enclose one written body.
  if (first.span.file == last.span.file && first.span.file != kNoFile &&
      (first.flags & lexer::ORIGIN_MASK) != lexer::FROM_MACRO) {
    if (SharedText text = text_of(pp, first.span.file)) {
      const std::size_t start = first.span.start;
      const std::size_t end = last.span.end;
      // The offsets are checked against the text before cutting, since substr throws on a start
      // past the end. A range that is reversed, too long or splits a character falls back to the
      // rendered tokens.
      if (start <= end && end <= text->size() && utf8_boundary(*text, start) && utf8_boundary(*text, end))
        return text->substr(start, end - start);
    }
  }
  return tokens_to_text(body);
}

// The next token of the top frame, whatever line it is on; null at the end of
// the frame.
const Token* peek_in_frame(const Preprocessor& pp) {
  if (pp.sources.empty() || pp.sources.back().at_end()) return nullptr;
  const SourceFrame& top = pp.sources.back();
  return &(*top.tokens)[top.position];
}

// Reads the formal list after "(" (already consumed). False when the list is
// left unterminated.
bool read_formals(Preprocessor& pp, std::vector<MacroParam>& formals) {
  for (;;) {
    const Token* next = peek_in_frame(pp);
    if (!next) return false;
    // The list may run over several lines, but where ends_line holds only a name, a keyword or the
    // closing parenthesis may follow. Anything else ends the list before it is read, so that token
    // stays in the frame.
    if (ends_line(pp, *next) && next->kind != TokenKind::Ident && next->kind != TokenKind::Keyword &&
        !is_punct(*next, ")"))
      return false;
    auto t = read_token(pp);
    if (!t) return false;
    if (is_punct(*t, ")")) return true;
    if (is_punct(*t, ",")) continue;
    MacroParam formal{t->text, std::nullopt};
    if (const Token* eq = peek_on_line(pp); eq && is_punct(*eq, "=")) {
      next_on_line(pp);
      std::vector<Token> value;
      // Counts open brackets so that only a comma or parenthesis at depth 0 ends the default. In
      // a=f(1, 2), b the comma after 1 is at depth 1 and stays in the value; the one after f(1, 2)
      // stops the loop and is left for the outer loop.
      int depth = 0;
      while (const Token* v = peek_on_line(pp)) {
        if (depth == 0 && (is_punct(*v, ",") || is_punct(*v, ")"))) break;
        if (is_punct(*v, "(") || is_punct(*v, "[") || is_punct(*v, "{"))
          ++depth;
        else if (is_punct(*v, ")") || is_punct(*v, "]") || is_punct(*v, "}"))
          --depth;
        auto taken = next_on_line(pp);
        if (!taken) break;
        value.push_back(std::move(*taken));
      }
      // Set even when no token followed the equals sign, so an empty default stays distinct from
      // having none.
      formal.default_value = std::move(value);
    }
    formals.push_back(std::move(formal));
  }
}

// The path between double quotes, backslashes as they are; bytes that are not
// UTF-8 become replacement characters.
std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  out += utf8::is_valid(path) ? std::string(path) : utf8::lossy(path);
  out += '"';
  return out;
}

std::uint32_t line_number(Preprocessor& pp, FileId file, std::uint32_t offset) {
  SharedText text = text_of(pp, file);
  // Real lines count from 1, so 0 stands for a file without text.
  if (!text) return 0;
  auto it = pp.line_indexes->find(file);
  if (it == pp.line_indexes->end()) {
    // A file whose text did not change since an earlier run has its line
    // starts from the provider.
    std::shared_ptr<const span::LineIndex> lines = pp.file_source.line_index(file, text);
    if (!lines) lines = std::make_shared<const span::LineIndex>(span::line_index(*text));
    it = pp.line_indexes->emplace(file, std::move(lines)).first;
  }
  const std::vector<std::uint32_t>& starts = it->second->line_starts;
  const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
  return static_cast<std::uint32_t>(after - starts.begin());
}

bool holds_text(const std::vector<Token>& line, std::string_view text) {
  return std::any_of(line.begin(), line.end(), [&](const Token& t) { return t.text == text; });
}

// `protected: skips up to and including `endprotected.
void skip_protected(Preprocessor& pp, const Token& opening) {
  Span end = opening.span;
  while (auto t = read_token(pp)) {
    // Updated for each token, so if the input ends before `endprotected the region reaches to the
    // last token read.
    end = t->span;
    if (t->is(TokenKind::Directive, "endprotected")) break;
  }
  record_protected(pp, opening, end);
}

// A `pragma line; one holding "protect" and "begin_protected" skips up to and
// including a `pragma line holding "end_protected".
void pragma_directive(Preprocessor& pp, const Token& opening) {
  const std::vector<Token> line = rest_of_line(pp);
  if (!holds_text(line, "protect") || !holds_text(line, "begin_protected")) return;
  Span end = opening.span;
  while (auto t = read_token(pp)) {
    if (!t->is(TokenKind::Directive, "pragma")) continue;
    const std::vector<Token> closing = rest_of_line(pp);
    if (holds_text(closing, "end_protected")) {
      // holds_text found a match, so closing has at least one token and back() is defined.
      end = closing.back().span;
      break;
    }
  }
  record_protected(pp, opening, end);
}

}  // namespace

// A new directive must go under the case of its own length, or it is taken for a macro use. So is
// any unknown or misspelled name.
DirectiveName directive_name(std::string_view name) {
  using enum DirectiveName;
  // By length first: most directive tokens are macro uses, and a use whose
  // length no directive has is answered without comparing any text.
  switch (name.size()) {
    case 4:
      if (name == "else") return Else;
      if (name == "line") return TakesLine;
      break;
    case 5:
      if (name == "ifdef") return Ifdef;
      if (name == "endif") return Endif;
      if (name == "elsif") return Elsif;
      if (name == "undef") return Undef;
      break;
    case 6:
      if (name == "define") return Define;
      if (name == "ifndef") return Ifndef;
      if (name == "pragma") return Pragma;
      break;
    case 7:
      if (name == "include") return Include;
      // `protect and `endprotect drop only themselves and the text between them stays, unlike
      // `protected, which skips its whole region.
      if (name == "protect") return Vanishes;
      break;
    case 8:
      if (name == "__FILE__") return File;
      if (name == "__LINE__") return Line;
      if (name == "resetall") return Vanishes;
      break;
    case 9:
      if (name == "protected") return Protected;
      if (name == "timescale") return TakesLine;
      break;
    case 10:
      if (name == "celldefine" || name == "endprotect") return Vanishes;
      break;
    case 11:
      if (name == "undefineall") return Undefineall;
      break;
    case 12:
      if (name == "end_keywords" || name == "endprotected") return Vanishes;
      break;
    case 13:
      if (name == "endcelldefine") return Vanishes;
      break;
    case 14:
      if (name == "begin_keywords") return TakesLine;
      break;
    case 15:
      if (name == "default_nettype") return TakesLine;
      if (name == "delay_mode_path" || name == "delay_mode_unit" || name == "delay_mode_zero") return Vanishes;
      break;
    case 17:
      if (name == "unconnected_drive") return TakesLine;
      break;
    case 18:
      if (name == "default_decay_time") return TakesLine;
      break;
    case 19:
      if (name == "nounconnected_drive") return Vanishes;
      break;
    case 22:
      if (name == "delay_mode_distributed") return Vanishes;
      break;
    case 23:
      if (name == "default_trireg_strength") return TakesLine;
      break;
    default:
      break;
  }
  return MacroUse;
}

void define_directive(Preprocessor& pp, const Token& directive) {
  auto name = next_on_line(pp);
  if (!name) {
    add_problem(pp, "`define needs a macro name", MISSING_MACRO_NAME, directive.span);
    return;
  }
  if (name->kind != TokenKind::Ident && name->kind != TokenKind::Keyword) {
    add_problem(pp, "Invalid macro name", MISSING_MACRO_NAME, name->span);
    // Drops the rest of the line, which would otherwise be read as ordinary source text.
    rest_of_line(pp);
    return;
  }
  std::optional<std::vector<MacroParam>> params;
  if (const Token* open = peek_in_frame(pp);
      open && is_punct(*open, "(") && (open->flags & (lexer::NEWLINE_BEFORE | lexer::SPACE_BEFORE)) == 0) {
    read_token(pp);
    // Created before reading, so `define F() has a list that is present but empty. After an
    // unterminated list the problem is reported, and the macro is still defined with the formals
    // read so far.
    params.emplace();
    if (!read_formals(pp, *params))
      add_problem(pp, "Unterminated macro parameter list", MACRO_SYNTAX, name->span);
  }
  MacroDef def;
  def.name = name->text;
  def.params = std::move(params);
  def.body = rest_of_line(pp);
  def.text = body_text(pp, def.body);
  def.site = site_or(pp, name->span);
  auto shared = std::make_shared<const MacroDef>(std::move(def));
  // A definition read while the top frame is a macro goes into the table but not into
  // output.defines. The pointer is copied here because the next line moves it away.
  if (pp.sources.empty() || !pp.sources.back().is_macro()) pp.output.defines.push_back(shared);
  macro_table::insert(pp.macros, std::move(shared));
}

void undef_directive(Preprocessor& pp, const Token& directive) {
  auto name = next_on_line(pp);
  if (!name) return;
  // Recorded before the removal, while the table can still hold the definition that the name
  // refers to.
  record_macro_ref(pp, *name);
  macro_table::remove(pp.macros, name->view());
}

// Replaces the whole table, so each entry goes, however it was put there.
void undefineall_directive(Preprocessor& pp) { pp.macros = MacroTable{}; }

void emit_token(Preprocessor& pp, const Token& directive, TokenKind kind, std::string text) {
  Token token(kind, SmallStr(text), directive.span, directive.flags);
  // Inside a macro expansion the token takes the span of the outermost site and is flagged as
  // coming from a macro. The directive's own flags are kept, so blanks before it are preserved.
  if (auto site = outermost_site(pp)) {
    token.span = *site;
    token.flags |= lexer::FROM_MACRO;
  }
  pp.output.tokens.push_back(std::move(token));
}

void record_protected(Preprocessor& pp, const Token& opening, Span end) {
  Span span = opening.span;
  // Inside an expansion the region is the outermost site. Otherwise it grows from the opening to
  // the end token: 10 to 20 with an end of 50 to 63 gives 10 to 63. An end in another file or
  // before the opening leaves just the opening.
  if (auto site = outermost_site(pp)) {
    span = *site;
  } else if (end.file == opening.span.file && end.end >= opening.span.start) {
    span = Span{opening.span.file, std::min(opening.span.start, end.start), std::max(opening.span.end, end.end)};
  }
  pp.output.protected_ranges.push_back(span);
  // The current token count is the index the next emitted token will get, so it marks where the
  // region was cut out. It equals the final size if nothing follows.
  pp.output.marked_tokens.push_back(pp.output.tokens.size());
}

void other_directive(Preprocessor& pp, const Token& directive, DirectiveName kind) {
  switch (kind) {
    case DirectiveName::File: {
      const FileId file = site_or(pp, directive.span).file;
      emit_token(pp, directive, TokenKind::String, quoted_path(pp.file_source.path(file)));
      break;
    }
    case DirectiveName::Line: {
      // File and offset come from the same span, so the line is counted in the file that the
      // offset belongs to.
      const Span place = site_or(pp, directive.span);
      emit_token(pp, directive, TokenKind::Number, std::to_string(line_number(pp, place.file, place.start)));
      break;
    }
    case DirectiveName::Protected:
      skip_protected(pp, directive);
      break;
    case DirectiveName::Pragma:
      pragma_directive(pp, directive);
      break;
    case DirectiveName::TakesLine:
      // The arguments go with the directive; otherwise the 1ns/1ps of a `timescale would reach the
      // output as source tokens.
      rest_of_line(pp);
      break;
    default:
      break;
  }
}

}  // namespace zandrel::preproc
