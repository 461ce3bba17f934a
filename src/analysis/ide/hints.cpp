#include "analysis/ide/hints.h"

#include <algorithm>

#include <fmt/core.h>

#include "base/panic.h"

namespace zandrel::hints {

namespace {

// Both refusals look at every value before any is paired with a name.
bool binds_by_position(std::span<const lexer::Token> tokens, std::span<const ide::ArgumentRange> values) {
  for (const ide::ArgumentRange& v : values) {
    ZCHECK(v.first <= v.end && v.end <= tokens.size(), "value tokens [{}, {}) outside the {} tokens", v.first, v.end,
           tokens.size());
    for (std::size_t i = v.first; i < v.end; ++i)
      if (tokens[i].kind == TokenKind::Directive) return false;
  }
  for (const ide::ArgumentRange& v : values) {
    if (v.first == v.end) continue;
    const lexer::Token& first = tokens[v.first];
    if (first.is(TokenKind::Punct, ".") || first.is(TokenKind::Punct, ".*")) return false;
  }
  return true;
}

}  // namespace

void positional_hints(std::span<const lexer::Token> tokens, std::uint32_t range_start, std::uint32_t range_end,
                      std::span<const ide::ArgumentRange> values, std::span<const std::string_view> names,
                      std::vector<Hint>& out) {
  if (!binds_by_position(tokens, values)) return;
  const std::size_t pairs = std::min(values.size(), names.size());
  for (std::size_t k = 0; k < pairs; ++k) {
    const ide::ArgumentRange& v = values[k];
    const std::string_view name = names[k];
    if (v.first == v.end || name.empty()) continue;
    const lexer::Token& first = tokens[v.first];
    if (v.end - v.first == 1 && first.kind == TokenKind::Ident && first.view() == name) continue;
    const std::uint32_t offset = first.span.start;
    if (offset >= range_start && offset <= range_end) out.push_back({offset, fmt::format("{}:", name)});
  }
}

}  // namespace zandrel::hints
