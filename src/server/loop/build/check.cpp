// Checks of open build documents on the worker pool: the background check
// that the event loop starts when a document's check timer fires (its result
// returns as a `BuildFileChecked` event), and the check of its own that a
// hover or document-link request starts when the stored result is not for
// the document's current text.
//
// The jobs touch no server state: a request carries copies of the path,
// setting and environment and the shared text; only the event loop stores
// results and publishes them.
#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <boost/json.hpp>

#include <exception>
#include <memory>
#include <mutex>

#include "base/logging.h"
#include "server/background.h"
#include "server/loop/build/build.h"
#include "server/requests/build_docs.h"
#include "server/crash.h"
#include "server/dispatch/dispatch.h"
#include "server/shared.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace {

std::mutex g_build_check_hook_lock;
std::shared_ptr<const std::function<void()>> g_build_check_hook;

std::shared_ptr<const std::function<void()>> build_check_hook() {
  std::lock_guard lock(g_build_check_hook_lock);
  return g_build_check_hook;
}

void build_check_answer(ClientSender& client, message::RequestId id, boost::json::value answer) {
  Result<boost::json::value> written = write_result(std::move(answer));
  if (written.ok()) {
    (void)client.send(message::Response::ok(std::move(id), std::move(written).value()));
    return;
  }
  ZLOG_ERROR("{} failed: the result cannot be written as JSON: {}", kBuildFileCheckFeature, written.error());
  (void)client.send(message::Response::fail(std::move(id), message::kInternalError,
                                            fmt::format("{} failed", kBuildFileCheckFeature)));
}

}  // namespace

void set_build_file_check_test_hook(std::function<void()> hook) {
  std::shared_ptr<const std::function<void()>> next;
  if (hook) next = std::make_shared<const std::function<void()>>(std::move(hook));
  std::lock_guard lock(g_build_check_hook_lock);
  g_build_check_hook = std::move(next);
}

std::optional<build_docs::BuildFileFindings> run_build_file_check(std::string_view feature,
                                                                  const BuildFileRequest& request) {
  transport::ConnectionSink sink(request.client);
  return crash::guard(feature, &sink, [&] {
    if (auto hook = build_check_hook()) (*hook)();
    const std::string_view text = request.text ? std::string_view(*request.text) : std::string_view();
    return build_docs::check_build_file(request.path, text, request.context, request.environment);
  });
}

std::optional<BuildFileResult> build_file_check(BuildFileRequest request) {
  auto findings = run_build_file_check(kBuildFileCheckFeature, request);
  if (!findings) return std::nullopt;
  BuildFileResult result;
  result.line_index = span::line_index(request.text ? std::string_view(*request.text) : std::string_view());
  result.problems = std::move(findings->problems);
  result.hovers = std::move(findings->hovers);
  result.links = std::move(findings->links);
  result.text = std::move(request.text);
  result.version = request.version;
  return result;
}

void run_build_check_job(BuildCheckJob job) {
  try {
    auto result = build_file_check(std::move(job.request));
    if (!result) return;
    // A closed channel means the loop is gone; the event is dropped.
    (void)job.events.send(BuildFileChecked{std::move(job.uri), job.check_number,
                                           std::make_shared<const BuildFileResult>(std::move(*result))});
  } catch (const std::exception& e) {
    // An exception leaving a pool task would end the process.
    ZLOG_ERROR("{} failed: {}", kBuildFileCheckFeature, e.what());
  } catch (...) {
    ZLOG_ERROR("{} failed: unknown error", kBuildFileCheckFeature);
  }
}

void run_build_file_request_job(std::optional<BuildFileRequest> input, ClientSender client, message::RequestId id,
                                std::string method, boost::json::value params) {
  boost::json::value answer = nullptr;
  try {
    if (input) {
      if (auto result = build_file_check(std::move(*input)))
        answer = build_docs::answer_build_file(method, params, *result);
    }
  } catch (const std::exception& e) {
    ZLOG_ERROR("{} failed: {}", kBuildFileCheckFeature, e.what());
    answer = nullptr;
  } catch (...) {
    ZLOG_ERROR("{} failed: unknown error", kBuildFileCheckFeature);
    answer = nullptr;
  }
  build_check_answer(client, std::move(id), std::move(answer));
}

void check_build_files(ServerState& state) {
  if (state.build_documents.empty()) return;
  const project::BuildVariables environment = build_environment(state.settings);
  for (const auto& entry : state.build_documents) {
    const std::string& uri = entry.first;
    const std::uint64_t number = ++state.build_file_check_number;
    auto request = build_file_request(state, uri, environment, number);
    if (!request) continue;
    BuildCheckJob job{std::move(*request), state.events, uri, number};
    tbb::this_task_arena::enqueue([job = std::make_shared<BuildCheckJob>(std::move(job)), work = BackgroundWork()] {
      run_build_check_job(std::move(*job));
    });
  }
}

}  // namespace zandrel::server
