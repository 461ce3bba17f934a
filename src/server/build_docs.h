// Path comparisons of the open build files: whether two paths name the same
// file, and whether their file names agree regardless of ASCII letter case.
#pragma once

#include <string_view>

namespace zandrel::build_docs {

// True when the paths are equal as paths (byte-equal, or equal component by
// component); otherwise, when their file names agree (`same_file_name`),
// whether both exist and lead to the same file once normalised and resolved.
bool same_path(std::string_view a, std::string_view b);

// True when both paths end in a name (not "..", not a root) and the two names,
// read as text with invalid sequences replaced, have the same length and
// equal bytes after folding "A".."Z" onto "a".."z".
bool same_file_name(std::string_view a, std::string_view b);

}  // namespace zandrel::build_docs
