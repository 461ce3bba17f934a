// The formatting requests: the handler that formats a document (or a range of
// its lines) into text edits, and the worker-pool job that runs it under the
// crash guard and answers. Formatting has no cancel flag, no in-flight entry
// and no time log.
#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "base/logging.h"
#include "server/crash.h"
#include "server/dispatch/dispatch.h"
#include "server/editor/format.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

constexpr std::string_view kFormattingFeature = "formatting";

std::mutex g_hook_lock;
std::shared_ptr<const std::function<void()>> g_hook;

std::shared_ptr<const std::function<void()>> current_hook() {
  std::lock_guard lock(g_hook_lock);
  return g_hook;
}

// The answer when the job's own steps broke: still one response.
void answer_failure(const FormattingJob& job) {
  try {
    (void)job.client.send(message::Response::fail(job.id, message::kInternalError,
                                                  fmt::format("{} failed", kFormattingFeature)));
  } catch (...) {
    // Nothing more can be done for this request.
  }
}

}  // namespace

void set_formatting_test_hook(std::function<void()> hook) {
  std::shared_ptr<const std::function<void()>> next;
  if (hook) next = std::make_shared<const std::function<void()>>(std::move(hook));
  std::lock_guard lock(g_hook_lock);
  g_hook = std::move(next);
}

json::value run_formatting(const json::value& settings, const std::optional<std::string>& path,
                           const FormattingOptions& options, std::optional<format::LineRange> lines,
                           const vfs::SharedText& text) {
  if (auto hook = current_hook()) (*hook)();
  std::optional<std::string_view> document_path;
  if (path) document_path = *path;
  const format::EditorOptions editor{options.tab_size, options.insert_spaces};
  const std::optional<format::FormatOptions> format_options = format::read_format_options(settings, document_path, editor);
  if (!text || !format_options) return nullptr;
  std::optional<std::vector<format::TextEdit>> edits = format::format_document(*text, *format_options, lines);
  if (!edits) return nullptr;
  return format::text_edits_to_json(*edits);
}

void run_formatting_job(FormattingJob job) {
  try {
    transport::ConnectionSink sink(job.client);
    std::optional<json::value> answer = crash::guard(kFormattingFeature, &sink, [&] {
      return run_formatting(job.settings, job.path, job.options, job.lines, job.text);
    });
    // A failure inside the formatter was logged and reported by the guard;
    // the request is still answered.
    message::Response response = message::Response::ok(job.id, nullptr);
    if (answer) {
      Result<json::value> written = write_result(std::move(*answer));
      if (written.ok()) {
        response.result = std::move(written).value();
      } else {
        ZLOG_ERROR("{} failed: the result cannot be written as JSON: {}", kFormattingFeature, written.error());
        response = message::Response::fail(job.id, message::kInternalError,
                                           fmt::format("{} failed", kFormattingFeature));
      }
    }
    (void)job.client.send(std::move(response));
  } catch (const std::exception& e) {
    // An exception leaving a pool task would end the process.
    ZLOG_ERROR("{} failed: {}", kFormattingFeature, e.what());
    answer_failure(job);
  } catch (...) {
    ZLOG_ERROR("{} failed: unknown error", kFormattingFeature);
    answer_failure(job);
  }
}

}  // namespace zandrel::server
