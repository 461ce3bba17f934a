/*
 * Passes the path to the shared component normaliser with its flag set.
 */
#include "syntax/preproc/paths.h"

#include "base/paths.h"

namespace zandrel::preproc {

std::string normalize_path(std::string_view path) { return paths::normalize_components(path, true); }

}  // namespace zandrel::preproc
