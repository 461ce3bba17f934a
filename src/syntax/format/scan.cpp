// The formatter's lexeme scan: a light scanner of its own, in which a
// protected region is one opaque lexeme.
#include <algorithm>
#include <array>

#include "syntax/format/format.h"
#include "syntax/format/internal.h"

namespace zandrel::format {

std::string_view kind_name(LexemeKind kind) {
  // Indexed by the enumerator's value, so the order and number of names must follow LexemeKind.
  static constexpr std::array<std::string_view, 10> kNames = {
      "Word", "Escaped", "Directive", "Number", "Str", "LineComment", "BlockComment", "Punct", "Continuation", "Opaque"};
  return kNames[static_cast<std::size_t>(kind)];
}

namespace {

bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '$'; }

// The white-space separated words of the line that starts at `pos` (blanks
// already skipped), at most `max` of them.
std::array<std::string_view, 3> first_words(std::string_view text, std::size_t pos) {
  // Words that are not there stay empty, so callers can compare all three without a count.
  std::array<std::string_view, 3> words{};
  std::size_t n = 0;
  const std::size_t size = text.size();
  while (n < 3 && pos < size && text[pos] != '\n') {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++pos;
      continue;
    }
    std::size_t s = pos;
    while (pos < size) {
      unsigned char d = static_cast<unsigned char>(text[pos]);
      if (d == ' ' || d == '\t' || d == '\r' || d == '\v' || d == '\f' || d == '\n') break;
      ++pos;
    }
    words[n++] = text.substr(s, pos - s);
  }
  return words;
}

enum class Region : std::uint8_t { None, Protected, Pragma };

Region opens_region(std::string_view text, std::size_t pos) {
  auto w = first_words(text, pos);
  if (w[0] == "`protected") return Region::Protected;
  if (w[0] == "`pragma" && w[1] == "protect" && w[2].starts_with("begin_protected")) return Region::Pragma;
  return Region::None;
}

bool closes_region(std::string_view text, std::size_t pos, Region region) {
  auto w = first_words(text, pos);
  if (region == Region::Protected) return w[0] == "`endprotected";
  return w[0] == "`pragma" && w[1] == "protect" && w[2].starts_with("end_protected");
}

// Operators tried in order; the three-character ones need three bytes left.
constexpr std::array<std::string_view, 21> kFormatOperators = {
    "(*", "*)", "::", "'{", "->>", "|->", "|=>", "<=", ">=", "==", "!=",
    "&&", "||", "##", "+:", "-:", "++", "--", "<<", ">>", "->"};

// Offset just past a backslash at `pos` and the character it escapes.
std::size_t skip_escape(std::string_view text, std::size_t pos) {
  // An escaped "\r\n" counts as one character, so the result is pos + 3. Otherwise it is pos + 2,
  // cut to the text's size when the backslash is the last byte.
  if (pos + 2 < text.size() && text[pos + 1] == '\r' && text[pos + 2] == '\n') return pos + 3;
  return std::min(pos + 2, text.size());
}

}  // namespace

// Each turn of the loop skips white space, handles a line start or pushes one lexeme. Every byte
// that is not white space ends up in some lexeme, because whatever no branch recognizes becomes a
// Punct.
std::vector<Lexeme> lexemes(std::string_view text) {
  std::vector<Lexeme> out;
  out.reserve(text.size() / 4 + 4);
  const std::size_t size = text.size();
  std::size_t pos = 0;
  bool line_start = true;
  // Stretches the end over UTF-8 continuation bytes so that no character is split, then moves pos
  // there; the branches therefore do not advance pos themselves.
  auto push = [&](std::size_t start, std::size_t end, LexemeKind kind) {
    while (end < size && detail::is_cont_byte(static_cast<unsigned char>(text[end]))) ++end;
    out.push_back({static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), kind});
    pos = end;
  };
  while (pos < size) {
    // Regions are looked for only at a line start, and the flag is set by a line feed met between
    // lexemes, so a directive inside a block comment opens nothing.
    if (line_start) {
      line_start = false;
      while (pos < size && detail::is_blank(static_cast<unsigned char>(text[pos]))) ++pos;
      Region region = opens_region(text, pos);
      if (region != Region::None) {
        std::size_t start = pos;
        // A region that is not closed runs to the end of the text.
        std::size_t end = size;
        std::size_t nl = text.find('\n', pos);
        while (nl != std::string_view::npos) {
          std::size_t line = nl + 1;
          std::size_t first = line;
          while (first < size && detail::is_blank(static_cast<unsigned char>(text[first]))) ++first;
          std::size_t line_end = text.find('\n', line);
          if (closes_region(text, first, region)) {
            // The closing line is included up to its line feed, which is left to the main loop so
            // that the next line is again tested for a region.
            end = line_end == std::string_view::npos ? size : line_end;
            break;
          }
          nl = line_end;
        }
        push(start, end, LexemeKind::Opaque);
        continue;
      }
      // Goes back to the loop condition, since skipping the blanks may have reached the end of the
      // text.
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      ++pos;
      continue;
    }
    if (c == '\n') {
      ++pos;
      line_start = true;
      continue;
    }
    std::size_t start = pos;
    if (c == '"') {
      // Tested before the plain string, which would take the first two quotes as an empty string.
      if (text.substr(pos, 3) == "\"\"\"") {
        std::size_t p = pos + 3;
        std::size_t end = size;
        while (p < size) {
          if (text[p] == '\\') {
            p = skip_escape(text, p);
          } else if (text.substr(p, 3) == "\"\"\"") {
            end = p + 3;
            break;
          } else {
            ++p;
          }
        }
        push(start, end, LexemeKind::Str);
      } else {
        std::size_t p = pos + 1;
        std::size_t end = size;
        while (p < size) {
          char d = text[p];
          if (d == '\\') {
            p = skip_escape(text, p);
          } else if (d == '"' || d == '\n') {
            end = p + 1;
            break;
          } else {
            ++p;
          }
        }
        push(start, end, LexemeKind::Str);
      }
      continue;
    }
    if (c == '/' && pos + 1 < size && text[pos + 1] == '/') {
      std::size_t nl = text.find('\n', pos);
      std::size_t end = nl == std::string_view::npos ? size : nl;
      // Leaves the carriage return of a "\r\n" ending out of the comment.
      if (end > pos && nl != std::string_view::npos && text[end - 1] == '\r') --end;
      push(start, std::max(end, pos + 2), LexemeKind::LineComment);
      continue;
    }
    if (c == '/' && pos + 1 < size && text[pos + 1] == '*') {
      std::size_t close = text.find("*/", pos + 2);
      push(start, close == std::string_view::npos ? size : close + 2, LexemeKind::BlockComment);
      continue;
    }
    if (c == '\\') {
      std::size_t p = pos + 1;
      while (p < size && text[p] == '\r') ++p;
      // With nothing but carriage returns up to the line feed or the end, the backslash alone is
      // the lexeme. If a blank follows, it is scanned as an Escaped lexeme instead.
      if (p == size || text[p] == '\n') {
        push(start, pos + 1, LexemeKind::Continuation);
        continue;
      }
      p = pos + 1;
      // An escaped name runs to the next white space, so operator characters belong to it: "\a+b"
      // is one lexeme.
      while (p < size) {
        char d = text[p];
        if (d == ' ' || d == '\t' || d == '\n' || d == '\f' || d == '\r') break;
        ++p;
      }
      push(start, p, LexemeKind::Escaped);
      continue;
    }
    if (c == '`') {
      if (pos + 1 < size && is_ident_char(static_cast<unsigned char>(text[pos + 1]))) {
        std::size_t p = pos + 1;
        while (p < size && is_ident_char(static_cast<unsigned char>(text[p]))) ++p;
        push(start, p, LexemeKind::Directive);
      } else {
        // Takes the next character along, so the quote in a backtick-quote pair does not start a
        // string.
        push(start, std::min(pos + 2, size), LexemeKind::Punct);
      }
      continue;
    }
    if (is_alpha(c) || c == '_' || c == '$') {
      std::size_t p = pos + 1;
      while (p < size && is_ident_char(static_cast<unsigned char>(text[p]))) ++p;
      push(start, p, LexemeKind::Word);
      continue;
    }
    if (is_digit(c)) {
      std::size_t p = pos + 1;
      // Letters and dots are taken too, so "1.5ns" is one lexeme, while "8'hFF" becomes the Number
      // "8", the Punct "'" and the Word "hFF".
      while (p < size && (is_ident_char(static_cast<unsigned char>(text[p])) || text[p] == '.') &&
             text[p] != '$')
        ++p;
      push(start, p, LexemeKind::Number);
      continue;
    }
    if (c < 0x80) {
      std::size_t len = 1;
      std::string_view rest = text.substr(pos);
      // Quick test on the first character. An operator added to the table is found only if its
      // first character is in this string as well.
      if (std::string_view("(*:'-|<>=!&#+").find(static_cast<char>(c)) != std::string_view::npos)
      for (std::string_view op : kFormatOperators) {
        if (op.size() == 3 && rest.size() < 3) continue;
        // The first match wins, so "->>" has to stand before "->" in the table. Longer operators
        // that are not listed split: "===" gives "==" and "=".
        if (rest.starts_with(op)) {
          len = op.size();
          break;
        }
      }
      push(start, pos + len, LexemeKind::Punct);
      continue;
    }
    // Outside ASCII only the first byte is passed; push adds the rest, so each such character is
    // one Punct.
    push(start, pos + 1, LexemeKind::Punct);
  }
  return out;
}

}  // namespace zandrel::format
