// Network hosts named by paths: the server of a UNC-style path and the name of
// a device or verbatim path, lower-cased.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zandrel::netpath {

// The server that a UNC-style prefix names: "\\srv\share", "\\?\UNC\srv\share",
// and the verbatim or device prefixes spelled "unc" in another letter case
// ("\\?\unc\srv\x", "\\.\UNC\srv\x"), where it is the first name after the prefix.
std::optional<std::string> unc_host(std::string_view path);

// The name that a device or verbatim prefix names ("\\.\pipe\x" → "pipe");
// drives and volume names are no hosts.
std::optional<std::string> device_host(std::string_view path);

// "wsl$" and "wsl.localhost" are local, whatever the allowed hosts say.
bool is_wsl_host(std::string_view lowered_host);

}  // namespace zandrel::netpath
