/*
 * Two list filters: one drops built-in files in place, the other collects the positions of
 * unsuppressed findings.
 */
#include <algorithm>

#include "analysis/world/world.h"
#include "server/lint_cmd/lint_cmd.h"

namespace zandrel::lint_cmd {

void drop_builtin_paths(std::vector<FileId>& files, vfs::Vfs& store) {
  std::erase_if(files, [&](FileId file) { return world::is_builtin_path(store.path(file)); });
}

// Positions count from the front of `findings`, not from `start`; a too large `end` is capped.
std::vector<std::size_t> unsuppressed_findings(std::span<const lint::Finding> findings, std::size_t start,
                                               std::size_t end) {
  std::vector<std::size_t> out;
  end = std::min(end, findings.size());
  for (std::size_t i = start; i < end; ++i)
    if (!findings[i].suppressed) out.push_back(i);
  return out;
}

}  // namespace zandrel::lint_cmd
