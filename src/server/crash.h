// Crash guard: runs a feature's work so that an internal error inside it is
// logged, reported to the editor once per feature and location, and turned
// into a plain failure instead of ending the server.
#ifndef ZANDREL_SERVER_CRASH_H
#define ZANDREL_SERVER_CRASH_H

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace boost::json {
class object;
}

namespace zandrel::crash {

inline constexpr std::string_view kVersion = "0.9.1";

// The params of `zandrel/internalError`; also the per-thread record of the
// last internal error (with an empty feature until a guard claims it).
struct InternalErrorParams {
  std::string feature;
  std::string message;
  std::string location;  // "file:line:column"
  std::string backtrace;
  std::string version;
  bool operator==(const InternalErrorParams&) const = default;
};
using CrashInfo = InternalErrorParams;

// Where the guard sends its reports: the client connection's sending side.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;
  // A failed send is the sink's business: callers ignore it.
  virtual void send_notification(std::string_view method, const boost::json::object& params) = 0;
};

// Installs the process-wide handling of internal errors: the terminate handler
// (an exception nobody caught is logged before the process ends) and the
// handler of exceptions escaping threads started by threads::spawn.
void install_panic_hook();

// Records an internal error taken on the calling thread: logs "internal error
// in thread '{}' at {}: {}\n{}" and stores its details in the thread's slot.
void panic_hook(const std::exception_ptr& error);

void store_crash_info(CrashInfo info);
std::optional<CrashInfo> take_crash_info();

// {"feature", "message", "location", "backtrace", "version"} in that order.
boost::json::object serialize_internal_error(const InternalErrorParams& params);

// The guard's handling of a caught exception: log "{} failed: {}" and report
// once per (feature, location) through `sink` when there is one.
void handle_failure(std::string_view feature, NotificationSink* sink, const std::exception_ptr& error);

// Runs `work`. Its result (or true for work without one) when it completes;
// none (or false) when it failed with any exception.
template <class F>
auto guard(std::string_view feature, NotificationSink* sink, F&& work) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    try {
      work();
      return true;
    } catch (...) {
      handle_failure(feature, sink, std::current_exception());
      return false;
    }
  } else {
    try {
      return std::optional<R>(work());
    } catch (...) {
      handle_failure(feature, sink, std::current_exception());
      return std::optional<R>();
    }
  }
}

}  // namespace zandrel::crash

#endif  // ZANDREL_SERVER_CRASH_H
