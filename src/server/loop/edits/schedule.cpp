// Edit bookkeeping and held requests: every change of a file's text is
// numbered and remembered until an analysed snapshot covers it; requests that
// depend on such edits are held until the update that covers them lands, and
// one incremental update at a time is handed to the update thread.
#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"

namespace zandrel::server {

namespace {

bool contains_sorted(const std::vector<FileId>& files, FileId file) {
  return std::binary_search(files.begin(), files.end(), file);
}

// Whether some file with an unapplied edit still holds the request back.
bool still_waits(const ServerState& state, const PendingRequest& request) {
  for (const auto& [file, sequence] : state.edits.unapplied_edits) {
    if (pending_waits_for(state, request, file)) return true;
  }
  return false;
}

}  // namespace

std::uint64_t note_pending_edit(ServerState& state, FileId file) {
  const std::uint64_t n = ++state.edits.next_edit_sequence;
  state.edits.unapplied_edits.try_emplace(file, n);
  if (state.edits.running_update && contains_sorted(state.edits.running_update->files, file)) {
    state.edits.edits_during_update.try_emplace(file, n);
  }
  return n;
}

void document_changed(ServerState& state, FileId file) {
  answer_pending(state, std::nullopt, false, true, file);
  note_pending_edit(state, file);
  state.edits.changed_files.insert(file);
  if (!state.edits.timer) state.edits.timer = Clock::now();
  if (state.build.running) state.build.changed_during_build.insert(file);
}

void answer_pending(ServerState& state, const std::optional<message::RequestId>& id, bool by_id,
                    bool changed_document, FileId file) {
  std::vector<PendingRequest> held = std::move(state.pending_requests);
  state.pending_requests.clear();
  std::vector<PendingRequest> kept;
  kept.reserve(held.size());
  std::size_t walked = 0;
  // The kept requests (and, should answering stop midway, the ones not yet
  // walked) go back to the list in their old order.
  struct WriteBack {
    ServerState& state;
    std::vector<PendingRequest>& kept;
    std::vector<PendingRequest>& held;
    std::size_t& walked;
    ~WriteBack() {
      std::vector<PendingRequest> back = std::move(kept);
      for (std::size_t i = walked; i < held.size(); ++i) back.push_back(std::move(held[i]));
      // Requests held while answering (none today) stay behind the old ones.
      for (auto& r : state.pending_requests) back.push_back(std::move(r));
      state.pending_requests = std::move(back);
    }
  } write_back{state, kept, held, walked};

  for (; walked < held.size();) {
    PendingRequest& request = held[walked];
    std::optional<std::pair<std::int64_t, std::string>> answer;
    if (by_id && id && request.id == *id) {
      answer.emplace(message::kRequestCancelled, "cancelled");
    } else if (changed_document && request.position_sensitive && request.document && *request.document == file) {
      answer.emplace(message::kContentModified, "the document changed");
    }
    if (!answer) {
      kept.push_back(std::move(request));
      ++walked;
      continue;
    }
    PendingRequest answered = std::move(request);
    ++walked;
    if (state.in_flight) {
      std::lock_guard lock(state.in_flight->lock);
      state.in_flight->tokens.erase(answered.id);
    }
    send(state, message::Response::fail(answered.id, answer->first, std::move(answer->second)));
    // `answered` (and its job, never run) is dropped here.
  }
}

bool pending_waits_for(const ServerState& state, const PendingRequest& request, FileId file) {
  const auto edit = state.edits.unapplied_edits.find(file);
  if (edit == state.edits.unapplied_edits.end() || edit->second > request.dispatch_sequence) return false;
  if (std::find(request.waits_for.begin(), request.waits_for.end(), file) != request.waits_for.end()) return true;
  if (request.whole_project || !request.document || *request.document == file) return true;
  if (!state.world) return false;
  const world::World& world = *state.world;
  const std::vector<world::UnitId>& document_units = world::units_reading_file(world, *request.document);
  if (document_units.empty()) return false;
  for (world::UnitId unit : world::units_reading_file(world, file)) {
    if (std::find(document_units.begin(), document_units.end(), unit) != document_units.end()) return true;
  }
  return world::can_affect(world, file, *request.document);
}

void run_ready_pending(ServerState& state) {
  std::vector<PendingRequest> held = std::move(state.pending_requests);
  state.pending_requests.clear();
  std::vector<PendingRequest> ready;
  for (auto& request : held) {
    if (still_waits(state, request)) {
      state.pending_requests.push_back(std::move(request));
    } else {
      ready.push_back(std::move(request));
    }
  }
  for (auto& request : ready) request.job.run(state.world);
}

void cancel_running_update(ServerState& state) {
  if (!state.edits.running_update) return;
  RunningUpdate running = std::move(*state.edits.running_update);
  state.edits.running_update.reset();
  if (running.cancel) running.cancel->cancelled.store(true);
  state.edits.changed_files.insert(running.files.begin(), running.files.end());
  if (!state.edits.timer) state.edits.timer = Clock::now();
}

void schedule_update(ServerState& state) {
  if (state.edits.running_update) {
    const std::vector<FileId>& running = state.edits.running_update->files;
    const bool stale = std::any_of(state.edits.changed_files.begin(), state.edits.changed_files.end(),
                                   [&](FileId f) { return contains_sorted(running, f); });
    if (running.empty() || !stale) {
      // The changed files wait until the running update lands.
      state.edits.timer.reset();
      return;
    }
    for (const PendingRequest& request : state.pending_requests) {
      for (FileId f : running) {
        if (pending_waits_for(state, request, f)) {
          // A held request waits for this update: let it finish.
          state.edits.timer.reset();
          return;
        }
      }
    }
    cancel_running_update(state);
  }
  state.edits.timer.reset();
  if (state.edits.changed_files.empty()) return;

  // `changed_files` is a std::set: the files come ascending.
  std::vector<FileId> files(state.edits.changed_files.begin(), state.edits.changed_files.end());
  state.edits.changed_files.clear();
  const std::uint64_t generation = ++state.edits.update_generation;

  std::shared_ptr<const world::World> base = state.build.parked_world ? state.build.parked_world : state.world;
  std::shared_ptr<const vfs::TextOverlay> texts = state.vfs ? std::shared_ptr<const vfs::TextOverlay>(state.vfs->open_files())
                                                            : std::make_shared<const vfs::TextOverlay>();
  std::vector<FileId> open_files;
  open_files.reserve(state.open_documents.size());
  for (const auto& [file, uri] : state.open_documents) open_files.push_back(file);  // a std::map: ascending
  auto cancel = std::make_shared<project::BuildProgress>();

  UpdateJob job;
  job.files = files;
  job.open_files = open_files;
  job.base = base;
  job.texts = texts;
  job.cancel = cancel;
  job.generation = generation;
  // A closed channel (the update thread has ended) drops the job.
  (void)state.edits.update_jobs.send(std::move(job));

  RunningUpdate running;
  running.files = std::move(files);
  running.open_files = std::move(open_files);
  running.base = std::move(base);
  running.texts = std::move(texts);
  running.cancel = std::move(cancel);
  running.generation = generation;
  state.edits.running_update = std::move(running);
  state.edits.edits_during_update.clear();
}

}  // namespace zandrel::server
