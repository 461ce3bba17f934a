#include "analysis/ide/nav/nav.h"

#include <algorithm>

#include "analysis/ide/brackets.h"

namespace zandrel::nav {

std::vector<ide::Location> collect_reference_sites(const world::World& world, std::span<const Span> spans) {
  std::vector<ide::Location> out;
  out.reserve(spans.size());
  for (const Span& span : spans)
    if (auto location = ide::span_location(world, span)) out.push_back(std::move(*location));
  return out;
}

std::optional<world::ItemRef> item_with_span(const world::World& world, std::optional<world::ItemRef> first,
                                             std::span<const world::ItemRef> items, FileId file, std::uint32_t start) {
  const auto named_there = [&](const world::ItemRef& ref) {
    const world::Unit* unit = world::present_unit(world, ref.unit);
    if (!unit || !unit->ast || ref.item >= unit->ast->items.size()) return false;
    const Span& name = unit->ast->items[ref.item].name_span;
    return name.file == file && name.start == start;
  };
  if (first && named_there(*first)) return first;
  for (const world::ItemRef& ref : items)
    if (named_there(ref)) return ref;
  return std::nullopt;
}

std::vector<Span> named_argument_sites(std::span<const lexer::Token> tokens, Span name_span, std::string_view name) {
  std::vector<Span> out;
  const auto at = std::partition_point(tokens.begin(), tokens.end(),
                                       [&](const lexer::Token& t) { return t.span.start < name_span.start; });
  if (at == tokens.end() || at->span != name_span) return out;
  const std::size_t open = static_cast<std::size_t>(at - tokens.begin()) + 1;
  if (open >= tokens.size() || !ide::is_punct(tokens[open], "(")) return out;
  std::size_t depth = 1;
  bool argument_start = true;  // directly after the opening "(" or a "," of the list
  for (std::size_t i = open + 1; i < tokens.size(); ++i) {
    const lexer::Token& t = tokens[i];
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
               tokens[i + 1].text == name && ide::is_punct(tokens[i + 2], "(")) {
      out.push_back(tokens[i + 1].span);
    }
  }
  return out;
}

}  // namespace zandrel::nav
