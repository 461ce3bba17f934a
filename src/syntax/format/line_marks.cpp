// The formatter's lines and the marks that keep lines untouched: macro
// definitions, the inner lines of multi-line comments and strings, protected
// regions and lines after a line continuation.
#include <algorithm>

#include "syntax/format/format.h"
#include "syntax/format/internal.h"

namespace zandrel::format {

std::vector<FormatLine> split_lines(std::string_view text) {
  std::vector<FormatLine> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    // A carriage return is dropped just before a line feed; at the end of the text it stays as
    // content. The test on start keeps an empty line from looking at the byte before it.
    if (nl != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    FormatLine line;
    line.start = static_cast<std::uint32_t>(start);
    line.end = static_cast<std::uint32_t>(end);
    std::size_t i = start;
    while (i < end && detail::is_blank(static_cast<unsigned char>(text[i]))) ++i;
    line.indent_end = static_cast<std::uint32_t>(i);
    // The walk back stops at the indentation's end, so on a blank line content_end equals both
    // indent_end and end.
    std::size_t j = end;
    while (j > i && detail::is_blank(static_cast<unsigned char>(text[j - 1]))) --j;
    line.content_end = static_cast<std::uint32_t>(j);
    line.keeps_trailing = j > start && text[j - 1] == '\\';
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::size_t line_of(const std::vector<FormatLine>& lines, std::uint32_t offset) {
  auto it = std::upper_bound(lines.begin(), lines.end(), offset,
                             [](std::uint32_t off, const FormatLine& l) { return off < l.start; });
  return it == lines.begin() ? 0 : static_cast<std::size_t>(it - lines.begin()) - 1;
}

namespace {

std::size_t last_line_of(const std::vector<FormatLine>& lines, const Lexeme& lx) {
  // The end is exclusive, so the last byte is looked up instead; a string that ends with its line
  // feed would otherwise count as reaching the next line.
  std::uint32_t at = lx.end > lx.start ? lx.end - 1 : lx.start;
  return line_of(lines, std::max(at, lx.start));
}

void mark_range(std::vector<FormatLine>& lines, std::size_t from, std::size_t to, bool define) {
  for (std::size_t l = from; l <= to && l < lines.size(); ++l) {
    lines[l].frozen = true;
    if (define) lines[l].in_define = true;
  }
}

// Marks the lines of the macro definition whose `define directive is
// lexeme `d`.
void mark_define(std::string_view text, const std::vector<Lexeme>& lx, std::vector<FormatLine>& lines,
                 std::size_t d) {
  const std::size_t n = lx.size();
  std::size_t last = line_of(lines, lx[d].start);
  const std::size_t define_line = last;
  // The parenthesis must touch the macro's name to open an argument list; after a blank it is
  // already part of the body.
  bool function_like = d + 2 < n && lx[d + 2].text(text) == "(" && lx[d + 2].start == lx[d + 1].end;
  int paren_depth = 0;
  std::size_t last_taken = d;
  for (std::size_t j = d + 1; j < n; ++j) {
    std::size_t first = line_of(lines, lx[j].start);
    bool belongs = first <= last;
    if (!belongs) {
      // Widened to 64 bits so that adding one cannot wrap.
      std::uint64_t limit = static_cast<std::uint64_t>(lines[last].end) + 1;
      std::size_t k = j - 1;
      while (k > d && lx[k].end > limit) --k;
      // A lexeme on a later line still belongs when the last line so far ends in a continuation. A
      // line comment swallows its backslash, so no continuation lexeme exists there and the
      // comment's own text is checked.
      if (line_of(lines, lx[k].start) == last &&
          (lx[k].kind == LexemeKind::Continuation ||
           (lx[k].kind == LexemeKind::LineComment && detail::rtrim(lx[k].text(text)).ends_with('\\'))))
        belongs = true;
      else if (function_like && paren_depth > 0)
        belongs = true;
    }
    if (!belongs) break;
    // While the argument list is open, lines belong without any backslash. Once its depth is back
    // to 0 the flag is cleared, so parentheses in the body hold nothing open.
    if (function_like) {
      std::string_view t = lx[j].text(text);
      if (t == "(") {
        ++paren_depth;
      } else if (t == ")") {
        if (--paren_depth <= 0) function_like = false;
      }
    }
    // A block comment or string in the body can itself reach further down and carry the definition
    // with it.
    last = std::max(last, last_line_of(lines, lx[j]));
    last_taken = j;
  }
  mark_range(lines, define_line, last, true);
  // Reached when the continuation is the text's last lexeme: the loop had nothing left to pull in
  // the following line, so it is marked here.
  if (lx[last_taken].kind == LexemeKind::Continuation && last + 1 < lines.size())
    mark_range(lines, last + 1, last + 1, true);
}

}  // namespace

void mark_lines(std::string_view text, const std::vector<Lexeme>& lx, std::vector<FormatLine>& lines) {
  std::size_t first = 0;  // lexemes come in text order: the line only moves forward
  for (std::size_t i = 0; i < lx.size(); ++i) {
    const Lexeme& l = lx[i];
    while (first + 1 < lines.size() && lines[first + 1].start <= l.start) ++first;
    // Later lexemes on the line leave the index alone. A line on which no lexeme starts, such as
    // one inside a comment, keeps kNoLexeme.
    if (lines[first].first_lexeme == kNoLexeme) lines[first].first_lexeme = static_cast<std::uint32_t>(i);
    switch (l.kind) {
      case LexemeKind::Str:
      case LexemeKind::BlockComment: {
        std::size_t last = last_line_of(lines, l);
        if (last > first) {
          lines[first].keeps_trailing = true;
          mark_range(lines, first + 1, last, false);
        }
        break;
      }
      case LexemeKind::Opaque: {
        std::size_t last = last_line_of(lines, l);
        // Unlike a comment, a protected region has its first line frozen as well, even when it is
        // the only one.
        lines[first].frozen = true;
        if (last > first) {
          lines[first].keeps_trailing = true;
          mark_range(lines, first + 1, last, false);
        }
        break;
      }
      case LexemeKind::Continuation:
        lines[first].keeps_trailing = true;
        if (first + 1 < lines.size()) lines[first + 1].frozen = true;
        break;
      case LexemeKind::Directive:
        // Only marks are set here; the loop still visits the definition's own lexemes, which gives
        // their lines a first_lexeme.
        if (l.text(text) == "`define") mark_define(text, lx, lines, i);
        break;
      default:
        break;
    }
  }
}

}  // namespace zandrel::format
