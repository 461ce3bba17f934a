/*
 * Decides whether two path strings mean the same file, by their text first and through
 * server::same_path only when the folded file names agree.
 */
#include "server/build_docs.h"

#include <optional>
#include <string>

#include "analysis/ide/ide.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "server/shared.h"

namespace zandrel::build_docs {

namespace {

// The last component when it is a name.
std::optional<std::string> last_name(std::string_view path) {
  const auto parts = paths::components(path);
  if (parts.empty() || parts.back().kind != paths::ComponentKind::Normal) return std::nullopt;
  return utf8::lossy(parts.back().text);
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool same_file_name(std::string_view a, std::string_view b) {
  const auto x = last_name(a);
  const auto y = last_name(b);
  // Equal lengths let the loop index both names with one counter.
  if (!x || !y || x->size() != y->size()) return false;
  for (std::size_t i = 0; i < x->size(); ++i)
    if (fold((*x)[i]) != fold((*y)[i])) return false;
  return true;
}

bool same_path(std::string_view a, std::string_view b) {
  if (a == b || ide::paths_equal(a, b)) return true;
  // Differing file names end here: a link x.f to y.f counts as different unless the test above
  // matched.
  return same_file_name(a, b) && server::same_path(a, b);
}

}  // namespace zandrel::build_docs
