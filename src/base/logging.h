// Logging facade used by every module: levels, a replaceable backend and the
// ZLOG_* macros. Records below the current maximum level cost one atomic load.
#ifndef ZANDREL_BASE_LOGGING_H
#define ZANDREL_BASE_LOGGING_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/core.h>

// Default target of log records; a module may declare its own kLogTarget in
// its namespace (for example "zandrel_server::crash") and the macros pick it up.
inline constexpr std::string_view kLogTarget = "zandrel";

namespace zandrel::logging {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "off", "error", "warn", "info", "debug", "trace", ASCII case ignored.
std::optional<Level> parse_level(std::string_view name);
// "ERROR", "WARN", ...; "OFF" for Off.
std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void log(const Record& record) = 0;
  virtual void flush() = 0;
};

// Installs the process's backend. The first installation wins: a later one is
// discarded and false is returned.
bool set_backend(std::unique_ptr<Backend> backend);
Backend* backend();

namespace detail {
extern std::atomic<std::uint8_t> max_level;
}

void set_max_level(Level level);
inline Level max_level() { return static_cast<Level>(detail::max_level.load(std::memory_order_relaxed)); }
inline bool enabled(Level level) {
  return level != Level::Off &&
         static_cast<std::uint8_t>(level) <= detail::max_level.load(std::memory_order_relaxed);
}

namespace testing {
// Routes records to `backend` (owned by the caller) at `level` while it lives,
// then puts back what was there. For tests that look at log lines.
class ScopedBackend {
 public:
  ScopedBackend(Backend* backend, Level level);
  ~ScopedBackend();
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  Backend* previous_;
  Level previous_level_;
};
}  // namespace testing

// Hands one record to the backend (when one is installed and admits it).
void write(Level level, std::string_view target, std::string_view message);

}  // namespace zandrel::logging

#define ZLOG_AT(lvl, target, ...)                                                              \
  do {                                                                                         \
    if (::zandrel::logging::enabled(lvl))                                                      \
      ::zandrel::logging::write(lvl, target, ::fmt::format(__VA_ARGS__));                      \
  } while (0)

#define ZLOG_ERROR(...) ZLOG_AT(::zandrel::logging::Level::Error, kLogTarget, __VA_ARGS__)
#define ZLOG_WARN(...) ZLOG_AT(::zandrel::logging::Level::Warn, kLogTarget, __VA_ARGS__)
#define ZLOG_INFO(...) ZLOG_AT(::zandrel::logging::Level::Info, kLogTarget, __VA_ARGS__)
#define ZLOG_DEBUG(...) ZLOG_AT(::zandrel::logging::Level::Debug, kLogTarget, __VA_ARGS__)
#define ZLOG_TRACE(...) ZLOG_AT(::zandrel::logging::Level::Trace, kLogTarget, __VA_ARGS__)

#endif  // ZANDREL_BASE_LOGGING_H
