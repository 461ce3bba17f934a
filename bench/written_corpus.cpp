#include "written_corpus.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "project/project.h"

namespace zandrel::bench {

const WrittenCorpus& written_corpus(const std::string& folder, std::size_t min_lines) {
  static std::mutex lock;
  static std::map<std::string, WrittenCorpus> made;
  std::lock_guard guard(lock);
  auto [it, fresh] = made.try_emplace(folder);
  if (!fresh) return it->second;
  WrittenCorpus& out = it->second;
  out.root = (std::filesystem::temp_directory_path() / folder).string();
  std::error_code ec;
  std::filesystem::remove_all(out.root, ec);
  SyntheticOptions options;
  options.min_lines = min_lines;
  SyntheticProject generated = generate_project(options);
  if (!write_project(generated, out.root)) std::abort();
  out.files = std::move(generated.files);
  project::BuildProgress progress;
  project::Project p = project::load_project(out.root, std::nullopt, {}, progress);
  if (p.invocations.empty()) std::abort();
  out.project = std::make_shared<const world::LoadedProject>(world::build_define_tables(out.root, std::move(p), {}));
  return out;
}

}  // namespace zandrel::bench
