// Navigation over one snapshot: definition, type definition and
// implementations of the name at an offset, the class tree (direct
// subclasses, all derived classes, type hierarchy items), finding a file by
// a path as a user wrote it, and the lookups several of these share.
//
// Every operation is a pure read of the snapshot it is given and keeps
// nothing after it returns; a position that leads nowhere answers an empty
// list. None opens a resolve session: resolution uses the caller's, when one
// is open on the thread. Classes are told apart by their declaration key, so
// one class read by two units counts once.
//
// Layout: nav.cpp (shared lookups), nav_definition.cpp (definition, type
// definition, implementations, subclass walks), nav_hierarchy.cpp (type
// hierarchy items), nav_find_file.cpp (find file).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world.h"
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
// declared in a typedef answers the typedef. At most one location.
std::vector<ide::Location> type_definition(const world::World& world, FileId file, std::uint32_t offset);

// Further down the class tree: for a method, task or constraint its own
// out-of-block body first, then in every derived class the same-named
// members (whatever their kind, virtual or not), each followed by its
// out-of-block body; for a class, every derived class.
std::vector<ide::Location> implementations(const world::World& world, FileId file, std::uint32_t offset);

// The classes and interface classes that name the class as their base or as
// one of their further header types, each once, in the order of the
// snapshot's class-by-header-name index.
std::vector<world::ItemRef> subtypes(const world::World& world, world::UnitId unit, ast::ItemId cls);

inline constexpr std::size_t kMaxDerivedClasses = 5000;

// Every class reached by repeated `subtypes`, depth first, each once, at most
// `kMaxDerivedClasses`. The class itself is part of its own answer only
// through a cycle of extends clauses.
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

// The names connected by name as `.name(` directly in the argument or port
// list opened right after the name token at `name_span` (the token must be
// exactly there, followed by "("). Connections nested in inner brackets are
// not the list's own and are left out. In token order.
std::vector<Span> named_argument_sites(std::span<const lexer::Token> tokens, Span name_span, std::string_view name);

}  // namespace zandrel::nav
