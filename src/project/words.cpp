// Splitting build-file texts into words.
#include <cstdint>

#include "project/build_text.h"

namespace zandrel::project {

namespace {

bool word_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Blanks between words; a vertical tab is not one.
bool blank(char c) { return c == '\t' || c == '\f' || c == '\r' || c == ' '; }

std::size_t end_of_line(std::string_view text, std::size_t from) {
  std::size_t nl = text.find('\n', from);
  return nl == std::string_view::npos ? text.size() : nl;
}

}  // namespace

// Tells a quoting apostrophe from one in a Verilog literal. After an identifier byte, as in 8'hFF,
// it never opens a quote.
bool opens_quote(std::string_view text, std::size_t pos) {
  if (pos > 0) {
    char before = text[pos - 1];
    if (word_ident_byte(before)) return false;
    if (before == '=' && pos + 1 < text.size()) {
      char next = text[pos + 1];
      // An unsized literal after "=", as in W='1, is a value and not a quote; W='1a' is one, since
      // another identifier byte follows the digit.
      bool unsized = next == '0' || next == '1' || next == 'x' || next == 'X' || next == 'z' || next == 'Z';
      bool ends = pos + 2 >= text.size() || !(word_ident_byte(text[pos + 2]) || text[pos + 2] == '$');
      if (unsized && ends) return false;
    }
  }
  // The closing apostrophe must be on the same line, so a stray one cannot swallow the lines
  // below.
  std::size_t line_end = end_of_line(text, pos + 1);
  return text.substr(pos + 1, line_end - (pos + 1)).find('\'') != std::string_view::npos;
}

std::vector<BuildWord> split_words(std::string_view text) {
  std::vector<BuildWord> words;
  const std::size_t n = text.size();
  // A UTF-8 byte-order mark, as some Windows editors start a file with, is
  // no part of the first word; offsets stay those of the text as given.
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::uint32_t line = 0;
  bool line_start = true;
  while (i < n) {
    char c = text[i];
    if (blank(c)) {
      ++i;
      continue;
    }
    if (c == '\n') {
      ++i;
      ++line;
      line_start = true;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      // Stops at the newline itself, so the branch above still counts it and resets line_start.
      i = end_of_line(text, i);
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t close = text.find("*/", i + 2);
      // An unclosed comment takes the rest of the text.
      std::size_t stop = close == std::string_view::npos ? n : close + 2;
      for (std::size_t k = i; k < stop; ++k)
        if (text[k] == '\n') ++line;
      i = stop;
      continue;
    }
    // "#" starts a comment only where a word could begin, so "a#b" stays one word. "--" does so
    // only before the line's first word.
    if (c == '#' || (line_start && c == '-' && i + 1 < n && text[i + 1] == '-')) {
      i = end_of_line(text, i);
      continue;
    }

    // A word.
    const std::size_t start = i;
    const std::uint32_t first_line = line;
    while (i < n) {
      char b = text[i];
      if (blank(b) || b == '\n') break;
      if (b == '/' && i + 1 < n && text[i + 1] == '/') break;
      // A quote can open in the middle of a word, so +define+A="x y" stays one word. An unclosed
      // double quote runs to the end of the text.
      if (b == '"' || (b == '\'' && opens_quote(text, i))) {
        ++i;
        while (i < n) {
          char q = text[i];
          // The escaped byte is skipped, so \" does not close the quote; a skipped newline must
          // still be counted.
          if (q == '\\' && i + 1 < n) {
            if (text[i + 1] == '\n') ++line;
            i += 2;
            continue;
          }
          ++i;
          if (q == '\n') ++line;
          if (q == b) break;
        }
        continue;
      }
      ++i;
    }
    std::string_view raw = text.substr(start, i - start);
    // A word with "=" keeps its outer quotes: "my file.sv" loses them, "A=b c" does not.
    if (raw.size() >= 2 && raw.front() == raw.back() && (raw.front() == '"' || raw.front() == '\'') &&
        raw.find('=') == std::string_view::npos)
      raw = raw.substr(1, raw.size() - 2);
    // The offsets cover the word as written, quotes included, so their distance can exceed the
    // stored text's length. The line is where the word began, even if a quote ran over several.
    words.push_back(BuildWord{std::string(raw), first_line, static_cast<std::uint32_t>(start),
                              static_cast<std::uint32_t>(i)});
    line_start = false;
  }
  return words;
}

}  // namespace zandrel::project
