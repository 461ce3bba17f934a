// File-system facts that the server reports to the client about the machine
// it runs on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zandrel::fs {

// The machine's host name; never fails. The first source that gives a value:
// the kernel's host-name file with white space trimmed at both ends, the
// environment variable HOSTNAME, then COMPUTERNAME (each used unchanged, even
// when empty), else "localhost". A source whose text is not valid UTF-8
// gives no value.
std::string host_name();

// The same choice over given sources (none: the source is unreadable or unset).
std::string host_name_from(std::optional<std::string_view> kernel_file, std::optional<std::string_view> hostname_var,
                           std::optional<std::string_view> computername_var);

}  // namespace zandrel::fs
