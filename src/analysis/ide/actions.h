// Quick fixes for names that do not resolve: replace the name by a similar
// visible one ("Did you mean"), import a package that declares it, or
// declare it as a variable of the enclosing module, class or subroutine.
// Also the name search with its edit distance, and the small text steps the
// insertions are placed with (line start, indentation, line ending, the end
// of a declaration's header).
//
// Every operation is a pure read of one snapshot. A problem that cannot be
// tied to the first name of a reference gets no fixes; an insertion point
// that cannot be found drops only that fix. The fixes of one call come in a
// fixed order: problems in the order the file lists them, and per problem its
// suggestions, then its imports, then its declaration.
#ifndef ZANDREL_ANALYSIS_IDE_ACTIONS_H
#define ZANDREL_ANALYSIS_IDE_ACTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/instances/instances.h"
#include "analysis/world/world.h"

namespace zandrel::actions {

// One fix of one problem.
struct QuickFix {
  std::string title;
  Problem diagnostic;                         // a copy of the problem it fixes
  std::vector<instances::SourceEdit> edits;   // exactly one for these fixes
  bool preferred = false;                     // the only "Did you mean" of its problem
  friend bool operator==(const QuickFix&, const QuickFix&) = default;
};

// Which declarations a suggestion may name: a type (after a type position
// or a missing type), a scope (a name followed by "::") or a value.
enum class SuggestionKind : std::uint8_t { Type, Scope, Value };

// Whether a declaration of kind `item` may be suggested for `kind`.
bool offers_kind(SuggestionKind kind, ast::ItemKind item);

// Problems of a file that are looked at, in the file's order.
inline constexpr std::size_t kMaxFixedProblems = 500;
// Names one suggestion search answers at most.
inline constexpr std::size_t kMaxSuggestions = 3;
// Names longer than this are never compared.
inline constexpr std::size_t kMaxSuggestedLength = 256;

// The fixes of the "UNDECLARED_IDENTIFIER" and "NON_EXISTING_TYPE" problems
// among the file's first `kMaxFixedProblems` that touch [start, end] (a
// problem ending at `start` or starting at `end` counts).
std::vector<QuickFix> quick_fixes(const world::World& world, FileId file, std::uint32_t start, std::uint32_t end);

// At most `kMaxSuggestions` names visible from `scope` of `unit` that are
// close to `name`, closest first, then by their bytes. The allowed distance
// grows with the name's length: none under 3 bytes, 1 up to 5, 2 up to 9, 3
// up to `kMaxSuggestedLength`, none beyond.
std::vector<std::string> name_suggestions(const world::World& world, world::UnitId unit, ast::ItemId scope,
                                          std::string_view name, SuggestionKind kind);

// The optimal string alignment distance of two byte strings: insertions,
// deletions, replacements and exchanges of two neighbouring bytes cost 1,
// and no substring is edited twice.
std::uint32_t edit_distance(std::string_view a, std::string_view b);

// The package names (unsorted) whose first declaration, outside the
// built-in unit, has a member `name` that is not an out-of-block method body.
std::vector<std::string> packages_declaring(const world::World& world, std::string_view name);

// ---- Text steps ----

// The first ";" inside the item at bracket depth 0: the end of a module,
// class or package header (after its port or parameter list), of a
// subroutine's prototype. None without tokens or such a ";".
std::optional<Span> header_semicolon(const world::World& world, world::UnitId unit, ast::ItemId item);

// The start of the line holding `offset`; none without a text, past its end
// or inside a character.
std::optional<std::uint32_t> line_start(const world::World& world, FileId file, std::uint32_t offset);

// The spaces and tabs that begin the line at `line_start` ("" without a text).
std::string line_indentation(const world::World& world, FileId file, std::uint32_t line_start);

// "\r\n" when the file's text holds one anywhere, else "\n".
std::string_view line_ending(const world::World& world, FileId file);

}  // namespace zandrel::actions

#endif  // ZANDREL_ANALYSIS_IDE_ACTIONS_H
