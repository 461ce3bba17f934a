// The snapshot's table of skipped regions: for each compiled file, the
// inactive regions that the semantic check of the file met where a missing
// name could be declared, and per region how often all files named it. The
// problem list of a file turns the counts into its skipped-code notices.
#include <memory>
#include <utility>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "base/allocator.h"

namespace zandrel::world {

namespace {

// The records of one compiled file: a carried list as it is, else the
// semantic check of the file in its units, up to and including the first
// unit that merely includes it.
SkippedRegionList job_file_skipped_regions(const World& world, FileId file) {
  if (world.carried_regions) {
    auto it = world.carried_regions->by_file.find(file);
    if (it != world.carried_regions->by_file.end() && it->second) return it->second;
  }
  std::vector<SkippedRegionRef> sink;
  for (UnitId id : units_of_file(world, file)) {
    (void)diagnostics::semantic_problems(world, id, file, sink);
    if (unit(world, id).root != file) break;
  }
  return std::make_shared<const std::vector<SkippedRegionRef>>(std::move(sink));
}

}  // namespace

SkippedRegionTable skipped_region_table(const World& world) {
  SkippedRegionTable table;
  if (!world.project || world.project->project.build_file) return table;
  const std::vector<FileId> files = compiled_files(world);
  std::vector<SkippedRegionList> lists(files.size());
  // The caller may hold resolution state of its own on this thread: run the
  // jobs isolated so that this thread only takes tasks of this table.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, files.size(),
                      [&](std::size_t i) {
                        allocator::prepare_pool_thread_heap();
                        lists[i] = job_file_skipped_regions(world, files[i]);
                      });
  });
  for (std::size_t i = 0; i < files.size(); ++i) table.by_file[files[i]] = std::move(lists[i]);
  for (const auto& [file, list] : table.by_file) {
    if (!list) continue;
    for (const SkippedRegionRef& r : *list) ++table.counts[SkippedRegionTable::key(r.file, r.start)];
  }
  return table;
}

std::shared_ptr<const SkippedRegionTable> init_skipped_region_table(const World& world) {
  if (!world.skipped_regions) return std::make_shared<const SkippedRegionTable>(skipped_region_table(world));
  return world.skipped_regions->get_or_init(
      [&] { return std::make_shared<const SkippedRegionTable>(skipped_region_table(world)); });
}

}  // namespace zandrel::world
