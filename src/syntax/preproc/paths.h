// Lexical path normalisation shared by include resolution, the file store and
// the project loader.
#ifndef ZANDREL_SYNTAX_PREPROC_PATHS_H
#define ZANDREL_SYNTAX_PREPROC_PATHS_H

#include <string>
#include <string_view>

namespace zandrel::preproc {

// The path with "." components dropped and each ".." folded against the name
// before it, without touching the file system (links are not resolved, letter
// case is kept). A ".." that has no name to remove (at the start of a relative
// path, right after a root or prefix, or after a kept "..") stays, so
// "C:\..\a" is left as it is. Prefixes are kept as written; components are
// joined with the path's preferred separator.
std::string normalize_path(std::string_view path);

}  // namespace zandrel::preproc

#endif  // ZANDREL_SYNTAX_PREPROC_PATHS_H
