// The SystemVerilog formatter: re-indents a text line by line.
//
// It scans the text with a light lexeme scanner of its own (protected regions
// are one opaque lexeme), splits it into lines, marks the lines that must not
// be touched (macro definitions, the inner lines of multi-line comments and
// strings, lines after a line continuation), decides each line's indentation
// with a line-by-line engine that keeps a stack of open blocks, and turns the
// decisions into at most one edit per line. A result is accepted only when the
// lexemes and the compiler's tokens of the input are all preserved.
//
// The formatter only ever changes leading white space, trailing white space
// and blank lines; it never splits, joins or reorders lines.
#ifndef ZANDREL_SYNTAX_FORMAT_FORMAT_H
#define ZANDREL_SYNTAX_FORMAT_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zandrel::format {

// ---------------------------------------------------------------------------
// Settings

enum class PreprocessorIndent : std::uint8_t { Keep, Column0, Indent };
enum class ListIndent : std::uint8_t { Indent, Align };

struct FormatOptions {
  std::uint64_t indent_size = 2;          // columns of one level (1..16)
  std::uint64_t continuation_indent = 1;  // extra levels of continuation lines (0..4)
  std::uint64_t max_blank_lines = 0;      // longest run of blank lines kept; 0 keeps all
  PreprocessorIndent preprocessor_indent = PreprocessorIndent::Keep;
  bool use_tabs = false;
  bool indent_case_items = true;
  ListIndent list_indent = ListIndent::Indent;
  bool trim_trailing_whitespace = true;

  friend bool operator==(const FormatOptions&, const FormatOptions&) = default;
};

// ---------------------------------------------------------------------------
// Lexemes and lines

enum class LexemeKind : std::uint8_t {
  Word,
  Escaped,
  Directive,
  Number,
  Str,
  LineComment,
  BlockComment,
  Punct,
  Continuation,
  Opaque,
};

// "Word", "Escaped", ... as the enumerators are named.
std::string_view kind_name(LexemeKind kind);

struct Lexeme {
  std::uint32_t start = 0;  // byte offsets, end exclusive
  std::uint32_t end = 0;
  LexemeKind kind = LexemeKind::Word;

  std::string_view text(std::string_view src) const { return src.substr(start, end - start); }
  friend bool operator==(const Lexeme&, const Lexeme&) = default;
};

inline constexpr std::uint32_t kNoLexeme = 0xFFFFFFFFu;

struct FormatLine {
  std::uint32_t first_lexeme = kNoLexeme;  // first lexeme that starts on the line
  std::uint32_t start = 0;                 // first byte of the line
  std::uint32_t end = 0;                   // past the last byte, without "\n" and a "\r" before it
  std::uint32_t indent_end = 0;            // first byte that is not a space or tab (`end` if none)
  std::uint32_t content_end = 0;           // past the last byte that is not a space or tab
  bool frozen = false;                     // receives no edit at all
  bool keeps_trailing = false;             // trailing blanks are never removed
  bool in_define = false;                  // part of a macro definition

  bool blank() const { return indent_end == end; }
};

// The lexemes of a text in text order. Never fails.
std::vector<Lexeme> lexemes(std::string_view text);

// The lines of a text, separated by line feeds only; marks cleared except
// `keeps_trailing` (a line whose last non-blank character is a backslash).
std::vector<FormatLine> split_lines(std::string_view text);

// Sets `first_lexeme`, `frozen`, `keeps_trailing` and `in_define` from the
// lexemes (multi-line strings and comments, protected regions, continuations,
// macro definitions).
void mark_lines(std::string_view text, const std::vector<Lexeme>& lexemes,
                std::vector<FormatLine>& lines);

// Index of the line holding byte `offset`: the last line whose start is not
// greater than it.
std::size_t line_of(const std::vector<FormatLine>& lines, std::uint32_t offset);

// ---------------------------------------------------------------------------
// Indentation engine

struct IndentDecision {
  enum class Kind : std::uint8_t { Keep, Levels, Columns };
  Kind kind = Kind::Keep;
  std::uint64_t value = 0;  // levels or columns

  static IndentDecision keep() { return {}; }
  static IndentDecision levels(std::uint64_t n) { return {Kind::Levels, n}; }
  static IndentDecision columns(std::uint64_t c) { return {Kind::Columns, c}; }
  friend bool operator==(const IndentDecision&, const IndentDecision&) = default;
};

struct IndentResult {
  std::vector<IndentDecision> decisions;  // one per line
  // Lines of conditional-compilation blocks whose branches leave different
  // states: first and last line, both included. Their decisions are `Keep`.
  std::vector<std::pair<std::size_t, std::size_t>> held;
};

// Decides the indentation of every line. `held` has one flag per line (or is
// empty: nothing held); held lines keep their indentation.
IndentResult indent_lines(std::string_view text, const std::vector<Lexeme>& lexemes,
                          const std::vector<FormatLine>& lines, const FormatOptions& options,
                          const std::vector<std::uint8_t>& held);

// ---------------------------------------------------------------------------
// Edits, application and verification

struct LineEdit {
  enum class Action : std::uint8_t { ReIndent, Trim, ReIndentTrim, Delete };
  std::uint32_t line = 0;
  Action action = Action::ReIndent;
  std::string text;          // new indentation (ReIndent, ReIndentTrim)
  std::uint32_t old_len = 0;  // byte length of the old indentation (ReIndent, ReIndentTrim)
  std::uint32_t offset = 0;   // from the line's start, where trailing blanks begin (Trim, ReIndentTrim)

  friend bool operator==(const LineEdit&, const LineEdit&) = default;
};

// Lines [first, end).
struct LineRange {
  std::size_t first = 0;
  std::size_t end = 0;
};

// Texts longer than this are not formatted.
inline constexpr std::size_t kMaxFormatBytes = 64u * 1024 * 1024;

// The edits of a text, ascending by line, at most one per line.
std::vector<LineEdit> line_edits(std::string_view text, const FormatOptions& options);

// The text with the edits applied (only those of lines in `range` when given).
std::string apply_edits(std::string_view text, const std::vector<LineEdit>& edits,
                        std::optional<LineRange> range = std::nullopt);

// None when `formatted` preserves every lexeme and token of `input` (and its
// number of lines unless `lines_may_change`); else the first difference.
std::optional<std::string> verify(std::string_view input, std::string_view formatted,
                                  bool lines_may_change);

// The verified edits of a text; none when it is too large or the result is
// refused.
std::optional<std::vector<LineEdit>> format_text(std::string_view text, const FormatOptions& options);

}  // namespace zandrel::format

#endif  // ZANDREL_SYNTAX_FORMAT_FORMAT_H
