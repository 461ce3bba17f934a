/*
 * Tidies a path by its text alone: the path is split into components, `.` and resolvable `..`
 * steps are dropped, and the rest is joined with one kind of separator. A path whose parts all
 * cancel, such as `a/..`, gives an empty string.
 */
#include "syntax/preproc_paths.h"

#include <vector>

#include "base/paths.h"

namespace zandrel::preproc {

std::string normalize_path(std::string_view path) {
  using paths::ComponentKind;
  const auto comps = paths::components(path);
  std::vector<paths::Component> kept;
  kept.reserve(comps.size());
  for (const auto& c : comps) {
    switch (c.kind) {
      case ComponentKind::CurDir:
        break;
      case ComponentKind::ParentDir:
        // A `..` with no name before it stays: `a/../../b` becomes `../b`.
        if (!kept.empty() && kept.back().kind == ComponentKind::Normal)
          kept.pop_back();
        else
          kept.push_back(c);
        break;
      default:
        kept.push_back(c);
    }
  }

  const char sep = paths::preferred_separator(path);
  const auto prefix = paths::parse_prefix(path);
  std::string out;
  out.reserve(path.size());
  bool need_sep = false;
  for (const auto& c : kept) {
    switch (c.kind) {
      case ComponentKind::Prefix:
        out += c.text;
        // "\\srv\share" and the verbatim forms imply a root of their own.
        need_sep = prefix && prefix->implies_root();
        break;
      case ComponentKind::RootDir:
        out += sep;
        need_sep = false;
        break;
      default:
        if (need_sep) out += sep;
        out += c.text;
        need_sep = true;
    }
  }
  return out;
}

}  // namespace zandrel::preproc
