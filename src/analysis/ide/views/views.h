// Lookups that the views over a snapshot share, and the walks of the tree
// views: the budget every tree walk spends, the filter and target tests of
// its nodes, the compiled-files tree, the test classes of a testbench, the
// target of a default-sequence setting and the node operations that the
// trees share.
//
// A walk's query and budget belong to the one request (and thread) that
// runs the walk; nothing here keeps state between calls.
#ifndef ZANDREL_ANALYSIS_IDE_VIEWS_VIEWS_H
#define ZANDREL_ANALYSIS_IDE_VIEWS_VIEWS_H

#include <atomic>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/factory/call.h"
#include "analysis/ide/filter.h"
#include "analysis/ide/loops/loops.h"
#include "analysis/ide/objects.h"
#include "analysis/ide/positions.h"
#include "analysis/ide/views/statement_context.h"
#include "analysis/ide/tlm/tlm.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"
// The design hierarchy records hold elaboration values and environments.
#include "analysis/ide/elab/elab.h"

namespace zandrel::views {

// The declaration named by the reference that the unit recorded at exactly
// `span` (same file, start and end). The reference path is resolved up to
// the segment written at that span, so a span on a member name answers the
// member. None when no segment was recorded there or it does not resolve.
std::optional<world::ItemRef> resolve_reference_at(const world::World& world, world::UnitId unit, Span span);
// The class that the type name written at `span` stands for: a class, a
// typedef of one, or a type parameter bound as the place sees it (`T::` in a
// class whose base gives T its value). None for any other name, and for a
// binding that is only a guess (inside the generic class itself).
std::optional<world::ItemRef> class_named_at(const world::World& world, world::UnitId unit, Span span);
// The view whose base chain the members of the class named at `span` are
// looked up along: the class with the value list written after its name
// or with the typedef it names (`bus_counted #(bus_monitor)::`). None where
// `class_named_at` answers none.
std::optional<resolve::ChainView> class_view_at(const world::World& world, world::UnitId unit, Span span);
// The class of the variable referenced at exactly `span` with the value list
// its declared type writes (`bus_counted #(bus_monitor) counted`); none
// without a list, for other types and inside the class itself.
std::optional<resolve::ChainView> handle_view_at(const world::World& world, world::UnitId unit, Span span);

// The declaration named by a reference that a macro expansion made at the
// use written at exactly `span` (the names of a macro body carry the span
// of the use): the first such reference, resolved to its last segment.
// `resolve_reference_at` leaves these out; this scan is for the rare caller
// that reads a type written as a macro use.
std::optional<world::ItemRef> resolve_macro_reference_at(const world::World& world, world::UnitId unit, Span span);

// Whether the item lies inside the UVM library package: the first package
// among its enclosing items (not the item itself) is named "uvm_pkg" or
// "ovm_pkg". False when no package encloses it.
bool in_uvm_pkg(const world::World& world, world::ItemRef item);

// ---- Token runs ----
// Only punctuation tokens of one character count as brackets: "(", "[" and
// "{" open, ")", "]" and "}" close, all three shapes on one depth counter.

// The index just past the closer that ends the bracket group starting at
// `index`: the depth starts at +1 on an opener, -1 on a closer, else 0, and
// the first later closer that brings it to exactly 0 ends the group (so a
// start token that is no bracket answers the end of the first group after
// it). The token count when the group does not close or `index` is at or
// past the end.
std::size_t bracket_group_end(std::span<const lexer::Token> tokens, std::size_t index);

// The display text of a token run: the token texts, a directive with its
// backquote, one space before every token but the first that had blanks, a
// comment or a line break before it in the source.
std::string tokens_text(std::span<const lexer::Token> tokens);

// A run of `length` tokens from `start`.
struct TokenRange {
  std::size_t start = 0;
  std::size_t length = 0;
  friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// The arguments of the call whose "(" stands at `open`, in order: the runs
// between the commas at depth 0 up to the token before the group's end. An
// empty argument between two commas stays; an empty last one is dropped, so
// "()" has none and "(a,)" one.
std::vector<TokenRange> call_argument_ranges(std::span<const lexer::Token> tokens, std::size_t open);

// Whether the run assigns the plain name: the name (not after a ".")
// followed by "=", an operator-assignment or "++"/"--", or "++"/"--"
// before it. A non-blocking "<=", "<<<=", ">>>=", an indexed or member
// target do not count.
bool is_assigned(std::span<const lexer::Token> tokens, std::string_view name);

// The target of the assignment whose "=" stands at `equals`: where its text
// starts and the index of the member it assigns (for m_env.agent = ... the
// start is m_env and the name agent; for arr[i] = ... both are arr).
struct AssignmentTarget {
  std::size_t start = 0;
  std::size_t name = 0;
  friend bool operator==(const AssignmentTarget&, const AssignmentTarget&) = default;
};
std::optional<AssignmentTarget> assignment_target(std::span<const lexer::Token> tokens, std::size_t equals);

}  // namespace zandrel::views

namespace zandrel::views {

// ---- Walk budget ----
//
// Every tree built on request (compiled files, design hierarchy, UVM
// components) is a recursive walk under one `WalkBudget`: it counts the
// visits and nodes the walk may still spend and the filter or target hits so
// far, and keeps the first reason the walk stopped. A walk out of budget
// returns what it built and marks the cut nodes truncated; the request
// reports the reason and the hit count.

// Why a walk stopped; written as "visits", "nodes" and "matches".
enum class StopReason : std::uint8_t { Visits, Nodes, Matches };
std::string_view stop_text(StopReason reason);

// The element a tree request looks for instead of filtering: every instance
// of a definition, one instance inside a definition, or the test of a class.
struct Target {
  std::optional<std::string> definition;
  std::optional<std::string> instance;
  std::optional<std::string> class_name;  // written "class"
  friend bool operator==(const Target&, const Target&) = default;
};

// The parameters of one walk: built by the request, only read by the walk.
struct ViewQuery {
  std::vector<std::string> path;  // the tree request's reveal (or root) path
  std::optional<filter::FilterPattern> filter;
  std::optional<Target> target;
  std::uint64_t max_nodes = 0;
  std::uint64_t max_matches = 0;
  std::uint64_t max_visits = 0;
  bool ports = true;
  bool objects = false;
  bool inactive = false;
  bool rooted = false;  // the design view names a root: filter and target dropped
};

struct WalkLimits {
  std::uint64_t max_nodes = 0;
  std::uint64_t max_matches = 0;
  std::uint64_t max_visits = 0;
};

inline constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
inline constexpr std::uint64_t kMatchLimit = 5000;
inline constexpr std::uint64_t kVisitLimit = 2000000;
// The tree request's node limit when it gives none, and the cap of the one
// it gives.
inline constexpr std::uint64_t kTreeDefaultNodes = 20000;
inline constexpr std::uint64_t kTreeMaxNodes = 100000;

// The limits of the walks that take no node limit from their request.
inline constexpr WalkLimits kHierarchyLimits{20000, kMatchLimit, kVisitLimit};  // design and verification
inline constexpr WalkLimits kCompiledFilesLimits{kNoLimit, kMatchLimit, kNoLimit};
inline constexpr WalkLimits kComponentLimits{100000, kMatchLimit, kVisitLimit};
inline constexpr WalkLimits kImpactHoverLimits{200000, kMatchLimit, kVisitLimit};
inline constexpr WalkLimits kConfigTestLimits{200000, kMatchLimit, kVisitLimit};  // tests of config_db matching
inline constexpr WalkLimits kCheckUvmLimits{5000, kMatchLimit, kVisitLimit};
inline constexpr WalkLimits kCheckUvmTestsLimits{1000000, kMatchLimit, kVisitLimit};

// The tree request's node limit: `max_nodes` capped at kTreeMaxNodes,
// kTreeDefaultNodes when not given.
std::uint64_t tree_node_limit(std::optional<std::uint64_t> max_nodes);
// The tree request's limits; a request with a target may match as many
// nodes as it may build.
WalkLimits tree_limits(std::optional<std::uint64_t> max_nodes, bool has_target);
// The check command's hierarchy walk, with its --max-nodes value.
WalkLimits check_hierarchy_limits(std::uint64_t max_nodes);

// A query with these limits, the ports switch on, the others off, and no
// path, filter or target.
ViewQuery query_with(WalkLimits limits);

// The running state of one walk, shared by all its recursive steps (and by
// the walks over the several roots of one answer).
struct WalkBudget {
  WalkBudget(std::shared_ptr<const ViewQuery> query, std::shared_ptr<const std::atomic<bool>> cancel);

  std::shared_ptr<const ViewQuery> query;
  std::shared_ptr<const std::atomic<bool>> cancel;  // null: the walk is not cancellable
  std::uint64_t nodes = 0;                          // nodes the walk may still build
  std::uint64_t visits = 0;                         // visits it may still make
  std::optional<StopReason> stop;                   // the first reason recorded, see below
  std::uint64_t matches = 0;                        // filter or target hits so far
  std::uint64_t deferred = 0;  // numbers the instance bodies the design hierarchy defers
};

// A budget for a walk over `world`, cancelled by the request flag it carries.
WalkBudget start_walk(const world::World& world, std::shared_ptr<const ViewQuery> query);

// Whether the walk may build its next node, by these rules in order:
// 1. after "visits" or "matches" nothing more is built and nothing spent
//    (a recorded "nodes" does not stop the walk here);
// 2. with no visit left, "visits" replaces any reason; else a visit is spent;
// 3. a cancelled request builds nothing, and records no reason;
// 4. with no node left, "nodes" is recorded unless a reason is; else a node
//    is spent.
// A parent that gets no child node back while a reason is recorded marks
// itself truncated and walks none of its other children; without a reason
// the child is only left out.
[[nodiscard]] bool admit_node(WalkBudget& budget);

// Whether a built node stays: one that neither matched nor kept a child is
// dropped and gives its node back to the budget.
[[nodiscard]] bool keep_node(WalkBudget& budget, bool matched, bool kept_child);

// One ready-made element of `walk_stop`: spends a visit and a node. False,
// with `truncated` set, when the visits ("visits" replacing any reason) or
// the nodes ("nodes" unless a reason is recorded) are gone.
[[nodiscard]] bool admit_ready(WalkBudget& budget, bool& truncated);

// Admits ready-made nodes (not walked) in order, each under `admit_ready`;
// an absent element ends the list without effect. Reasons recorded before
// are not looked at. The nodes not admitted are dropped.
template <class Node>
std::vector<Node> walk_stop(WalkBudget& budget, std::vector<std::optional<Node>> nodes, bool& truncated) {
  std::vector<Node> out;
  for (std::optional<Node>& node : nodes) {
    if (!node || !admit_ready(budget, truncated)) break;
    out.push_back(std::move(*node));
  }
  return out;
}

// ---- Filter and target tests of a node ----

// One name of a node: dotted names pass ".", file paths "/".
struct NameEntry {
  std::string_view text;
  char32_t separator = U'.';
};

// Whether the node with these names matches the query's filter: true
// without filter (nothing counted), false with a target. A name with array
// indices that fails is tried again without them, unless the filter text
// holds a "[" itself. The first hit is counted; "matches" replaces any
// reason when the hits reach the query's limit.
bool filter_matches(WalkBudget& budget, std::span<const NameEntry> names);

// Whether the node is the query's target (false without one), comparing
// whole texts case-sensitively: by class when the target names one, else
// by definition alone, or by instance inside its enclosing definition. A
// caller passes the empty text for a role the node does not have. A hit is
// counted as by `filter_matches`.
bool is_target(WalkBudget& budget, std::string_view instance, std::string_view definition,
               std::string_view enclosing_definition, std::string_view class_name);

// ---- Compiled-files tree ----

// One file of the compiled-files view.
struct FileNode {
  std::string path;  // as the file store keeps it, native separators
  std::string uri;   // "file:///" when the path does not convert
  std::string kind;  // a unit root's "top", "library" or "non-top"; "include" below
  std::vector<FileNode> children;
  std::optional<std::uint32_t> dup;  // a root whose uri stood at an earlier root: its count
  std::uint64_t problems = 0;
  bool truncated = false;  // the budget cut the children
  friend bool operator==(const FileNode&, const FileNode&) = default;
};

// A unit's includes: each file's included files in include order, each pair
// once, only includes whose file was found.
using IncludeMap = boost::unordered_flat_map<FileId, std::vector<FileId>, ast::IdHash>;
// The files one unit's walk has entered.
using VisitedFiles = boost::unordered_flat_set<FileId, ast::IdHash>;

IncludeMap include_map(const world::Unit& unit);

// The tree of `file` and the files it includes, under the budget. A file's
// path is filtered with "\" read as "/" and the separator "/". A file
// entered before in this unit is a leaf when its path matched, else left
// out. None when the file is not shown (budget, cancellation, or nothing in
// it matches).
std::optional<FileNode> file_tree(const world::World& world, FileId file, std::string_view kind,
                                  const IncludeMap& includes, VisitedFiles& visited, WalkBudget& budget);

// ---- Test classes and default sequences ----

// Classes derived from uvm_test by name (at most kMaxTestChain classes, the
// class included, looked at), neither virtual, nor named uvm_test, nor
// inside uvm_pkg or ovm_pkg; each declaration once (the first unit that
// compiles it), sorted by name byte-wise and stably.
inline constexpr std::size_t kMaxTestChain = 32;
std::vector<world::ItemRef> test_classes(const world::World& world);

// Where a default-sequence setting points: the component path and the phase.
struct SequenceTarget {
  std::string path;
  std::string phase;
  friend bool operator==(const SequenceTarget&, const SequenceTarget&) = default;
};

// The target of a default-sequence setting made by the component at
// `setter_path` with the instance name `instance`: a last segment ending in
// "_phase" names the phase (else "run_phase"); the rest is the sequencer
// path, taken below the setter when the context is `this`, else as full.
SequenceTarget default_sequence_target(std::string_view setter_path, std::span<const lexer::Token> context,
                                       std::string_view instance);

// ---- Node operations ----

using NameCounts = boost::unordered_flat_map<std::string, std::uint32_t>;

struct InternedName {
  bool duplicate = false;  // the text was counted before
  std::uint32_t count = 0;
  friend bool operator==(const InternedName&, const InternedName&) = default;
};

// Counts one more occurrence of the text in one answer.
InternedName intern_name(NameCounts& counts, std::string_view text);

// The bodies a tree elaborated after deferring them, by deferred number:
// their children and whether those were cut (none: nothing to splice).
template <class Node>
using DeferredBodies = boost::unordered_flat_map<std::uint64_t, std::optional<std::pair<std::vector<Node>, bool>>>;

// Splices elaborated bodies into a tree built with deferred ones. A node
// with a number loses it and takes its entry out of the table: the entry's
// children replace the node's and its truncated flag is OR-ed in (the new
// children are not walked); a number without entry leaves the node as it
// is. A node without number is walked into.
// Node: `deferred` (optional number), `children`, `truncated`.
template <class Node>
void apply_node_states(std::vector<Node>& nodes, DeferredBodies<Node>& bodies) {
  for (Node& node : nodes) {
    const std::optional<std::uint64_t> number = std::exchange(node.deferred, std::nullopt);
    if (!number) {
      apply_node_states(node.children, bodies);
      continue;
    }
    const auto found = bodies.find(*number);
    if (found == bodies.end()) continue;
    std::optional<std::pair<std::vector<Node>, bool>> body = std::move(found->second);
    bodies.erase(found);
    if (!body) continue;
    node.children = std::move(body->first);
    node.truncated = node.truncated || body->second;
  }
}

// Gives every truncated node of the tree without a cut text this one.
// Node: `truncated`, `cut` (optional text), `children`.
template <class Node>
void fill_cut_text(std::vector<Node>& nodes, std::string_view text) {
  for (Node& node : nodes) {
    if (node.truncated && !node.cut) node.cut = std::string(text);
    fill_cut_text(node.children, text);
  }
}

}  // namespace zandrel::views

// ---- Design hierarchy ----
//
// The tree of the design as it would be elaborated: each top, the instances
// of its body with their parameter values, the generate blocks that hold
// instances, and so on down, with a mark wherever the walk cut it. Without
// a filter and a target, bodies are deferred and walked body by body, so
// that a spent node budget still leaves every instance of the bodies on the
// way down; otherwise the walk goes depth first.

namespace zandrel::views {

// One node of the design hierarchy. The field order is the record order of
// the check command's text form.
struct DesignNode {
  std::string name;        // own name; "{label}[{value}]" for a loop iteration
  std::string definition;  // the element instantiated; empty for a generate node
  std::string kind;        // the element's kind name, "unresolved" or "generate"
  std::optional<std::string> uri;  // where the node's name stands
  std::uint32_t line = 0;
  std::uint32_t character = 0;  // UTF-16 units
  std::optional<std::string> def_uri;  // where the definition's name stands
  std::uint32_t def_line = 0;
  std::vector<DesignNode> children;
  bool truncated = false;  // children were left out or not followed
  std::optional<std::uint32_t> dup;  // its count among siblings of one name, from 2
  std::vector<elab::BoundParameter> params;
  std::optional<std::string> presence;
  std::optional<std::string> array;
  std::optional<std::string> bound;  // "{file}:{line}" of the bind directive that made it
  std::optional<std::string> cut;
  std::optional<std::uint64_t> deferred;  // placeholder of a body walked later; never answered
  friend bool operator==(const DesignNode&, const DesignNode&) = default;
};

struct DesignTree {
  std::vector<DesignNode> tops;
  std::optional<StopReason> stop;
  std::uint64_t matches = 0;
};

// A design element on the path from the top, with the fingerprint of its
// parameters: an instance that meets its own mark again is not followed.
struct InstanceMark {
  resolve::DeclarationKey key;
  std::uint64_t hash = 0;
  friend bool operator==(const InstanceMark&, const InstanceMark&) = default;
};
using InstanceMarks = std::vector<InstanceMark>;

// Instance levels below a top that the walk follows at most.
inline constexpr std::size_t kMaxInstanceLevels = 64;

// An instance whose body waits to be elaborated, with the walk state to
// restore around it.
struct PendingInstance {
  std::uint64_t key = 0;  // the placeholder its node carries
  std::string path;       // dotted path of the instance
  world::ItemRef definition;
  elab::ParamEnv env;
  std::vector<elab::BoundParameter> params;
  std::vector<std::string> scope_names;
  std::vector<elab::EnteredInstance> entered;
  InstanceMarks marks;  // the instance's own mark included
  // The query's path below the instance when the instance is on it.
  std::optional<std::vector<std::string>> path_rest;
  std::uint32_t bind_depth = 0;
};

// The state of one hierarchy walk, shared by every body it walks.
struct HierarchyWalk {
  elab::ElabContext& ctx;
  const world::World& world;
  WalkBudget& budget;
  // The place of an item's name by (unit << 32 | item), looked up once per
  // walk: one item stands for every iteration of its loops and every
  // instance of its element.
  boost::unordered_flat_map<std::uint64_t, std::optional<ide::Location>> places{};
};

// One scope whose body is walked: a design element's body, or one
// iteration or group of a generate block.
struct BodyScope {
  world::UnitId unit = 0;
  ast::ItemId item = 0;
  std::string_view element;  // the name of the design element whose body this is
  std::string path;          // dotted path text
  std::vector<std::string> path_rest;  // the query's path below this scope; empty: none
  elab::ParamEnv env;
  const InstanceMarks* marks = nullptr;
  NameCounts* names = nullptr;
  std::vector<PendingInstance>* pending = nullptr;
  std::optional<std::string> presence;  // the enclosing iteration's, taken by entries without one
};

// Where a bind directive placed an instance: the directive's unit and the
// node's `bound` text.
struct BindOrigin {
  world::UnitId unit = 0;
  std::string text;
};

// The entries of one generate block collected under a "generate" node.
struct GenerateGroup {
  std::string name;
  std::uint32_t count = 0;
  std::string path;
  std::vector<std::string> path_rest;
  std::optional<std::string> presence;
  std::vector<DesignNode> children;
  NameCounts names;
  bool truncated = false;
  bool skipped = false;  // off a root path: its entries are not walked
  bool shown = false;    // an entry that `is_shown_entry` accepts joined it
};

// Whether a body item keeps a generate block with a presence text in the
// tree when the block gives no child node: an instance, a declaration that
// the values hover lists, or a generate block holding one of them.
// Procedural code does not.
bool is_shown_entry(const Ast& ast, ast::ItemId item);

// The hierarchy below the tops (`top` names one, else every design top).
// Never fails: limits end as the stop reason and truncated nodes.
DesignTree design_hierarchy(const world::World& world, std::optional<std::string_view> top, const ViewQuery& query);

// The children of one design element's body, with every deferred instance
// filled in.
std::vector<DesignNode> hierarchy_node(HierarchyWalk& walk, world::ItemRef definition, std::string_view name,
                                       const std::string& path, std::vector<std::string> path_rest,
                                       const InstanceMarks& marks, bool& truncated, const elab::ParamEnv& env);

// Hands an instance's body to the walk: deferred under a fresh placeholder
// without filter and target, else elaborated at once into the node.
void defer_instance(HierarchyWalk& walk, DesignNode& node, PendingInstance pending,
                    std::vector<PendingInstance>& list);

// The children of a pending instance's body and whether they were cut,
// with the walk state of the record in place for the call.
std::pair<std::vector<DesignNode>, bool> elaborate_instance(HierarchyWalk& walk, const PendingInstance& pending);

// The nodes one entry of a body gives (several when a block's iterations
// are spliced in), and whether the rest of the body is to be left.
std::pair<std::vector<DesignNode>, bool> instance_subtree(HierarchyWalk& walk, const BodyScope& scope,
                                                          const elab::GenerateChild& entry,
                                                          std::optional<std::string> presence,
                                                          const std::optional<BindOrigin>& origin,
                                                          NameCounts& names, bool& truncated);

// ---- Compiled files ----

// Whether the unit's root file is one of the `-v` library files.
bool is_library_file_unit(std::span<const std::string> library_files, const world::World& world,
                          world::UnitId unit);

struct CompiledFiles {
  std::vector<FileNode> trees;
  std::optional<StopReason> stop;
  std::uint64_t matches = 0;
};

// One file tree per compilation unit, labelled "top", "library" or
// "non-top", under the query's budget.
CompiledFiles compiled_files_view(const world::World& world, const ViewQuery& query);

}  // namespace zandrel::views

namespace zandrel::elab {

// The design-hierarchy children of one scope's body: its entries grouped
// under their generate blocks, then the instances bind directives add.
std::vector<views::DesignNode> generate_children(views::HierarchyWalk& walk, const views::BodyScope& scope,
                                                 bool& truncated);

// Appends the group's node when it has children or a presence text; else
// answers the group's truncated flag, for the caller to take over.
bool flush_generate_group(views::GenerateGroup& group, std::vector<views::DesignNode>& out);

}  // namespace zandrel::elab

// ---- Item lists and small tests of the views ----
//
// Single-pass filters and tests over the lists that the UVM model, the
// design hierarchy and the lint run hold. Results keep the input order.

namespace zandrel::views {

// Hash of a (unit, item) pair, for sets of items of one snapshot.
struct ItemRefHash {
  std::size_t operator()(const world::ItemRef& ref) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{ref.unit} << 32) | ref.item);
  }
};
using ItemRefSet = boost::unordered_flat_set<world::ItemRef, ItemRefHash>;

// The functions and tasks among the items (a scope's members).
std::vector<world::ItemRef> collect_subroutines(const world::World& world, std::span<const world::ItemRef> items);

// The names of the arguments among the items of `unit` (a method's
// children), in order.
std::vector<SmallStr> collect_phase_methods(const world::World& world, world::UnitId unit,
                                            std::span<const ast::ItemId> items);

// Whether the item's name is exactly `name`.
bool item_named(const world::World& world, world::ItemRef item, std::string_view name);

// Whether `key` is in `first` and not in `second`.
bool in_first_set_only(const ItemRefSet& first, const ItemRefSet& second, world::ItemRef key);

// False for a keyword token that qualifies a declaration rather than naming
// its type (direction, lifetime, net kind, `parameter`, `rand`, ...); true
// for every other token, an identifier spelt like such a keyword included.
bool not_qualifier_keyword(const lexer::Token& token);

}  // namespace zandrel::views

// ---- Class facts of the UVM views ----
//
// Small facts about classes and calls that the UVM views ask again and
// again. Pure functions of the snapshot; walks over base classes stop after
// kMaxClassWalk classes or at a base that does not resolve.

namespace zandrel::views {

inline constexpr std::size_t kMaxClassWalk = 32;

// The identity of a class across units: the declaration key of the class a
// reference names, a forward `typedef class` followed to the class.
using ClassKey = world::DeclKey;
ClassKey class_key(const world::World& world, world::ItemRef cls);

// "register model", "adapter", "sequence" or "object" by the first UVM base
// class met from the class up its extends chain; none for the component,
// item, register and port families, for adapter and object classes inside
// the UVM package, and when no UVM base is met within kMaxClassWalk classes.
// The chain is walked as `seen` sees it: a class, or a class written with a
// value list that binds its bases (`bus_counted #(bus_monitor)`).
std::optional<std::string_view> class_role(const world::World& world, const resolve::ChainView& seen);

// The class and its bases while they resolve, lie outside the UVM package
// and number fewer than kMaxClassWalk; empty for a class of the UVM package.
std::vector<world::ItemRef> user_class_chain(const world::World& world, const resolve::ChainView& seen);

// The actual argument of a call for one formal. A call whose first argument
// starts with "." is in named style: the value inside .formal(...), none
// when no association names it. Otherwise the argument at the formal's
// position (the whole argument, even when written as a named association).
std::optional<TokenRange> argument_for(std::span<const lexer::Token> tokens, std::span<const TokenRange> arguments,
                                       std::span<const std::string> formals, std::string_view formal);

// Whether `a` sorts before `b` by name, byte-wise, a prefix first.
bool name_order(const world::World& world, world::ItemRef a, world::ItemRef b);

// Whether the class or one of its bases (kMaxClassWalk classes in all) is
// named `name`.
bool derives_from_named(const world::World& world, const resolve::ChainView& seen, std::string_view name);

// Whether the class declares a parameter or type parameter written in its
// source (not made by a macro expansion).
bool class_has_parameters(const world::World& world, world::ItemRef cls);

// The declaration a type written as a name or a scoped name (a::b, ::c)
// names, through the reference recorded at its last identifier; what
// follows the name (a parameter list) is not read.
std::optional<world::ItemRef> resolve_type_tokens(const world::World& world, world::UnitId unit,
                                                  std::span<const lexer::Token> tokens);

// The value given to a type parameter in a parameter value list #(...).
struct SpecializationArgument {
  enum class State : std::uint8_t { Found, NotResolved, NotGiven };
  State state = State::NotGiven;
  std::optional<world::ItemRef> type;  // Found only
  friend bool operator==(const SpecializationArgument&, const SpecializationArgument&) = default;
};
SpecializationArgument specialization_argument(const world::World& world, world::UnitId unit,
                                               std::span<const lexer::Token> tokens,
                                               std::span<const TokenRange> arguments, world::ItemRef base,
                                               world::ItemRef parameter);

inline constexpr std::size_t kMaxTypePasses = 16;
inline constexpr std::size_t kMaxSpecializationSearches = 8;

// The declaration a type item finally stands for in a component of the
// chain's first class: a type parameter takes the value that the class
// extending its declaring class along the chain gives it (directly or
// through typedefs of the specialised base), else its default; typedefs are
// followed. None when a pass does not resolve or after kMaxTypePasses.
std::optional<world::ItemRef> resolve_class_type(const world::World& world, world::ItemRef type,
                                                 std::span<const world::ItemRef> chain,
                                                 const loops::TokenSource& source);
}  // namespace zandrel::views

namespace zandrel::views {

// ---- Design tops ----

using DeclKeySet = boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash>;

// The design elements elaboration starts from: the tops the build
// invocations name (each name in order, the first declaration under it,
// whatever its kind), or else every module and program of a build unit that
// nothing in the snapshot instantiates or names, by name in byte order.
std::vector<world::ItemRef> design_tops(const world::World& world);

// Of each name of the design-element index, its first declaration when it is
// a module or program of a build unit whose key is not in `instantiated`; in
// index order.
std::vector<world::ItemRef> collect_uninstantiated(const world::ItemRefMap& design_elements,
                                                   const DeclKeySet& instantiated, const world::World& world);

}  // namespace zandrel::views

// ---- UVM model records and factory override chains ----
//
// The served records of the UVM model (what a tree request returns), the
// working records the model build keeps, and the factory override table
// with the chains that decide which class a factory creation makes. A
// `ModelContext` belongs to one model run on one thread; its memos are
// filled compute-then-insert and share their values as shared_ptr<const>.

namespace zandrel::stmt {
struct StatementTable;
}

namespace zandrel::views {

struct MethodScan;

// Conditions on the paths to a creation: one list of texts per path, all
// of which must hold on it. Empty: one path is unconditional.
using ConditionSets = std::vector<std::vector<std::string>>;

// One factory override that affects a creation.
struct OverrideEntry {
  std::string from;
  std::string to;  // "?" in the summary entries
  bool instance = false;
  std::optional<std::string> path;
  std::string set_in;
  std::optional<std::string> uri;
  std::uint32_t line = 0;
  ConditionSets conditions;
  bool applied = false;
  std::optional<Span> call;  // never written; absent in the summary entries
  friend bool operator==(const OverrideEntry&, const OverrideEntry&) = default;
};

// One start of a sequence.
struct StartEntry {
  std::string on;
  std::string phase;
  ConditionSets conditions;
  bool path = false;  // `on` is a resolved component path
  friend bool operator==(const StartEntry&, const StartEntry&) = default;
};

// One more class the same instance may be created as.
struct ClassRef {
  std::string class_name;  // written "class"
  ConditionSets conditions;
  std::optional<std::string> uri;
  std::optional<std::string> def_uri;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  std::uint32_t def_line = 0;
  friend bool operator==(const ClassRef&, const ClassRef&) = default;
};

// One node of the served component tree: a component, a port or an object.
struct ComponentNode {
  std::string name;
  std::string path;
  std::string class_name;  // written "class"
  std::string kind;
  std::optional<std::string> uri;
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  std::optional<std::string> def_uri;
  std::uint32_t def_line = 0;
  std::vector<ComponentNode> children;
  bool truncated = false;
  std::optional<std::uint32_t> dup;
  ConditionSets conditions;
  std::optional<std::string> count;  // absent outside loops
  std::vector<std::string> loops;
  std::vector<ClassRef> alternatives;
  std::uint32_t ports_hidden = 0;
  std::optional<std::string> connection;
  std::vector<OverrideEntry> overrides;
  bool object = false;
  std::vector<StartEntry> starts;
  std::optional<std::string> allocated;
  std::vector<std::string> notes;
  // Kept for the server's own use, never written.
  std::optional<std::string> name_format;
  std::optional<std::string> factory_path;
  std::optional<std::string> requested_class_name;
  std::optional<world::ItemRef> created_class;
  std::optional<world::ItemRef> requested_class;
  // `created_class` with the value list its creation wrote, where that
  // binds its bases (see `CreationClasses::seen`).
  std::optional<resolve::ChainView> created_view;
  bool path_exact = false;
  std::size_t fixed_from = 0;  // as ComponentModel::fixed_from
  std::optional<bool> by_factory;  // absent for test roots, ports and objects
  friend bool operator==(const ComponentNode&, const ComponentNode&) = default;
};

struct VerificationHierarchy {
  std::vector<std::string> tests;
  std::vector<ComponentNode> roots;
  std::optional<std::string> test;
  std::optional<std::string> configured;
  std::optional<std::string> hint;
  // For the callers, never written.
  std::optional<std::string> stop;
  std::uint64_t matches = 0;
  // Per root, in the same order: the spans of the factory override calls
  // that the phase methods of its model's components make (build-time and
  // run-time), each once, ordered by file and offsets.
  std::vector<std::vector<Span>> override_calls;
};

// StatementContext and CreationSite: analysis/ide/views/statement_context.h.

// At most 119 code points; a longer text keeps 119 and ends in "...".
std::string shorten_text(std::string_view text);
// "cond", "!(cond)", "case ...", "?" for an unstructured body; none for a loop.
std::optional<std::string> condition_text(const StatementContext& context);
// The condition sets of the alternatives, each once; [] as soon as one
// alternative has no condition text.
ConditionSets condition_texts(std::span<const CreationSite> alternatives);

// The phase a method runs in: 0 constructor, 1 build, 2 connect-time, 3
// run-time. The name is read for groups 2 and 3 only.
struct PhaseTag {
  std::uint32_t group = 0;
  std::string name;
  friend bool operator==(const PhaseTag&, const PhaseTag&) = default;
};
bool same_phase(const PhaseTag& a, const PhaseTag& b);

// One factory override call found in a component class's phase methods.
struct RecordedOverride {
  PhaseTag phase;
  factory::OverrideCall call;
  CreationSite site;
  world::ItemRef method;
};

// One statement that creates a component or object: a handle assigned from
// T::type_id::create(...) or from new(...).
struct CreationStatement {
  std::string target;     // the assigned handle as written; empty after "return"
  std::string type_name;  // the identifier before type_id; empty for new
  std::string parent;     // "this", a handle name, or empty
  std::optional<std::string> name;
  std::optional<std::string> name_variable;
  std::optional<std::string> name_format;
  std::optional<std::string> context;
  std::optional<Span> type_span;
  std::optional<world::ItemRef> class_ref;  // filled for creations through creator functions
  Span target_span;
  bool factory = false;  // type_id::create rather than new
  bool context_not_literal = false;
  bool parameterized = false;
  friend bool operator==(const CreationStatement&, const CreationStatement&) = default;
};

// One creation filed in a component class's phase activity.
struct ActivityCreation {
  PhaseTag phase;
  world::ItemRef method;
  CreationStatement creation;
  std::vector<CreationSite> sites;   // the condition alternatives, at most kMaxAlternatives
  std::size_t overrides_before = 0;  // build-time factory overrides recorded before it
  std::uint64_t ordinal = 0;         // numbered by add_creation
  // Creations of the same handle that hold under other conditions, at most
  // kMaxNestedCreations; the model reads them as further creations.
  std::vector<ActivityCreation> nested;
  bool hidden = false;  // replaced by a later creation of the handle: skipped
};

inline constexpr std::size_t kMaxAlternatives = 16;
inline constexpr std::size_t kMaxNestedCreations = 16;

// One uvm_config_db set call of a class's methods.
struct ConfigSetting {
  objects::ConfigDbSet call;
  CreationSite conditions;
  world::ItemRef method;
};

// One thing a run-time phase does: a creation, a factory override or a
// sequence start, with the run-time phase's name.
struct RunEvent {
  std::variant<CreationStatement, factory::OverrideCall, objects::SequenceStart> what;
  std::string phase;
  CreationSite conditions;  // of the whole call path
  world::ItemRef method;
};

// One connect call of a class's phase methods; the call carries its
// conditions, method name and unit.
struct PhaseConnection {
  tlm::ConnectCall call;
  world::ItemRef method;
  std::string phase;  // "new", "build_phase" (also for build), or the connect-time or run-time phase
};

// What the phase methods of one component class do; built once per class
// and model run, never changed afterwards.
struct PhaseActivity {
  std::vector<ActivityCreation> creations;
  boost::unordered_flat_map<std::string, std::vector<std::size_t>> names;  // creation name key -> positions
  std::vector<RecordedOverride> overrides;
  // Counts the creations filed (add_creation numbers them with it) and the
  // build-time overrides recorded, so that creations are ordered against
  // overrides.
  std::uint64_t ordinal = 0;
  std::vector<ConfigSetting> settings;
  std::vector<RunEvent> run_time;
  std::vector<PhaseConnection> connections;
  bool truncated = false;
};

// One override in force in a model.
struct FactoryOverride {
  std::string path;  // instance pattern; empty for a type override
  ConditionSets conditions;
  std::string set_in;
  ClassKey overridden_key;
  world::ItemRef overridden;
  world::ItemRef replacement;
  Span span;
  bool instance = false;
  bool replace = true;
  bool certain = false;
  // An instance pattern built from the registering component (`this`): that
  // component's path in the tree and the pattern below it. UVM puts the
  // component's own full name before the pattern, whatever names the model
  // computes on the way to it.
  std::optional<std::string> registrar;
  std::string below;
};

inline constexpr std::size_t kMaxOverrideRecords = 200000;
inline constexpr std::size_t kMaxChainSteps = 64;
inline constexpr std::size_t kMaxChainCandidates = 256;
inline constexpr std::size_t kMaxPossibleOverrides = 16;

// The overrides of one test, indexed by the overridden class's key.
struct OverrideTable {
  world::KeyedList<FactoryOverride> list;
  std::uint64_t matches = 0;  // records added
  bool overflow = false;
};

// One object that a component's phase methods create, kept for the object
// children of the component.
struct ObjectCreation {
  struct Further {
    PhaseTag phase;
    world::ItemRef method;
    CreationStatement creation;
    ConditionSets conditions;
    world::UnitId unit = 0;
    std::optional<world::ItemRef> created;
    std::optional<world::ItemRef> requested;
    std::vector<OverrideEntry> overrides;
    std::optional<resolve::ChainView> created_view;
  };
  PhaseTag phase;
  world::ItemRef method;
  CreationStatement creation;
  ConditionSets conditions;  // one set per site, joined with those making the same class (16 at most)
  std::vector<ClassRef> alternatives;
  std::vector<Further> further;
  world::UnitId unit = 0;
  std::vector<OverrideEntry> overrides;
  std::string_view role;  // class_role of the class: the node's kind
  std::optional<world::ItemRef> created;
  std::optional<world::ItemRef> requested;
  // `created` with the value list the creation wrote, where that binds its
  // bases (see `CreationClasses::seen`).
  std::optional<resolve::ChainView> created_view;
};

// A default sequence configured for a sequencer's phase, by the component
// at the setter path.
struct DefaultSequenceSet {
  std::string setter_path;
  CreationSite conditions;
  std::vector<lexer::Token> type;
  std::vector<lexer::Token> context;
  std::vector<lexer::Token> value;
  std::optional<std::string> instance;
  std::optional<std::string> field;
  world::ItemRef method;
  std::string target_path;  // may hold the instance name's wildcards
  std::string phase;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> sequence;
  bool flag = false;
};

// One component instance of the working model; owns its children.
struct ComponentModel {
  std::optional<CreationStatement> creation;  // absent for a test root
  world::UnitId creation_unit = 0;
  std::string name;
  std::string path;
  std::vector<OverrideEntry> overrides;
  std::vector<ClassRef> alternatives;
  std::vector<CreationSite> sites;  // one per path that creates it, at most 16
  std::vector<ComponentModel> children;
  std::vector<ObjectCreation> objects;
  std::vector<world::ItemRef> class_chain;  // the created class, then its bases
  std::optional<std::string> factory_path;
  std::optional<std::uint32_t> dup;
  std::string_view kind;
  NameCounts child_names;
  std::shared_ptr<const PhaseActivity> activity;
  std::optional<world::ItemRef> created;
  std::optional<world::ItemRef> requested;
  // `created` with the value list the creation wrote, where that binds its
  // bases (see `CreationClasses::seen`).
  std::optional<resolve::ChainView> created_view;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> variable;  // name span of the receiving variable
  // An endpoint that a UVM library class declares (tlm::endpoints): the
  // property holding it; `variable` is where its name stands, and the
  // names of the other properties aliasing it follow (file, start).
  std::optional<world::ItemRef> port;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> other_locations;
  std::vector<DefaultSequenceSet> default_sequences;  // made by this component's class
  bool path_exact = false;
  // Where the run of names at the end of `path` that the creations wrote as
  // literals under `this` starts: `path` from this byte on is the instance
  // path below the component whose path ends there. 0 at a test root; the
  // length of `path` when the component's own name is computed.
  std::size_t fixed_from = 0;
  bool certain = false;
  bool truncated = false;
};

// The created class of a node that has one, as its creation sees it: with
// the value list written for it where that binds its bases.
inline resolve::ChainView created_seen(const ComponentModel& node) {
  return node.created_view ? *node.created_view : resolve::ChainView(*node.created);
}

// The same for a served node.
inline resolve::ChainView created_seen(const ComponentNode& node) {
  return node.created_view ? *node.created_view : resolve::ChainView(*node.created_class);
}

// A method call to dispatch: by name from a position of a class chain
// (the chain of `seen`), through super or not.
struct MethodKey {
  resolve::ChainView seen;
  std::string name;
  std::size_t start = 0;
  bool super_call = false;
  friend bool operator==(const MethodKey&, const MethodKey&) = default;
};
struct MethodKeyHash {
  std::size_t operator()(const MethodKey& key) const noexcept {
    std::size_t h = resolve::ChainViewHash{}(key.seen) ^ (std::hash<std::string>{}(key.name) * 31);
    return h ^ (key.start * 1099511628211ULL) ^ (key.super_call ? 0x9e3779b97f4a7c15ULL : 0);
  }
};
// The method a dispatched call runs and the chain position of its class.
using DispatchedMethod = std::optional<std::pair<world::ItemRef, std::size_t>>;

// A creator function: its argument names in order and the one creation
// whose parent is one of them.
struct FollowedFunction {
  std::vector<std::string> arguments;
  CreationStatement creation;
};

// The working state of one model run.
struct ModelContext {
  boost::unordered_flat_map<FileId, vfs::TokenList, ast::IdHash> tokens;
  boost::unordered_flat_map<world::ItemRef, std::shared_ptr<const MethodScan>, ItemRefHash> creations;
  // Every function examined as a creator; null when it is none.
  boost::unordered_flat_map<world::ItemRef, std::shared_ptr<const FollowedFunction>, ItemRefHash> followed;
  boost::unordered_flat_map<MethodKey, DispatchedMethod, MethodKeyHash> methods;
  boost::unordered_flat_map<world::ItemRef, std::shared_ptr<const stmt::StatementTable>, ItemRefHash> bodies;
  boost::unordered_flat_map<resolve::ChainView, std::shared_ptr<const PhaseActivity>, resolve::ChainViewHash> phases;
  std::uint64_t steps = 0;
  std::uint64_t visits = 0;
  bool stop = false;
  bool truncated = false;
  bool objects = false;
  bool ports = true;  // connect calls wanted
};

// The file's tokens through the context's memo; none when the file has none.
vfs::TokenList cached_file_tokens(ModelContext& context, const world::World& world, FileId file);
// A token source reading through the memo; the context must outlive it.
loops::TokenSource model_token_source(ModelContext& context, const world::World& world);

// The tokens of the method's own text, without those in inactive
// conditional-compilation ranges; empty for a method named by a macro or a
// prototype whose body lies outside its class.
std::vector<lexer::Token> body_tokens(const world::World& world, world::ItemRef method, ModelContext& context);

// How many instances the loops of a site make: the product of their counts,
// "up to {}" when a loop may end early, "?" when a count is unknown or not
// trusted or the product overflows; none without loops.
std::optional<std::string> loop_count_text(const world::World& world, const CreationSite& site,
                                           ModelContext& context);

// The record an override call of the component at `component_path` puts in
// force; none for a by-name override of a class by itself and for a call in
// a loop that never runs. A path relative to the component keeps the
// component's path apart (`registrar`), and is as certain for the creations
// below it as if the component were.
std::optional<FactoryOverride> override_record(const world::World& world, const RecordedOverride& entry,
                                               std::string_view component_path, bool component_certain,
                                               ModelContext& context);

// Whether a table record (by position) counts as in force for one resolution.
using OverrideAcceptance = std::function<bool(std::size_t, const FactoryOverride&)>;

// Where a creation stands in the model's tree: its path as the tree shows
// it and the start of the written names at its end (as
// ComponentModel::fixed_from). Instance overrides that a component
// registers relative to itself are matched on it.
struct TreePlace {
  std::string_view path;
  std::size_t fixed_from = 0;
};

// Whether the instance record matches a creation at the factory path
// `instance_path` (when known) or at `place` in the tree.
bool instance_record_matches(const FactoryOverride& record, std::optional<std::string_view> instance_path,
                             const std::optional<TreePlace>& place);

struct OverrideChain {
  bool too_long = false;
  world::ItemRef made;
  std::vector<std::size_t> applied;  // table positions, in order
};
OverrideChain resolve_override_chain(const world::World& world, const OverrideTable& table, world::ItemRef cls,
                                     std::optional<std::string_view> instance_path,
                                     const OverrideAcceptance& accept,
                                     const std::optional<TreePlace>& place = std::nullopt);

struct ChainResult {
  world::ItemRef made;
  std::vector<OverrideEntry> entries;
};
// The class a creation of `requested` makes and the overrides that apply
// (certain ones first, then up to 16 possible ones that change the class).
ChainResult override_chain(const world::World& world, const OverrideTable& table, world::ItemRef requested,
                           std::optional<std::string_view> instance_path, bool uncertain,
                           const std::optional<TreePlace>& place = std::nullopt);
// One applied entry per table position.
std::vector<OverrideEntry> override_chain_entries(const world::World& world, const OverrideTable& table,
                                                  std::span<const std::size_t> positions);

// The class a member creation of `component` requests and the class it finally makes with the
// overrides that apply: the component's overrides of the creation's phase
// from `cursor` are in force for the lookup only; the table is left as
// found. A creation with new is not overridden.
struct CreationClasses {
  std::optional<world::ItemRef> made;
  std::optional<world::ItemRef> requested;
  std::vector<OverrideEntry> entries;
  // Where no override replaced the requested class: `made` with the value
  // list the creation wrote for it (`bus_counted #(bus_monitor)::type_id::
  // create`, or a handle declared so and created with new), which binds
  // the bases of a class over its own type parameter. None otherwise.
  std::optional<resolve::ChainView> seen;
};
// The view of `cls` that a creation writes: the value list at its type name
// (`C #(x)::type_id::create`) or, for a creation with new, that of the
// receiving handle's declared type, where the list binds the class's bases.
// None where the creation names the class alone or names another class.
std::optional<resolve::ChainView> creation_view(const world::World& world, world::UnitId unit,
                                                const CreationStatement& creation, world::ItemRef cls);

// Whether a value list written with `cls` can change its base chain: the
// class is over its own type parameters («class C #(type BASE) extends
// BASE», or a class extending one with its parameter).
bool list_binds_bases(const world::World& world, world::ItemRef cls);

// The view of `cls` that `read()` finds (the value list at a type name, or
// with a handle's declared type), where such a list binds the class's bases;
// none for other classes (`read` is not called) and for a view of another
// class or without values.
template <class Read>
std::optional<resolve::ChainView> bases_view(const world::World& world, world::ItemRef cls, Read&& read) {
  if (!list_binds_bases(world, cls)) return std::nullopt;
  std::optional<resolve::ChainView> seen = read();
  if (seen && seen->specialised && seen->cls == cls) return seen;
  return std::nullopt;
}

CreationClasses creation_class_and_chain(const world::World& world, const ComponentModel& component,
                                         std::span<const RecordedOverride> overrides, std::size_t cursor,
                                         const ActivityCreation& creation,
                                         std::optional<std::string_view> instance_path, OverrideTable& table,
                                         ModelContext& context, const std::optional<TreePlace>& place = std::nullopt);

// Adds the records of the entries from `cursor` up to min(bound, count)
// whose phase is `phase` to the table, moving the cursor past the entries
// read. Every entry of the phase counts as a match; past kMaxOverrideRecords
// matches or records the overflow flag is set and the cursor jumps to
// `count`.
void apply_recorded_overrides(const world::World& world, std::span<const RecordedOverride> entries,
                              std::size_t count, const PhaseTag& phase, std::size_t bound, std::size_t& cursor,
                              std::string_view component_path, bool component_certain, OverrideTable& table,
                              ModelContext& context);

}  // namespace zandrel::views

// ---- Method body scan ----
//
// What a component method's body makes and does, in token order, each
// finding with the if, case and loop statements around it: creations (also
// through creator functions), factory override calls, sequence starts,
// uvm_config_db sets, calls of the object's own methods and, when the walk
// wants connections, TLM connect calls. A scan is computed once per method
// and model run (the context's memo) and shared.

namespace zandrel::views {

// The value of a call argument: one string literal (quotes removed), one
// identifier, or anything else.
struct ArgumentValue {
  enum class Kind : std::uint8_t { Literal, Name, Other };
  Kind kind = Kind::Other;
  std::string text;  // empty for Other
  friend bool operator==(const ArgumentValue&, const ArgumentValue&) = default;
};

struct CallArgument {
  std::optional<std::string> parameter;  // of a named binding .p(v)
  ArgumentValue value;
  friend bool operator==(const CallArgument&, const CallArgument&) = default;
};

// A call of one of the object's own methods: plain, through this or
// through super ("new" for super.new).
struct MethodCall {
  std::string name;
  std::size_t token = 0;  // the name token
  bool through_super = false;
  std::vector<CallArgument> arguments;
  friend bool operator==(const MethodCall&, const MethodCall&) = default;
};

using FindingKind = std::variant<CreationStatement, factory::OverrideCall, objects::SequenceStart,
                                 objects::ConfigDbSet, MethodCall, tlm::ConnectCall>;

struct ScanFinding {
  CreationSite contexts;  // outermost first; empty at the body's top level
  FindingKind what;
};

struct MethodScan {
  std::vector<ScanFinding> findings;  // in token order
  // The names the body assigns (a two-token test: an identifier followed by
  // an assignment operator, also after a "."); a method parameter among
  // them no longer holds the caller's value.
  boost::unordered_flat_set<std::string> assigned;
};

// The scan of the method (unit, item), through the context's memo.
std::shared_ptr<const MethodScan> creations_in(const world::World& world, world::UnitId unit, ast::ItemId item,
                                               ModelContext& context);

// The own-method calls of a token list, in token order; a call through
// another object's handle or a scope ("::") is not one.
std::vector<MethodCall> method_calls(std::span<const lexer::Token> tokens);

// ---- Creation statements ----

// The creation whose right-hand side starts at `start` (after "=" or
// "return"): T::type_id::create(name, parent[, context]) or new(...).
// None when the shape does not fit or the parent is not one token.
std::optional<CreationStatement> parse_creation(std::span<const lexer::Token> tokens, std::size_t start,
                                                std::string target, Span target_span);

// The value of a $sformatf/$psprintf name with constant arguments: %d (no
// width or 0) of a decimal number, %s (no width) of a string, %%; every
// argument must be used. None otherwise.
std::optional<std::string> evaluate_name_format(std::string_view format, std::span<const lexer::Token> arguments);
// One argument of a name format: a number, a string, or nothing constant.
using NameArgument = std::variant<std::monostate, unsigned __int128, std::string>;
// The same over argument values.
std::optional<std::string> format_name(std::string_view format, std::span<const NameArgument> arguments);

struct IndexedCreation {
  std::size_t token = 0;
  CreationStatement creation;
};

// The assignment creations of a list, by the first token of their target.
std::vector<IndexedCreation> body_creations(std::span<const lexer::Token> tokens);

// The creations right after a "return" within [start, start + length), by
// the "return" token.
std::vector<IndexedCreation> collect_creations(std::span<const lexer::Token> tokens, TokenRange range);

// Whether the name (not after ".") is assigned with a plain "=".
bool assigns_with_equals(std::span<const lexer::Token> tokens, std::string_view name);

// The creations made by calls of creator functions (a function whose one
// creation has one of its arguments as parent), attributed to the call
// sites whose parent argument is `this`. Each function is examined once per
// model run.
std::vector<IndexedCreation> creator_creations(const world::World& world, world::UnitId unit,
                                               std::span<const lexer::Token> tokens, ModelContext& context);

// ---- Merging the creations of a class ----

// Files one creation (which carries at least one condition list) into the
// activity: merged into the record numbered just before it when it is the
// same creation reached again, nested under the first earlier record of
// the handle when some list of theirs does not start with its conditions,
// else replacing that record and hiding the others; a new handle is
// appended.
void add_creation(PhaseActivity& activity, ActivityCreation record);

// Whether an earlier record may merge with a new one: shown, same phase,
// and instance names equal or one absent.
bool creation_candidate(const ActivityCreation& earlier, const ActivityCreation& record);

// Adds one more condition list: an empty list makes the record
// unconditional; an unconditional or full record and a list it holds
// already change nothing.
void add_condition_alternative(ActivityCreation& record, CreationSite conditions);

// Whether every list of `front`, of each record's alternatives and of
// `back` starts with `prefix`; stops at the first that does not.
bool all_start_with(std::span<const CreationSite> front, std::span<const ActivityCreation> records,
                    std::span<const CreationSite> back, std::span<const StatementContext> prefix);

// "for (header)", "do ... while (header)", "forever"; none for a record
// that is no loop.
std::optional<std::string> loop_text(const StatementContext& context);

}  // namespace zandrel::views

// ---- Phase walk and class model ----
//
// A component class's phase methods are walked once per model run (the
// context's phase memo): the constructor, the build phase, the connect-time
// phases when objects or ports are asked for and the run-time phases when
// objects are, following calls with virtual dispatch and carrying text
// arguments into the callee. The class model then turns the creations of
// one phase group into the component's children, and the closure grows the
// model from every component's build phase. Limits mark what they cut:
// steps and the stop flag count for the model run, visits and the
// truncated flag for one class.

namespace zandrel::views {

inline constexpr std::uint64_t kMaxModelSteps = 2000000;
inline constexpr std::uint64_t kMaxClassVisits = 20000;
inline constexpr std::uint64_t kMaxCallDepth = 8;
inline constexpr std::size_t kMaxCallStack = 64;
inline constexpr std::uint64_t kMaxModelWork = 200000;  // creations taken into one test's model
inline constexpr std::size_t kMaxClassStack = 64;

// A method's formal argument names bound to the text values of one call.
using ArgumentMap = boost::unordered_flat_map<std::string, std::string>;

// The classes being expanded on the current path, by the span of their
// names.
using ClassStack = std::vector<Span>;

// What one test's model build shares: its override table, the count of
// creations taken in, and the class stack.
struct ModelRun {
  OverrideTable& table;
  std::uint64_t work = 0;
  ClassStack stack;
};

// The names of the method's arguments, in declaration order.
std::vector<std::string> argument_names(const world::World& world, world::ItemRef method);

// The first function or task of that name in the scopes of the chain's
// classes from `start` on, as declared, with its class's position.
DispatchedMethod first_subroutine_from(const world::World& world, std::span<const world::ItemRef> chain,
                                       std::size_t start, std::string_view name);
// The same, answering the out-of-block body of a prototype.
DispatchedMethod first_body_from(const world::World& world, std::string_view name, std::size_t start,
                                 std::span<const world::ItemRef> chain);

// The method (its body) that a call of `name` made from chain position
// `start` runs, with SystemVerilog's virtual dispatch: a super call looks
// from start + 1 and falls back to the old phase names (build, connect,
// run); a virtual method, a UVM component phase method of a component, or
// a sequence callback of a sequence runs from the most derived class.
// Memoised in the context, none included. `chain` is
// `user_class_chain(seen)`: the view tells specialisations of one class
// apart and carries the chain on past the user's classes.
DispatchedMethod dispatch_method(const world::World& world, std::string_view name, std::size_t start,
                                 bool super_call, const resolve::ChainView& seen,
                                 std::span<const world::ItemRef> chain, ModelContext& context);

// Walks one method of the chain's class at chain position `position` and
// what it calls, filing its events into `activity` under `tag`.
void phase_methods(const world::World& world, world::ItemRef method, std::size_t position,
                   const resolve::ChainView& seen, std::span<const world::ItemRef> chain,
                   const ArgumentMap& arguments, const CreationSite& outer, std::uint64_t depth,
                   std::vector<world::ItemRef>& stack, ModelContext& context, PhaseActivity& activity,
                   const PhaseTag& tag);

// The phase activity of the class `seen` shows, whose chain as far as the
// user's classes go is `chain`, through the phase memo; a fresh empty one
// for an empty chain.
std::shared_ptr<const PhaseActivity> phase_activity(const world::World& world, const resolve::ChainView& seen,
                                                    std::span<const world::ItemRef> chain, ModelContext& context);

// Gives the component its class chain and phase activity, then its
// constructor-made children.
void class_phases(const world::World& world, ComponentModel& component, ModelRun& run, ModelContext& context);

// The children the component's class creates in the selector's phase:
// components (when the parent is this, never in connect-time phases) and,
// with the objects switch, object creations.
void class_model(const world::World& world, ComponentModel& component, const PhaseActivity& activity,
                 const PhaseTag& selector, ModelRun& run, ModelContext& context);

// The whole model below a component with a phase activity: its build-phase
// children, then theirs, children visited by name.
void class_closure(const world::World& world, ComponentModel& component, ModelRun& run, ModelContext& context);

// The tokens between the "," punctuation tokens (commas in parentheses
// included); consecutive commas give empty lists.
std::vector<std::vector<lexer::Token>> split_at_commas(std::span<const lexer::Token> tokens);

}  // namespace zandrel::views

#endif  // ZANDREL_ANALYSIS_IDE_VIEWS_VIEWS_H
