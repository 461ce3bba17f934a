// The signatures of UVM phase methods as written in the source, and the rule
// that compares a component's phase methods with the UVM declarations they
// override (uvm-override-signature).
//
// Signatures are read from the tokens of a declaration, not from the syntax
// tree, so a type written `uvm_pkg::uvm_phase` and one written `uvm_phase`
// compare equal. This module shares its namespace with the editor's override
// actions (src/analysis/ide/overrides/overrides.h); its names do not overlap theirs.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_OVERRIDES_H
#define ZANDREL_ANALYSIS_LINT_RULES_OVERRIDES_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::overrides {

// One argument of a function or task declaration. A default value and the
// argument's name are no part of it.
struct ArgumentSignature {
  // The direction words joined by single blanks ("input", "const ref"); the
  // previous argument's when none are written, "input" for the first.
  std::string direction;
  // The type tokens joined by single blanks and normalized; the previous
  // argument's when none are written, "logic" for the first.
  std::string type;
  // The unpacked dimension tokens after the name, joined by single blanks;
  // never inherited.
  std::string dimensions;
  // The last identifier among the written type tokens when they hold no "#";
  // inherited together with `type`.
  std::optional<Span> type_name;
  friend bool operator==(const ArgumentSignature&, const ArgumentSignature&) = default;
};

struct MethodSignature {
  std::vector<ArgumentSignature> arguments;
  // Normalized; empty for a task and for a function without a written return type.
  std::string return_type;
  friend bool operator==(const MethodSignature&, const MethodSignature&) = default;
};

// A token list together with the file its tokens come from.
struct TokensOfFile {
  std::span<const lexer::Token> tokens;
  FileId file = 0;
};

// Removes the `uvm_pkg` scope prefix and collapses white space to single blanks.
std::string normalize_type(std::string_view text);

// The nearest declaration of the method's name above the class that a class
// of the package uvm_pkg declares. Walks at most 64 declarations.
std::optional<world::ItemRef> uvm_declaration(const world::World& world, world::ItemRef cls, std::string_view name);

// The signature of a function or task declaration. `tokens` is used when the
// item's name lies in its file, else the file's tokens are taken from the
// snapshot. None when the header cannot be read: no "function" or "task"
// before the name, a directive or an empty argument inside the argument
// list, or a list that does not close.
std::optional<MethodSignature> method_signature(const world::World& world, std::optional<TokensOfFile> tokens,
                                                world::UnitId unit, ast::ItemId item);

// One argument's signature from its tokens (up to the "," or ")" that ends
// it), continuing from the previous argument's. None when it is empty, has
// no name or its dimensions do not open.
std::optional<ArgumentSignature> argument_signature(std::span<const lexer::Token> tokens,
                                                    const ArgumentSignature& previous);

// "input int, ref uvm_phase [2]": direction, type and dimensions per argument.
std::string argument_list_text(std::span<const ArgumentSignature> arguments);

}  // namespace zandrel::overrides

#endif  // ZANDREL_ANALYSIS_LINT_RULES_OVERRIDES_H
