// The problem pass of the normal check run: every compiled file in path
// order, its problem list counted and printed.
#include <algorithm>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "base/threads.h"
#include "server/check/check.h"

namespace zandrel::check {

bool path_less(std::string_view a, std::string_view b) {
  auto ca = paths::components(a);
  auto cb = paths::components(b);
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end(),
                                      [](const paths::Component& x, const paths::Component& y) {
                                        if (x.kind != y.kind) return x.kind < y.kind;
                                        return x.text < y.text;
                                      });
}

void report_problems(const world::World& world, const CheckOptions& options, ProblemTally& tally, std::FILE* out) {
  struct FileEntry {
    std::string path;
    FileId file = 0;
  };
  std::vector<FileEntry> files;
  for (FileId id : world::compiled_files(world)) files.push_back(FileEntry{world.vfs->path(id), id});
  std::stable_sort(files.begin(), files.end(),
                   [](const FileEntry& a, const FileEntry& b) { return path_less(a.path, b.path); });

  // The lists are computed on the pool, then counted and printed in order.
  // A token list that a file's problems had the store lex is let go with
  // them, so that the pass does not end up holding every file's tokens.
  std::vector<std::vector<Problem>> lists(files.size());
  auto list = [&](std::size_t i) {
    const FileId file = files[i].file;
    const bool had_tokens = world.vfs->holds_tokens(file);
    lists[i] = diagnostics::file_problems(world, file, false);
    if (!had_tokens) world.vfs->release_tokens(std::span<const FileId>(&file, 1));
  };
  threads::pull_jobs(files.size(), list);

  const StartOf start_of = [&](const Span& s) -> std::optional<span::Position> {
    auto range = ide::span_range(world, s);
    if (!range) return std::nullopt;
    return range->start;
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    tally_file_problems(files[i].path, lists[i], options.quiet, options.max, start_of, tally, out);
    std::vector<Problem>().swap(lists[i]);
  }
}

}  // namespace zandrel::check
