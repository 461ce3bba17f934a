// The served component tree of a test's UVM model: the components and TLM
// endpoints below one `ComponentModel`, turned into `ComponentNode`s under
// the request's walk budget, with the connection texts and nodes of the
// test's `TlmModel`. Kept beside views.h so that the tree walk's users do
// not rebuild with every change of the model records.
//
// A walk belongs to the one request (and thread) that owns its budget.
#ifndef ZANDREL_ANALYSIS_IDE_VIEWS_COMPONENTS_H
#define ZANDREL_ANALYSIS_IDE_VIEWS_COMPONENTS_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "analysis/ide/views/statement_context.h"
#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"

namespace zandrel::views {

// Whether two condition lists can hold together: compared position by
// position up to the shorter length, they contradict each other only where
// they first differ, and only as a condition and its negation (same text,
// one in the else branch) or as two case items of one selector ("mode: A"
// and "mode: B"). An empty list contradicts nothing.
bool conditions_compatible(std::span<const StatementContext> a, std::span<const StatementContext> b);

// What a tree walk writes back to the node of the parent it walked.
struct ParentMarks {
  bool truncated = false;
  std::uint32_t ports_hidden = 0;
};

// The nodes of the parent's component children and endpoint members, in
// model order, under the budget: hidden ports counted when the query does
// not show them; each child admitted by visits and nodes (a child on the
// reveal path is built past the limits); listed when it matched the filter
// or target, lies on the reveal path or (a component) kept children; a
// dropped child gives back the node it took. With a connection model,
// endpoints carry their connection text and nodes, and components the
// nodes of their unresolved connections. With the context's objects
// switch, each parent's object children follow its components and ports,
// unless the walk stopped on visits or matches and no reveal path is left.
// `table` is the test's override table; `sequences` the sequence classes
// being expanded (empty at the root).
std::vector<ComponentNode> component_tree(const world::World& world, const ComponentModel& parent,
                                          std::span<const std::string> reveal, WalkBudget& budget,
                                          ParentMarks& marks, ModelContext& context, const OverrideTable& table,
                                          ClassStack& sequences, const tlm::TlmModel* tlm);

// The node of an object, sequence or default sequence found below the
// component at `parent_path`: named `name`, of the created class (the
// requested one kept hidden when it differs), placed at `span`, with the
// conditions and loop count of its creation sites and the given overrides
// and notes. `object` is set; children, starts and alternatives are empty.
ComponentNode object_node(const world::World& world, std::string_view name, std::string_view parent_path,
                          const std::optional<world::ItemRef>& created, const std::optional<world::ItemRef>& requested,
                          std::string_view kind, const Span& span, std::span<const CreationSite> sites,
                          std::vector<OverrideEntry> overrides, std::vector<std::string> notes, ModelContext& context);

// What the admission of one object node decided.
struct ObjectAdmission {
  bool kept = false;
  bool on_path = false;  // it took the first of the reveal segments
  friend bool operator==(const ObjectAdmission&, const ObjectAdmission&) = default;
};

// The budget side of one object node's admission, before it is known
// whether the node stays.
struct ObjectEntry {
  bool admitted = false;   // it may be built (a refused node marked the parent truncated)
  bool on_path = false;    // it took the first of the reveal segments
  bool matched = false;    // the filter or target took it
  bool took_node = false;  // it used one of the budget's nodes
  friend bool operator==(const ObjectEntry&, const ObjectEntry&) = default;
};

// Counts the node's name and admits it as `admit_object_node` does, but
// leaves the decision whether it stays to the caller: a node that ends up
// listed neither for its path, its match nor its children must give its
// node back (`took_node`).
ObjectEntry enter_object_node(ComponentNode& node, NameCounts& names, std::span<const std::string> reveal,
                              WalkBudget& budget, bool& parent_truncated);

// Counts the node's name under its parent (a name used again gets `dup`
// and the reveal key "name#dup"), then admits it: after "visits" or
// "matches", or with no visit left, only a node on the reveal path goes on
// (without a visit); else it uses a visit, then a node ("nodes" when none
// is left, and only the reveal path goes on). It stays when on the path or
// matched by the filter (name, class, path, requested class) or target; a
// node that does not stay gives back the node it took. A node refused for
// want of budget marks the parent truncated.
ObjectAdmission admit_object_node(ComponentNode& node, NameCounts& names, std::span<const std::string> reveal,
                                  WalkBudget& budget, bool& parent_truncated);


// The nodes of the objects the component's build code creates (sequences
// excepted), in creation order: named by their literal name or else by the
// receiving handle without its leading "this.", of the class role's kind,
// with a note for every config_db set call that hands that handle on, each
// counted in `names` and admitted as `admit_object_node` does. Empty for a
// component without phase activity.
std::vector<ComponentNode> object_children(const world::World& world, const ComponentModel& component,
                                           std::span<const std::string> reveal, NameCounts& names, WalkBudget& budget,
                                           bool& truncated, ModelContext& context);

// ---- Sequences and their starts ----

inline constexpr std::size_t kMaxSequenceStarts = 16;   // start entries listed per sequence
inline constexpr std::size_t kMaxSequenceNesting = 64;  // sequence classes expanded inside each other

// Where a sequence started without a sequencer of its own runs: the parent
// sequence's `on` text, and whether that is a component path.
struct SequencerContext {
  std::string on;
  bool path = false;
  friend bool operator==(const SequencerContext&, const SequencerContext&) = default;
};

// The place whose sequence activity is read: the path its sequence nodes
// hang under, the component children an explicit sequencer argument is
// looked up in (none inside a sequence body), the class chain in which
// handle types resolve, the sequencers a start without one inherits, and
// whether the place is a component (a parent argument `this` names it,
// and its run-time overrides count as certain when `certain` is set).
struct SequenceScope {
  std::string_view parent_path;
  std::span<const ComponentModel> children;
  std::span<const world::ItemRef> chain;
  std::span<const SequencerContext> inherited;
  bool component = false;
  bool certain = false;
};

// One piece of sequence activity in the order it was found: a run-time
// creation, factory override or sequence start with its phase (or sequence
// callback) text, conditions and method; or, with `built`, a sequence
// object that build code creates, its classes and overrides already known
// and its phase text the method's name.
struct StartCandidate {
  RunEvent event;
  bool built = false;
  std::optional<world::ItemRef> created;
  std::optional<world::ItemRef> requested;
  std::vector<OverrideEntry> overrides;
  std::optional<resolve::ChainView> created_view;  // see `CreationClasses::seen`
};

// The class the variable referenced at exactly `span` is declared with,
// its type resolved in the scope's class chain; none unless that is a class.
std::optional<world::ItemRef> class_of_reference(const world::World& world, const SequenceScope& scope,
                                                 world::UnitId unit, Span span, ModelContext& context);

// One node per sequence the candidates create or start, in order of first
// appearance: grouped by class and handle text, with up to
// kMaxSequenceStarts distinct starts saying on which sequencer (a resolved
// component path, "null (no sequencer)", the inherited contexts or the
// argument's text) and in which phase each runs. A start joins every
// earlier creation of its handle whose conditions it does not contradict;
// a start of a handle created nowhere here takes the handle's declared
// class and is marked allocated "elsewhere". A run-time factory override
// applies to the candidates after it through a private copy of `table`.
// Each node is counted in `names` and admitted as an object node; it stays
// when on the reveal path, matched, or when the sequences its own body
// starts (its children) are kept.
std::vector<ComponentNode> sequences_of(const world::World& world, std::span<const StartCandidate> candidates,
                                        const SequenceScope& scope, std::span<const std::string> reveal,
                                        NameCounts& names, WalkBudget& budget, ClassStack& sequences, bool& truncated,
                                        ModelContext& context, const OverrideTable& table);

// The sequences that the body of the sequence class `seen` shows (with the
// value list it was created with, which may bind its bases; its pre_start,
// pre_body, body, post_body and post_start callbacks and what they call)
// starts, as children of `node`: starts without a sequencer inherit
// `contexts`. A class already being expanded, or one past
// kMaxSequenceNesting, marks the node truncated and gives nothing. The
// context's visit count and truncated flag are the expansion's own while
// it runs and are restored after it, as is `sequences`.
std::vector<ComponentNode> sequence_body_calls(const world::World& world, const resolve::ChainView& seen,
                                               ComponentNode& node,
                                               std::span<const SequencerContext> contexts,
                                               std::span<const std::string> reveal, WalkBudget& budget,
                                               ClassStack& sequences, ModelContext& context,
                                               const OverrideTable& table);

// The object children of a component: the object nodes of its build code
// (`object_children`), then the sequences its build code creates and its
// run-time phases start, resolved against its own component children, then
// its default sequences (`default_sequences`, declared below), each with
// the sequences its body starts. Empty for a component without phase
// activity.
std::vector<ComponentNode> build_children(const world::World& world, const ComponentModel& component,
                                          std::span<const std::string> reveal, NameCounts& names, WalkBudget& budget,
                                          ClassStack& sequences, bool& truncated, ModelContext& context,
                                          const OverrideTable& table);

// ---- Default sequences ----

// The component of the model at exactly `path`, descending through the
// first child whose path equals it or is a prefix of it followed by ".".
const ComponentModel* model_at_path(const ComponentModel& root, std::string_view path);
ComponentModel* model_at_path(ComponentModel& root, std::string_view path);

inline constexpr std::size_t kMaxDefaultSequenceSets = 10000;

// Moves the default-sequence settings that the components' classes make
// (each component's own list, depth first, at most kMaxDefaultSequenceSets)
// to the components they address: a target path without "*", "?" or "+"
// naming a sequencer of the model takes it; else the setting stays with
// its setter; one whose setter is not in the model is dropped. A setting
// whose value is one handle of a sequence that the setter creates learns
// that sequence's class. Runs once on a model whose objects are built;
// answers whether the collection reached its limit.
bool attach_default_sequences(const world::World& world, ComponentModel& root);

// Expands a sequence node: the sequences that the body of `cls` starts,
// run on the node's starts, with the reveal segments below the node.
using SequenceExpansion = std::function<std::vector<ComponentNode>(const resolve::ChainView& seen, ComponentNode& node,
                                                                    std::span<const std::string> reveal)>;

// The nodes of the default sequences attached to the component, in order:
// a `null` value gives a "default_sequence" node saying the sequence is
// disabled; a value naming a sequence class (a factory type handle with the
// uvm_object_wrapper type, else one handle) gives a node of the class the
// test's factory overrides finally make, with one start on the target and
// phase and a note saying where it was set. Each is counted in `names` and
// admitted under the budget; a sequence node stays when it lies on the
// reveal path, matched the filter or target, or `expand` gave it children.
// Settings of no sequence class give nothing.
std::vector<ComponentNode> default_sequences(const world::World& world, const ComponentModel& component,
                                             std::span<const std::string> reveal, NameCounts& names,
                                             WalkBudget& budget, bool& truncated, ModelContext& context,
                                             const OverrideTable& table, const SequenceExpansion& expand = {});

}  // namespace zandrel::views

// ---- The model of one test ----

namespace zandrel::views {

// Hands every component below `component` with a phase activity to
// `class_model` for the selector's phase, children before their parent:
// children in name order, ports and children without a class passed over
// with their subtrees, and a child whose class is already on `run.stack`
// (or with kMaxClassStack classes there) not entered. The stack is as
// found on return.
void component_hierarchy(const world::World& world, ComponentModel& component, const PhaseTag& selector,
                         ModelRun& run, ModelContext& context);

// The model of one test class, as the verification hierarchy serves it:
// the root "uvm_test_top" (kind "test", path exact and certain), its
// phases and the build-time closure below it; with the context's objects
// switch, the connect, end-of-elaboration and start-of-simulation facts of
// every component and the default-sequence settings attached where they
// point (the root truncated when kMaxDefaultSequenceSets were collected).
// The root is also truncated when `table` overflowed.
ComponentModel test_model(const world::World& world, world::ItemRef test, OverrideTable& table,
                          ModelContext& context);

// The names of the items, in order.
std::vector<std::string> item_names(const world::World& world, std::span<const world::ItemRef> items);

// Each node's reveal key: its name, then "#" and its duplicate number when
// it has one.
std::vector<std::string> joined_texts(std::span<const ComponentNode> nodes);

// Why a design has no test class, when its classes extend UVM base classes
// that do not resolve: "No UVM test found: {n} classes extend {the three
// most used bases} but {reason}.", the reason being the missing library
// (what to set or add, with or without a build file) or the missing import
// of uvm_pkg; without a build file a sentence on the unknown simulator
// defines follows. None when no class counts.
std::optional<std::string> no_test_hint(const world::World& world);

// The verification hierarchy: the names of all test classes, and one root
// "uvm_test_top" per selected test (`selector` "*" every test, a name the
// first test of that name, none the build's UVM_TESTNAME or else every
// test), each walked under one budget made from `query`. A root uses no
// node or visit; it is listed when it matched the filter or target, kept
// children, or the reveal path led into it (its first segment the test's
// key, "name#n" for the n-th test of one name). After "visits" or
// "matches" only a test the reveal path names is still walked.
VerificationHierarchy verification_hierarchy(const world::World& world, const std::optional<std::string>& selector,
                                             std::shared_ptr<const ViewQuery> query);

}  // namespace zandrel::views

// ---- Shared steps of the model walks ----

namespace zandrel::views {

// Joins one creation path's conditions into a creation's list: an
// unconditional path makes the list one empty set for good; else a new set is
// added, up to kMaxAlternatives.
void join_creation_site(std::vector<CreationSite>& sites, const CreationSite& site);

// The indices of a component's children, ordered by name (stable: children
// of one name keep their order).
std::vector<std::size_t> children_in_name_order(const ComponentModel& component);

}  // namespace zandrel::views

// ---- Lookups of a component path and of the UVM class at a position ----

namespace zandrel::views {

// Which component of which test a dotted instance path names.
struct ComponentLookup {
  std::string test;                // the test class whose model answered
  std::vector<std::string> names;  // the test's key, then each matched component's key ("name" or "name#dup")
  std::uint64_t matched = 0;       // path pieces matched, "uvm_test_top" included
  std::uint64_t segments = 0;      // pieces of the path
  std::string class_name;          // written "class": of the last matched component (the root when none)
  std::optional<std::string> uri;  // where that class is declared
  std::uint32_t line = 0;
  std::optional<std::string> unknown_test;  // the given test name when it names no test class
  bool incomplete = false;  // not every piece matched and the last matched component's children were cut
  friend bool operator==(const ComponentLookup&, const ComponentLookup&) = default;
};

// The component a path "uvm_test_top.a.b..." names. The tests tried, in
// order of preference: `test` when it names a test class, else the build's
// UVM_TESTNAME when it does, else every test by name; each is modelled (the
// component walk's limits, ports on, objects off) and its tree walked along
// the path. The first test matching every piece answers, else the one
// matching the most (the earlier on a tie). None when the path does not
// start with "uvm_test_top" or no test has a model.
std::optional<ComponentLookup> component_by_path(const world::World& world, const std::optional<std::string>& test,
                                                 std::string_view path);

// How well a path segment names a component: 3 its very name; 2 a match of
// the printf-style format its name was built with; 1 the same base and
// indices where each numeric index of the name equals the segment's and at
// least one index of the name is a loop variable (any index); 0 none.
int match_component_name(std::string_view segment, const ComponentNode& node);

inline constexpr std::uint64_t kPathWalkSteps = 100000;       // one whole path lookup
inline constexpr std::uint32_t kNamePatternSteps = 10000;     // one name against a format

// The deepest match of `segments` below `node`: the nodes matched, outermost
// first. Children matching the first segment are tried best class first
// (child order among equals), each for one step of `budget`; the first of
// the deepest matches stays, and a match of every segment ends the search.
std::vector<const ComponentNode*> component_path_walk(const ComponentNode& node,
                                                      std::span<const std::string> segments, std::uint64_t& budget);

// An element of the design or a class, as the locate request answers it.
struct UvmClassInfo {
  std::string name;
  std::optional<std::string> uri;
  std::optional<std::string_view> kind;  // "component", "object" or absent
  friend bool operator==(const UvmClassInfo&, const UvmClassInfo&) = default;
};

// The item's name and the URI of its name's location (none for built-in
// files and files without text), without a kind.
UvmClassInfo located_item(const world::World& world, world::UnitId unit, ast::ItemId item);

// What encloses a position: the module, interface, program or checker, the
// innermost instance of the file there (bind instances aside), and the
// class or interface class.
struct UvmLocation {
  std::optional<UvmClassInfo> design;
  std::optional<std::string> instance;
  std::optional<UvmClassInfo> cls;
  friend bool operator==(const UvmLocation&, const UvmLocation&) = default;
};

// The design element, instance and class at a byte offset of a file, read
// in the file's chosen compile context (else its default unit). The class
// is of kind "component" when it or one of its bases is uvm_component,
// "object" when it has an object role, else of no kind. All absent for a
// file no unit reads.
UvmLocation locate_uvm_class(const world::World& world, FileId file, std::uint32_t offset);

}  // namespace zandrel::views

#endif  // ZANDREL_ANALYSIS_IDE_VIEWS_COMPONENTS_H
