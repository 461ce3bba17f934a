// SystemVerilog lexer: turns a source text into a flat list of tokens, and
// lexes an edited text again incrementally. It never fails and reports no
// problems: every text yields a token list, unexpected characters become
// `Unknown` tokens.
#ifndef ZANDREL_SYNTAX_LEXER_H
#define ZANDREL_SYNTAX_LEXER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/small_str.h"
#include "syntax/span.h"

namespace zandrel::lexer {

enum class TokenKind : std::uint8_t {
  Ident = 0,       // simple identifier, or escaped identifier without its backslash
  Keyword = 1,     // reserved keyword
  SysIdent = 2,    // "$" and identifier characters, "$" included
  Directive = 3,   // backquote and a name; text without the backquote
  Number = 4,      // numeric, time and based literals (whole source slice)
  String = 5,      // string literal with its quotes
  Punct = 6,       // operator, lone "$" or "'", escape pair in a macro-quoted string
  MacroPaste = 7,  // ``
  MacroQuote = 8,  // `"
  MacroEscQuote = 9,  // `\`"
  Unknown = 10,    // one character that starts no other token
  Eof = 11,        // end of input; never produced by lex
};

// "Ident", "Keyword", ... exactly as the enumerators are named.
std::string_view kind_name(TokenKind kind);

// What stood between the previous token and this one, and where it came from.
using TokenFlags = std::uint8_t;
inline constexpr TokenFlags NEWLINE_BEFORE = 0x01;   // a line feed (or one inside a block comment)
inline constexpr TokenFlags SPACE_BEFORE = 0x02;     // a blank, a comment or a continuation
inline constexpr TokenFlags ORIGIN_MASK = 0x0C;      // where an expanded token came from
inline constexpr TokenFlags FROM_MACRO = 0x04;       // from a macro body
inline constexpr TokenFlags FROM_ARGUMENT = 0x0C;    // a macro argument's token from the use site
inline constexpr TokenFlags MACRO_DIRECTIVE = 0x10;  // a directive produced by macro expansion
inline constexpr TokenFlags CONTINUATION = 0x20;     // a line continuation; always with SPACE_BEFORE
inline constexpr TokenFlags MARKED = 0x40;           // first token after a protected region

// One lexical token. The members are laid out text first so that a token
// takes 24 bytes; construction and rendering use the order kind, text, span,
// flags.
struct Token {
  TokenText text;
  Span span;
  TokenKind kind = TokenKind::Unknown;
  TokenFlags flags = 0;

  Token() = default;
  Token(TokenKind kind, TokenText&& text, Span span, TokenFlags flags)
      : text(std::move(text)), span(span), kind(kind), flags(flags) {}
  Token(TokenKind kind, const TokenText& text, Span span, TokenFlags flags)
      : text(text), span(span), kind(kind), flags(flags) {}

  std::string_view view() const { return text.view(); }
  bool is(TokenKind k, std::string_view t) const { return kind == k && text == t; }

  friend bool operator==(const Token& a, const Token& b) {
    return a.kind == b.kind && a.span == b.span && a.flags == b.flags && a.text == b.text;
  }
};

static_assert(sizeof(Token) <= 24, "tokens are stored by the million; keep them small");

// `Token { kind: Ident, text: "a", span: Span { file: 0, start: 0, end: 1 }, flags: 1 }`;
// a null token renders as "None".
std::string to_debug(const Token& token);
std::string to_debug(const Token* token);

// The reserved keywords of IEEE 1800-2017 (248 words), in byte order.
std::span<const std::string_view> keywords();
// The operator texts in the order the lexer tries them (longest first).
std::span<const std::string_view> operators();

bool is_keyword(std::string_view text);
bool is_net_type_keyword(std::string_view text);
bool is_data_type_keyword(std::string_view text);
bool is_end_keyword(std::string_view text);

// The state of one lexing run.
class Lexer {
 public:
  Lexer(std::string_view text, FileId file, std::size_t start = 0);
  ~Lexer();
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  std::vector<Token> tokens;  // the output
  std::string_view text;
  std::size_t pos = 0;
  FileId file = 0;
  // Set at the start and by every line feed outside comments; cleared when a
  // token starts.
  bool line_start = true;
  // The value of `line_start` when the last token started.
  bool token_at_line_start = false;
  // Inside a macro-quoted string (`"...`"): comments and escaped identifiers
  // are not recognised.
  bool macro_quote = false;
  // Long identifier texts are shared through a table for the run.
  bool interning = false;

  struct InternTable;
  std::unique_ptr<InternTable> intern_table;
  // Where the run's long texts are made (the run's own interning table
  // keeps texts made here too; only the table shared by a chunked lex's
  // runs makes its own).
  SmallStr::Pool texts;

  // Set while `lex_in_chunks` runs the lexer over one chunk of a text.
  struct ChunkRun;
  ChunkRun* chunk = nullptr;
};

// The token list of a whole text; every span carries `file`. No end-of-file
// token is added.
std::vector<Token> lex(std::string_view text, FileId file);
// The same list, its long texts viewing `text` instead of copying it: each
// keeps the whole text alive (see `SmallStr::Pool::lend`).
std::vector<Token> lex(const std::shared_ptr<const std::string>& text, FileId file);

// The tokens of `text` from `start` up to the first token that starts at or
// after `end`, with spans in the whole text. `start` must be a seam in the
// lexer's plain state (the start of a token outside every comment, string
// and continuation); the list then equals that run of `lex(text, file)`,
// the first token's flags aside. For reading a part of a large text without
// its whole token list.
std::vector<Token> lex_range(std::string_view text, FileId file, std::size_t start, std::size_t end);

// `lex_range` whose long texts view `text` instead of copying it: each
// keeps the whole text alive. For a text kept as long as what is made of
// its tokens (a large file parsed once); room is made for `expected_tokens`
// at the start.
std::vector<Token> lex_range(const std::shared_ptr<const std::string>& text, FileId file, std::size_t start,
                             std::size_t end, std::size_t expected_tokens = 0);

// `tokens` as a shared list. A list of tens of megabytes gives its pages
// back to the system when the last holder lets go of it, wherever the
// allocator placed it: a block inside a heap otherwise stays with the heap,
// counted in the process's memory until it is used again.
std::shared_ptr<const std::vector<Token>> share(std::vector<Token>&& tokens);

// `lex` of a text cut into chunks of about `chunk_bytes` bytes at line
// starts, lexed on plain threads of its own: a counting run over each chunk,
// then one list of the exact size (marked for huge pages and faulted in on
// those threads), each chunk's run filling its own slice. A chunk start that
// is not a seam in the lexer's plain state (a block comment, string or
// continuation runs across it) is lexed by the run before it. The result
// equals `lex(text, file)` token for token, flags and the sharing of long
// identifier texts included. `lex` uses it for large texts.
std::vector<Token> lex_in_chunks(std::string_view text, FileId file, std::size_t chunk_bytes);

// Whether the preprocessor does not copy the token as it stands outside
// macro bodies: a directive or macro use, or a macro-text mark.
bool preprocessor_token(const Token& token);
// Whether the token is a based number, whose value a name or number right
// after it could join.
bool based_number(const Token& token);
inline bool joins_a_number(const Token& token) { return token.kind == TokenKind::Ident || token.kind == TokenKind::Number; }

// A run of `scan_in_parts` whose tokens are the text's: it starts at `start`
// (chunk `chunk`'s bound), its tokens are [first, first + count) of the
// tokens from the scan's start, and `pending` holds the flags pending at its
// start, which its first token's flags lack.
struct ScannedRun {
  std::size_t chunk = 0;
  std::size_t start = 0;
  std::size_t first = 0;
  std::size_t count = 0;
  TokenFlags pending = 0;
};

// Hands over a window of a chunk's tokens: `index` counts from the start of
// the chunk's run.
using ScanTake = std::function<void(std::size_t chunk, std::size_t index, std::span<const Token> tokens)>;

// The chunks `scan_in_parts` cuts `text` into from `start`, at line starts:
// chunk i runs from bounds[i] to bounds[i + 1], the last bound being the
// text's size.
std::vector<std::size_t> scan_bounds(std::string_view text, std::size_t start);

// The tokens of `text` from `bounds.front()` to its end, without a list of
// them all: the first bound is a seam in the lexer's plain state whose token
// has `first_flags`. A run over each chunk (on plain threads of its own, at
// once) hands its tokens to `take` a window of about `window` tokens at a
// time, in order, with the texts of names longer than a token keeps inline
// (`TokenText::kInlineCapacity`) left empty, keywords aside; it stops at the
// first chunk bound past its start where the lexer is in its plain state. A
// chunk bound inside a comment, string or continuation is passed by the run
// before it: the chunk's own run then makes no tokens of the text. The
// result lists the runs whose tokens are the text's, in text order.
std::vector<ScannedRun> scan_in_parts(std::string_view text, FileId file, std::span<const std::size_t> bounds,
                                      TokenFlags first_flags, std::size_t window, const ScanTake& take);

// Scans the next token and appends it (the "(*)" event control appends three);
// returns false, appending nothing, when only blanks, line breaks and comments
// remain. `flags` holds the pending flags for the next token; the caller sets
// it before the first call (NEWLINE_BEFORE at the start of a text) and it is
// cleared after each token.
bool next_token(Lexer& lexer, TokenFlags& flags);

// Appends a token whose span runs from `start` to the current position.
void push_token(Lexer& lexer, TokenKind kind, std::size_t start, TokenText text, TokenFlags flags);

// The text from `start` to the current position.
std::string_view lexeme_text(const Lexer& lexer, std::size_t start);

// The token list of `new_text`, reusing the tokens of `old_text` (which must be
// `lex(old_text, file)`) before and after the edited region. Always equal to
// `lex(new_text, file)`.
std::vector<Token> relex(std::string_view old_text, std::span<const Token> old_tokens,
                         std::string_view new_text, FileId file);

// Whether a line break that starts a fresh line for the lexer lies between the
// offsets `from` and `to` (line feeds inside block comments, after a
// continuation, or ending a line comment that ends in a backslash do not).
bool directive_line_end(std::string_view text, std::size_t from, std::size_t to);

}  // namespace zandrel::lexer

namespace zandrel {
using lexer::Token;
using lexer::TokenFlags;
using lexer::TokenKind;
}  // namespace zandrel

#endif  // ZANDREL_SYNTAX_LEXER_H
