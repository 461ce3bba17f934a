// The request job: the one routine that runs a started request on a worker
// thread, from the cancel check before its handler to the response, and the
// writer that every response result goes through.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "base/allocator.h"
#include "base/logging.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "server/reports/reports.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// Requests that take longer than this are logged.
constexpr std::chrono::milliseconds kSlowRequest{200};
// After a request that ran this long (one over a whole large file), the
// heaps give their free memory back.
constexpr std::chrono::milliseconds kLongRequest{20};

constexpr std::string_view kCancelledMessage = "cancelled";
constexpr std::string_view kStaleMessage = "the documents changed while the edits were made: ask again";
// LSP's RequestFailed: the handler understood the request and refused it.
constexpr std::int64_t kRequestFailed = -32803;

bool is_set(const CancelToken& token) { return token && token->load(std::memory_order_acquire); }

message::Response cancelled(const SpawnedJob& job) {
  return message::Response::fail(job.id, message::kRequestCancelled, std::string(kCancelledMessage));
}

message::Response failed(const SpawnedJob& job) {
  return message::Response::fail(job.id, message::kInternalError, fmt::format("{} failed", job.method));
}

// A value the client's JSON reader accepts: strings and keys valid UTF-8,
// numbers finite. Checked before anything is copied, so that a refused value
// costs no allocation.
Result<void> check_writable(const json::value& value) {
  std::vector<const json::value*> todo{&value};
  while (!todo.empty()) {
    const json::value* v = todo.back();
    todo.pop_back();
    switch (v->kind()) {
      case json::kind::string:
        if (!utf8::is_valid(v->get_string())) return Error{"a string is not valid UTF-8"};
        break;
      case json::kind::double_:
        if (!std::isfinite(v->get_double())) return Error{"a number is not finite"};
        break;
      case json::kind::array:
        for (const json::value& element : v->get_array()) todo.push_back(&element);
        break;
      case json::kind::object:
        for (const json::key_value_pair& member : v->get_object()) {
          if (!utf8::is_valid(member.key())) return Error{"a key is not valid UTF-8"};
          todo.push_back(&member.value());
        }
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace

Result<json::value> write_result(json::value value) {
  if (Result<void> writable = check_writable(value); !writable.ok()) return Error{writable.error()};
  sort_json_keys(value);
  return value;
}

namespace {

// Steps 2 to 9: the response of a started job, not yet sent.
message::Response job_answer(SpawnedJob& job, std::shared_ptr<const world::World> world) {
  if (is_set(job.cancel)) return cancelled(job);

  message::Response response;
  if (!job.has_handler()) {
    // Until a method's handler exists its requests are answered as unknown.
    response = message::Response::fail(job.id, message::kMethodNotFound, fmt::format("unhandled method {}", job.method));
  } else {
    ZCHECK(world != nullptr, "request job without a snapshot");
    // The handler works on a copy that carries this request's cancel flag, so
    // that the analyses it calls stop when the client cancels.
    auto copy = std::make_shared<world::World>(world::plain_copy(*world));
    copy->cancel = job.cancel;
    world.reset();
    std::shared_ptr<const world::World> shared_copy = copy;

    HandlerOutcome outcome = job.call_handler(shared_copy);
    bool has_result = false;
    auto* success = std::get_if<HandlerOutcome::Success>(&outcome.outcome);
    if (success && success->streamed && !job.edit && !job.rewrite) {
      // Written while it is sent, on the writer's thread, from the handler's
      // snapshot.
      response = message::Response::ok(job.id, nullptr);
      response.streamed_result = std::move(success->streamed);
      has_result = true;
    } else if (success && success->streamed) {
      // The checks of an edit read the tree.
      std::string text;
      if (message::append_streamed(text, *success->streamed)) {
        response = message::Response::ok(job.id, json::parse(text));
        has_result = true;
      } else {
        ZLOG_ERROR("{} failed: its result did not come out whole", job.method);
        response = failed(job);
      }
    } else if (success && success->written) {
      // Written by the handler, which checked its texts as it wrote them.
      // The checks of an edit read the tree: an edit's text is read back.
      response = message::Response::ok(job.id, nullptr);
      if (job.edit || job.rewrite)
        response.result = json::parse(*success->written);
      else
        response.written_result = std::move(*success->written);
      has_result = true;
    } else if (success) {
      Result<json::value> written = write_result(success->value ? std::move(*success->value) : json::value(nullptr));
      if (written.ok()) {
        response = message::Response::ok(job.id, std::move(written).value());
        has_result = true;
      } else {
        ZLOG_ERROR("{} failed: the result cannot be written as JSON: {}", job.method, written.error());
        response = failed(job);
      }
    } else if (auto* refused = std::get_if<HandlerOutcome::Refused>(&outcome.outcome)) {
      response = message::Response::fail(job.id, kRequestFailed, std::move(refused->message));
    } else {
      // The crash guard has logged and reported the failure already.
      response = failed(job);
    }

    // The staleness test sees the result exactly as the handler made it,
    // before any rewrite. The store's revision is read now: the copy shares
    // the server's one live store.
    if (job.edit && has_result) {
      ZCHECK(shared_copy->vfs != nullptr, "snapshot without a file store");
      const bool stale =
          shared_copy->vfs->revision() != job.revision || edit_is_stale(*shared_copy, response.result);
      if (stale) {
        response = message::Response::fail(job.id, message::kContentModified, std::string(kStaleMessage));
        has_result = false;
      } else if (std::optional<std::string> changed = edit_changed_on_disk(*shared_copy, response.result)) {
        // Never an edit at places of a text the file no longer has. The loop
        // takes the file in, so that asking again is answered.
        response = message::Response::fail(job.id, message::kContentModified,
                                           fmt::format("{} changed on disk; try again", *changed));
        has_result = false;
        (void)job.events.send(Event(DiskChecked{{DiskEvent{std::move(*changed), DiskEvent::kChanged}}, false}));
      }
    }
    if (job.rewrite && has_result) {
      document_changes_to_changes(response.result);
      sort_json_keys(response.result);
    }
  }

  // A cancel that arrived while the job ran wins over every other answer.
  if (is_set(job.cancel)) response = cancelled(job);
  return response;
}

}  // namespace

void run_request_job(RequestTask task, const JobClock& now) {
  if (!task.job) return;
  SpawnedJob& job = *task.job;
  std::optional<Instant> started;
  bool long_request = false;
  message::Response response;
  try {
    started = now();
    response = job_answer(job, std::move(task.world));
  } catch (const std::exception& e) {
    // The job's own steps run outside the crash guard; whatever breaks there
    // still ends in an answer and a removed entry.
    ZLOG_ERROR("{} failed: {}", job.method, e.what());
    response = failed(job);
  } catch (...) {
    ZLOG_ERROR("{} failed: unknown error", job.method);
    response = failed(job);
  }

  try {
    if (started) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now() - *started);
      if (elapsed > kSlowRequest) ZLOG_INFO("{} took {} ms", job.method, elapsed.count());
      long_request = elapsed >= kLongRequest;
    }
  } catch (...) {
    // The time log is the only thing lost.
  }

  // The entry leaves the table before the answer goes out, so that a cancel
  // arriving after the answer finds nothing; only this request's own entry
  // is removed, a newer request with the same id keeps its own.
  if (job.in_flight) remove_in_flight(*job.in_flight, job.id, job.cancel);
  // A closed connection refuses the response; it is dropped.
  (void)job.client.send(std::move(response));
  if (long_request) allocator::return_free_memory();
}

void run_request_job(RequestTask task) {
  run_request_job(std::move(task), [] { return Clock::now(); });
}

}  // namespace zandrel::server
