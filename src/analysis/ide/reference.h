// What the text at a byte offset of a file names, and what that denotes.
// Every navigation feature (definition, references, highlights, rename, type
// and call hierarchy, hover, the signal queries) starts here, in two steps
// that callers may also take apart: `reference_at` finds the thing under the
// offset, `declaration_of` turns it into the declaration item, macro
// definition or included file it denotes.
//
// All lookups are pure reads of one snapshot. A `ReferenceAt` holds indexes
// into its unit's lists, so it belongs to the snapshot it was found in.
#ifndef ZANDREL_ANALYSIS_IDE_REFERENCE_H
#define ZANDREL_ANALYSIS_IDE_REFERENCE_H

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/world/world.h"

namespace zandrel::ide {

// A name of a row of the unit's reference table: `span` covers segment
// `segment` of row `reference`.
struct Reference {
  world::UnitId unit = 0;
  std::uint32_t reference = 0;
  Span span;
  std::uint16_t segment = 0;
  friend bool operator==(const Reference&, const Reference&) = default;
};

// The name of a declaration itself; `span` is the item's name span, or a
// name written elsewhere that the language ties to it: the end label that
// repeats it, or the binding of a named argument in a call («.name(»), whose
// argument may lie in another unit than the call.
struct DeclarationName {
  world::UnitId unit = 0;
  ast::ItemId item = 0;
  Span span;
  friend bool operator==(const DeclarationName&, const DeclarationName&) = default;
};

// The four records of the preprocessor's lists carry the position of the
// record in its unit's list (`macro_uses`, `definition_refs`, `macro_defs`,
// `includes`).

// A macro use, from its backquote to the name's end.
struct MacroUse {
  world::UnitId unit = 0;
  Span span;
  std::uint32_t index = 0;
  friend bool operator==(const MacroUse&, const MacroUse&) = default;
};

// A macro name that a directive tests or undefines without expanding it.
struct DirectiveMacroName {
  world::UnitId unit = 0;
  Span span;
  std::uint32_t index = 0;
  friend bool operator==(const DirectiveMacroName&, const DirectiveMacroName&) = default;
};

// A `define; `span` is the definition's site.
struct MacroDefinition {
  world::UnitId unit = 0;
  Span span;
  std::uint32_t index = 0;
  friend bool operator==(const MacroDefinition&, const MacroDefinition&) = default;
};

// An include directive.
struct Include {
  world::UnitId unit = 0;
  Span span;
  std::uint32_t index = 0;
  friend bool operator==(const Include&, const Include&) = default;
};

using ReferenceAt = std::variant<Reference, DeclarationName, MacroUse, DirectiveMacroName, MacroDefinition, Include>;

// A declaration item, a macro definition or an included file.
using Declaration = std::variant<world::ItemRef, MacroDefPtr, FileId>;

// The limits of the backward walk over a file's reference sites: sites looked
// at, and how far before the offset a site may end before the walk gives up
// (no site that long encloses a name); then the declaration names looked at.
inline constexpr std::size_t kMaxSitesWalked = 64;
inline constexpr std::uint32_t kSiteReach = 512;
inline constexpr std::size_t kMaxNamesWalked = 8;

// The unit and the span of any variant.
world::UnitId unit_of(const ReferenceAt& at);
Span span_of(const ReferenceAt& at);

// What lies at `offset` of `file`. The units of `world::units_of_file` are
// asked in order and the first that has anything answers. Within a unit: the
// shortest enclosing reference site (the end of a span counts as inside),
// else an enclosing declaration name, else an end label that repeats the
// name of what it closes (answered as that item's name, with the label's
// span), else the binding of a named argument in a call to a known function
// or task that has that argument (answered as the argument's name, with the
// binding's span), else the first enclosing macro use, directive macro name,
// macro definition or include, in that order.
std::optional<ReferenceAt> reference_at(const world::World& world, FileId file, std::uint32_t offset);

// What a found thing denotes; none when it does not resolve. A reference is
// resolved up to and including its segment (a clocking item's own name that
// names no known signal answers the clocking item), through the caller's resolve
// session when one is open (none is opened here). A unit of another snapshot
// or an index outside its unit's list is a caller fault and panics.
std::optional<Declaration> declaration_of(const world::World& world, const ReferenceAt& at);

// What a found thing means: `declaration_of`, except that a reference whose
// path goes through generate branches sharing their label means the
// declarations the instances' branches give it
// (`elab::generate_branch_meanings`), several where instances choose
// differently. With `each_binding`, a name in generic code means a member of
// each type the specialisations bind (`generic_member_targets`); without, the
// first one's, as `declaration_of` answers (a rename starts from that one
// and is refused where the others differ). Empty when it does not resolve.
std::vector<Declaration> declarations_of(const world::World& world, const ReferenceAt& at, bool each_binding = true);

// The clocking item whose own name `at` is (`output gntpar;`). Such a name
// is also a use of the signal it names, which `reference_at` answers; the
// signal queries ask about the clocking item itself, a declaration of its
// own. None for anything else.
std::optional<world::ItemRef> clocking_item_at(const world::World& world, const ReferenceAt& at);

// The declaration a query about a declaration itself (the signal queries)
// asks for at `at`: the clocking item at its own name, else
// `declaration_of`.
std::optional<Declaration> queried_declaration(const world::World& world, const ReferenceAt& at);

// `declaration_of` of `reference_at`.
std::optional<Declaration> declaration_at(const world::World& world, FileId file, std::uint32_t offset);

// The argument named `name` of function or task `subroutine`; none for
// other items.
std::optional<world::ItemRef> argument_named(const world::World& world, const world::ItemRef& subroutine,
                                             std::string_view name);

// The one definition of a macro name in the snapshot: none when the name is
// not defined or is defined at more than one site (the same `define seen by
// several units counts once).
MacroDefPtr unique_macro_definition(const world::World& world, std::string_view name);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_REFERENCE_H
