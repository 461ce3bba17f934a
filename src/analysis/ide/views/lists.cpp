// The item filters and small tests that the view walks share.
#include <algorithm>
#include <array>

#include "analysis/ide/views/views.h"

namespace zandrel::views {

namespace {

// The keywords that qualify a declaration (direction, lifetime, net kind,
// randomisation, parameter kind) and so are no part of its type's text.
constexpr std::array<std::string_view, 27> kQualifierKeywords{
    "ref",     "var",   "input",     "inout", "output", "const",  "static", "automatic", "protected",
    "local",   "rand",  "randc",     "parameter", "localparam", "wire", "uwire", "tri", "tri0",
    "tri1",    "triand", "trior",    "trireg", "wand", "wor",    "supply0", "supply1", "interconnect",
};

}  // namespace

// Only the item kind decides: flags are not looked at, so a prototype is kept like a function with
// a body. Order and repeats of `items` carry over to the result.
std::vector<world::ItemRef> collect_subroutines(const world::World& world, std::span<const world::ItemRef> items) {
  std::vector<world::ItemRef> out;
  for (const world::ItemRef& ref : items) {
    const ast::ItemKind kind = world::item(world, ref.unit, ref.item).kind;
    if (kind == ast::ItemKind::Function || kind == ast::ItemKind::Task) out.push_back(ref);
  }
  return out;
}

// Gathers the names of the `Argument` items and drops items of other kinds. The ids are read as
// items of `unit`, so a list taken from another unit would give wrong names.
std::vector<SmallStr> collect_phase_methods(const world::World& world, world::UnitId unit,
                                            std::span<const ast::ItemId> items) {
  std::vector<SmallStr> out;
  for (const ast::ItemId id : items) {
    const ast::Item& item = world::item(world, unit, id);
    if (item.kind == ast::ItemKind::Argument) out.push_back(item.name);
  }
  return out;
}

// Compares the whole name byte by byte, so case matters.
bool item_named(const world::World& world, world::ItemRef item, std::string_view name) {
  return world::item(world, item.unit, item.item).name.view() == name;
}

// A key found in neither set gives false, as does one found in both.
bool in_first_set_only(const ItemRefSet& first, const ItemRefSet& second, world::ItemRef key) {
  return first.contains(key) && !second.contains(key);
}

// The kind is tested before the text, so a non-keyword token passes even when it is spelled like
// an entry of the table. Of the keywords, `input` gives false and `logic` gives true.
bool not_qualifier_keyword(const lexer::Token& token) {
  if (token.kind != lexer::TokenKind::Keyword) return true;
  const std::string_view text = token.view();
  return std::find(kQualifierKeywords.begin(), kQualifierKeywords.end(), text) == kQualifierKeywords.end();
}

}  // namespace zandrel::views
