// Ad-hoc units: open documents that no build unit reads get a unit of their
// own, rooted at the document and starting from the macros that the last
// build invocation ends with; the unit goes again once a build or library
// unit reads the file.
#include <algorithm>

#include "analysis/world/world.h"
#include "base/panic.h"

namespace zandrel::world {

namespace {


}  // namespace

// Only units of kind Build count: a file that just an ad-hoc unit reads still gives false, so
// `sync_open_files` keeps that unit.
bool read_by_build_unit(const World& world, FileId file) {
  for (UnitId id : units_reading_file(world, file))
    if (const Unit* u = present_unit(world, id); u && u->kind == UnitKind::Build) return true;
  return false;
}

// Compares roots only, so an ad-hoc unit that merely includes the file does not count. The null
// check skips the slots that `remove_adhoc_units` empties.
bool has_adhoc_unit(const World& world, FileId file) {
  return std::any_of(world.units.begin(), world.units.end(), [file](const SharedUnit& u) {
    return u && u->kind == UnitKind::AdHoc && u->root == file;
  });
}

World add_adhoc_unit(const World& world, FileId file) {
  if (read_by_build_unit(world, file) || has_adhoc_unit(world, file)) return plain_copy(world);
  World w = copy_with_fresh_caches(world);

  const std::size_t invocations = world.project ? world.project->project.invocations.size() : 0;
  // Index of the last invocation: three invocations give 2, and none gives 0 rather than wrapping
  // below zero.
  const std::int64_t inv = invocations == 0 ? 0 : static_cast<std::int64_t>(invocations - 1);
  MacroTable incoming = next_unit_macros(world, inv);
  ZCHECK(world.project && !world.project->settings.empty(), "a loaded project has at least one settings entry");
  const auto& all_settings = world.project->settings;
  // Clamped to the last settings entry: with `inv` 2 and a single entry, entry 0 is used.
  const PreprocessSettings& settings =
      all_settings[std::min(static_cast<std::size_t>(inv), all_settings.size() - 1)];

  vfs::OverlayView view(*w.vfs, w.overlay.get());
  preproc::Preprocessed pre = preproc::preprocess(view, settings, file, incoming, true);
  // Taken before the append, so the id equals the unit's slot; `remove_adhoc_units` uses ids as
  // indexes into `units`.
  const auto id = static_cast<UnitId>(w.units.size());
  Unit u = build_unit(*w.vfs, w.overlay.get(), id, file, UnitKind::AdHoc, inv, std::move(pre), std::move(incoming));
  w.units.push_back(std::make_shared<const Unit>(std::move(u)));
  build_indexes(w);
  return w;
}

World remove_adhoc_units(const World& world, FileId file) {
  std::vector<UnitId> gone;
  for (const SharedUnit& u : world.units)
    if (u && u->kind == UnitKind::AdHoc && u->root == file) gone.push_back(u->id);
  if (gone.empty()) return plain_copy(world);
  World w = copy_with_fresh_caches(world);
  // The slot is emptied, not erased: erasing would shift the later units away from their ids.
  for (UnitId id : gone) w.units[id] = nullptr;
  build_indexes(w);
  return w;
}

// Returns nothing only when cancelled; the changes made so far are then dropped, and `world`
// itself is never modified.
std::optional<World> sync_open_files(const World& world, std::span<const FileId> open_files,
                                     const project::BuildProgress& progress) {
  std::optional<World> current;
  // An upper bound: two open files allow three passes, and the first pass without a change ends
  // the loop.
  const std::size_t max_passes = open_files.size() + 1;
  for (std::size_t pass = 0; pass < max_passes; ++pass) {
    bool changed = false;
    for (FileId file : open_files) {
      if (progress.cancelled.load(std::memory_order_acquire)) return std::nullopt;
      // Refers into `current`, so each file sees the changes made for the files before it.
      // Assigning `current` replaces what `now` refers to, so both flags are read first.
      const World& now = current ? *current : world;
      const bool read = read_by_build_unit(now, file);
      const bool adhoc = has_adhoc_unit(now, file);
      if (read && adhoc) {
        current = remove_adhoc_units(now, file);
        changed = true;
      } else if (!read && !adhoc) {
        current = add_adhoc_unit(now, file);
        changed = true;
      }
    }
    if (!changed) break;
  }
  if (current) return current;
  return plain_copy(world);
}

}  // namespace zandrel::world
