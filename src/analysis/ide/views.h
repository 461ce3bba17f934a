// Lookups that the views over a snapshot share, and the walks of the tree
// views: the budget every tree walk spends, the filter and target tests of
// its nodes, the compiled-files tree, the test classes of a testbench, the
// target of a default-sequence setting and the node operations that the
// trees share.
//
// A walk's query and budget belong to the one request (and thread) that
// runs the walk; nothing here keeps state between calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/filter.h"
#include "analysis/world.h"
#include "syntax/lexer.h"

namespace zandrel::views {

// The declaration named by the reference that the unit recorded at exactly
// `span` (same file, start and end). The reference path is resolved up to
// the segment written at that span, so a span on a member name answers the
// member. None when no segment was recorded there or it does not resolve.
std::optional<world::ItemRef> resolve_reference_at(const world::World& world, world::UnitId unit, Span span);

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
