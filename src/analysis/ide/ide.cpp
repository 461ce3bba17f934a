#include "analysis/ide/ide.h"

#include <string>

#include "project/netpath.h"

namespace zandrel::ide {

fsx::IoResult<fsx::Metadata> file_metadata_of(std::string_view path) {
  if (auto host = fsx::forbidden_host(path, fsx::kMaxLinkHops, false)) return fsx::forbidden_host_error(path, *host);
  const std::string p(path);
  if (netpath::hosts_restricted()) {
    auto own = fsx::file_system().symlink_metadata(p);
    if (own && own->is_link()) {
      if (auto host = fsx::forbidden_host(path, fsx::kMaxLinkHops, true)) return fsx::forbidden_host_error(path, *host);
    }
  }
  return fsx::file_system().metadata(p);
}

}  // namespace zandrel::ide
