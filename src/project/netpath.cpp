/*
 * Works out which network host or device a path names and decides whether the process-wide list of
 * allowed hosts forbids it. The functions that take a path apart lower-case the name they return,
 * and the list is lower-cased when it is set, so the two compare by plain equality. Setup runs
 * from project_hosts through restrict_to_project to set_allowed_hosts, after which
 * forbidden_host_of answers for single paths. The list is shared between threads: replacing it
 * takes the lock exclusively, reading it takes the lock shared.
 */
#include "project/netpath.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"

namespace zandrel::netpath {

namespace {

// Folds only the letters A to Z, independent of the locale; other bytes must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Skips the prefix and root components, so "\\.\UNC\srv\x" gives "srv". A path that ends after its
// prefix gives none.
std::optional<std::string> first_name_after_prefix(std::string_view path) {
  for (const auto& c : paths::components(path))
    if (c.kind == paths::ComponentKind::Normal) return utf8::to_lower(c.text);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unc_host(std::string_view path) {
  auto prefix = paths::parse_prefix(path);
  if (!prefix) return std::nullopt;
  switch (prefix->kind) {
    case paths::PrefixKind::Unc:
    case paths::PrefixKind::VerbatimUnc:
      return utf8::to_lower(prefix->name);
    case paths::PrefixKind::Verbatim:
      // The exact spelling "UNC" belongs to the VerbatimUnc case above; only other letter cases,
      // such as "unc" or "Unc", are handled here.
      if (iequals_ascii(prefix->name, "unc") && prefix->name != "UNC") return first_name_after_prefix(path);
      return std::nullopt;
    case paths::PrefixKind::DeviceNs:
      if (iequals_ascii(prefix->name, "unc")) return first_name_after_prefix(path);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Does not single out "unc" prefixes, so callers try unc_host first, as forbidden_host_of does.
std::optional<std::string> device_host(std::string_view path) {
  auto prefix = paths::parse_prefix(path);
  if (!prefix) return std::nullopt;
  switch (prefix->kind) {
    case paths::PrefixKind::Verbatim: {
      std::string lowered = utf8::to_lower(prefix->name);
      if (lowered.starts_with("volume{")) return std::nullopt;
      return lowered;
    }
    case paths::PrefixKind::DeviceNs:
      // A two-character name ending in a colon, as in "\\.\C:", is a drive.
      if (prefix->name.size() == 2 && prefix->name[1] == ':') return std::nullopt;
      return utf8::to_lower(prefix->name);
    default:
      return std::nullopt;
  }
}

bool is_wsl_host(std::string_view lowered_host) { return lowered_host == "wsl$" || lowered_host == "wsl.localhost"; }

namespace {

// The allowed hosts and their lock. Never held together with the link cache's
// lock, and never during a file-system call.
std::shared_mutex g_hosts_lock;
// No value means no restriction, while an empty list refuses every UNC host except the WSL ones.
std::optional<std::vector<std::string>> g_hosts;

}  // namespace

void set_allowed_hosts(std::optional<std::vector<std::string>> hosts) {
  if (hosts)
    for (auto& h : *hosts) h = utf8::to_lower(h);
  {
    std::unique_lock lock(g_hosts_lock);
    g_hosts = std::move(hosts);
  }
  // Links resolved under the old list must not outlive it. This runs after the block above has
  // released the hosts lock.
  fsx::clear_link_cache();
}

bool hosts_restricted() {
  std::shared_lock lock(g_hosts_lock);
  return g_hosts.has_value();
}

std::optional<std::vector<std::string>> allowed_hosts() {
  std::shared_lock lock(g_hosts_lock);
  return g_hosts;
}

// Only UNC hosts are looked up in the list. A device name is refused even if listed: with "pipe"
// allowed, "\\.\pipe\x" still returns "pipe".
std::optional<std::string> forbidden_host_of(std::string_view path) {
  std::shared_lock lock(g_hosts_lock);
  if (!g_hosts) return std::nullopt;
  if (auto host = unc_host(path)) {
    if (is_wsl_host(*host)) return std::nullopt;
    for (const auto& allowed : *g_hosts)
      if (allowed == *host) return std::nullopt;
    return host;
  }
  return device_host(path);
}

std::vector<std::string> parse_host_list(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::vector<std::string> out;
  std::size_t at = 0;
  // The bound includes the end of the text, where substr yields an empty piece that is dropped.
  // For "a, ,b" the result is "a" and "b"; the last step moves past the end and stops the loop.
  while (at <= text.size()) {
    std::size_t comma = text.find(',', at);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = text.substr(at, comma - at);
    while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    at = comma + 1;
  }
  return out;
}

std::vector<std::string> project_hosts(const std::optional<std::vector<std::string>>& named,
                                       std::span<const std::string> own_paths) {
  std::vector<std::string> hosts = named.value_or(std::vector<std::string>{});
  for (const auto& path : own_paths) {
    std::string absolute = path;
    if (!paths::is_absolute(path)) {
      std::error_code ec;
      auto cwd = std::filesystem::current_path(ec);
      // If the working folder cannot be found, the path is tested as written.
      if (!ec) absolute = paths::join(cwd.string(), path);
    }
    if (auto host = unc_host(absolute)) hosts.push_back(std::move(*host));
  }
  return hosts;
}

std::vector<std::string> restrict_to_project(const std::optional<std::vector<std::string>>& named,
                                             std::span<const std::string> own_paths) {
  auto hosts = project_hosts(named, own_paths);
  // Lower-cased here as well, so that the returned list equals the one set. The list is set even
  // when it is empty, so a call always turns the restriction on.
  for (auto& h : hosts) h = utf8::to_lower(h);
  set_allowed_hosts(hosts);
  return hosts;
}

}  // namespace zandrel::netpath
