// The compiled-files tree: a unit's root file and, below it, the files it
// includes as the preprocessor found them; and the name counter that marks
// repeated roots.
#include <algorithm>

#include "analysis/ide/ide.h"
#include "analysis/ide/views/views.h"
#include "base/utf8.h"

namespace zandrel::views {

IncludeMap include_map(const world::Unit& unit) {
  IncludeMap map;
  for (const preproc::Include& include : unit.includes) {
    if (!include.file) continue;
    std::vector<FileId>& included = map[include.span.file];
    if (std::find(included.begin(), included.end(), *include.file) == included.end())
      included.push_back(*include.file);
  }
  return map;
}

std::optional<FileNode> file_tree(const world::World& world, FileId file, std::string_view kind,
                                  const IncludeMap& includes, VisitedFiles& visited, WalkBudget& budget) {
  if (!admit_node(budget)) return std::nullopt;
  std::string path = utf8::lossy(world::store_path(world, file));
  std::string filtered = path;
  std::replace(filtered.begin(), filtered.end(), '\\', '/');
  const NameEntry name{filtered, U'/'};
  const bool matched = filter_matches(budget, std::span(&name, 1));

  FileNode node;
  if (visited.insert(file).second) {
    // A file entered before (a second include, or a cycle) is not entered again.
    if (const auto found = includes.find(file); found != includes.end()) {
      for (const FileId included : found->second) {
        std::optional<FileNode> child = file_tree(world, included, "include", includes, visited, budget);
        if (child) {
          node.children.push_back(std::move(*child));
        } else if (budget.stop) {
          node.truncated = true;
          break;
        }
      }
    }
  }
  if (!keep_node(budget, matched, !node.children.empty())) return std::nullopt;
  node.uri = ide::file_url(path);
  node.path = std::move(path);
  node.kind = std::string(kind);
  return node;
}

InternedName intern_name(NameCounts& counts, std::string_view text) {
  auto [entry, added] = counts.try_emplace(std::string(text), 0);
  ++entry->second;
  return {entry->second > 1, entry->second};
}

}  // namespace zandrel::views
