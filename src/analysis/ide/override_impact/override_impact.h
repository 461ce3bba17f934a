// Which instances a factory override reaches: matching of the instance-path
// patterns that overrides are registered with, and the hover over an
// override call that reports, test by test, which creations of the modeled
// testbench the call changes, may change or leaves unchanged.
//
// The models of the tests are kept in the snapshot's test memo, shared by
// every request on that snapshot. The memo's lock is held only to look up
// and to insert, never while a model is built; two requests may therefore
// build the same model, and only one of them is kept.
//
// Layout: override_impact.cpp holds the path matching, the test memo and
// the list and text steps; hover.cpp finds the call, picks
// the tests and writes the report.
#ifndef ZANDREL_ANALYSIS_IDE_OVERRIDE_IMPACT_OVERRIDE_IMPACT_H
#define ZANDREL_ANALYSIS_IDE_OVERRIDE_IMPACT_OVERRIDE_IMPACT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/factory/call.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"

namespace zandrel::world {
struct OverrideMemo;
}

namespace zandrel::override_impact {

// Patterns and paths longer than this never match.
inline constexpr std::size_t kMaxPathBytes = 4096;

// Whether the whole instance path matches the glob pattern, code point by
// code point with letter case significant: "*" matches any run, "+" any
// non-empty run, "?" one code point, anything else itself. A pattern of
// more than one byte between two "/" is a regular expression, which this
// matcher does not evaluate: it never matches.
bool path_matches(std::string_view pattern, std::string_view path);

// Whether the creation at `path` of a model's tree matches the pattern
// `below` that the component at `registrar` registered relative to itself
// (UVM puts the component's full name and "." before it; an empty pattern
// names the component itself). `path` from byte `fixed_from` on holds the
// names the creations wrote; the names above may be computed ones the model
// does not know (`agents[i]`), on both paths alike. A match needs the
// creation below the registrar with written names all the way from it.
bool relative_path_matches(std::string_view registrar, std::string_view below, std::string_view path,
                           std::size_t fixed_from);

// ---- Modeled tests ----

// The served model of one test: its "uvm_test_top" node with the whole
// tree below it, the number of nodes in that tree (the root included),
// whether the walk that built it stopped at one of its limits, and the
// override calls its components register (sorted spans).
struct ModeledTest {
  views::ComponentNode root;
  std::uint64_t node_count = 0;
  bool stopped = false;
  std::vector<Span> override_calls;
};

// The most component nodes the test memo holds in all its models.
inline constexpr std::uint64_t kMaxMemoNodes = 400'000;

// The model of a test class: the memo's when it holds one for the class's
// name location, else the first root of the verification hierarchy of that
// test's name under the impact hover's limits (objects and ports on), kept
// in the memo unless the snapshot's cancel flag is set. An insert that
// would take the memo past kMaxMemoNodes empties it first; a model larger
// than that is answered and not kept. Null when the hierarchy has no root.
std::shared_ptr<const ModeledTest> impact_of_test(const world::World& world, world::ItemRef test);

// Stores a model in the memo under the test's key: a key already held
// keeps its entry (its nodes counted once), an insert that would take the
// sum past kMaxMemoNodes empties the memo first, and a model larger than
// that is not stored.
void keep_model(world::OverrideMemo& memo, world::DeclKey key, std::shared_ptr<const ModeledTest> model);

// Calls `visitor` on the node, then on each of its children in order,
// recursively (pre-order over the whole subtree).
void visit_tree(const views::ComponentNode& node, const std::function<void(const views::ComponentNode&)>& visitor);

// The classes a derived-test search follows per candidate: the candidate
// and its bases.
inline constexpr std::size_t kMaxDerivedChain = 33;

// The position of the next candidate, from `from` on, that is the class
// with declaration key `target` or derives from it: candidates whose key
// is that of an excluded class are passed over; the others are taken to
// their prototype and followed up their base classes, kMaxDerivedChain
// classes in all. `from` moves past the candidate answered (or to the end).
std::optional<std::size_t> next_derived(const world::World& world, std::span<const world::ItemRef> candidates,
                                        std::size_t& from, std::span<const world::ItemRef> excluded,
                                        world::DeclKey target);

// The first call whose span equals `span` (file, start and end).
std::optional<factory::OverrideCall> find_by_span(std::span<const factory::OverrideCall> calls, const Span& span);

// "{from} → {to} ({set_in})" of every applied entry, in order.
std::vector<std::string> collect_records(std::span<const views::OverrideEntry> entries);

// ---- The hover ----

// Tests modeled per list (configured or first ones, and derived ones).
inline constexpr std::size_t kMaxListedTests = 8;
// Entries written per section of the report.
inline constexpr std::size_t kMaxSectionLines = 10;

// Appends "\n\n{name} ({count}):", a line "\n- {text}" for each of the
// first kMaxSectionLines entries and "\n- and {n} more" for the rest;
// nothing for an empty list.
void write_section(std::string& out, std::string_view name, std::span<const std::string> entries);

// The report of the factory override call whose method name holds `offset`:
// its heading, then per modeled test the creations the call changes, may
// change or leaves unchanged, and notes on what was left out. None when the
// offset is not on such a method name inside a function or task, or lies in
// code the file's compile context skips.
std::optional<hover::HoverResult> impact_hover(const world::World& world, FileId file, std::uint32_t offset);

}  // namespace zandrel::override_impact

namespace zandrel::world {

// The snapshot's test memo: models by the name location of their test
// class, and the sum of their node counts (at most kMaxMemoNodes).
struct OverrideMemo {
  boost::unordered_flat_map<DeclKey, std::shared_ptr<const override_impact::ModeledTest>, DeclKeyHash> tests;
  std::uint64_t nodes = 0;
};

}  // namespace zandrel::world

namespace zandrel::ide {

// The model of each test through `override_impact::impact_of_test`, in
// order, keeping those that have one.
std::vector<std::shared_ptr<const override_impact::ModeledTest>> resolve_item_list(
    const world::World& world, std::span<const world::ItemRef> tests);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_OVERRIDE_IMPACT_OVERRIDE_IMPACT_H
