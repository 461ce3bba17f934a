// Small lookups and text operations that several analyses share: the
// printf-style name matcher of the component paths, the search for the item
// that declares a set of names, and the splitting of paths and token lists.
#include <cctype>

#include "analysis/ide/checks/checks.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/symbols.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "base/panic.h"
#include "base/utf8.h"

namespace zandrel::world {

std::optional<ItemRef> find_item_with_names(std::span<const ItemRef> candidates, const World& world,
                                            std::span<const SmallStr> names) {
  for (const ItemRef& c : candidates) {
    if (names.empty()) return c;
    if (c.unit >= world.units.size() || !world.units[c.unit] || !world.units[c.unit]->ast) continue;
    const Ast& ast = *world.units[c.unit]->ast;
    const bool all = std::all_of(names.begin(), names.end(),
                                 [&](const SmallStr& n) { return !ast::lookup(ast, c.item, n.view()).empty(); });
    if (all) return c;
  }
  return std::nullopt;
}

}  // namespace zandrel::world

namespace zandrel::ide {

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

namespace zandrel::symbols {

bool is_subsequence(std::string_view name, std::string_view query) {
  std::size_t at = 0;
  for (std::size_t q = 0; q < query.size();) {
    const auto wanted = static_cast<unsigned char>(query[q]);
    if (wanted < 0x80) {
      // An ASCII byte is always a whole character, never part of another.
      const std::size_t found = name.find(query[q], at);
      if (found == std::string_view::npos) return false;
      at = found + 1;
      ++q;
      continue;
    }
    const utf8::Decoded want = utf8::decode_at(query, q);
    q += want.length;
    for (;;) {
      if (at >= name.size()) return false;
      const utf8::Decoded have = utf8::decode_at(name, at);
      at += have.length;
      if (have.code_point == want.code_point) break;
    }
  }
  return true;
}

}  // namespace zandrel::symbols

namespace zandrel::nav {

std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    const bool drive = piece.size() == 2 && piece[1] == ':';
    if (!piece.empty() && piece != "." && piece != ".." && !drive) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace zandrel::nav

namespace zandrel::hover {

std::string code_span(std::string_view text) {
  std::string body(text);
  for (char& c : body)
    if (c == '\n' || c == '\r') c = ' ';
  std::size_t longest = 0;
  std::size_t run = 0;
  for (char c : body) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  const std::string pad = longest > 0 ? " " : "";
  return fence + pad + body + pad + fence;
}

}  // namespace zandrel::hover

namespace zandrel::views {

std::vector<std::vector<lexer::Token>> split_at_commas(std::span<const lexer::Token> tokens) {
  std::vector<std::vector<lexer::Token>> out(1);
  for (const lexer::Token& tok : tokens) {
    if (tok.kind == lexer::TokenKind::Punct && tok.view() == ",") {
      out.emplace_back();
    } else {
      out.back().push_back(tok);
    }
  }
  return out;
}

}  // namespace zandrel::views

namespace zandrel::checks {

std::optional<ast::ItemId> child_named(const world::Unit& unit, std::span<const ast::ItemId> items,
                                       std::string_view name) {
  if (!unit.ast) return std::nullopt;
  for (ast::ItemId id : items)
    if (checked_at(unit.ast->items, id).name == name) return id;
  return std::nullopt;
}

}  // namespace zandrel::checks
