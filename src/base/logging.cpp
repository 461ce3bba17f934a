/*
 * Holds the process-wide state behind the log macros: one backend pointer and one maximum level,
 * both atomics that threads read without a lock. The macros test the level first; what passes
 * reaches `write`, which asks the backend before handing it the record. With no backend and the
 * level at Off at the start, nothing is logged until both are set.
 */
#include "base/logging.h"

#include <mutex>

namespace zandrel::logging {

namespace detail {
std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(Level::Off)};
}

namespace {
std::atomic<Backend*> g_backend{nullptr};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowers only `a`, so `b` must already be in lower case, as the names in `kNames` are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != b[i]) return false;
  return true;
}
}  // namespace

std::optional<Level> parse_level(std::string_view name) {
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [n, l] : kNames)
    if (iequals(name, n)) return l;
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

// When another backend is already in place, `b` keeps its ownership and destroys the newcomer on
// return.
bool set_backend(std::unique_ptr<Backend> b) {
  Backend* expected = nullptr;
  // Kept for the whole process: log calls may come from threads that outlive main.
  if (!g_backend.compare_exchange_strong(expected, b.get(), std::memory_order_acq_rel)) return false;
  b.release();
  return true;
}

namespace testing {
// Bypasses the first-wins rule of `set_backend`. Nested instances must end in reverse order, since
// each puts back what it found.
ScopedBackend::ScopedBackend(Backend* backend, Level level)
    : previous_(g_backend.exchange(backend, std::memory_order_acq_rel)), previous_level_(max_level()) {
  set_max_level(level);
}

ScopedBackend::~ScopedBackend() {
  g_backend.store(previous_, std::memory_order_release);
  set_max_level(previous_level_);
}
}  // namespace testing

Backend* backend() { return g_backend.load(std::memory_order_acquire); }

void set_max_level(Level level) {
  detail::max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

// Does not test the maximum level itself; the macros do that before they format the message.
void write(Level level, std::string_view target, std::string_view message) {
  Backend* b = backend();
  if (b == nullptr || !b->enabled(level, target)) return;
  b->log(Record{level, target, message});
}

}  // namespace zandrel::logging
