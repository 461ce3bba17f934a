/*
 * Keeps the lint configuration store and the baseline cache in step with the editor's settings.
 * The settings JSON is decoded into LintClientSettings, from which update_settings either returns
 * the current store or builds a new one and empties the baseline cache. The configs_stale flag,
 * raised when a baseline is found changed, is consumed there at the next call with lint enabled.
 */
#include "server/editor/lint_pub/lint_pub.h"

#include <boost/json/value.hpp>

#include <functional>

#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "base/paths.h"

namespace zandrel::lint_pub {

// Must agree with BaselinePathEqual: paths that count as equivalent need the same hash, or one
// file could get two entries.
std::size_t BaselinePathHash::operator()(const std::string& path) const {
  return std::hash<std::string>{}(paths::comparison_key(path));
}

bool BaselinePathEqual::operator()(const std::string& a, const std::string& b) const {
  return paths::equivalent(a, b);
}

std::shared_ptr<config::LintConfigStore> update_settings(LintPublisher& publisher, std::string_view root,
                                                         const LintClientSettings& settings) {
  // Switched off: the store and the caches wait for lint to come back.
  if (!settings.enable) return nullptr;
  std::lock_guard store_guard(publisher.store_lock);
  // The exchange clears the flag before invalidating, so a change marked meanwhile stays set for
  // the next call.
  if (publisher.configs_stale.exchange(false) && publisher.store) config::invalidate(*publisher.store);

  // Only an absent list falls back to Recommended; an empty one stays empty. The comparison below
  // respects order, so the same rulesets rearranged lead to a new store.
  const std::vector<Ruleset> wanted = settings.rulesets.value_or(std::vector<Ruleset>{Ruleset::Recommended});
  if (publisher.store && paths::equivalent(publisher.store->root, root) &&
      publisher.store->settings.rulesets == wanted) {
    return publisher.store;
  }

  config::LintSettings lint_settings = config::default_settings();
  lint_settings.rulesets = wanted;
  lint_settings.rulesets_origin.kind =
      settings.rulesets ? lint::SettingOrigin::Kind::EditorSettings : lint::SettingOrigin::Kind::Default;
  // Jobs holding the old store go on with it.
  publisher.store = config::new_store(std::string(root), std::move(lint_settings));
  {
    // The baselines were read for the old store's configurations.
    std::lock_guard baseline_guard(publisher.baseline_lock);
    publisher.baselines.clear();
  }
  return publisher.store;
}

void reset(LintPublisher& publisher) {
  // One lock after the other, never both at once.
  {
    std::lock_guard store_guard(publisher.store_lock);
    if (publisher.store) config::invalidate(*publisher.store);
  }
  std::lock_guard baseline_guard(publisher.baseline_lock);
  publisher.baselines.clear();
}

}  // namespace zandrel::lint_pub

namespace zandrel::server {

lint_pub::LintClientSettings lint_settings_from_json(const boost::json::value& value) {
  lint_pub::LintClientSettings out;
  const auto* settings = value.if_object();
  if (settings == nullptr) return out;
  const auto* lint_member = settings->if_contains("lint");
  if (lint_member == nullptr || !lint_member->is_object()) return out;
  const auto& lint = lint_member->get_object();
  if (const auto* enable = lint.if_contains("enable"); enable != nullptr && enable->is_bool())
    out.enable = enable->get_bool();
  if (const auto* rulesets = lint.if_contains("rulesets"); rulesets != nullptr && rulesets->is_array()) {
    std::vector<lint_pub::Ruleset> list;
    for (const auto& element : rulesets->get_array()) {
      // Elements that aren't strings and unknown names are skipped. If none remain, the list is
      // empty but present, so update_settings doesn't apply its default.
      if (!element.is_string()) continue;
      if (auto named = lint_pub::ruleset_named(std::string_view(element.get_string()))) list.push_back(*named);
    }
    out.rulesets = std::move(list);
  }
  return out;
}

bool is_config_json_path(std::string_view path) {
  const std::string_view name = paths::file_name(path);
  if (name.empty() || name == "..") return false;
  // For "lint.json" the dot is at 4 and the rest is "json"; ".json" has its dot at 0 and is
  // refused.
  const std::size_t dot = name.rfind('.');
  // A name whose only dot is its first character has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "json") return false;
  const std::optional<std::string_view> folder = paths::parent(path);
  if (!folder) return false;
  return paths::file_name(*folder) == ".zandrel";
}

}  // namespace zandrel::server
