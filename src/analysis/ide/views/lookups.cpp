// Lookups that serve single requests: the component a dotted instance path
// names in a test's model, and the design element, instance and UVM class
// at a position of a file.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "analysis/resolve/resolve.h"
#include "project/project.h"

namespace zandrel::views {

namespace {

// Empty text also gives true, which is why `uvm_lookup_indices_agree` rejects an empty index
// before it asks.
bool uvm_lookup_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A name split at its first "[": the base, and the indices of what follows
// with every trailing "]" dropped and split at "][". None without "[".
struct UvmLookupIndexed {
  // Both fields are views into the text that was split, so that text must outlive them.
  std::string_view base;
  std::vector<std::string_view> indices;
};

// For "agt[0][1]" the rest after the first bracket is "0][1]"; dropping the end bracket leaves
// "0][1", which splits into "0" and "1". The list is never empty: "agt[" yields one empty index.
std::optional<UvmLookupIndexed> uvm_lookup_split_indices(std::string_view text) {
  const std::size_t open = text.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  UvmLookupIndexed out{text.substr(0, open), {}};
  std::string_view rest = text.substr(open + 1);
  while (!rest.empty() && rest.back() == ']') rest.remove_suffix(1);
  for (;;) {
    const std::size_t cut = rest.find("][");
    out.indices.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  return out;
}

// Whether the segment's indices agree with the component name's, a
// non-numeric index of the name (a loop variable) agreeing with any.
bool uvm_lookup_indices_agree(std::string_view segment, std::string_view name) {
  // The component name "agt[2][i]" agrees with the segment "agt[2][5]" but not with "agt[3][5]",
  // because a numeric index must be equal as text. Base and number of indices must also be the
  // same.
  const std::optional<UvmLookupIndexed> seg = uvm_lookup_split_indices(segment);
  const std::optional<UvmLookupIndexed> own = uvm_lookup_split_indices(name);
  if (!seg || !own || seg->base != own->base || seg->indices.size() != own->indices.size()) return false;
  bool variable = false;
  for (std::size_t k = 0; k < own->indices.size(); ++k) {
    const std::string_view index = own->indices[k];
    if (index.empty()) return false;
    if (!uvm_lookup_digits(index)) variable = true;
    else if (index != seg->indices[k]) return false;
  }
  // Names with numeric indices only give false even when they agree, since equal names are already
  // graded by the exact comparison in `match_component_name`.
  return variable;
}

// A root of class `t` with `dup` 2 gets the key "t#2"; without `dup` the class name alone is the
// key.
std::string uvm_lookup_test_key(const ComponentNode& root) {
  return root.dup ? root.class_name + "#" + std::to_string(*root.dup) : root.class_name;
}

// The tests to try, in order of preference.
std::vector<std::string> uvm_lookup_candidates(const std::vector<std::string>& tests,
                                               const std::optional<std::string>& given,
                                               const std::optional<std::string>& configured) {
  const auto known = [&](const std::optional<std::string>& name) {
    return name && std::find(tests.begin(), tests.end(), *name) != tests.end();
  };
  // A given test that exists is the only candidate: no other test is tried, even if its model
  // matches less of the path. The configured test counts only when the given one is absent or
  // unknown.
  if (known(given)) return {*given};
  if (known(configured)) return {*configured};
  // A name shared by several classes selects its first class each time:
  // trying it once is enough.
  std::vector<std::string> out;
  // Only the last kept name is compared, so this relies on equal names standing next to each other
  // in `tests`.
  for (const std::string& name : tests)
    if (out.empty() || out.back() != name) out.push_back(name);
  return out;
}

// A world without a cancel flag is not cancelled. The relaxed load suffices because only the
// flag's own value is used.
bool uvm_lookup_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

}  // namespace

// Grades how well a path segment fits a component: 3 for the same name, 2 for a match with its
// format pattern, 1 for agreeing loop indices, 0 for none. `component_path_walk` tries higher
// grades first, so the order of the numbers matters.
int match_component_name(std::string_view segment, const ComponentNode& node) {
  if (segment == node.name) return 3;
  if (node.name_format) {
    // The step allowance is new for every comparison, so one costly pattern does not use up that
    // of the next.
    std::uint32_t steps = kNamePatternSteps;
    if (ide::matches_format_pattern(*node.name_format, segment, steps)) return 2;
  }
  if (uvm_lookup_indices_agree(segment, node.name)) return 1;
  return 0;
}

// Finds the longest chain of descendants that matches the leading segments, by trying the matching
// children and recursing with the remaining segments. A result shorter than `segments` is a
// partial match. The budget is shared by the whole recursion and each child entered costs one;
// when it runs out, the best chain found so far is returned.
std::vector<const ComponentNode*> component_path_walk(const ComponentNode& node,
                                                      std::span<const std::string> segments, std::uint64_t& budget) {
  std::vector<const ComponentNode*> best;
  if (segments.empty()) return best;
  std::vector<std::pair<int, const ComponentNode*>> kept;
  for (const ComponentNode& child : node.children)
    if (const int grade = match_component_name(segments.front(), child); grade > 0) kept.emplace_back(grade, &child);
  // A stable sort keeps children of the same grade in model order, which makes the choice between
  // them repeatable.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [grade, child] : kept) {
    if (budget == 0) break;
    --budget;
    std::vector<const ComponentNode*> below = component_path_walk(*child, segments.subspan(1), budget);
    // A later child must give a strictly longer chain to win, so ties stay with the better grade.
    // For segments "env" and "agt", an exact "env" without "agt" gives length 1 and is replaced by
    // a pattern match that has "agt" below it, with length 2.
    if (below.size() + 1 > best.size()) {
      best.clear();
      best.push_back(child);
      best.insert(best.end(), below.begin(), below.end());
    }
    if (best.size() == segments.size()) break;
  }
  return best;
}

// Builds the model of one candidate test after another and keeps the answer that matches the most
// segments. The result is empty when the path does not start at "uvm_test_top", or when no
// candidate tried has a root.
std::optional<ComponentLookup> component_by_path(const world::World& world, const std::optional<std::string>& test,
                                                 std::string_view path) {
  std::vector<std::string> pieces;
  // Empty pieces are kept, so "a..b" gives three pieces and an empty path gives one. `pieces`
  // therefore has a first element to test below.
  for (std::size_t at = 0;;) {
    const std::size_t dot = path.find('.', at);
    pieces.emplace_back(path.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at));
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  if (pieces.front() != "uvm_test_top") return std::nullopt;

  const resolve::session_guard session(world);
  const std::vector<std::string> tests = item_names(world, test_classes(world));
  std::optional<std::string> configured;
  if (world.project) configured = project::uvm_testname(world.project->project);
  std::optional<std::string> unknown;
  // A given test that is not found does not end the lookup: other tests are tried, and the answer
  // carries the unknown name so that the caller can report it.
  if (test && std::find(tests.begin(), tests.end(), *test) == tests.end()) unknown = test;

  const std::shared_ptr<const ViewQuery> query = std::make_shared<const ViewQuery>(query_with(kComponentLimits));
  const std::span<const std::string> rest = std::span<const std::string>(pieces).subspan(1);
  std::optional<ComponentLookup> answer;
  for (const std::string& candidate : uvm_lookup_candidates(tests, test, configured)) {
    if (uvm_lookup_cancelled(world)) break;
    const VerificationHierarchy model = verification_hierarchy(world, candidate, query);
    if (model.roots.empty()) continue;
    const ComponentNode& root = model.roots.front();
    std::uint64_t steps = kPathWalkSteps;
    const std::vector<const ComponentNode*> walked = component_path_walk(root, rest, steps);
    // The root counts as a match for "uvm_test_top", so even an empty walk has matched one
    // segment.
    const std::uint64_t matched = walked.size() + 1;
    // Candidates come in order of preference, so a later one must match strictly more to replace
    // the answer.
    if (answer && matched <= answer->matched) continue;

    const ComponentNode& last = walked.empty() ? root : *walked.back();
    // `walked` holds pointers while `joined_texts` gets a row of nodes; these light copies carry
    // just the name and `dup`, without the children.
    std::vector<ComponentNode> keys(walked.size());
    for (std::size_t k = 0; k < walked.size(); ++k) {
      keys[k].name = walked[k]->name;
      keys[k].dup = walked[k]->dup;
    }
    ComponentLookup found;
    found.test = candidate;
    found.names.push_back(uvm_lookup_test_key(root));
    for (std::string& key : joined_texts(keys)) found.names.push_back(std::move(key));
    found.matched = matched;
    found.segments = pieces.size();
    found.class_name = last.class_name;
    found.uri = last.def_uri;
    found.line = last.def_line;
    found.unknown_test = unknown;
    // When the walk stops short at a truncated node, the missing segment may exist although the
    // model does not show it.
    found.incomplete = matched < pieces.size() && last.truncated;
    answer = std::move(found);
    if (matched == pieces.size()) break;
  }
  return answer;
}

// `uri` stays unset when the item has no location.
UvmClassInfo located_item(const world::World& world, world::UnitId unit, ast::ItemId item) {
  UvmClassInfo out;
  out.name = std::string(world::item(world, unit, item).name.view());
  if (std::optional<ide::Location> at = ide::item_location(world, unit, item)) out.uri = std::move(at->uri);
  return out;
}

// Fills in what it finds and leaves the rest unset; a file outside every unit, or a unit without a
// syntax tree, gives an empty result.
UvmLocation locate_uvm_class(const world::World& world, FileId file, std::uint32_t offset) {
  UvmLocation out;
  const std::optional<world::UnitId> unit = world::unit_of_file(world, file);
  if (!unit) return out;
  const world::Unit& read = world::unit(world, *unit);
  if (!read.ast) return out;
  const Ast& ast = *read.ast;
  const resolve::session_guard session(world);
  const ast::ItemId at = resolve::item_at_offset(world, *unit, file, offset);

  std::optional<ast::ItemId> design;
  // Climbs the parents to the nearest design element. The bound on `steps` ends the climb even if
  // parent links form a cycle, and the range test on `id` also covers an `at` that is no valid
  // item.
  for (ast::ItemId id = at, steps = 0; id < ast.items.size() && steps <= ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[id];
    using K = ast::ItemKind;
    if (item.kind == K::Module || item.kind == K::Interface || item.kind == K::Program || item.kind == K::Checker) {
      design = id;
      break;
    }
    if (!item.has_parent()) break;
    id = item.parent;
  }
  if (design) {
    out.design = located_item(world, *unit, *design);
    std::optional<ast::ItemId> innermost;
    for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
      const ast::Item& item = ast.items[id];
      if (item.kind != ast::ItemKind::Instance || (item.flags & ast::ItemFlags::kBindInstance)) continue;
      // The end offset is included, so a position directly behind the last character still belongs
      // to the instance.
      if (item.span.file != file || offset < item.span.start || offset > item.span.end) continue;
      // The shortest enclosing span is the innermost instance: at offset 50, a span of 40 to 60
      // wins over one of 10 to 90. Of equally long spans the first stays.
      if (!innermost || item.span.length() < ast.items[*innermost].span.length()) innermost = id;
    }
    if (innermost) out.instance = std::string(ast.items[*innermost].name.view());
  }

  // The class is looked up independently of the design element, so a class declared inside a
  // module yields both.
  if (const resolve::OptRef cls = resolve::enclosing_class(world, *unit, at)) {
    out.cls = located_item(world, cls->unit, cls->item);
    // The component test comes first, as the role test alone does not tell the two kinds apart
    // here; a class that passes neither keeps `kind` unset.
    if (derives_from_named(world, *cls, "uvm_component")) out.cls->kind = "component";
    else if (class_role(world, *cls)) out.cls->kind = "object";
  }
  return out;
}

}  // namespace zandrel::views
