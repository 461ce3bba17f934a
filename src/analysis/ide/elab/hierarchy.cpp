// The design-hierarchy children of one scope's body: each entry the generate
// elaboration lists, with the presence its branch gives it, grouped under
// the generate block that holds it; then the instances that bind directives
// add to a design element's body.
#include <fmt/core.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/views/views.h"
#include "base/paths.h"

namespace zandrel::elab {

namespace {

// A null cancel pointer means the walk cannot be cancelled. A relaxed load is enough because this
// check relies on no other data written along with the flag.
bool hierarchy_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// The presence an entry's branch gives it; none for a branch left out.
std::optional<std::optional<std::string>> hierarchy_presence(const BranchStatus& status, bool inactive) {
  // The two optional layers mean different things: an empty outer one tells generate_children to
  // drop the entry, while an empty inner one keeps it without a mark of its own. A false condition
  // keeps its entry only when inactive branches are wanted.
  switch (status.state) {
    case BranchState::Elaborated: return std::optional<std::string>{};
    case BranchState::ConditionFalse:
      if (!inactive) return std::nullopt;
      return std::optional<std::string>{"not elaborated: condition false"};
    case BranchState::Undetermined: return std::optional<std::string>{"undetermined: " + status.why};
  }
  return std::nullopt;
}

// "{file name}:{line}" of the bound instance item, with the directive's
// target instances when it names them.
std::string hierarchy_bound_text(const world::World& world, world::ItemRef bind) {
  const ast::Item& item = world::item(world, bind.unit, bind.item);
  const std::string path = world::store_path(world, item.span.file);
  const std::optional<ide::Location> at = ide::span_location(world, item.span);
  std::string text = fmt::format("{}:{}", paths::file_name(path), at ? at->range.start.line + 1 : 0);
  if (!(item.flags & ast::ItemFlags::kBindInstanceList)) return text;
  for (const ast::BindInstances& listed : world::unit(world, bind.unit).ast->bind_instances) {
    if (listed.instance != bind.item || listed.paths.empty()) continue;
    std::string targets;
    for (const SmallStr& p : listed.paths) {
      if (!targets.empty()) targets += ", ";
      targets += p.view();
    }
    text += fmt::format(", into {} only", targets);
  }
  return text;
}

}  // namespace

// Turns a finished group into one node. A group without children is dropped unless it has both a
// presence to report and a shown entry. The result is then its truncated flag, which the caller
// must carry to the enclosing scope because no node is left to hold it; once a node is written,
// the flag travels on the node and the result is false.
bool flush_generate_group(views::GenerateGroup& group, std::vector<views::DesignNode>& out) {
  if (group.children.empty() && (!group.presence || !group.shown)) return group.truncated;
  views::DesignNode node;
  node.name = group.name;
  node.kind = "generate";
  // The node borrows the position of its first child, so this has to run before the children are
  // moved out.
  if (!group.children.empty()) {
    node.uri = group.children.front().uri;
    node.line = group.children.front().line;
    node.character = group.children.front().character;
  }
  node.presence = group.presence;
  node.children = std::move(group.children);
  node.truncated = group.truncated;
  if (group.count > 1) node.dup = group.count;
  out.push_back(std::move(node));
  return false;
}

std::vector<views::DesignNode> generate_children(views::HierarchyWalk& walk, const views::BodyScope& scope,
                                                 bool& truncated) {
  std::vector<views::DesignNode> out;
  if (hierarchy_cancelled(walk.world)) return out;
  ElabContext& ctx = walk.ctx;
  const views::ViewQuery& query = *walk.budget.query;
  const GenerateRecords records = elaborate_generate(ctx, scope.unit, scope.item, scope.env);
  const std::vector<GenerateChild>& entries = *records;
  std::optional<views::GenerateGroup> group;
  // Closes the open group, if there is one. It must run before anything else is appended to out,
  // to keep the order of the entries, and before a return that would leave a group open.
  const auto flush = [&] {
    if (group && flush_generate_group(*group, out)) truncated = true;
    group.reset();
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const GenerateChild& entry = entries[i];
    const std::optional<std::optional<std::string>> shown = hierarchy_presence(entry.status, ctx.inactive);
    if (!shown) continue;
    // An elaborated entry takes on the presence of its scope; a mark of its own replaces the
    // scope's.
    std::optional<std::string> presence = shown->has_value() ? *shown : scope.presence;

    std::pair<std::vector<views::DesignNode>, bool> made;
    // Only neighbouring entries with the same block name share a group. In the order g, g, h, g
    // the last entry opens a second group named g.
    if (group && entry.block && entry.block->view() == group->name) {
      // joins the open group below
    } else {
      flush();
      if (!entry.block) {
        made = views::instance_subtree(walk, scope, entry, std::move(presence), std::nullopt, *scope.names,
                                       truncated);
        std::move(made.first.begin(), made.first.end(), std::back_inserter(out));
        // The second half of the result ends the walk. The list counts as cut short here only if
        // entries remain or binds are still due, so stopping on the last entry with no binds
        // leaves the flag alone.
        if (made.second) {
          if (i + 1 < entries.size() || (ctx.bind_depth == 0 && !ctx.binds.empty())) truncated = true;
          return out;
        }
        continue;
      }
      group.emplace();
      group->name = entry.block->str();
      // A count of 2 makes the name g display as g#2, and path_rest must hold that form to reach
      // the group. The group's own path keeps the plain name.
      const views::InternedName count = views::intern_name(*scope.names, group->name);
      group->count = count.count;
      const std::string display = count.count > 1 ? fmt::format("{}#{}", group->name, count.count) : group->name;
      group->path = fmt::format("{}.{}", scope.path, group->name);
      const bool on_path = !scope.path_rest.empty() && scope.path_rest.front() == display;
      if (on_path) group->path_rest.assign(scope.path_rest.begin() + 1, scope.path_rest.end());
      group->presence = presence;
      // In a rooted query with path still to follow, a group off that path gets no children.
      group->skipped = query.rooted && !scope.path_rest.empty() && !on_path;
    }
    // Recorded before the skip test, so that a skipped group with a presence can still appear as
    // an empty node.
    if (views::is_shown_entry(*world::unit(walk.world, scope.unit).ast, entry.item)) group->shown = true;
    if (group->skipped) continue;

    views::BodyScope inner = scope;
    inner.path = group->path;
    inner.path_rest = group->path_rest;
    // The block name stays on the list just while its entry is walked. The pop must match the
    // push, since apply_binds below receives the same list for the enclosing scope.
    ctx.scope_names.push_back(group->name);
    made = views::instance_subtree(walk, inner, entry, std::move(presence), std::nullopt, group->names,
                                   group->truncated);
    ctx.scope_names.pop_back();
    std::move(made.first.begin(), made.first.end(), std::back_inserter(group->children));
    if (made.second) {
      if (i + 1 < entries.size() || (ctx.bind_depth == 0 && !ctx.binds.empty())) truncated = true;
      flush();
      return out;
    }
  }
  flush();

  const world::World& world = walk.world;
  // Binds apply at depth 0 only, the same condition the early exits above use to decide whether
  // work remains.
  if (!is_design_element(world::item(world, scope.unit, scope.item).kind) || ctx.bind_depth != 0) return out;
  for (const AppliedBind& bind :
       apply_binds(ctx, prototype_key(world, {scope.unit, scope.item}), ctx.entered, ctx.scope_names)) {
    GenerateChild entry;
    entry.item = bind.bind.item;
    const views::BindOrigin origin{bind.bind.unit, hierarchy_bound_text(world, bind.bind)};
    auto made = views::instance_subtree(walk, scope, entry, std::nullopt, origin, *scope.names, truncated);
    std::move(made.first.begin(), made.first.end(), std::back_inserter(out));
    if (made.second) break;
  }
  return out;
}

}  // namespace zandrel::elab
