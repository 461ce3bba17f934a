// Display texts of small records that several editor features show, and the
// printf-style name matcher of the component paths.
#include <cctype>
#include <utility>

#include "analysis/ide/ide.h"
#include "syntax/macro_table.h"

namespace zandrel::ide {

std::vector<std::string> collect_item_texts(const std::vector<macro_table::MacroParam>& params) {
  std::vector<std::string> out;
  out.reserve(params.size());
  for (const macro_table::MacroParam& param : params) {
    std::string text(param.name.view());
    if (param.default_value) {
      text += " = ";
      bool first = true;
      for (const lexer::Token& token : *param.default_value) {
        if (!std::exchange(first, false)) text += ' ';
        if (token.kind == lexer::TokenKind::Directive) text += '`';
        text += token.view();
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The character class of a conversion; null for an unknown conversion.
using ClassTest = bool (*)(char);
ClassTest conversion_class(char conversion) {
  switch (std::tolower(static_cast<unsigned char>(conversion))) {
    case 'd': return [](char c) { return is_digit(c); };
    case 'b': return [](char c) { return c == '0' || c == '1'; };
    case 'o': return [](char c) { return c >= '0' && c <= '7'; };
    case 'h':
    case 'x': return [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    case 's':
    case 'p': return [](char) { return true; };
    default: return nullptr;
  }
}

}  // namespace

bool matches_format_pattern(std::string_view pattern, std::string_view text, std::uint32_t& budget) {
  if (budget <= 1) {
    budget = 0;
    return false;
  }
  --budget;
  std::size_t p = 0;
  std::size_t t = 0;
  for (;;) {
    if (p == pattern.size()) return t == text.size();
    char literal = pattern[p];
    std::size_t next = p + 1;
    if (literal == '%') {
      std::size_t q = p + 1;
      while (q < pattern.size() && is_digit(pattern[q])) ++q;
      if (q >= pattern.size()) return false;
      if (pattern[q] != '%') {
        const ClassTest in_class = conversion_class(pattern[q]);
        if (!in_class) return false;
        const std::string_view rest = pattern.substr(q + 1);
        // At least one character of the class; the shortest run that lets
        // the rest match wins.
        for (std::size_t k = 1; t + k <= text.size() && in_class(text[t + k - 1]); ++k)
          if (matches_format_pattern(rest, text.substr(t + k), budget)) return true;
        return false;
      }
      next = q + 1;  // "%%": one "%" of the text
    }
    if (t >= text.size() || text[t] != literal) return false;
    if (budget < 2) return false;
    --budget;
    p = next;
    ++t;
  }
}

}  // namespace zandrel::ide
