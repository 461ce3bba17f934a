// Collects log records while it lives, for tests that check what was logged.
#ifndef ZANDREL_TESTS_SUPPORT_LOG_CAPTURE_H
#define ZANDREL_TESTS_SUPPORT_LOG_CAPTURE_H

#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"

namespace zandrel::testing {

// Installs itself through scope_ for as long as it lives. The mutex lets other threads log while a
// test reads.
class LogCapture : public logging::Backend {
 public:
  explicit LogCapture(logging::Level level = logging::Level::Trace) : scope_(this, level) {}

  bool enabled(logging::Level, std::string_view) const override { return true; }
  void log(const logging::Record& r) override {
    std::lock_guard lock(m_);
    // The message is copied, so a line outlives its record.
    records_.push_back({r.level, std::string(r.message)});
  }
  void flush() override {}

  struct Line {
    logging::Level level;
    std::string message;
  };
  std::vector<Line> lines() const {
    std::lock_guard lock(m_);
    return records_;
  }
  // Messages that start with `prefix`.
  std::vector<std::string> matching(std::string_view prefix) const {
    std::vector<std::string> out;
    // Works on a copy from lines(), so the lock is already released here.
    for (const auto& l : lines())
      if (l.message.starts_with(prefix)) out.push_back(l.message);
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<Line> records_;
  // Declared last: it is set up after the mutex and the list and destroyed before them.
  logging::testing::ScopedBackend scope_;
};

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SUPPORT_LOG_CAPTURE_H
