// Workspace membership of files and the case-folded path key.
//
// Membership decides whether an edit may touch a closed file, so a file
// counts as inside only when it is really stored below the root folder: the
// lexical test is trusted alone only when it held with exact letter case and
// nothing below the root is a link; otherwise the canonical paths decide.
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "base/utf8.h"

namespace zandrel::ide {

namespace {

std::string folded(std::string_view path) { return utf8::to_lower(utf8::lossy(path)); }

// Reads the own metadata of every prefix of `path` below its first `depth`
// components (the file itself last), checking each for network hosts with
// its last link unfollowed. Sets `through_link` when one of them is a link or
// steps up with ".."; false when one cannot be read or is refused.
bool prefixes_readable(std::string_view path, std::size_t depth, bool& through_link) {
  const std::vector<paths::Component> comps = paths::components(path);
  for (std::size_t i = depth; i < comps.size(); ++i) {
    const std::size_t end = static_cast<std::size_t>(comps[i].text.data() - path.data()) + comps[i].text.size();
    const std::string_view prefix = path.substr(0, end);
    auto own = fsx::metadata(prefix, false);
    if (!own) return false;
    // A ".." below the root may leave it: only the canonical paths can tell.
    if (own->is_link() || comps[i].kind == paths::ComponentKind::ParentDir) through_link = true;
  }
  return true;
}

// Whether the real location of `path` lies below the real location of `root`.
bool canonical_below(std::string_view path, std::string_view root) {
  auto real_path = fsx::canonicalize(path);
  if (!real_path) return false;
  auto real_root = fsx::canonicalize(root);
  if (!real_root) return false;
  return paths::starts_with(*real_path, *real_root);
}

}  // namespace

bool in_workspace(const world::World& world, FileId file) {
  if (file == kNoFile || !world.vfs || !world.project) return false;
  const std::string path = world.vfs->path(file);
  if (path.empty() || world::is_builtin_path(path)) return false;
  if (world.vfs->is_open(file)) return true;

  const std::string& root = world.project->project.root;
  if (!paths::is_absolute(root)) return false;
  const bool exact = paths::starts_with(path, root);
  if (!exact && !paths::starts_with(folded(path), folded(root))) return false;

  bool through_link = false;
  if (!prefixes_readable(path, paths::components(root).size(), through_link)) return false;
  if (exact && !through_link) return true;
  return canonical_below(path, root);
}

std::vector<std::string> normalize_path(std::string_view path) {
  std::vector<std::string> out;
  for (const paths::Component& c : paths::components(path)) {
    switch (c.kind) {
      case paths::ComponentKind::CurDir:
        break;
      case paths::ComponentKind::ParentDir:
        if (!out.empty()) out.pop_back();
        break;
      case paths::ComponentKind::RootDir:
        out.emplace_back("\\");
        break;
      case paths::ComponentKind::Prefix:
      case paths::ComponentKind::Normal:
        out.push_back(folded(c.text));
        break;
    }
  }
  return out;
}

}  // namespace zandrel::ide
