#include "project/netpath.h"

#include "base/paths.h"
#include "base/utf8.h"

namespace zandrel::netpath {

namespace {

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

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
      if (iequals_ascii(prefix->name, "unc") && prefix->name != "UNC") return first_name_after_prefix(path);
      return std::nullopt;
    case paths::PrefixKind::DeviceNs:
      if (iequals_ascii(prefix->name, "unc")) return first_name_after_prefix(path);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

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
      if (prefix->name.size() == 2 && prefix->name[1] == ':') return std::nullopt;
      return utf8::to_lower(prefix->name);
    default:
      return std::nullopt;
  }
}

bool is_wsl_host(std::string_view lowered_host) { return lowered_host == "wsl$" || lowered_host == "wsl.localhost"; }

}  // namespace zandrel::netpath
