/*
 * Matches brackets in lists of lexed tokens: splits an argument list at its commas, skips a
 * bracket group, finds the bracket around a position and collects the `.name(` sites of a call.
 * Each walk keeps one depth for round, square and curly brackets together, so it counts nesting
 * without checking that the kinds agree. The functions share no state, and the indexes they return
 * refer to the token list passed in.
 */
#include "analysis/ide/brackets.h"

#include <algorithm>

namespace zandrel::ide {

namespace {

bool is_opener(const lexer::Token& t) {
  return t.kind == lexer::TokenKind::Punct && (t.text == "(" || t.text == "[" || t.text == "{");
}
bool is_closer(const lexer::Token& t) {
  return t.kind == lexer::TokenKind::Punct && (t.text == ")" || t.text == "]" || t.text == "}");
}

}  // namespace

// `open` is the index of the opening bracket. For `( a , b )` with `open` 0 the arguments are {1,
// 2} and {3, 4}, each end exclusive, and `next` is 5.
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
      // `()` has no arguments, but `(a,)` has two, the second one empty.
      if (i > current || !out.arguments.empty()) out.arguments.push_back({current, i});
      out.next = i + 1;
      out.closed = true;
      return out;
    } else if (s == "," && depth == 0) {
      out.arguments.push_back({current, i});
      current = i + 1;
    } else if (s == ";" && depth == 0) {
      // The list was never closed. `next` stays on the ";" so that the caller still sees the end
      // of the statement.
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
      // With a start on a plain token the depth begins at 0, so the walk ends behind the first
      // group it closes: from `a` in `a ( b ) c` the result is 4.
      if (depth <= 1) return i + 1;
      --depth;
    }
  }
  return tokens.size();
}

std::optional<OpenBracket> open_bracket_before(std::span<const lexer::Token> tokens, std::size_t index) {
  OpenBracket open;
  std::size_t depth = 0;
  // The token at `index` is not looked at. For `f ( a , b` and index 5 the opener is 1 with one
  // comma.
  for (std::size_t i = std::min(index, tokens.size()); i-- > 0;) {
    const lexer::Token& t = tokens[i];
    if (is_closer(t)) {
      ++depth;
    } else if (is_opener(t)) {
      if (depth == 0) {
        open.opener = i;
        return open;
      }
      --depth;
    } else if (depth == 0 && is_punct(t, ",")) {
      ++open.commas;
    } else if (depth == 0 && is_punct(t, ";")) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::vector<Span> named_argument_sites(std::span<const lexer::Token> tokens, Span name_span, std::string_view name) {
  std::vector<Span> out;
  const auto at = std::partition_point(tokens.begin(), tokens.end(),
                                       [&](const lexer::Token& t) { return t.span.start < name_span.start; });
  if (at == tokens.end() || at->span != name_span) return out;
  const std::size_t open = static_cast<std::size_t>(at - tokens.begin()) + 1;
  if (open >= tokens.size() || !is_punct(tokens[open], "(")) return out;
  std::size_t depth = 1;
  bool argument_start = true;  // directly after the opening "(" or a "," of the list
  for (std::size_t i = open + 1; i < tokens.size(); ++i) {
    const lexer::Token& t = tokens[i];
    // The flag lasts for one token, so a "." counts only directly after the "(" or a comma of the
    // list.
    const bool first_in_argument = argument_start;
    argument_start = false;
    if (t.kind != lexer::TokenKind::Punct) continue;
    if (t.text == "(" || t.text == "[" || t.text == "{") {
      ++depth;
    } else if (t.text == ")" || t.text == "]" || t.text == "}") {
      if (depth == 1) break;
      --depth;
    } else if (depth == 1 && t.text == ",") {
      argument_start = true;
    } else if (depth == 1 && first_in_argument && t.text == "." && i + 2 < tokens.size() &&
               tokens[i + 1].text == name && is_punct(tokens[i + 2], "(")) {
      out.push_back(tokens[i + 1].span);
    }
  }
  return out;
}

}  // namespace zandrel::ide
