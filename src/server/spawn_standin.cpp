// Temporary body of started request jobs, until the request job with its
// handlers exists: every started request is answered as unhandled. It never
// pretends to answer: no handler runs and no result is made up. This file goes
// away when the real `run_request_job` lands.
#include <fmt/format.h>

#include <exception>

#include "base/logging.h"
#include "server/spawn.h"

namespace zandrel::server {

void run_request_job(RequestTask task) {
  try {
    if (!task.job) return;
    SpawnedJob& job = *task.job;
    // The entry leaves the table before the answer goes out, and only while it
    // is still this request's: a newer request with the same id keeps its own.
    remove_in_flight(*job.in_flight, job.id, job.cancel);
    (void)job.client.send(message::Response::fail(job.id, message::kMethodNotFound,
                                                  fmt::format("unhandled method {}", job.method)));
  } catch (const std::exception& e) {
    ZLOG_ERROR("request job failed: {}", e.what());
  } catch (...) {
    ZLOG_ERROR("request job failed");
  }
}

}  // namespace zandrel::server
