// The fuzzer's editor state and the road of one edit through it: texts into
// both file stores, one incremental update, the sync of the open documents'
// ad-hoc units and the refresh of the published problems, as the server
// does it. Also the problem tables that the comparison reads.
#include <algorithm>
#include <fstream>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "base/panic.h"
#include "base/paths.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

namespace {

// Adds `file` to the changed set unless it is there already.
void state_add_changed(std::vector<FileId>& changed, FileId file) {
  if (std::find(changed.begin(), changed.end(), file) == changed.end()) changed.push_back(file);
}

bool state_is_builtin(std::string_view path) { return world::is_builtin_path(path); }

// Replaces the whole file. Truncation means a null text leaves an empty file, and binary mode
// keeps line endings from being translated, so the bytes on disk equal the text.
void state_write_disk(const std::string& path, const SharedText& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) ZPANIC("write a fuzzed file: cannot open {}", path);
  if (text) out.write(text->data(), static_cast<std::streamsize>(text->size()));
  // Closing flushes the buffered bytes, so the check has to come after it; tested earlier, the
  // stream could still look good although the last bytes were never written.
  out.close();
  if (!out) ZPANIC("write a fuzzed file: cannot write {}", path);
}

// Unit slots can be null, so each one is tested before it is read.
bool state_has_adhoc_unit(const world::World& world, FileId file) {
  for (const world::SharedUnit& unit : world.units)
    if (unit && unit->kind == world::UnitKind::AdHoc && unit->root == file) return true;
  return false;
}

// Brings the ad-hoc units in line with the given open documents and returns a new world; the one
// passed in is const. An empty result would mean a cancelled sync, and since nothing cancels this
// progress object it is treated as a panic.
world::World state_sync_open(const world::World& world, vfs::Vfs& store, const OpenTexts& open) {
  const std::vector<FileId> ids = open_file_ids(store, open);
  project::BuildProgress progress;
  std::optional<world::World> synced = world::sync_open_files(world, ids, progress);
  if (!synced) ZPANIC("nothing cancels it");
  return std::move(*synced);
}

}  // namespace

// Sorting by id makes the result independent of the order in which the map walks its paths.
std::vector<FileId> open_file_ids(vfs::Vfs& store, const OpenTexts& open) {
  std::vector<FileId> ids;
  ids.reserve(open.size());
  for (const auto& [path, text] : open) ids.push_back(store.file_id(path));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Two stages: the project is built first, then the open documents are synced on top. The store
// pointer is copied into the build and not moved, because the sync still needs it.
world::World full_build(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const world::LoadedProject> project,
                        const OpenTexts& open) {
  const world::World built = world::build_uncancellable(store, std::move(project));
  return state_sync_open(built, *store, open);
}

// Both stores get the open texts before the build starts. Only the first store is built from here;
// the second is carried in the state, and apply_step repeats its text changes there. The problems
// computed for publishing also fill the cache, so later reads of the same world can reuse them.
FuzzState start_state(std::shared_ptr<const world::LoadedProject> project, const OpenTexts& open) {
  auto store = std::make_shared<vfs::Vfs>();
  auto reference_store = std::make_shared<vfs::Vfs>();
  for (const auto& [path, text] : open) {
    store->set_text(path, text, std::nullopt);
    reference_store->set_text(path, text, std::nullopt);
  }
  // The project pointer is copied here because the returned state takes it over below.
  world::World world = full_build(store, project, open);
  SnapshotProblems computed;
  ProblemsByFile published = problems_by_file(world, open, &computed);
  return FuzzState{std::move(world), std::move(project), std::move(store), std::move(reference_store), open,
                   std::move(published), std::move(computed)};
}

std::vector<ProblemRecord> problem_records(const world::World& world, FileId file) {
  std::vector<Problem> problems = diagnostics::file_problems(world, file, false);
  // The cut comes before the sort, so the order in which the problems were reported decides which
  // of them stay, not their position in the file.
  if (problems.size() > kMaxProblemRecords) problems.resize(kMaxProblemRecords);
  std::vector<ProblemRecord> records;
  records.reserve(problems.size());
  for (const Problem& problem : problems) {
    ProblemRecord record;
    // A problem whose span maps to no range still gets a record; its position fields keep their
    // defaults.
    if (const std::optional<ide::Range> range = ide::span_range(world, problem.span)) {
      record.start_line = range->start.line;
      record.start_character = range->start.character;
      record.end_line = range->end.line;
      record.end_character = range->end.character;
    }
    record.severity = problem.severity;
    record.code = problem.code;
    record.message = problem.message;
    records.push_back(std::move(record));
  }
  std::stable_sort(records.begin(), records.end());
  return records;
}

// Cached form of the function above, holding records for one world at a time. The returned
// reference points into the cache, so it must not be kept across a call with another world, which
// clears the records.
const std::vector<ProblemRecord>& problem_records(const world::World& world, FileId file, SnapshotProblems& computed) {
  if (computed.snapshot != world.id.value()) {
    computed.records.clear();
    computed.snapshot = world.id.value();
  }
  auto found = computed.records.find(file);
  if (found == computed.records.end()) found = computed.records.emplace(file, problem_records(world, file)).first;
  return found->second;
}

// Covers the compiled files plus open documents that are not among them, without the built-in
// files. A file without problems gets no entry, so a missing path means an empty list. With a null
// cache pointer the records are computed afresh.
ProblemsByFile problems_by_file(const world::World& world, const OpenTexts& open, SnapshotProblems* computed) {
  std::vector<FileId> files = world::compiled_files(world);
  for (const auto& [path, text] : open) {
    const std::optional<FileId> id = world.vfs->lookup(path);
    if (id && std::find(files.begin(), files.end(), *id) == files.end()) files.push_back(*id);
  }
  ProblemsByFile out;
  for (const FileId file : files) {
    std::string path = world.vfs->path(file);
    if (state_is_builtin(path)) continue;
    std::vector<ProblemRecord> records =
        computed ? problem_records(world, file, *computed) : problem_records(world, file);
    if (!records.empty()) out.insert_or_assign(std::move(path), std::move(records));
  }
  return out;
}

// Publishes in one of two ways. If declarations changed, the whole table is rebuilt, since
// problems may have moved in files the edit did not touch. Otherwise only selected files are read
// again and the other entries stay as they were.
void republish_problems(FuzzState& state, world::World next, std::span<const FileId> changed) {
  const bool declarations = world::declarations_changed(next, state.world);
  if (declarations) {
    state.world = std::move(next);
    state.published = problems_by_file(state.world, state.open, &state.computed);
    return;
  }
  // This comparison and the carrying over of skipped regions both need the old world, so they have
  // to run before the move below replaces it.
  const std::vector<FileId> rebuilt = world::changed_files(next, state.world);
  world::carry_skipped_regions(next, state.world);
  state.world = std::move(next);

  // The files to read again are the union of the edited, rebuilt and open ones and those with
  // design elements. A file that falls into several groups is listed once.
  std::vector<FileId> again(changed.begin(), changed.end());
  for (const FileId file : rebuilt) state_add_changed(again, file);
  for (const auto& [path, text] : state.open) state_add_changed(again, state.store->file_id(path));
  for (const FileId file : world::design_element_files(state.world)) state_add_changed(again, file);
  for (const FileId file : again) {
    std::string path = state.store->path(file);
    if (state_is_builtin(path)) continue;
    const std::vector<ProblemRecord>& records = problem_records(state.world, file, state.computed);
    // A file whose last problem has gone must lose its entry; otherwise the old records would stay
    // published.
    if (records.empty())
      state.published.erase(path);
    else
      state.published.insert_or_assign(std::move(path), records);
  }
}

// Applies the steps in order to both stores and the open set, then runs a single update for all
// files they changed. A step that leaves the changed list alone has still altered the stores. If
// no file is listed at the end, neither update nor publishing runs.
void apply_step(FuzzState& state, const FuzzEdit& edit, bool write_disk, const ApplyHooks& hooks) {
  std::vector<FileId> changed;
  for (const FuzzStep& step : edit) {
    // With disk writing off, a disk step is played as an editor step, so the text still arrives
    // but the path becomes an open document.
    const bool as_editor =
        step.channel == FuzzChannel::Editor || (step.channel == FuzzChannel::Disk && !write_disk);
    if (as_editor) {
      const FileId id = state.store->set_text(step.path, step.after, std::nullopt);
      state.reference_store->set_text(step.path, step.after, std::nullopt);
      state.open.insert_or_assign(step.path, step.after);
      state_add_changed(changed, id);
    } else if (step.channel == FuzzChannel::Disk) {
      state_write_disk(step.path, step.after);
      // Both stores are asked after the write. The second answer is dropped, so that call is there
      // only for its effect on the reference store.
      const std::vector<FileId> ids = state.store->files_under(step.path);
      (void)state.reference_store->files_under(step.path);
      if (ids.empty()) continue;
      const FileId id = ids.front();
      // While a document is open its editor text counts, so a write beneath it is no change. Nor
      // is a write to a file that no unit reads.
      if (state.store->is_open(id)) continue;
      if (world::units_reading_file(state.world, id).empty()) continue;
      state_add_changed(changed, id);
    } else {
      state.store->close(step.path);
      state.reference_store->close(step.path);
      state.open.erase(step.path);
      const std::optional<FileId> id = state.store->lookup(step.path);
      if (!id) continue;
      // The unit goes before the update runs, and the table is rebuilt at once: republish_problems
      // will later compare against this already reduced world, so it might not revisit files that
      // only the removed unit had read. The path has left the open set by then, so it no longer
      // counts as open.
      if (state_has_adhoc_unit(state.world, *id)) {
        state.world = world::remove_adhoc_units(state.world, *id);
        state.published = problems_by_file(state.world, state.open, &state.computed);
      }
      state_add_changed(changed, *id);
    }
  }
  if (changed.empty()) return;

  project::BuildProgress progress;
  std::optional<world::World> updated =
      hooks.update ? hooks.update(state.world, changed, progress) : world::update(state.world, changed, progress);
  if (!updated) ZPANIC("an update that nothing cancels finishes");
  // The sync uses the open set as it stands after all steps, and it comes before publishing so
  // that the problems include the ad-hoc units.
  world::World next = state_sync_open(*updated, *state.store, state.open);
  if (hooks.republish)
    hooks.republish(state, std::move(next), changed);
  else
    republish_problems(state, std::move(next), changed);
}

// Keeps the candidates that are the root of no unit reading them, paired with their count. Paths
// unknown to the store are skipped; a file that no unit reads passes, as nothing marks it as a
// root. Each kept path must have an entry in the counts, or the function panics.
std::vector<std::pair<std::string, std::size_t>> included_only_files(std::span<const std::string> candidates,
                                                                     const world::World& world,
                                                                     const UnitCounts& counts) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const std::string& path : candidates) {
    const std::optional<FileId> id = world.vfs->lookup(path);
    if (!id) continue;
    bool is_root = false;
    for (const world::UnitId unit : world::units_reading_file(world, *id)) {
      const world::SharedUnit& slot = world.units.at(unit);
      if (slot && slot->root == *id) is_root = true;
    }
    if (is_root) continue;
    const auto entry = counts.find(path);
    if (entry == counts.end()) ZPANIC("no entry found for key");
    out.emplace_back(path, entry->second);
  }
  return out;
}

}  // namespace zandrel::fuzz
