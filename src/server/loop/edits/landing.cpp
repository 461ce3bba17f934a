// Landing an edit update: the event loop's handling of `UpdateFinished`. A
// result is taken only from the update still on record; it is installed when
// it started from the snapshot that is current (or parked, or replaced by a
// compile-context change), the edit bookkeeping is brought up to date, and
// held requests start on the new snapshot.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/logging.h"
#include "server/background.h"
#include "server/loop/build/build.h"
#include "server/loop/diagnostics.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"

namespace zandrel::server {

namespace {

bool landing_same_snapshot(const std::shared_ptr<const world::World>& a, const std::shared_ptr<const world::World>& b) {
  return a && b && a->id.value() == b->id.value();
}

// The paths as a bracketed list of quoted texts: ["/p/a.sv", "/p/b.sv"].
std::string quoted_paths(ServerState& state, const std::vector<FileId>& files) {
  std::string out = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i != 0) out += ", ";
    out += '"';
    for (char c : state.vfs ? state.vfs->path(files[i]) : std::to_string(files[i])) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Drops the event loop's reference to a snapshot on the background lane,
// ahead of its other jobs. The snapshot an update started from is usually
// held by nobody else once the update lands, and freeing the units the
// update replaced (a large package's tree and tables, a netlist's whole
// tables) takes time that neither the next message nor the next request
// should wait for.
void landing_release_off_loop(std::shared_ptr<const world::World> snapshot) {
  if (!snapshot) return;
  run_on_lane([snapshot = std::move(snapshot), work = BackgroundWork()]() mutable { snapshot.reset(); }, true);
}

}  // namespace

void on_update_finished(ServerState& state, UpdateFinished event) {
  // 1-2: only the update on record lands.
  if (!state.edits.running_update || state.edits.running_update->generation != event.generation) return;
  RunningUpdate update = std::move(*state.edits.running_update);
  state.edits.running_update.reset();

  // 3: acceptance.
  const std::shared_ptr<const world::World>& expected =
      state.build.parked_world ? state.build.parked_world : state.world;
  const bool accepted = landing_same_snapshot(update.base, expected) ||
                        (!state.build.parked_world && landing_same_snapshot(update.base, state.previous_world));

  // 4: a result computed from a snapshot that is gone is computed again.
  if (!accepted && event.outcome) {
    ZLOG_WARN("update of {} file(s) started from an older snapshot; updating again", update.files.size());
    state.edits.changed_files.insert(update.files.begin(), update.files.end());
    schedule_update(state);
    return;
  }

  bool declarations_changed = false;
  std::vector<FileId> reparsed;
  std::vector<FileId> context_changed;
  if (!event.outcome) {
    // 5: cancelled or failed: the previous analysis stays.
    ZLOG_ERROR("kept the previous analysis of {}", quoted_paths(state, update.files));
    if (state.build.parked_world) {
      std::shared_ptr<const world::World> parked = std::move(state.build.parked_world);
      state.build.parked_world.reset();
      context_changed = install_snapshot(state, std::move(parked));
    }
  } else {
    // 6: the new snapshot becomes current.
    state.build.parked_world.reset();
    context_changed = install_snapshot(state, std::move(event.outcome->snapshot));
    send_notification(state.client, "zandrel/revision", boost::json::object{{"revision", state.revision}});
    declarations_changed = event.outcome->declarations_changed;
    reparsed = std::move(event.outcome->reparsed_files);
  }

  // 7: files edited while the update ran keep the number of that edit.
  for (FileId file : update.files) {
    if (auto during = state.edits.edits_during_update.find(file); during != state.edits.edits_during_update.end()) {
      state.edits.unapplied_edits[file] = during->second;
      state.edits.edits_during_update.erase(during);
    } else {
      state.edits.unapplied_edits.erase(file);
    }
  }
  state.edits.edits_during_update.clear();

  // 8: disk changes of open files that arrived meanwhile.
  std::set<FileId> unread = std::move(state.edits.unread_disk_changes);
  state.edits.unread_disk_changes.clear();
  for (FileId file : unread) {
    if (state.world && !world::units_reading_file(*state.world, file).empty()) {
      answer_pending(state, std::nullopt, false, true, file);
      note_pending_edit(state, file);
      state.edits.changed_files.insert(file);
      if (!state.edits.timer) state.edits.timer = Clock::now();
      if (state.build.running) state.build.changed_during_build.insert(file);
    } else if (!state.edits.changed_files.contains(file)) {
      state.edits.unapplied_edits.erase(file);
    }
  }

  // 9: documents opened meanwhile may satisfy unresolved includes.
  std::vector<std::pair<FileId, std::uint64_t>> opened;
  for (const auto& [file, entry] : state.edits.opened_during_update) {
    if (state.open_documents.contains(file)) opened.emplace_back(file, entry.first);
  }
  for (const auto& [file, sequence] : opened) mark_same_named_changed(state, file, true, sequence);
  if (!state.build.parked_world && !state.build.running) state.edits.opened_during_update.clear();

  // 10: exactly one of announcement, full recheck, problem check.
  if (state.build.finished.kind != FinishedBuild::Kind::Nothing) {
    announce_build(state);
  } else if (declarations_changed) {
    recheck_open_documents(state);
  } else {
    std::vector<FileId> check = update.files;
    check.insert(check.end(), reparsed.begin(), reparsed.end());
    check.insert(check.end(), context_changed.begin(), context_changed.end());
    for (const auto& [file, uri] : state.open_documents) check.push_back(file);
    if (state.world) {
      std::vector<FileId> elements = world::design_element_files(*state.world);
      check.insert(check.end(), elements.begin(), elements.end());
    }
    std::sort(check.begin(), check.end());
    check.erase(std::unique(check.begin(), check.end()), check.end());
    spawn_problem_check(state, std::move(check), false);
  }

  // 11-12
  run_ready_pending(state);
  if (!state.edits.timer || !state.pending_requests.empty()) schedule_update(state);
  landing_release_off_loop(std::move(update.base));
}

}  // namespace zandrel::server
