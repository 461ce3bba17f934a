/*
 * Turns exceptions into log lines, a per-thread record and client notifications. A caught
 * exception is unpacked by describe, logged by panic_hook and parked in t_slot; handle_failure
 * then takes it out of the slot, adds the feature and sends it through the sink, so both halves
 * must run on one thread. The set of pairs already reported is shared by all threads and guarded
 * by g_reported_lock.
 */
#include "server/crash.h"

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "base/logging.h"
#include "base/panic.h"
#include "base/threads.h"

namespace zandrel::crash {

namespace {

constexpr std::string_view kCrashLogTarget = "zandrel_server::crash";

thread_local std::optional<CrashInfo> t_slot;

std::mutex g_reported_lock;
std::set<std::pair<std::string, std::string>>* g_reported = nullptr;  // created on first use, never freed

struct Taken {
  CrashInfo info;
  std::string thread;
};

Taken describe(const std::exception_ptr& error) {
  Taken t{CrashInfo{{}, "unknown error", {}, {}, std::string(kVersion)}, threads::display_name()};
  try {
    // Rethrowing is how the type behind an exception_ptr is found. Only an InternalError brings a
    // location and backtrace; for other exceptions both stay empty and the thread named is the
    // calling one.
    std::rethrow_exception(error);
  } catch (const panic::InternalError& e) {
    t.info.message = e.message();
    t.info.location = e.location();
    t.info.backtrace = e.backtrace();
    t.thread = e.thread();
  } catch (const std::exception& e) {
    t.info.message = e.what();
  } catch (...) {
  }
  return t;
}

[[noreturn]] void on_terminate() {
  if (std::exception_ptr error = std::current_exception()) {
    if (logging::backend() != nullptr) {
      panic_hook(error);
    } else {
      Taken t = describe(error);
      std::fprintf(stderr, "internal error in thread '%s' at %s: %s\n%s", t.thread.c_str(), t.info.location.c_str(),
                   t.info.message.c_str(), t.info.backtrace.c_str());
    }
  }
  std::abort();
}

void on_thread_failure(const std::string&, std::exception_ptr error) { panic_hook(error); }

}  // namespace

void install_panic_hook() {
  std::set_terminate(&on_terminate);
  threads::set_failure_handler(&on_thread_failure);
}

void panic_hook(const std::exception_ptr& error) {
  Taken t = describe(error);
  ZLOG_ERROR("internal error in thread '{}' at {}: {}\n{}", t.thread, t.info.location, t.info.message,
             t.info.backtrace);
  store_crash_info(std::move(t.info));
}

void store_crash_info(CrashInfo info) { t_slot = std::move(info); }

std::optional<CrashInfo> take_crash_info() {
  std::optional<CrashInfo> out = std::move(t_slot);
  // A moved-from optional still holds a value, so without the reset a second take would return an
  // emptied record instead of none.
  t_slot.reset();
  return out;
}

boost::json::object serialize_internal_error(const InternalErrorParams& p) {
  boost::json::object o;
  o["feature"] = p.feature;
  o["message"] = p.message;
  o["location"] = p.location;
  o["backtrace"] = p.backtrace;
  o["version"] = p.version;
  return o;
}

void handle_failure(std::string_view feature, NotificationSink* sink, const std::exception_ptr& error) {
  panic_hook(error);
  CrashInfo info = take_crash_info().value_or(CrashInfo{});
  info.feature = std::string(feature);
  info.version = std::string(kVersion);
  ZLOG_ERROR("{} failed: {}", feature, info.message);
  // Returning before the set is touched keeps a call without a sink from using up the pair's one
  // report.
  if (sink == nullptr) return;
  {
    std::lock_guard lock(g_reported_lock);
    if (g_reported == nullptr) g_reported = new std::set<std::pair<std::string, std::string>>();
    // The pair is recorded before the send, so a failed send is not retried. Exceptions without a
    // location share the empty one and count as one pair per feature.
    if (!g_reported->emplace(info.feature, info.location).second) return;
  }
  try {
    sink->send_notification("zandrel/internalError", serialize_internal_error(info));
  } catch (...) {
    // The client may be gone; a report that cannot be sent is dropped.
  }
}

}  // namespace zandrel::crash
