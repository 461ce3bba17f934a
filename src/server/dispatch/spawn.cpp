// Spawning requests: the in-flight table, the decoding refusal, the hold
// decision and the hand-over of started jobs to the worker pool.
#include "server/dispatch/spawn.h"

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <exception>
#include <mutex>

#include "base/logging.h"
#include "server/background.h"
#include "server/loop/edits/edits.h"

namespace zandrel::server {

std::string params_error_message(const ParamsError& error) {
  if (error.line == 0) return error.message;
  return fmt::format("{} at line {} column {}", error.message, error.line, error.column);
}

// ---- The in-flight table -----------------------------------------------------------------

void register_in_flight(InFlightTable& table, const message::RequestId& id, CancelToken token) {
  std::lock_guard lock(table.lock);
  // A replaced token is only dropped from the table. The earlier job still holds it, but a lookup
  // by id now reaches the newer request alone.
  table.tokens.insert_or_assign(id, std::move(token));
}

bool remove_in_flight(InFlightTable& table, const message::RequestId& id, const CancelToken& token) {
  // Declared before the guard because locals are destroyed in reverse order.
  CancelToken removed;  // released after the lock
  std::lock_guard lock(table.lock);
  const auto it = table.tokens.find(id);
  // Tokens are compared by identity, not by flag value. If id 7 was registered with token A and
  // then with B, the job holding A finds B here and leaves it in place.
  if (it == table.tokens.end() || it->second != token) return false;
  removed = std::move(it->second);
  table.tokens.erase(it);
  return true;
}

std::optional<CancelToken> find_in_flight(InFlightTable& table, const message::RequestId& id) {
  std::lock_guard lock(table.lock);
  const auto it = table.tokens.find(id);
  if (it == table.tokens.end()) return std::nullopt;
  // Returns a copy of the shared token, so the flag stays valid even if the entry is removed right
  // after the lock is released.
  return it->second;
}

// ---- Jobs ---------------------------------------------------------------------------------

Result<boost::json::value> decode_raw(boost::json::value params) { return params; }

namespace {

std::mutex g_body_lock;
std::shared_ptr<const RequestJobBody> g_body;  // none: run_request_job

// The caller gets its own reference, so a body that is running survives being replaced by
// `set_request_job_body`.
std::shared_ptr<const RequestJobBody> current_body() {
  std::lock_guard lock(g_body_lock);
  return g_body;
}

// Hands one started job to the worker pool; nobody waits for it. The task
// owns the job through a unique pointer: the pool keeps its functor const, and
// the pointee can still be moved out of a const pointer.
void submit(std::unique_ptr<SpawnedJob> job, std::shared_ptr<const world::World> snapshot) {
  auto task = std::make_unique<RequestTask>(RequestTask{std::move(job), std::move(snapshot)});
  // `body` is read here, on the submitting thread, so a later replacement does not affect a job
  // already enqueued. `work` is held until the pool destroys the functor.
  tbb::this_task_arena::enqueue([task = std::move(task), body = current_body(), work = BackgroundWork()] {
    // An exception leaving an enqueued task would end the process.
    try {
      if (body) {
        (*body)(std::move(*task));
      } else {
        run_request_job(std::move(*task));
      }
    } catch (const std::exception& e) {
      ZLOG_ERROR("request job failed: {}", e.what());
    } catch (...) {
      ZLOG_ERROR("request job failed");
    }
  });
}

}  // namespace

void set_request_job_body(RequestJobBody body) {
  // Built before the lock is taken, to keep the allocation outside it. An empty function leaves
  // this null, which `submit` reads as `run_request_job`.
  std::shared_ptr<const RequestJobBody> next;
  if (body) next = std::make_shared<const RequestJobBody>(std::move(body));
  std::lock_guard lock(g_body_lock);
  g_body = std::move(next);
}

RequestJob make_request_job(std::unique_ptr<SpawnedJob> job) {
  // Mutable because the call moves the job out of the capture; after that the handle holds nothing
  // and must not be run again.
  return RequestJob([job = std::move(job)](std::shared_ptr<const world::World> snapshot) mutable {
    submit(std::move(job), std::move(snapshot));
  });
}

// ---- Spawning ---------------------------------------------------------------------------

namespace spawn_detail {

Arrival arrive(const ServerState& state, const message::Request& request) {
  // Has to run before decoding, which moves the parameters out of the request. Without a snapshot
  // the document stays unknown.
  Arrival arrival{request.id, std::nullopt, false};
  if (state.world) arrival.document = request_document(*state.world, request.params);
  if (const auto* object = request.params.if_object()) {
    // Only the presence of a key counts, so even `"position": null` marks the request as position
    // dependent.
    arrival.position_dependent = object->contains("position") || object->contains("range") || object->contains("item");
  }
  return arrival;
}

void refuse(ServerState& state, message::RequestId id, const ParamsError& error) {
  send(state, message::Response::fail(std::move(id), message::kInvalidParams, params_error_message(error)));
}

JobFields register_job(ServerState& state, const message::Request& request) {
  auto token = std::make_shared<std::atomic<bool>>(false);
  // Registered before the job can start, so a worker that finishes at once still finds the entry
  // to remove. The table and the job share one flag, which is how setting it through the table
  // reaches the running job.
  register_in_flight(*state.in_flight, request.id, token);
  JobFields fields;
  fields.client = state.client;
  fields.in_flight = state.in_flight;
  fields.method = request.method;
  fields.id = request.id;
  fields.cancel = std::move(token);
  fields.edit = request.method == "textDocument/rename" || request.method == "textDocument/codeAction";
  // Follows from `edit`: a hover gets false whatever the client supports, while a rename gets true
  // only for a client without `documentChanges`.
  fields.rewrite = fields.edit && !state.client_flags.document_changes;
  if (fields.edit) fields.events = state.events;
  fields.revision = state.vfs ? state.vfs->revision() : 0;
  return fields;
}

void hold_or_start(ServerState& state, Arrival arrival, HoldScope hold, RequestJob job) {
  // Unapplied edits are not even looked at, and the job gets the current snapshot as it is.
  if (hold == HoldScope::Never) {
    job.run(state.world);
    return;
  }
  // Built before it is known whether the request must wait, because `pending_waits_for` judges
  // each edited file against this record.
  PendingRequest pending{.waits_for = {},
                         .id = std::move(arrival.id),
                         .document = arrival.document,
                         .job = std::move(job),
                         .dispatch_sequence = state.edits.next_edit_sequence,
                         .whole_project = hold == HoldScope::All,
                         .position_sensitive = arrival.position_dependent};
  std::vector<FileId> waits_for;
  for (const auto& [file, number] : state.edits.unapplied_edits) {
    if (pending_waits_for(state, pending, file)) waits_for.push_back(file);
  }
  // Nothing relevant is unapplied, so the job starts on the current snapshot and never enters the
  // queue. With edits in files A and B of which only A matters, the request would wait for A
  // alone.
  if (waits_for.empty()) {
    pending.job.run(state.world);
    return;
  }
  pending.waits_for = std::move(waits_for);
  // Queued before the update is scheduled, so that the request is already in the list when
  // `schedule_update` runs.
  state.pending_requests.push_back(std::move(pending));
  schedule_update(state);
}

}  // namespace spawn_detail

}  // namespace zandrel::server
