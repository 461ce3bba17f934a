#include "analysis/ide/semantic_tokens.h"

#include <algorithm>
#include <tuple>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/resolve/resolve.h"

namespace zandrel::ide {

namespace {

std::uint32_t legend_index(TokenType type) { return static_cast<std::uint32_t>(type); }

// The declaration names and resolved references of the unit's index entry for
// the file. A row of several segments is resolved once for all its sites.
void add_names_and_references(const world::World& world, const world::Unit& unit, const world::FileIndex& entry,
                              const span::LineIndex& index, std::string_view text,
                              std::vector<AbsoluteToken>& out) {
  for (const ast::ItemId id : entry.named) {
    const auto token = semantic_token_type(world, unit.id, id);
    if (!token) continue;
    const Span& name = world::item(world, unit.id, id).name_span;
    token_pieces(index, text, name.start, name.end, legend_index(token->type),
                 token->modifiers | TokenModifier::kDeclaration, out);
  }
  boost::unordered_flat_map<std::uint32_t, std::vector<resolve::OptRef>> by_row;
  const std::vector<ast::ReferencePath>& rows = unit.ast->references;
  for (const world::RefSite& site : entry.sites) {
    if (site.reference >= rows.size()) continue;
    const ast::ReferencePath& row = rows[site.reference];
    if (site.segment >= row.segments.size()) continue;
    resolve::OptRef found;
    if (row.segments.size() == 1) {
      found = resolve::resolve_path(world, unit.id, row, 0);
    } else {
      auto it = by_row.find(site.reference);
      if (it == by_row.end())
        it = by_row.emplace(site.reference, resolve::resolve_path_segments(world, unit.id, site.reference)).first;
      if (site.segment < it->second.size()) found = it->second[site.segment];
    }
    if (!found) continue;
    const auto token = semantic_token_type(world, found->unit, found->item);
    if (!token) continue;
    token_pieces(index, text, site.span.start, site.span.end, legend_index(token->type), token->modifiers, out);
  }
}

void add_preprocessor_tokens(const world::Unit& unit, FileId file, const span::LineIndex& index,
                             std::string_view text, std::vector<AbsoluteToken>& out) {
  // A use is coloured over its name only: its arguments hold names of their own.
  for (const preproc::MacroUse& use : unit.macro_uses)
    if (use.span.file == file)
      token_pieces(index, text, use.span.start, use.span.end, legend_index(TokenType::Macro), 0, out);
  for (const MacroDefPtr& def : unit.macro_defs)
    if (def && def->site.file == file)
      token_pieces(index, text, def->site.start, def->site.end, legend_index(TokenType::Macro),
                   TokenModifier::kDeclaration, out);
  for (const Span& inactive : unit.inactive_ranges)
    if (inactive.file == file)
      token_pieces(index, text, inactive.start, inactive.end, legend_index(TokenType::Comment), 0, out);
}

}  // namespace

std::vector<EncodedToken> encode_semantic_tokens(std::vector<AbsoluteToken> tokens) {
  std::stable_sort(tokens.begin(), tokens.end(), [](const AbsoluteToken& a, const AbsoluteToken& b) {
    return std::tie(a.line, a.character, a.length, a.type, a.modifiers) <
           std::tie(b.line, b.character, b.length, b.type, b.modifiers);
  });
  std::vector<EncodedToken> out;
  out.reserve(tokens.size());
  const AbsoluteToken* last = nullptr;
  const AbsoluteToken* previous = nullptr;
  for (const AbsoluteToken& t : tokens) {
    const bool same_start = previous && previous->line == t.line && previous->character == t.character;
    previous = &t;
    if (same_start) continue;
    if (last && last->line == t.line && t.character < last->character + last->length) continue;
    if (!last) {
      out.push_back({t.line, t.character, t.length, t.type, t.modifiers});
    } else if (last->line == t.line) {
      out.push_back({0, t.character - last->character, t.length, t.type, t.modifiers});
    } else {
      out.push_back({t.line - last->line, t.character, t.length, t.type, t.modifiers});
    }
    last = &t;
  }
  return out;
}

std::vector<AbsoluteToken> decode_semantic_tokens(std::span<const EncodedToken> encoded) {
  std::vector<AbsoluteToken> out;
  out.reserve(encoded.size());
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  for (const EncodedToken& e : encoded) {
    line += e.delta_line;
    character = e.delta_line == 0 ? character + e.delta_start : e.delta_start;
    out.push_back({line, character, e.length, e.token_type, e.token_modifiers});
  }
  return out;
}

std::vector<EncodedToken> semantic_tokens(const world::World& world, FileId file) {
  const resolve::session_guard session(world);
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return {};
  const std::optional<world::UnitId> unit_id = world::unit_of_file(world, file);
  if (!unit_id) return {};
  const world::Unit* unit = world::present_unit(world, *unit_id);
  if (!unit) return {};
  const std::string_view text = *source->text;
  const span::LineIndex& index = world::init_line_index(*source);

  std::vector<AbsoluteToken> tokens;
  if (unit->file_index && unit->ast) {
    if (auto it = unit->file_index->find(file); it != unit->file_index->end())
      add_names_and_references(world, *unit, it->second, index, text, tokens);
  }
  add_preprocessor_tokens(*unit, file, index, text, tokens);
  return encode_semantic_tokens(std::move(tokens));
}

namespace {

using ast::ItemKind;
using F = ast::ItemFlags;

std::string_view type_text(const ast::Item& item) {
  return item.declared_type ? item.declared_type->text.view() : std::string_view();
}

}  // namespace

std::optional<SemanticToken> semantic_token_of(const ast::Item& item, bool member) {
  using T = TokenType;
  const auto has = [&](std::uint32_t flag) { return (item.flags & flag) != 0; };
  const auto token = [](T type, std::uint32_t modifiers = 0) { return SemanticToken{type, modifiers}; };
  switch (item.kind) {
    case ItemKind::CompilationUnit:
    case ItemKind::Config:
    case ItemKind::GenerateBlock:
    case ItemKind::Block:
      return std::nullopt;
    case ItemKind::Module:
    case ItemKind::Program:
    case ItemKind::Checker:
    case ItemKind::Primitive:
      return token(T::Module);
    case ItemKind::Interface:
    case ItemKind::InterfaceClass:
    case ItemKind::Modport:
      return token(T::Interface);
    case ItemKind::Package:
      return token(T::Namespace);
    case ItemKind::Class:
    case ItemKind::Covergroup:
      return token(T::Class);
    case ItemKind::Function:
    case ItemKind::Task:
      return token(member || has(F::kOutOfBlock) ? T::Method : T::Function,
                   has(F::kStatic) ? TokenModifier::kStatic : 0);
    case ItemKind::Variable: {
      if (!member) return token(T::Variable, has(F::kConst) ? TokenModifier::kReadonly : 0);
      std::uint32_t mods = 0;
      if (has(F::kStatic)) mods |= TokenModifier::kStatic;
      if (has(F::kConst)) mods |= TokenModifier::kReadonly;
      return token(T::Property, mods);
    }
    case ItemKind::Net:
    case ItemKind::Instance:
    case ItemKind::Let:
    case ItemKind::Genvar:
      return token(T::Variable, has(F::kConst) ? TokenModifier::kReadonly : 0);
    case ItemKind::Port:
      return token(T::Parameter, TokenModifier::kPort);
    case ItemKind::Parameter:
    case ItemKind::Localparam:
      return token(T::Variable, TokenModifier::kReadonly);
    case ItemKind::TypeParameter:
      return token(T::TypeParameter);
    case ItemKind::Typedef: {
      const std::string_view text = type_text(item);
      if (text.starts_with("enum")) return token(T::Enum);
      if (text.starts_with("struct") || text.starts_with("union")) return token(T::Struct);
      return token(has(F::kForward) ? T::Class : T::Type);
    }
    case ItemKind::Struct:
      return token(T::Struct);
    case ItemKind::Enum:
      return token(T::Enum);
    case ItemKind::EnumItem:
      return token(T::EnumMember, TokenModifier::kReadonly);
    case ItemKind::Field:
    case ItemKind::Coverpoint:
    case ItemKind::Cross:
    case ItemKind::ClockingBlock:
      return token(T::Property);
    case ItemKind::Argument:
      return token(T::Parameter);
    case ItemKind::Constraint:
    case ItemKind::Property:
    case ItemKind::Sequence:
      return token(T::Event);
  }
  return std::nullopt;
}

std::optional<SemanticToken> semantic_token_type(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::Unit& u = world::unit(world, unit);
  const ast::Item& it = world::item(world, unit, item);
  bool member = false;
  if (it.has_parent() && it.parent < u.ast->items.size()) {
    const ItemKind parent = u.ast->items[it.parent].kind;
    member = parent == ItemKind::Class || parent == ItemKind::InterfaceClass;
  }
  return semantic_token_of(it, member);
}

}  // namespace zandrel::ide
