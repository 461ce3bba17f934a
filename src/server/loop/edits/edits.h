// Edits of open documents and the snapshots that take them in: every edit
// numbered and scheduled, requests held until the edits they depend on are
// analysed (schedule.cpp), the "zandrel-update" thread that derives the next
// snapshot (update_worker.cpp), landing its result (landing.cpp), and
// compile-context changes with the files that may now satisfy an include
// (context.cpp).
//
// The update thread never touches `ServerState`; it gets `UpdateJob`s and
// reports each one back as `UpdateFinished`.
#ifndef ZANDREL_SERVER_LOOP_EDITS_EDITS_H
#define ZANDREL_SERVER_LOOP_EDITS_EDITS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/world/world.h"
#include "base/result.h"
#include "project/project.h"
#include "server/server.h"

namespace zandrel::server {

// Hands an update of the changed files to the update thread; disarms the
// edit timer.
void schedule_update(ServerState& state);
// Takes in a finished edit update.
void on_update_finished(ServerState& state, UpdateFinished event);
// Starts the detached edit-update thread ("zandrel-update", 64 MiB stack)
// with its ends of the channels; fails with "spawn update thread: {}" and the
// system's error text when the thread cannot be created.
Result<void> start_update_thread(EventSender events, ClientSender client, UpdateJobReceiver jobs,
                                 std::shared_ptr<const ServerHooks> hooks);

// Numbers an edit of `file` (the first edit is 1) and records it in
// `unapplied_edits` (oldest number kept) and, when the running update covers
// the file, in `edits_during_update`. Returns the new number.
std::uint64_t note_pending_edit(ServerState& state, FileId file);
// Everything that follows a change of one file's text: held position-sensitive
// requests on it are answered, the edit is numbered, the file joins
// `changed_files` (and `changed_during_build` while a build runs), and the
// edit timer is armed when it is not.
void document_changed(ServerState& state, FileId file);
// Answers held requests: with `by_id`, the one whose id equals `id` gets
// -32800 "cancelled"; with `changed_document`, the position-sensitive ones on
// `file` get -32801 "the document changed". Answered requests leave the
// in-flight table and their jobs never run; the others stay, in order.
void answer_pending(ServerState& state, const std::optional<message::RequestId>& id, bool by_id,
                    bool changed_document, FileId file);
// Whether the held request must still wait for the edit update of `file`.
bool pending_waits_for(const ServerState& state, const PendingRequest& request, FileId file);
// Starts, on the current snapshot, every held request that waits for nothing.
void run_ready_pending(ServerState& state);
// Cancels the running update; its files go back to `changed_files` and the
// edit timer is armed when it is not.
void cancel_running_update(ServerState& state);

// The incremental update a run uses (the snapshot's own `world::update` when
// empty); none when cancelled.
using IncrementalUpdate = std::function<std::optional<world::World>(
    const world::World& base, std::span<const FileId> changed, project::BuildProgress& progress)>;

// What one guarded update run gives back.
struct UpdateRun {
  enum class Kind : std::uint8_t { Updated, Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::optional<world::World> snapshot;  // with Kind::Updated; holds no overlay
};

// One update of the job's base snapshot under the crash guard named
// `feature`: the job's editor texts in place of the snapshot's, ad-hoc units
// of closed documents dropped, the incremental update, the open documents'
// ad-hoc units brought in line, the overlay released.
UpdateRun run_update_guarded(std::string_view feature, const ClientSender& client, const UpdateJob& job,
                             const IncrementalUpdate& update = {});
// The update worker: runs the newest queued job until the job channel is
// closed, and reports each job it took as `UpdateFinished` (without outcome
// when cancelled or failed). Never touches the server state.
void update_worker(UpdateJobReceiver jobs, EventSender events, ClientSender client,
                   std::shared_ptr<const ServerHooks> hooks, IncrementalUpdate update = {});
// The body of the "zandrel-update" thread.
void update_thread_main(UpdateJobReceiver jobs, EventSender events, ClientSender client,
                        std::shared_ptr<const ServerHooks> hooks);
// The debug line of a finished update: "incremental update of {} file(s) in {} ms".
std::string incremental_update_message(std::size_t files, Clock::duration elapsed);

// After the compile-context choices changed: a copy of the snapshot is
// installed, an update running on the replaced snapshot stays acceptable
// through `previous_world`, "zandrel/revision" is sent, and files whose chosen
// context changed are checked again.
void after_context_change(ServerState& state);
// Marks as changed the root file of every unit whose unresolved include names
// a file called like `file`; with `record`, each root's unapplied edit number
// becomes the smaller of its own and `sequence`.
void mark_same_named_changed(ServerState& state, FileId file, bool record, std::uint64_t sequence);
// Whether one of the unit's unresolved includes names a path whose file name
// is `name` byte for byte (absent: a path without a file name).
bool unresolved_include_named(const world::Unit& unit, std::optional<std::string_view> name);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_LOOP_EDITS_EDITS_H
