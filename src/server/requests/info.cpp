// Handlers of the requests that tell the client about the server and its
// project: server information, build files in use and available, and the
// request that always fails (for testing that path).
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/logging.h"
#include "base/panic.h"
#include "base/utf8.h"
#include "project/loading.h"
#include "server/crash.h"
#include "server/editor/fs.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// Raised by debug_fail as the panic's text. The error response itself does not carry it:
// job_answer words that one from the method name alone.
constexpr std::string_view kDebugFailMessage = "test failure requested by the client";

// The platform this program was built for, in the names the client expects.
constexpr std::string_view platform_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  // Also reported for any other target that is neither Windows nor Apple.
  return "linux";
#endif
}

// Unlike platform_os there is no fallback: an architecture not listed here stops the build, so a
// port has to add its name first.
constexpr std::string_view platform_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
#error "unsupported architecture"
#endif
}

}  // namespace

// An empty optional means the guarded body failed. A JSON null is a present value and so a
// success, which is how handlers answer "nothing found".
HandlerOutcome guarded_outcome(std::optional<json::value> value) {
  if (!value) return {HandlerOutcome::Failed{}};
  return {HandlerOutcome::Success{std::move(*value)}};
}

HandlerOutcome guarded_answer(std::string_view method, const ClientSender& client,
                              const std::function<json::value()>& body) {
  transport::ConnectionSink sink(client);
  return guarded_outcome(crash::guard(method, &sink, body));
}

// The body picks one of three forms, and each fills its own slot of Success: value, written text
// or streamed. job_answer tests streamed first, then written, then the value.
HandlerOutcome guarded_tree_or_text(std::string_view method, const ClientSender& client,
                                    const std::function<TreeOrText()>& body) {
  transport::ConnectionSink sink(client);
  std::optional<TreeOrText> answer = crash::guard(method, &sink, body);
  if (!answer) return {HandlerOutcome::Failed{}};
  // Written text skips write_result, so its strings are not checked and its keys not sorted there;
  // the body must produce finished JSON.
  if (std::string* text = std::get_if<std::string>(&*answer))
    return {HandlerOutcome::Success{std::nullopt, std::move(*text)}};
  // Chosen by index, so the order of TreeOrText's alternatives matters here.
  if (auto* streamed = std::get_if<2>(&*answer))
    return {HandlerOutcome::Success{std::nullopt, std::nullopt, std::move(*streamed)}};
  return {HandlerOutcome::Success{std::move(std::get<json::value>(*answer))}};
}

json::object server_info_json(std::uint64_t pid, std::string host, const char* home) {
  json::object out;
  out["version"] = kServerVersion;
  out["pid"] = pid;
  out["host"] = std::move(host);
  out["os"] = platform_os();
  out["arch"] = platform_arch();
  // An unset or non-UTF-8 home becomes an empty string. Passed on as it is, invalid UTF-8 would
  // make write_result refuse the whole answer, version and pid included.
  out["home"] = (home != nullptr && utf8::is_valid(home)) ? std::string_view(home) : std::string_view();
  return out;
}

HandlerOutcome handle_server_info(std::string_view method, const ClientSender& client, json::value params, NoContext,
                                  std::shared_ptr<const world::World>) {
  transport::ConnectionSink sink(client);
  std::optional<json::value> value = crash::guard(method, &sink, [&]() -> json::value {
    json::object out = server_info_json(static_cast<std::uint64_t>(::getpid()), fs::host_name(), std::getenv("HOME"));
    // Drops the client's parameters while still inside the guard; nothing in them is read.
    params = nullptr;
    return out;
  });
  return guarded_outcome(std::move(value));
}

HandlerOutcome handle_build_configs(std::string_view method, const ClientSender& client, json::value params,
                                    BuildConfigsContext context, std::shared_ptr<const world::World>) {
  transport::ConnectionSink sink(client);
  std::optional<json::value> value = crash::guard(method, &sink, [&]() -> json::value {
    std::vector<std::string> files;
    // Without a root the list stays empty, and the client still gets "available" as an empty
    // array.
    if (context.root) files = project::list_build_files(*context.root);
    json::object out;
    if (context.build_file) {
      out["current"] = *context.build_file;
    } else {
      // The key is present even when no build file is in use, with null as its value.
      out["current"] = nullptr;
    }
    json::array available;
    available.reserve(files.size());
    for (std::string& file : files) available.emplace_back(std::move(file));
    out["available"] = std::move(available);
    params = nullptr;
    return out;
  });
  return guarded_outcome(std::move(value));
}

HandlerOutcome debug_fail(std::string_view method, const ClientSender& client, json::value params, NoContext,
                          std::shared_ptr<const world::World>) {
  transport::ConnectionSink sink(client);
  std::optional<json::value> value = crash::guard(method, &sink, [&]() -> json::value {
    // The parameters go while the failure unwinds.
    json::value held = std::move(params);
    // The guard turns this into an empty optional, guarded_outcome into Failed, and job_answer
    // into an internal error, the same path a real handler failure takes.
    ZPANIC("{}", kDebugFailMessage);
  });
  return guarded_outcome(std::move(value));
}

}  // namespace zandrel::server
