// Completion and the member listings it shares with other editor features.
//
// `scope_members` and `class_members` answer which declarations a scope
// offers by name: completion lists them, and so do the method skeletons,
// override candidates, quick fixes and register views. Both are pure
// functions of one snapshot and answer (unit, item) pairs in listing order.
//
// Beside them: the two text tests that let completion and signature help be
// answered from the analysed snapshot while the editor's newest text waits
// for its update (`edit_region`, with `ide::within_one_body`), and the small
// text helpers that completion, signature help and snippets share (the label
// filter, snippet escaping, the protocol's item kinds, signature records).
//
// Layout: completion.cpp lists members; completion_edit.cpp compares the
// analysed and the editor text; completion_text.cpp holds the text helpers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/world.h"

namespace zandrel::completion {

// The members of a scope item: each named child in source order, each
// followed by the enum constants found below it. Below a child, a depth-first
// walk starts from the child's own children and, taken first, the enum or
// struct that the child's declared type writes in place; an enum is opened,
// its constants are listed, anything else (a struct's fields, a nested
// scope) is passed over. So the constants of `typedef enum {A, B} e_t;` and
// of `enum {X, Y} v;` are members of the scope, those of one enum in reverse
// source order. An enum met twice (as a child and as the inline type of the
// same declaration) lists its constants twice: callers that list names keep
// a seen-name set. An unnamed child is not listed itself; a generate block
// without a written name is, under the name the parser made up.
std::vector<world::ItemRef> scope_members(const world::World& world, world::UnitId unit, ast::ItemId item);

// The class's own `scope_members`, then those of its base class, and so on
// through `resolve::base_class` while the item is a class or interface
// class, for at most `resolve::kMaxBaseDepth` bases. A base that does not
// resolve ends the list. Classes extending each other in a cycle repeat
// until that limit. For a scope that is not a class: its `scope_members`.
std::vector<world::ItemRef> class_members(const world::World& world, world::UnitId unit, ast::ItemId item);

// ---- Answers while edits are pending ----

// One line that differs between the analysed text and the editor's text:
// both slices exclude the line break, and the line starts at the same byte
// offset in both texts. The slices point into the texts passed in.
struct EditRegion {
  std::string_view old_line;
  std::uint32_t line_start = 0;
  std::string_view new_line;
  friend bool operator==(const EditRegion&, const EditRegion&) = default;
};

// How far back from the edited line the previous ";" is looked for.
inline constexpr std::uint32_t kStatementLookBack = 4096;

// The region of line `line` (from 0) when the two texts differ only inside
// that line and the edit cannot have changed the structure around it: the
// bytes before and after the line are equal, the line before does not end
// with a "\" continuation, neither version of the line may change structure
// (`line_may_change_structure`), both have the same `line_shape`, a ";"
// precedes the line within `kStatementLookBack` bytes, and no macro use
// after that ";" leaves its argument list open at the line. Only "\n" ends
// a line. None at the first test that fails.
std::optional<EditRegion> edit_region(std::string_view old_text, std::string_view new_text, std::uint32_t line);

// The offset of line `line` (from 0): just after the line-th "\n". None when
// the text holds fewer line breaks.
std::optional<std::uint32_t> line_start(std::uint32_t line, std::string_view text);

// True when an edit on this line (trailing "\r" removed) may change the
// structure of the text: it holds "/*", "*/", a double quote or a backquote,
// ends with "\", or, lexed by itself, has a structural keyword token
// ("begin", "end", "function", ...; identifiers such as `end_of_x` do not
// count).
bool line_may_change_structure(std::string_view line);

// The keyword texts of a line lexed by itself, in order, and its ";" count.
struct LineShape {
  std::vector<std::string> keywords;
  std::size_t semicolons = 0;
  friend bool operator==(const LineShape&, const LineShape&) = default;
};
LineShape line_shape(std::string_view line);

// For a text starting at "(": the index of the ")" that brings the nesting
// back to 0; none when the text ends first.
std::optional<std::size_t> skip_parentheses(std::string_view text);

// ---- Text helpers ----

// Whether a completion label is offered for the typed text (both lowered,
// ASCII letters only): every label for an empty text; else a label that
// starts with it, whose initials (the first character of each non-empty
// piece between "_") start with it, or, for a typed text longer than
// kContainmentMinBytes, that contains it.
bool label_matches(std::string_view label, std::string_view typed);
inline constexpr std::size_t kContainmentMinBytes = 2;

// The text as literal snippet text: a backslash before each "\", "$" and
// "}" (`overrides::snippet_text` in snippet mode).
std::string escape_snippet(std::string_view text);

// The protocol's completion-item kind (CompletionItemKind) of a declaration;
// `is_member` when its parent is a class or interface class.
std::uint32_t item_kind(const ast::Item& item, bool is_member);

// A parameter's label inside its signature's label, as start and end in
// UTF-16 code units.
struct ParameterInformation {
  std::pair<std::uint32_t, std::uint32_t> label;
  friend bool operator==(const ParameterInformation&, const ParameterInformation&) = default;
};

struct SignatureInformation {
  std::string label;
  std::optional<std::string> documentation;  // Markdown
  std::vector<ParameterInformation> parameters;
  std::uint32_t active_parameter = 0;
  friend bool operator==(const SignatureInformation&, const SignatureInformation&) = default;
};

// The signature help of one call: always one signature.
struct SignatureHelp {
  std::vector<SignatureInformation> signatures;
  std::uint32_t active_signature = 0;
  std::uint32_t active_parameter = 0;
  friend bool operator==(const SignatureHelp&, const SignatureHelp&) = default;
};

// "name(p1, p2, ...)" with each parameter's place in the label, `active` on
// the signature and on the answer, and the documentation when given.
SignatureHelp signature_help_of(std::string_view name, std::span<const std::string> parameters,
                                std::uint32_t active, std::optional<std::string> documentation);

// The first `limit` characters followed by "..." when the text has more
// characters than that; else the text. Characters are code points (an
// invalid part counts as one).
std::string shorten(std::string_view text, std::size_t limit);
inline constexpr std::size_t kSignatureDocumentationChars = 600;

// Selections of a subroutine's or element's children, in the order given:
// the arguments; the parameters and type parameters not declared local
// (a localparam, or a type parameter flagged `kLocalParameterPort`, is
// dropped); the ports.
std::vector<ast::ItemId> argument_items(const ast::Ast& ast, std::span<const ast::ItemId> items);
std::vector<ast::ItemId> collect_parameters(const ast::Ast& ast, std::span<const ast::ItemId> items);
std::vector<ast::ItemId> port_items(const ast::Ast& ast, std::span<const ast::ItemId> items);

}  // namespace zandrel::completion
