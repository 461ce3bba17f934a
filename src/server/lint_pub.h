// The lint settings the editor gives (the `lint` member of its settings) and
// the server's lint publisher: the lint configuration store in use, the cache
// of lint baseline files and the flag that marks cached configurations stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/lint/rules/rules.h"

namespace boost::json {
class value;
}

// Records of the lint engine, defined there.
namespace zandrel::config {
struct LintConfigStore;
}
namespace zandrel::baseline {
struct BaselineFile;
}

namespace zandrel::lint_pub {

// The rulesets belong to the lint rules.
using rules::Ruleset;
using rules::ruleset_name;
using rules::ruleset_named;

// The lint settings of the editor. Equal when `enable` is equal and both
// ruleset lists are absent or hold the same elements in the same order (an
// empty list differs from an absent one).
struct LintClientSettings {
  bool enable = true;
  std::optional<std::vector<Ruleset>> rulesets;
  bool operator==(const LintClientSettings&) const = default;
};

// What was read from one lint baseline file.
struct BaselineCacheEntry {
  // Size and last-write time when the file was read; none when the file
  // system gave no metadata.
  struct Stamp {
    std::uint64_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> stamp;
  // None when the file was unreadable, not UTF-8 or no valid baseline.
  std::shared_ptr<const baseline::BaselineFile> baseline;
};

// Baseline paths compared component by component.
struct BaselinePathHash {
  std::size_t operator()(const std::string& path) const;
};
struct BaselinePathEqual {
  bool operator()(const std::string& a, const std::string& b) const;
};

// One per server, shared by the server state, the problem-check jobs and the
// code-action handler. Lock order: `store_lock` before `baseline_lock`.
struct LintPublisher {
  std::mutex store_lock;
  std::shared_ptr<config::LintConfigStore> store;  // none until lint is first enabled
  std::mutex baseline_lock;
  boost::unordered_flat_map<std::string, BaselineCacheEntry, BaselinePathHash, BaselinePathEqual> baselines;
  std::atomic<bool> configs_stale{false};
};

// The lint configuration store to lint with under `settings` for the project
// root `root`; none when lint is switched off. The caller keeps the store for
// the whole job it starts.
std::shared_ptr<config::LintConfigStore> update_settings(LintPublisher& publisher, std::string_view root,
                                                         const LintClientSettings& settings);

// Drops every cached baseline file, so that the next lint reads them again.
// The store and `configs_stale` stay as they are. (The store's cached
// configurations join this once the lint configuration store exists.)
void reset(LintPublisher& publisher);

}  // namespace zandrel::lint_pub

namespace zandrel::server {

// Reads the member "lint" of the editor settings object. Never fails: any
// shape other than the expected one gives the default (enabled, no rulesets).
lint_pub::LintClientSettings lint_settings_from_json(const boost::json::value& value);

// Whether the path names a file with the extension "json" (exactly) lying
// directly in a folder named ".zandrel" (exactly): a lint or format
// configuration file.
bool is_config_json_path(std::string_view path);

}  // namespace zandrel::server
