// Compile-context changes and files that may now satisfy an include that did
// not resolve.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "server/loop/build/build.h"
#include "server/loop/diagnostics.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"

namespace zandrel::server {

namespace {

// Compares snapshots by id rather than by pointer; a null on either side never matches.
bool same_snapshot(const std::shared_ptr<const world::World>& a, const std::shared_ptr<const world::World>& b) {
  return a && b && a->id.value() == b->id.value();
}

}  // namespace

void after_context_change(ServerState& state) {
  ++state.context_revision;

  // An update running on the snapshot about to be replaced stays acceptable.
  std::shared_ptr<const world::World> kept_base;
  // The base may already be the previous snapshot when two context changes follow each other
  // during one update, so both are compared. Without this, `on_update_finished` would reject the
  // result and run the update again.
  if (state.edits.running_update &&
      (same_snapshot(state.edits.running_update->base, state.world) ||
       same_snapshot(state.edits.running_update->base, state.previous_world))) {
    kept_base = state.edits.running_update->base;
  }

  // Needs a current snapshot. The copy shares its units with it, so nothing is analysed again
  // here.
  auto copy = std::make_shared<world::World>(world::plain_copy(*state.world));
  std::vector<FileId> changed = install_snapshot(state, std::move(copy));
  // Null when no such update runs, which lets go of any older snapshot kept here.
  state.previous_world = std::move(kept_base);

  send_notification(state.client, "zandrel/revision", boost::json::object{{"revision", state.revision}});

  if (changed.empty()) return;
  std::vector<FileId> elements = world::design_element_files(*state.world);
  changed.insert(changed.end(), elements.begin(), elements.end());
  std::sort(changed.begin(), changed.end());
  // A design element file can also be in `changed`; `unique` drops only neighbours, hence the
  // sort.
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  spawn_problem_check(state, std::move(changed), false);
  if (state.client_flags.inlay_hint_refresh) {
    state.inlay_refresh_at.reset();
    state.inlay_refresh_sent_at = Clock::now();
    (void)send_request(state.client, state.next_request_number, "workspace/inlayHint/refresh", nullptr);
  }
}

bool unresolved_include_named(const world::Unit& unit, std::optional<std::string_view> name) {
  for (const preproc::Include& include : unit.includes) {
    if (include.file) continue;
    const std::string_view included = paths::file_name(include.name);
    // With the name "defs.svh", an unresolved "inc/defs.svh" matches; without a name, only an
    // include that has no file name does.
    if (name ? (!included.empty() && included == *name) : included.empty()) return true;
  }
  return false;
}

void mark_same_named_changed(ServerState& state, FileId file, bool record, std::uint64_t sequence) {
  const std::string path = state.vfs->path(file);
  const std::string_view base = paths::file_name(path);
  const std::optional<std::string_view> name = base.empty() ? std::nullopt : std::optional<std::string_view>(base);

  std::vector<FileId> roots;
  for (const world::SharedUnit& unit : state.world->units) {
    if (unit && unresolved_include_named(*unit, name)) roots.push_back(unit->root);
  }
  for (FileId root : roots) {
    if (record) {
      // Requests wait for edits numbered at or below their own dispatch number, so the smaller one
      // must win: a root at 7 with `sequence` 4 becomes 4, and a request dispatched at 5 now
      // waits. The fresh number `note_pending_edit` draws next does not replace it.
      auto [entry, inserted] = state.edits.unapplied_edits.try_emplace(root, sequence);
      if (!inserted) entry->second = std::min(entry->second, sequence);
    }
    note_pending_edit(state, root);
    state.edits.changed_files.insert(root);
    // A timer already armed keeps its earlier time.
    if (!state.edits.timer) state.edits.timer = Clock::now();
    if (state.build.running) state.build.changed_during_build.insert(root);
  }
}

}  // namespace zandrel::server
