// The line test behind completion while edits are pending: the analysed text
// and the editor's text may differ only inside the cursor's line, and only in
// ways that cannot move a statement, block or declaration boundary.
#include <algorithm>
#include <array>
#include <cstring>

#include "analysis/ide/completion/completion.h"
#include "syntax/lexer.h"

namespace zandrel::completion {

namespace {

// Keywords that open, close or declare a construct: an edited line holding
// one of them may change the structure the analysed snapshot describes.
// Sorted, for the binary search.
constexpr std::array<std::string_view, 54> kStructuralKeywords = {
    "begin",       "case",         "casex",        "casez",        "checker",     "class",
    "clocking",    "config",       "constraint",   "covergroup",   "end",         "endcase",
    "endchecker",  "endclass",     "endclocking",  "endconfig",    "endfunction", "endgenerate",
    "endgroup",    "endinterface", "endmodule",    "endpackage",   "endprimitive", "endprogram",
    "endproperty", "endsequence",  "endspecify",   "endtable",     "endtask",     "export",
    "extern",      "for",          "foreach",      "fork",         "function",    "generate",
    "import",      "interface",    "join",         "join_any",     "join_none",   "let",
    "module",      "package",      "primitive",    "program",      "property",    "randcase",
    "randsequence", "sequence",    "specify",      "table",        "task",        "typedef",
};
static_assert(std::is_sorted(kStructuralKeywords.begin(), kStructuralKeywords.end()));

bool is_structural_keyword(std::string_view word) {
  return std::binary_search(kStructuralKeywords.begin(), kStructuralKeywords.end(), word);
}

std::string_view without_trailing_returns(std::string_view line) {
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_macro_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_macro_gap_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Whether the text before `s` ends, line breaks aside, with a "\" that
// continues the previous line into this one.
bool continues_previous_line(std::string_view before) {
  while (!before.empty() && (before.back() == '\n' || before.back() == '\r')) before.remove_suffix(1);
  return !before.empty() && before.back() == '\\';
}

// The offset of the nearest ";" before `s`, looking back at most
// kStatementLookBack bytes from a character boundary.
std::optional<std::uint32_t> previous_semicolon(std::string_view text, std::uint32_t s) {
  std::uint32_t from = s > kStatementLookBack ? s - kStatementLookBack : 0;
  while (from < s && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  if (from >= s) return std::nullopt;
  const std::string_view window = text.substr(from, s - from);
  const std::size_t at = window.rfind(';');
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<std::uint32_t>(from + at);
}

// Whether every macro use in `text` (from a ";" to the line start) closes
// its argument list within the text.
bool macro_arguments_closed(std::string_view text) {
  std::size_t at = 0;
  while ((at = text.find('`', at)) != std::string_view::npos) {
    ++at;
    while (at < text.size() && is_macro_name_byte(text[at])) ++at;
    while (at < text.size() && is_macro_gap_byte(text[at])) ++at;
    if (at < text.size() && text[at] == '(') {
      const std::optional<std::size_t> close = skip_parentheses(text.substr(at));
      if (!close) return false;
      at += *close + 1;
    }
  }
  return true;
}

std::string_view edited_line_at(std::string_view text, std::uint32_t s) {
  const std::size_t end = text.find('\n', s);
  return text.substr(s, end == std::string_view::npos ? std::string_view::npos : end - s);
}

}  // namespace

std::optional<std::uint32_t> line_start(std::uint32_t line, std::string_view text) {
  std::size_t at = 0;
  for (std::uint32_t n = 0; n < line; ++n) {
    const void* feed = at < text.size() ? std::memchr(text.data() + at, '\n', text.size() - at) : nullptr;
    if (!feed) return std::nullopt;
    at = static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
  }
  return static_cast<std::uint32_t>(at);
}

std::optional<EditRegion> edit_region(std::string_view old_text, std::string_view new_text, std::uint32_t line) {
  // The line starts at the same offset after the same bytes. Equal prefixes
  // put the line-th "\n" of both texts at one offset.
  const std::optional<std::uint32_t> s = line_start(line, old_text);
  if (!s || new_text.size() < *s || old_text.substr(0, *s) != new_text.substr(0, *s)) return std::nullopt;

  // Everything after the line is the same.
  const std::string_view old_line = edited_line_at(old_text, *s);
  const std::string_view new_line = edited_line_at(new_text, *s);
  if (old_text.substr(*s + old_line.size()) != new_text.substr(*s + new_line.size())) return std::nullopt;

  if (continues_previous_line(old_text.substr(0, *s))) return std::nullopt;
  if (line_may_change_structure(old_line) || line_may_change_structure(new_line)) return std::nullopt;
  if (line_shape(old_line) != line_shape(new_line)) return std::nullopt;

  // A statement ends shortly before the line, and no macro call between it
  // and the line is still collecting arguments.
  const std::optional<std::uint32_t> semicolon = previous_semicolon(old_text, *s);
  if (!semicolon) return std::nullopt;
  if (!macro_arguments_closed(old_text.substr(*semicolon, *s - *semicolon))) return std::nullopt;

  return EditRegion{old_line, *s, new_line};
}

bool line_may_change_structure(std::string_view line) {
  line = without_trailing_returns(line);
  if (line.find("/*") != std::string_view::npos || line.find("*/") != std::string_view::npos) return true;
  if (line.find('"') != std::string_view::npos || line.find('`') != std::string_view::npos) return true;
  if (!line.empty() && line.back() == '\\') return true;
  for (const lexer::Token& token : lexer::lex(line, FileId{}))
    if (token.kind == lexer::TokenKind::Keyword && is_structural_keyword(token.view())) return true;
  return false;
}

LineShape line_shape(std::string_view line) {
  LineShape shape;
  for (const lexer::Token& token : lexer::lex(line, FileId{})) {
    if (token.kind == lexer::TokenKind::Keyword)
      shape.keywords.emplace_back(token.view());
    else if (token.is(lexer::TokenKind::Punct, ";"))
      ++shape.semicolons;
  }
  return shape;
}

std::optional<std::size_t> skip_parentheses(std::string_view text) {
  std::int64_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') ++depth;
    else if (text[i] == ')') --depth;
    if (depth == 0) return i;
  }
  return std::nullopt;
}

}  // namespace zandrel::completion
