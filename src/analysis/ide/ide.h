// Small helpers of the editor features that convert between the protocol's
// view of documents and the file system. Kept light: many modules include it.
#pragma once

#include <string_view>

#include "project/fsx.h"

namespace zandrel::ide {

// The metadata of a path with symbolic links followed. A path that leads to
// a network host that is not allowed is refused first (its own prefix and
// the links along it); while allowed hosts are configured and the path is
// itself a link, the link's target is checked too. Refusals carry the error
// of `fsx::forbidden_host_error`.
fsx::IoResult<fsx::Metadata> file_metadata_of(std::string_view path);

}  // namespace zandrel::ide
