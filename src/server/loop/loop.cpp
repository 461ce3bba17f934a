// The event loop: one wait on the client and the internal events with the
// nearest timer as its deadline, the routing of what arrived, then every
// timer that is due.
#include <fmt/format.h>

#include <algorithm>

#include "base/logging.h"
#include "server/crash.h"
#include "server/dispatch/dispatch.h"
#include "server/loop/build/build.h"
#include "server/loop/disk_check.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace {

using message::Message;

// The time left until `at` (0 once it has passed).
Clock::duration until(Instant at, Instant now) { return at > now ? at - now : Clock::duration::zero(); }

// Both ids must be present: two absent ones do not match, so a response without an id is never
// taken for the answer to a request that has no stored id.
bool same_id(const std::optional<message::RequestId>& stored, const std::optional<message::RequestId>& got) {
  return stored && got && *stored == *got;
}

// What a client message asks of the loop: go on, or end with this result.
using Outcome = std::optional<Result<void>>;

Outcome on_request(ServerState& state, transport::Connection& connection, const LoopRoutes& routes,
                   message::Request request) {
  // Cancelled first, because a shutdown that succeeds or fails below ends the loop without passing
  // another cancel.
  if (request.method == "shutdown") cancel_running_work(state);
  Result<bool> shutdown = connection.handle_shutdown(request);
  if (!shutdown) return Result<void>(Error{shutdown.error()});
  if (*shutdown) return Result<void>();
  // Method and id are copied because the request is moved into the route, and the failure answer
  // below still needs both.
  const std::string method = request.method;
  const message::RequestId id = request.id;
  const bool completed = crash::guard(method, nullptr, [&] { routes.request(method, state.client, state, std::move(request)); });
  // A handler that did not complete still owes the client an answer, and the loop goes on.
  if (!completed) send(state, message::Response::fail(id, message::kInternalError, fmt::format("{} failed", method)));
  return std::nullopt;
}

Outcome on_notification(ServerState& state, const LoopRoutes& routes, message::Notification notification) {
  // Ends the loop with success whether or not a shutdown request came before.
  if (notification.method == "exit") {
    cancel_running_work(state);
    return Result<void>();
  }
  const std::string method = notification.method;
  // A failure was logged by the guard; nothing goes to the client.
  (void)crash::guard(method, nullptr,
                     [&] { routes.notification(method, state.client, state, std::move(notification)); });
  return std::nullopt;
}

Outcome on_message(ServerState& state, transport::Connection& connection, const LoopRoutes& routes,
                   Message message) {
  if (auto* request = std::get_if<message::Request>(&message))
    return on_request(state, connection, routes, std::move(*request));
  if (auto* notification = std::get_if<message::Notification>(&message))
    return on_notification(state, routes, std::move(*notification));
  if (auto* response = std::get_if<message::Response>(&message)) {
    handle_response(state, std::move(*response));
    return std::nullopt;
  }
  // The tests above must cover every other alternative, as std::get throws on a mismatch.
  // `malformed` refers into `message`, so the description is logged before anything is moved out
  // of it.
  auto& malformed = std::get<message::Malformed>(message);
  ZLOG_DEBUG("{}", message::describe(message));
  // A file operation decodes its own params and answers a wrong shape with
  // its "bad parameters" error; any other request is refused under its id.
  if (malformed.id && fs_operation(malformed.method))
    return on_request(state, connection, routes,
                      message::Request{std::move(*malformed.id), std::move(malformed.method),
                                       std::move(malformed.params)});
  send(state, message::answer_malformed(malformed));
  return std::nullopt;
}

}  // namespace

// Number and text ids take separate paths, so 1 and "1" are hashed differently. A collision would
// still be harmless, since equality decides.
std::size_t RequestIdHash::operator()(const message::RequestId& id) const {
  if (id.is_number()) return std::hash<std::int64_t>{}(id.number());
  return std::hash<std::string>{}(id.text()) ^ 0x9e3779b97f4a7c15ull;
}

LoopRoutes default_routes() { return LoopRoutes{&dispatch_request, &handle_notification}; }

// The edit timer replaces the idle wait, and the others can only shorten the result. A timer added
// here also needs its branch in fire_due_timers, or once due it would keep the timeout at zero and
// the loop spinning.
Clock::duration loop_timeout(const ServerState& state, Instant now) {
  Clock::duration timeout = kIdleWait;
  if (state.edits.timer) {
    // This timer holds the moment of the last edit, not the moment it is due. With a delay of 200
    // ms, an edit 50 ms ago would leave 150 ms to wait.
    const Instant armed = *state.edits.timer;
    if (armed > now) {
      timeout = kEditDelay;
    } else {
      const Clock::duration elapsed = now - armed;
      timeout = elapsed >= kEditDelay ? Clock::duration::zero() : Clock::duration(kEditDelay) - elapsed;
    }
  }
  if (state.build.rebuild_at) timeout = std::min(timeout, until(*state.build.rebuild_at, now));
  // A running build caps the wait, so that fire_due_timers gets to report its progress regularly.
  if (state.build.running) timeout = std::min<Clock::duration>(timeout, kProgressInterval);
  if (state.build_file_check_at) timeout = std::min(timeout, until(*state.build_file_check_at, now));
  if (state.inlay_refresh_at) timeout = std::min(timeout, until(*state.inlay_refresh_at, now));
  if (state.disk_check.at) timeout = std::min(timeout, until(*state.disk_check.at, now));
  return timeout;
}

// Called after each wait, whatever ended it, so a steady stream of messages cannot hold the timers
// back.
void fire_due_timers(ServerState& state, Instant now) {
  if (state.edits.timer && *state.edits.timer <= now && now - *state.edits.timer >= kEditDelay) schedule_update(state);
  if (state.build.rebuild_at && *state.build.rebuild_at <= now) {
    // Cleared before the call: a moment set while the build starts is kept, and this one does not
    // fire again on the next pass.
    state.build.rebuild_at.reset();
    start_build(state);
  }
  if (state.build.running && state.build.progress) report_build_progress(state);
  if (state.build_file_check_at && *state.build_file_check_at <= now) {
    state.build_file_check_at.reset();
    check_build_files(state);
  }
  if (state.inlay_refresh_at && *state.inlay_refresh_at <= now) {
    state.inlay_refresh_at.reset();
    // For a client without this refresh the moment is simply dropped.
    if (state.client_flags.inlay_hint_refresh) {
      state.inlay_refresh_sent_at = now;
      (void)send_request(state.client, state.next_request_number, "workspace/inlayHint/refresh", nullptr);
    }
  }
  if (state.disk_check.at && *state.disk_check.at <= now) start_disk_check(state);
}

// Just two of the server's own requests are matched here, the creation of build progress and the
// registration of watchers. Other responses are dropped.
void handle_response(ServerState& state, message::Response response) {
  if (same_id(state.build.progress_create_id, response.id)) {
    progress_created(state, std::move(response));
    return;
  }
  if (!same_id(state.watch_registration_id, response.id)) return;
  if (response.error) {
    ZLOG_WARN("the editor did not take the watchers of the build's files: {}", response.error->message);
    state.client_flags.watch_registration = false;
    state.registered_watchers.clear();
    // Nobody reports changes on disk now: the server looks itself.
    arm_disk_check(state, Clock::now());
    return;
  }
  // Build inputs that changed before the watchers existed are found by a scan.
  spawn_file_scan(state);
}

// Raises flags and returns without waiting for the work to stop.
void cancel_running_work(ServerState& state) {
  if (state.edits.running_update) {
    // The pointer is taken out before the reset, which would otherwise drop it before the flag is
    // set.
    std::shared_ptr<project::BuildProgress> cancel = std::move(state.edits.running_update->cancel);
    state.edits.running_update.reset();
    if (cancel) cancel->cancelled.store(true);
  }
  // Unlike the update, the build stays recorded as running.
  if (state.build.running && state.build.progress) state.build.progress->cancelled.store(true);
}

void send(ServerState& state, message::Message message) { (void)state.client.send(std::move(message)); }

Result<void> main_loop(ServerState& state, transport::Connection& connection) {
  return main_loop(state, connection, default_routes());
}

// Each pass handles at most one message or event, then the timers.
Result<void> main_loop(ServerState& state, transport::Connection& connection, const LoopRoutes& routes) {
  for (;;) {
    const Instant now = Clock::now();
    const Clock::duration timeout = loop_timeout(state, now);
    // A deadline beyond the clock's range waits without one.
    channel::Deadline deadline;
    // Compared by subtraction, because `now + timeout` could itself overflow.
    if (timeout <= Instant::max() - now) deadline = now + timeout;
    auto got = channel::select(connection.receiver, state.event_receiver, deadline);
    if (got.ready == channel::Ready::First) {
      if (!got.first) {
        // The transport ended: the client is gone.
        cancel_running_work(state);
        return {};
      }
      if (Outcome end = on_message(state, connection, routes, std::move(*got.first))) return std::move(*end);
    } else if (got.ready == channel::Ready::Second && got.second) {
      handle_event(state, std::move(*got.second));
    }
    // The clock is read again because handling takes time and may arm timers: an opened build
    // document sets its check to the current moment, which is then due in this same pass.
    fire_due_timers(state, Clock::now());
  }
}

}  // namespace zandrel::server
