// Network hosts named by paths, and the process-wide list of the network hosts
// that project files may come from.
//
// While no list is set nothing is restricted. Once a list is set, a path on a
// UNC host that is not in it (other than the WSL hosts) and every device or
// verbatim name other than a drive or a volume are refused; fsx adds the links
// along a path to this test.
#ifndef ZANDREL_PROJECT_NETPATH_H
#define ZANDREL_PROJECT_NETPATH_H

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Replaces the allowed hosts as a whole (none: no restriction). Entries are
// lower-cased; order and duplicates are kept. Empties the link cache of fsx.
void set_allowed_hosts(std::optional<std::vector<std::string>> hosts);

// True while a list is set.
bool hosts_restricted();

// The current list (none while unrestricted), lower-cased.
std::optional<std::vector<std::string>> allowed_hosts();

// The forbidden host that the path's own prefix names, ignoring links: none
// while unrestricted, for paths without a host prefix, for the WSL hosts and
// for listed hosts.
std::optional<std::string> forbidden_host_of(std::string_view path);

// The host names of a comma-separated list (as ZANDREL_ALLOWED_UNC_HOSTS
// holds them): each piece trimmed of white space, empty pieces dropped.
std::vector<std::string> parse_host_list(std::string_view text);

// The allowed hosts of a session that works on a project: the hosts the user
// named (none when the setting is absent or null, which allows no other host)
// followed by the UNC host of each of the project's own paths (its folder, and
// for the commands the build file), each made absolute against the working
// folder first. Other network hosts are therefore refused by default, while
// the project itself stays readable.
std::vector<std::string> project_hosts(const std::optional<std::vector<std::string>>& named,
                                       std::span<const std::string> own_paths);

// set_allowed_hosts(project_hosts(named, own_paths)) in one call; returns the
// list set (lower-cased) for the caller's log line.
std::vector<std::string> restrict_to_project(const std::optional<std::vector<std::string>>& named,
                                             std::span<const std::string> own_paths);

}  // namespace zandrel::netpath

#endif  // ZANDREL_PROJECT_NETPATH_H
