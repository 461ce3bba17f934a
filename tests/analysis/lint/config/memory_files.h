// Files served from memory to the lint configuration loaders, with a count of
// reads per path and an optional gate that holds a read until released.
#ifndef ZANDREL_TESTS_ANALYSIS_LINT_CONFIG_MEMORY_FILES_H
#define ZANDREL_TESTS_ANALYSIS_LINT_CONFIG_MEMORY_FILES_H

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/disk_fs.h"

namespace zandrel::lint::testing {

class MemoryFiles final : public disk_fs::FileAccess {
 public:
  // A file with this text; `readable` false makes reads fail as for a file that
  // is no UTF-8 text.
  void put(std::string path, std::string text, bool readable = true) {
    std::lock_guard lock(mutex_);
    files_[std::move(path)] = Entry{std::move(text), readable};
  }
  void remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    files_.erase(path);
  }

  std::optional<std::string> read_text(std::string_view path) const override {
    std::unique_lock lock(mutex_);
    ++reads_[std::string(path)];
    if (gate_path_ && *gate_path_ == path) {
      gate_reached_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return gate_open_; });
    }
    const auto it = files_.find(std::string(path));
    if (it == files_.end() || !it->second.readable) return std::nullopt;
    return it->second.text;
  }
  bool is_file(std::string_view path) const override {
    std::lock_guard lock(mutex_);
    return files_.contains(std::string(path));
  }

  int reads(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto it = reads_.find(path);
    return it == reads_.end() ? 0 : it->second;
  }

  // The next read of `path` waits until `open_gate`.
  void hold_reads_of(std::string path) {
    std::lock_guard lock(mutex_);
    gate_path_ = std::move(path);
    gate_open_ = false;
    gate_reached_ = false;
  }
  void wait_until_held() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return gate_reached_; });
  }
  void open_gate() {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
    gate_path_.reset();
    changed_.notify_all();
  }

 private:
  struct Entry {
    std::string text;
    bool readable = true;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Entry, std::less<>> files_;
  mutable std::map<std::string, int, std::less<>> reads_;
  std::optional<std::string> gate_path_;
  mutable bool gate_reached_ = false;
  bool gate_open_ = true;
};

}  // namespace zandrel::lint::testing

#endif  // ZANDREL_TESTS_ANALYSIS_LINT_CONFIG_MEMORY_FILES_H
