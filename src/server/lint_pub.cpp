#include "server/lint_pub.h"

#include <boost/json/value.hpp>

#include <functional>

#include "base/paths.h"

namespace zandrel::lint_pub {

std::size_t BaselinePathHash::operator()(const std::string& path) const {
  return std::hash<std::string>{}(paths::comparison_key(path));
}

bool BaselinePathEqual::operator()(const std::string& a, const std::string& b) const {
  return paths::equivalent(a, b);
}

void reset(LintPublisher& publisher) {
  // No lint configuration store is ever created yet, so the store lock guards
  // nothing to drop; the baseline cache is emptied under its own lock.
  std::lock_guard guard(publisher.baseline_lock);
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
  const std::size_t dot = name.rfind('.');
  // A name whose only dot is its first character has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  if (name.substr(dot + 1) != "json") return false;
  const std::optional<std::string_view> folder = paths::parent(path);
  if (!folder) return false;
  return paths::file_name(*folder) == ".zandrel";
}

}  // namespace zandrel::server
