// The classification of declarations for semantic tokens and for document
// and workspace symbols.
#include "analysis/ide/semantic_tokens.h"
#include "analysis/ide/symbols.h"
#include "analysis/world/world.h"

namespace {

// The first whitespace-separated word of a text.
std::string_view first_word(std::string_view text) {
  // Text that is empty or all whitespace yields an empty view, which matches no keyword in the
  // callers' comparisons.
  const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_first_of(" \t\r\n\f\v", start);
  // The result is a view into the caller's text, so it must not outlive it. For "  enum logic"
  // start is 2 and end is 6, giving the four characters "enum"; a word that runs to the end of the
  // text is taken whole.
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

namespace zandrel::ide {

namespace {

using ast::ItemKind;
using F = ast::ItemFlags;

// An item without a declared type gives an empty view, so the prefix tests made on it fail and the
// caller falls through to its default. The view points into the item.
std::string_view type_text(const ast::Item& item) {
  return item.declared_type ? item.declared_type->text.view() : std::string_view();
}

// substr clamps the count, so a text shorter than the prefix compares unequal instead of reading
// past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Decides from the item's kind, flags and type text alone, without looking at the tree; the caller
// must work out member, true when the item sits directly in a class or interface class. Only
// functions, tasks and variables depend on it. No value means the item gets no token.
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
      // An out-of-block body can have a parent other than its class, so member may be false for
      // it; the flag still makes it a method. The static modifier is set with or without member.
      return token(member || has(F::kOutOfBlock) ? T::Method : T::Function,
                   has(F::kStatic) ? TokenModifier::kStatic : 0);
    case ItemKind::Variable: {
      // Outside a class only constness is reported, and a static flag is dropped.
      if (!member) return token(T::Variable, has(F::kConst) ? TokenModifier::kReadonly : 0);
      // The modifiers are bits, so a static const class variable carries both.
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
      // Read-only by kind, whatever the const flag says.
      return token(T::Variable, TokenModifier::kReadonly);
    case ItemKind::TypeParameter:
      return token(T::TypeParameter);
    case ItemKind::Typedef: {
      // The type text is tested before the forward flag: "struct packed {...}" gives Struct, and
      // only a typedef matching none of the three prefixes is split into Class when forward and
      // Type otherwise.
      const std::string_view text = type_text(item);
      if (starts_with(text, "enum")) return token(T::Enum);
      if (starts_with(text, "struct") || starts_with(text, "union")) return token(T::Struct);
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
  // Reached only by a kind value the switch doesn't list; such an item gets no token.
  return std::nullopt;
}

// Supplies the member argument of semantic_token_of from the tree. Only the direct parent counts,
// so an item nested deeper, say in a block within a method, is no member.
std::optional<SemanticToken> semantic_token_type(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::Unit& u = world::unit(world, unit);
  const ast::Item& it = world::item(world, unit, item);
  bool member = false;
  // The root has no parent, and a parent id out of range is not followed; both leave member false.
  if (it.has_parent() && it.parent < u.ast->items.size()) {
    const ItemKind parent = u.ast->items[it.parent].kind;
    member = parent == ItemKind::Class || parent == ItemKind::InterfaceClass;
  }
  return semantic_token_of(it, member);
}

}  // namespace zandrel::ide

namespace zandrel::symbols {

// Unlike semantic_token_of, this gives every item a number, with several kinds sharing one. It
// doesn't consult the item's flags, so an out-of-block body is told apart only by the member value
// the caller passes.
int kind_of_item(const ast::Item& item, bool member) {
  using ast::ItemKind;
  switch (item.kind) {
    case ItemKind::CompilationUnit:
      return 1;
    case ItemKind::Module:
    case ItemKind::Program:
    case ItemKind::Checker:
    case ItemKind::Primitive:
    case ItemKind::Config:
      return 2;
    case ItemKind::Interface:
    case ItemKind::InterfaceClass:
    case ItemKind::Modport:
    case ItemKind::ClockingBlock:
      return 11;
    case ItemKind::Package:
      return 4;
    case ItemKind::Class:
    case ItemKind::Covergroup:
      return 5;
    case ItemKind::Function:
    case ItemKind::Task:
      // The name is tested before member, so a constructor gets 9 even where its body is not a
      // member.
      if (item.name == "new") return 9;
      return member ? 6 : 12;
    case ItemKind::Variable:
      return member ? 8 : 13;
    case ItemKind::Net:
    case ItemKind::Let:
    case ItemKind::Genvar:
      return 13;
    case ItemKind::Port:
    case ItemKind::Argument:
      return 7;
    case ItemKind::Parameter:
    case ItemKind::Localparam:
    case ItemKind::TypeParameter:
      return 14;
    case ItemKind::Typedef: {
      // Here the whole first word is compared: "union packed {...}" gives "union" and so 23. With
      // no declared type the word is empty and the result is 26.
      const std::string_view word =
          first_word(item.declared_type ? item.declared_type->text.view() : std::string_view());
      if (word == "enum") return 10;
      if (word == "struct" || word == "union") return 23;
      return 26;
    }
    case ItemKind::Struct:
      return 23;
    case ItemKind::Enum:
      return 10;
    case ItemKind::EnumItem:
      return 22;
    case ItemKind::Field:
    case ItemKind::Coverpoint:
    case ItemKind::Cross:
      return 8;
    case ItemKind::Constraint:
    case ItemKind::Instance:
      return 19;
    case ItemKind::GenerateBlock:
    case ItemKind::Block:
      return 3;
    case ItemKind::Property:
    case ItemKind::Sequence:
      return 24;
  }
  // A kind value the switch doesn't list gets the same number as a plain variable.
  return 13;
}

}  // namespace zandrel::symbols
