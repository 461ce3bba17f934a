// Navigation over one snapshot: definition, type definition and
// implementations of the name at an offset, the class tree (direct
// subclasses, all derived classes, type hierarchy items), references,
// document highlights and rename, finding a file by a path as a user wrote
// it, and the lookups several of these share.
//
// Every operation is a pure read of the snapshot it is given and keeps
// nothing after it returns; a position that leads nowhere answers an empty
// list. Only `references`, `document_highlights` and `rename` open a resolve
// session (when the thread has none, closed when they return); everything
// else resolves through the caller's session, when one is open. Declarations
// are told apart by their declaration key, so one declaration read by two
// units counts once. The long searches read the snapshot's cancel flag
// before each unit and return what they found so far once it is set.
//
// Layout: nav.cpp (shared lookups), definition.cpp (definition, type
// definition, implementations, subclass walks), hierarchy.cpp (type
// hierarchy items), references.cpp (references, highlights, replacement
// texts), rename.cpp (rename and its checks), collisions.cpp (whether a new
// name clashes with or captures another declaration), ties.cpp (the
// declarations one name written twice ties together), find_file.cpp (find
// file).
#ifndef ZANDREL_ANALYSIS_IDE_NAV_NAV_H
#define ZANDREL_ANALYSIS_IDE_NAV_NAV_H

#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/ide.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/result.h"
#include "syntax/lexer.h"

namespace zandrel::nav {

// ---- Definition, type definition, implementations ----

// Where the name at the offset is declared: a declaration's name, followed by
// its out-of-block body's name for a method prototype that has one; the name
// in a macro's `define; an included file's start. Also the declaration
// answer. The configuration-database lookup answers first when it claims
// the position.
std::vector<ide::Location> definition(const world::World& world, FileId file, std::uint32_t offset);

// Where the type of the declaration at the offset is declared: a typedef
// followed to what its chain names, a data declaration's declared type, a
// class, module, package or struct itself; an anonymous struct or enum
// declared in a typedef answers the typedef. A declaration typed by a class's
// type parameter answers what the parameter stands for where the name is
// written; inside the generic class, the first type its specialisations bind
// it to (the default only where none does). At most one location.
std::vector<ide::Location> type_definition(const world::World& world, FileId file, std::uint32_t offset);

// Further down the class tree: for a method, task or constraint its own
// out-of-block body first, then in every derived class the same-named
// members (whatever their kind, virtual or not), each followed by its
// out-of-block body; for a class, or a typedef that names one, every
// derived class.
std::vector<ide::Location> implementations(const world::World& world, FileId file, std::uint32_t offset);

// The classes and interface classes that name the class as their base or as
// one of their further header types, each once, in the order of the
// snapshot's class-by-header-name index; then the classes over one of their
// own type parameters (mixins) that the chain of some class binds right over
// the class, guesses left out.
std::vector<world::ItemRef> subtypes(const world::World& world, world::UnitId unit, ast::ItemId cls);

inline constexpr std::size_t kMaxDerivedClasses = 5000;
// Names one class goes by in extends clauses at most: its own and those of
// typedefs naming it, directly or through other typedefs.
inline constexpr std::size_t kMaxBaseAliases = 64;

// Every class reached by repeated `subtypes`, depth first, each once, at most
// `kMaxDerivedClasses`. The class itself is part of its own answer only
// through a cycle of extends clauses.
// Below a mixin only the classes whose chains reach the class through it
// are taken.
std::vector<world::ItemRef> derived_classes(const world::World& world, world::UnitId unit, ast::ItemId cls);

// ---- Type hierarchy ----

// The protocol's symbol kinds of the two kinds of hierarchy items.
inline constexpr int kClassSymbolKind = 5;
inline constexpr int kInterfaceSymbolKind = 11;

// One class or interface class of the type hierarchy. `range` is the whole
// declaration's (or the name's when that does not convert), `detail` the
// qualified name; `data` names the declaration the item was made from.
struct TypeHierarchyItem {
  std::string name;
  int kind = kClassSymbolKind;
  std::string detail;
  std::string uri;
  ide::Range range;
  ide::Range selection_range;
  world::ItemRef data;
  friend bool operator==(const TypeHierarchyItem&, const TypeHierarchyItem&) = default;
};

// The item of a class or interface class; none when its name has no
// location (the built-in file, a file without text).
std::optional<TypeHierarchyItem> type_hierarchy_item(const world::World& world, world::UnitId unit,
                                                     ast::ItemId cls);

// The class at the offset, reached through typedefs and declared types: at
// most one item.
std::vector<TypeHierarchyItem> prepare_type_hierarchy(const world::World& world, FileId file,
                                                      std::uint32_t offset);

// The class a follow-up request names: the declaration at the offset when it
// is itself a class or interface class; nothing is followed.
std::optional<world::ItemRef> hierarchy_class(const world::World& world, FileId file, std::uint32_t offset);

// The items of the class's resolved base class, then of its further header
// types in written order; not de-duplicated.
std::vector<TypeHierarchyItem> supertypes(const world::World& world, world::UnitId unit, ast::ItemId cls);

// The items of `first`, then of each listed class, in order; classes without
// an item are left out.
std::vector<TypeHierarchyItem> collect_supertypes(const world::World& world, std::optional<world::ItemRef> first,
                                                  std::span<const world::ItemRef> classes);

// `collect_supertypes` over a list only (the subtypes answer).
std::vector<TypeHierarchyItem> type_hierarchy_items(const world::World& world,
                                                    std::span<const world::ItemRef> classes);

// ---- References and document highlights ----

// A hash of a span's three numbers, for sets of sites.
struct SpanHash {
  std::size_t operator()(const Span& s) const noexcept {
    const std::uint64_t h = ((std::uint64_t{s.file} << 32) ^ s.start) * 0x9E3779B97F4A7C15ull ^ s.end;
    return static_cast<std::size_t>(h * 0x9E3779B97F4A7C15ull);
  }
};

// The declaration keys a rename changes together (a method and its related
// overrides).
using DeclarationKeySet = boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash>;

// The tokens of each file a rename has looked at; null: the file has none.
using TokenCache = boost::unordered_flat_map<FileId, vfs::TokenList, ast::IdHash>;

// The result of a declaration search: the sites in the order found, each
// once; `conflict` only from the rename check, a site that means the target
// in one unit and another declaration in another.
struct ReferenceSites {
  std::vector<Span> sites;
  std::optional<Span> conflict;
  // Only from the rename check: a use in generic code through a type
  // parameter (`it.data` in `gen #(type ITEM)`) that means the target for
  // some specialisations and another declaration, or nothing, for others.
  std::optional<Span> partly_generic;
  // The other declarations that a use of the target means as well (a path
  // through generate branches that instances choose differently, written
  // where several of them run it), each once, in the order found; members
  // of `group` left out.
  std::vector<world::ItemRef> shared;
};

// The locations of `find_references` (sites without one are left out), in
// the order found; the configuration-database lookup answers first when it
// claims the position.
std::vector<ide::Location> references(const world::World& world, FileId file, std::uint32_t offset,
                                      bool include_declaration);

// The sites of the declaration or macro at the offset, a declaration's tied
// declarations included; nothing for an include or a name that does not
// resolve.
std::vector<Span> find_references(const world::World& world, FileId file, std::uint32_t offset,
                                  bool include_declaration);

// Every use of a declaration in the units other than the built-in one. With
// the declaration: its prototype's name, then its out-of-block body's name,
// first. Uses whose name a macro expansion produced never count. The plain
// search resolves a span once; the rename check resolves every occurrence in
// every unit and reports a (span, context) that means the target in one unit
// and another declaration in another; members of `group` count as the target
// there. An argument of a function or task adds its name in `.name(...)`
// bindings at the top level of the calls' argument lists. A use counts when
// any of the declarations it means (`elab::generate_branch_meanings`) is
// the target.
ReferenceSites collect_references(const world::World& world, world::UnitId unit, ast::ItemId item,
                                  bool include_declaration, bool rename_check,
                                  const DeclarationKeySet* group = nullptr);

// How segment `segment` of a row, a name in generic code whose meaning
// depends on the specialisation (`it.data`, `MON::make`, `status` taken from
// a base bound through a type parameter: see `resolve::generic_member`),
// relates to the declaration `target` (members of `group` count as it): it
// means it for no specialisation of the class, for some, or for every one
// (the bindings complete). None when the name is not such a name, or no
// specialisation gives it a meaning: then plain resolution holds.
enum class GenericUse : std::uint8_t { None, Some, All };
std::optional<GenericUse> generic_use_of(const world::World& world, world::UnitId unit,
                                         const ast::ReferencePath& row, std::size_t segment,
                                         const world::DeclKey& target, const DeclarationKeySet* group);

// The sites of a macro definition: its `define name (with the declaration),
// each use expanded from it (the name after the backquote), the uses written
// in macro bodies, then the names directives test. With `one_file` only the
// units reading `file` and only sites in `file`.
std::vector<Span> macro_references(const world::World& world, const MacroDefPtr& definition,
                                   bool include_declaration, bool one_file, FileId file);

// The sites in `file` of what the offset names; a name that does not resolve
// and an include directive give their own span.
std::vector<Span> document_highlights(const world::World& world, FileId file, std::uint32_t offset);

// What a rename writes at `site`: the new name, except at an implicit named
// port connection `.p`, which becomes "new(p)" when the port is the target
// and "p(new)" when the connected signal is. No target key (a macro): the new
// name. `tokens` is filled on first use of a file and kept by the caller.
std::string replacement_text(const world::World& world, Span site, std::optional<world::DeclKey> target,
                             std::string_view new_name, TokenCache& tokens);

// ---- Rename ----

// The range a rename at the offset would change: a declaration's name (not
// one a macro produced, in an editable file), a macro's name (after the
// backquote at a use); none for includes, built-in declarations and files
// outside the workspace.
std::optional<Span> prepare_rename(const world::World& world, FileId file, std::uint32_t offset);

// The edit renaming what the offset names to `new_name`, or the text saying
// why it would not be safe. A name through generate branches renames what
// it means in each branch the instances choose; a declaration in such a
// branch is renamed together with the other branches' declarations that a
// use of it means as well (`g.f` written where several branches' `f` run),
// and with their uses.
Result<ide::WorkspaceEdit> rename(const world::World& world, FileId file, std::uint32_t offset,
                                  std::string_view new_name);

// What a rename at the offset would edit, without its checks: sorted by
// file, start and end, each once.
std::vector<Span> rename_sites(const world::World& world, FileId file, std::uint32_t offset);

// The declarations renamed together with one: its prototype first, then for
// a non-local method or constraint of a class (other than "new") the
// same-named non-local methods of its ancestors and of every class derived
// from any of them, each once, out-of-block bodies mapped to their class's
// member.
std::vector<world::ItemRef> related_overrides(const world::World& world, world::UnitId unit, ast::ItemId item);

// The declarations the language ties to one by writing its name again, the
// declaration (taken to its prototype) first, each once: a signal or port and
// the clocking items that name it (`output gntpar;`, not `input late =
// gntpar`); an argument of an out-of-block method body and the same-named
// argument of its prototype; a class and the forward typedefs that announce
// it. References of one are references of all.
std::vector<world::ItemRef> tied_declarations(const world::World& world, world::UnitId unit, ast::ItemId item);

// What a rename of the declaration changes together: the tied declarations,
// for a method its related overrides, and for an argument of a method the
// same-named argument at the same place of each related override (an
// override repeats its base method's argument names); closed under all of
// these, the declaration's prototype first.
std::vector<world::ItemRef> renamed_together(const world::World& world, world::UnitId unit, ast::ItemId item);

// The members of `items` that a method rename follows: functions, tasks and
// constraints not declared `local`, in order.
std::vector<world::ItemRef> collect_method_items(const world::World& world, std::span<const world::ItemRef> items);

// A use of the declaration whose name a macro expansion produced: the macro's
// name ("?" when no recorded use holds it) and the name's span.
struct MacroMadeUse {
  std::string macro;
  Span span;
};
std::optional<MacroMadeUse> macro_made_use(const world::World& world, world::UnitId unit, ast::ItemId item);

// A macro name (a use or a directive's name) that means `definition` in one
// unit and another definition in another.
std::optional<Span> macro_context_conflict(const world::World& world, std::span<const world::UnitId> units,
                                           const MacroDefPtr& definition);

// The uses of macro `name` written in the bodies and parameter defaults of
// the project's macro definitions (from the backquote), sorted, each once.
std::vector<Span> macro_uses_in_definitions(const world::World& world, std::string_view name);

// Why renaming the declarations `related` (a declaration and its related
// overrides, the first one named as the old name) to `new_name` would break
// or change the code: the new name is declared already in the scope of one
// of them, a use of them would find another declaration of the new name
// instead, or a use of another declaration of the new name would find one of
// them instead. None when the new name is safe.
std::optional<std::string> rename_clash(const world::World& world, std::span<const world::ItemRef> related,
                                        std::string_view new_name);

// The names in code an `ifdef leaves out that a rename of the declarations
// `related` must edit too, so that every configuration still compiles: an
// identifier written `name` in an inactive region inside the scope that
// declares one of them (a module, a function, a generate block), where the
// active code around the region finds that declaration under the name.
// `known` holds the sites found already. A refusal naming the place where
// the region declares the name again, or uses it where what it means cannot
// be read (after `.` or `::`, in a macro's text).
Result<std::vector<Span>> inactive_declaration_sites(const world::World& world, std::span<const world::ItemRef> related,
                                                     std::string_view name, std::span<const Span> known);

// The first item whose name lies in a file that may not be edited.
std::optional<world::ItemRef> first_outside_workspace(const world::World& world,
                                                      std::span<const world::ItemRef> items);

// "{path}:{line}" of a span's start, the line counted from 1 (0 when the
// file has no text); the place named in refusals.
std::string span_place(const world::World& world, Span span);

// ---- Find file ----

// The project files a written path most likely means: an absolute path that
// names a regular file (not a folder, not a link) as written; else the first
// of the path joined onto `base` (when given) and onto the project root that
// names a regular file, normalised; else the compiled files whose trailing
// components match the most trailing name pieces (ASCII letters without
// regard to case), sorted component by component. At most three metadata
// reads; the name search reads no file.
std::vector<std::string> find_file(const world::World& world, std::string_view path,
                                   std::optional<std::string_view> base);

// ---- Shared lookups ----

// The location of each span, in order; spans without one (no text, the
// built-in folder) are left out.
std::vector<ide::Location> collect_reference_sites(const world::World& world, std::span<const Span> spans);

// The first item, `first` before the list, whose name span starts at `start`
// of `file`.
std::optional<world::ItemRef> item_with_span(const world::World& world, std::optional<world::ItemRef> first,
                                             std::span<const world::ItemRef> items, FileId file, std::uint32_t start);

// The folder and file names of a path: no empty, ".", ".." or drive pieces.
std::vector<std::string> path_pieces(std::string_view path);

}  // namespace zandrel::nav

#endif  // ZANDREL_ANALYSIS_IDE_NAV_NAV_H
