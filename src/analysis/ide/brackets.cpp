#include "analysis/ide/brackets.h"

namespace zandrel::ide {

namespace {

bool is_opener(const lexer::Token& t) {
  return t.kind == lexer::TokenKind::Punct && (t.text == "(" || t.text == "[" || t.text == "{");
}
bool is_closer(const lexer::Token& t) {
  return t.kind == lexer::TokenKind::Punct && (t.text == ")" || t.text == "]" || t.text == "}");
}

}  // namespace

ArgumentSplit split_arguments(std::span<const lexer::Token> tokens, std::size_t open) {
  ArgumentSplit out;
  std::size_t depth = 0;
  std::size_t current = open + 1;
  for (std::size_t i = open + 1; i < tokens.size(); ++i) {
    const lexer::Token& t = tokens[i];
    if (t.kind != lexer::TokenKind::Punct) continue;
    const std::string_view s = t.view();
    if (s == "(" || s == "[" || s == "{" || s == "(*") {
      ++depth;
    } else if (s == "]" || s == "}" || s == "*)") {
      if (depth > 0) --depth;
    } else if (s == ")") {
      if (depth > 0) {
        --depth;
        continue;
      }
      if (i > current || !out.arguments.empty()) out.arguments.push_back({current, i});
      out.next = i + 1;
      out.closed = true;
      return out;
    } else if (s == "," && depth == 0) {
      out.arguments.push_back({current, i});
      current = i + 1;
    } else if (s == ";" && depth == 0) {
      out.arguments.clear();
      out.next = i;
      return out;
    }
  }
  out.arguments.clear();
  out.next = tokens.size();
  return out;
}

std::size_t skip_brackets(std::span<const lexer::Token> tokens, std::size_t index) {
  if (index >= tokens.size()) return tokens.size();
  if (is_closer(tokens[index])) return index + 1;
  std::size_t depth = is_opener(tokens[index]) ? 1 : 0;
  for (std::size_t i = index + 1; i < tokens.size(); ++i) {
    if (is_opener(tokens[i])) {
      ++depth;
    } else if (is_closer(tokens[i])) {
      if (depth <= 1) return i + 1;
      --depth;
    }
  }
  return tokens.size();
}

}  // namespace zandrel::ide
