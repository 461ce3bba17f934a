// The compiled-files view: one file tree per compilation unit, rooted at the
// unit's root file with its includes below, labelled by how the unit came
// into the project.
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/ide/views/views.h"

namespace zandrel::views {

namespace {

// AdHoc is tested first, so such a unit is "non-top" whatever its invocation says. A unit is
// "library" only when its own invocation lists its root file among the library files; a missing
// project, a negative index or one past the list ends as "top".
std::string_view compiled_label(const world::World& world, world::UnitId id) {
  const world::Unit& unit = world::unit(world, id);
  if (unit.kind == world::UnitKind::AdHoc) return "non-top";
  if (!world.project || unit.invocation < 0) return "top";
  const auto& invocations = world.project->project.invocations;
  const auto index = static_cast<std::size_t>(unit.invocation);
  if (index >= invocations.size()) return "top";
  return is_library_file_unit(invocations[index].library_files, world, id) ? "library" : "top";
}

}  // namespace

bool is_library_file_unit(std::span<const std::string> library_files, const world::World& world,
                          world::UnitId unit) {
  const std::string root = world::store_path(world, world::unit(world, unit).root);
  for (const std::string& file : library_files)
    if (ide::paths_equal(root, file)) return true;
  return false;
}

CompiledFiles compiled_files_view(const world::World& world, const ViewQuery& query) {
  WalkBudget budget = start_walk(world, std::make_shared<const ViewQuery>(query));
  NameCounts names;
  CompiledFiles out;
  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    const world::SharedUnit& slot = world.units[id];
    if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
    // The stop is read before the include map is built, so no further tree is started; the trees
    // found so far are still returned with the reason.
    if (budget.stop) break;
    const IncludeMap includes = include_map(*slot);
    // Made anew for each unit, so what one tree visited does not carry over to the next.
    VisitedFiles visited;
    std::optional<FileNode> tree = file_tree(world, slot->root, compiled_label(world, id), includes, visited, budget);
    if (!tree) continue;
    // Counted by root URI, and only for units that gave a tree: the first tree of a root keeps no
    // `dup`, the second gets 2.
    const InternedName count = intern_name(names, tree->uri);
    if (count.count > 1) tree->dup = count.count;
    out.trees.push_back(std::move(*tree));
  }
  out.stop = budget.stop;
  out.matches = budget.matches;
  return out;
}

}  // namespace zandrel::views
