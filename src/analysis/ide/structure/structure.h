// The outline of a source file: a tree of `StructureNode`s for its design
// elements, packages, classes and their members (gathered in titled groups),
// imports, processes and assertions.
//
// One outline run carries an `OutlineContext`: the snapshot, the outlined
// unit and file, a node budget that only goes down and a truncated flag that,
// once set, stays set. Nodes standing for an item or a span take one unit of
// the budget each; group nodes and the "base" node are free. Nodes are plain
// records built bottom-up and moved into their parents; nothing is shared.
//
// Layout: structure.cpp (nodes, item nodes, groups), outline.cpp
// (items and classes), elements.cpp (design elements, packages and
// the process and assertion scan), file.cpp (the structure of a
// file: includes, defines, inactive code, the name filter, ids and the
// compile status).
#ifndef ZANDREL_ANALYSIS_IDE_STRUCTURE_STRUCTURE_H
#define ZANDREL_ANALYSIS_IDE_STRUCTURE_STRUCTURE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/filter.h"
#include "analysis/ide/ide.h"
#include "analysis/world/world.h"

namespace zandrel::structure {

// Whether the name is a UVM phase method name: some text, then "_phase".
bool is_phase_name(std::string_view name);

// ---- Nodes ----

struct StructureNode {
  // Unique within one answer; empty until the tree is complete.
  std::string id;
  std::string name;
  // One of `node_kinds()`, as static text.
  std::string_view kind;
  std::optional<std::string> detail;
  std::optional<ide::Location> extent;
  std::optional<ide::Location> target;
  // A method prototype's body written outside its class.
  std::optional<ide::Location> body;
  // The base class that declares a member listed under a derived class.
  std::optional<std::string> inherited_from;
  // An override or hiding note of a method.
  std::optional<std::string> mark;
  bool inactive = false;
  bool collapsed = false;
  std::vector<StructureNode> children;

  friend bool operator==(const StructureNode&, const StructureNode&) = default;
};

// The closed set of node kinds.
std::span<const std::string_view> node_kinds();
// The static text of a kind of the set; none for any other text.
std::optional<std::string_view> node_kind(std::string_view text);

// Details longer than this many characters (Unicode scalar values) are cut.
inline constexpr std::size_t kMaxDetailChars = 80;

// ---- Outline run ----

// One macro use of a unit: the span of the whole use (name through the
// closing parenthesis of its arguments) and its position in the unit's list
// of macro uses.
struct MacroUseEntry {
  FileId file = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t use = 0;
};

// The macro uses of one unit, sorted by file then start, with the greatest
// use length, which bounds the backward walk of `macro_at`.
struct MacroUseIndex {
  std::vector<MacroUseEntry> entries;
  std::uint32_t longest = 0;
};

MacroUseIndex build_macro_use_index(const world::Unit& unit);

// The state of one outline run. Used by one thread; the macro-use cache has
// its own guard so that a helper may take it while the run goes on.
struct OutlineContext {
  OutlineContext(const world::World& world, world::UnitId unit, FileId file, std::size_t budget)
      : world(world), unit(unit), file(file), budget(budget) {}
  OutlineContext(const OutlineContext&) = delete;
  OutlineContext& operator=(const OutlineContext&) = delete;

  const world::World& world;
  world::UnitId unit;
  FileId file;
  std::size_t budget;  // nodes that may still be made
  bool truncated = false;
  boost::unordered_flat_map<FileId, vfs::TokenList> file_tokens;
  std::mutex macro_guard;
  boost::unordered_flat_map<world::UnitId, std::shared_ptr<const MacroUseIndex>> macro_indexes;
};

// A node for a span: takes one unit of the budget (none, and truncated set,
// when it is spent). The extent is the span's location; the target the given
// one, else a copy of the extent.
std::optional<StructureNode> make_node(OutlineContext& context, std::string_view name, std::string_view kind,
                                       std::optional<std::string> detail, const Span& span,
                                       std::optional<ide::Location> target);

// The node of one syntax item, without children. Takes nothing from the
// budget: callers lower it first.
StructureNode item_node(const world::World& world, world::UnitId unit, ast::ItemId item,
                        std::optional<std::string> inherited_from);

// The detail of an item node: the words joined by one space and trimmed;
// none when empty; cut to 77 characters and "..." beyond `kMaxDetailChars`.
std::optional<std::string> detail_text(std::span<const std::string> words);

// Enters each method name of `methods` into `map`, mapped to `class_name`
// (a later entry replaces an earlier one).
void detail_texts(std::span<const std::pair<std::string, std::size_t>> methods, std::string_view class_name,
                  boost::unordered_flat_map<std::string, std::string>& map);

// Adds the names of the functions and tasks among `members` to `names`.
void subroutine_names(const ast::Ast& ast, std::span<const ast::ItemId> members,
                      boost::unordered_flat_set<std::string>& names);

// ---- Groups ----

// Group title to the nodes gathered under it, in insertion order.
using GroupMap = std::map<std::string, std::vector<StructureNode>, std::less<>>;

void group_push(GroupMap& groups, std::string_view title, StructureNode node);

// A node of kind "group" named `title` over `children`; nothing else set.
StructureNode group_node(std::string_view title, std::vector<StructureNode> children);

// One group node per title of `order` whose list is not empty, in that order.
std::vector<StructureNode> collect_groups(GroupMap&& groups, std::span<const std::string_view> order);

// ---- Items and classes ----

// The outline nodes of one item of the context's unit: usually one node with
// its children; none for a hidden item; the nodes of its members for an
// unnamed container.
std::vector<StructureNode> outline(OutlineContext& context, ast::ItemId item);

// The name of the innermost macro use of `unit` whose span covers the offset.
std::optional<std::string> macro_at(OutlineContext& context, world::UnitId unit, FileId file, std::uint32_t offset);

// Whether `name` is a virtual function or task of one of `classes`, of
// `further` or of its bases (at most 32 classes in all).
bool is_virtual_in(const world::World& world, std::vector<world::ItemRef> classes,
                   std::optional<world::ItemRef> further, std::string_view name);

// ---- Design elements and packages ----

// The group nodes below a module, interface, program, checker or named
// generate block: imports, members and the process and assertion statements.
std::vector<StructureNode> element_outline(OutlineContext& context, ast::ItemId element);
std::vector<StructureNode> package_outline(OutlineContext& context, ast::ItemId package);

// Whether a generate block stands for its members: it has no name, or an
// implicit name (not written in the source) that begins with "genblk". The
// item outline and `element_members` both flatten by it.
bool stands_for_members(const ast::Item& item);

// The element's children in order, with unnamed generate blocks and those
// with an implicit "genblk" name replaced by their own members, recursively.
std::vector<ast::ItemId> element_members(OutlineContext& context, ast::ItemId element);

// The whole spans of the members that are nested scopes (design elements,
// classes, subroutines, covergroups, generate blocks, properties, sequences).
std::vector<Span> collect_scopes(const ast::Ast& ast, std::span<const ast::ItemId> members);

// The tokens of `run` whose start lies in none of the sorted `excluded` spans
// of the same file.
std::vector<lexer::Token> own_tokens(std::span<const lexer::Token> run, std::span<const Span> excluded);

// The file's token list through the context's cache; none when the file has
// none.
vfs::TokenList cached_file_tokens(OutlineContext& context, FileId file);

// ---- Structure of a file ----

// The outline of a file with its includes, defines and inactive regions, as
// the structure request answers it.
struct FileStructure {
  std::string_view status = "none";  // "ok", "not-compiled" or "none"
  // The root file of the unit the file was analysed through.
  std::optional<std::string> context;
  std::size_t others = 0;  // units that read the file, less one
  bool incomplete = false;  // the budget ran out
  std::vector<StructureNode> nodes;
};

// The structure of `file` through its chosen (else default) unit, with at
// most `budget` nodes other than groups and "base" nodes, keeping only the
// nodes whose names `filter` accepts, their subtrees and their ancestors.
FileStructure file_structure(const world::World& world, FileId file,
                             const std::optional<filter::FilterPattern>& filter, std::size_t budget);

// The directive that opened an inactive region starting at `offset`: the
// label of the token there, else two before, else one before.
std::optional<std::string> inactive_label(std::span<const lexer::Token> tokens, std::uint32_t offset);

// "`else" for an else directive; "`ifdef NAME" (also ifndef and elsif) with
// the next token's text; none for anything else.
std::optional<std::string> directive_label(std::span<const lexer::Token> tokens, std::size_t index);

// Gives every node of the list and below an id: the parent id, U+001F, the
// kind, ":" and the name, with "#" and a count for repeated siblings.
void assign_ids(std::vector<StructureNode>& nodes, std::string_view parent_id);

}  // namespace zandrel::structure

#endif  // ZANDREL_ANALYSIS_IDE_STRUCTURE_STRUCTURE_H
