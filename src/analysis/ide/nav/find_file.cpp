// Finding the project files that a path written in a log, a build file or a
// comment means: the path itself, the path under a base or the project root,
// or else the compiled files whose trailing path components match it best.
#include <algorithm>

#include "analysis/ide/nav/nav.h"
#include "base/paths.h"
#include "project/fsx.h"
#include "syntax/preproc/paths.h"

namespace zandrel::nav {

namespace find_file_detail {

// A regular file: neither a folder nor a link, and not on a forbidden host
// (every metadata error counts as "not a file").
bool is_regular(const std::string& path) {
  auto meta = fsx::metadata(path, /*follow_links=*/false);
  return meta.ok() && meta.value().is_file();
}

char folded_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool find_file_names_equal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return folded_ascii(x) == folded_ascii(y); });
}

std::vector<std::string> component_texts(std::string_view path) {
  std::vector<std::string> out;
  for (const paths::Component& c : paths::components(path)) out.emplace_back(c.text);
  return out;
}

// The path joined onto a base; an empty base leaves it as written.
std::string joined_onto(std::string_view base, std::string_view path) {
  return base.empty() ? std::string(path) : paths::join(base, path);
}

// A compiled file and its path components.
struct Candidate {
  std::string path;
  std::vector<std::string> components;
};

std::vector<std::string> search_by_name(const world::World& world, std::string_view path) {
  const std::vector<std::string> pieces = path_pieces(path);
  if (pieces.empty() || !world.vfs) return {};
  std::vector<Candidate> found;
  std::size_t best = 0;
  for (FileId file : world::compiled_files(world)) {
    Candidate c{world.vfs->path(file), {}};
    c.components = component_texts(c.path);
    if (c.components.empty() || !find_file_names_equal(c.components.back(), pieces.back())) continue;
    const std::size_t limit = std::min(c.components.size(), pieces.size());
    std::size_t length = 0;
    while (length < limit && find_file_names_equal(c.components[c.components.size() - 1 - length],
                                                   pieces[pieces.size() - 1 - length]))
      ++length;
    if (length < best) continue;
    if (length > best) {
      found.clear();
      best = length;
    } else if (std::any_of(found.begin(), found.end(),
                           [&](const Candidate& kept) { return kept.components == c.components; })) {
      continue;
    }
    found.push_back(std::move(c));
  }
  std::sort(found.begin(), found.end(),
            [](const Candidate& a, const Candidate& b) { return a.components < b.components; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (Candidate& c : found) out.push_back(std::move(c.path));
  return out;
}

}  // namespace find_file_detail

std::vector<std::string> find_file(const world::World& world, std::string_view path,
                                   std::optional<std::string_view> base) {
  if (paths::is_absolute(path)) {
    if (find_file_detail::is_regular(std::string(path))) return {std::string(path)};
  } else {
    std::vector<std::string_view> bases;
    if (base) bases.push_back(*base);
    if (world.project) bases.push_back(world.project->root);
    for (std::string_view b : bases) {
      const std::string joined = find_file_detail::joined_onto(b, path);
      if (find_file_detail::is_regular(joined)) return {preproc::normalize_path(joined)};
    }
  }
  return find_file_detail::search_by_name(world, path);
}

std::vector<std::string> path_pieces(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    const bool drive = piece.size() == 2 && piece[1] == ':';
    if (!piece.empty() && piece != "." && piece != ".." && !drive) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace zandrel::nav
