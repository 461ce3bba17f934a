// A snapshot of a project folder on disk, built as the server builds one:
// the folder's build file (or automatic configuration) loaded, then the full
// build over a store that may already hold editor texts.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_LOADED_FOLDER_H
#define ZANDREL_TESTS_ANALYSIS_IDE_LOADED_FOLDER_H

#include <memory>
#include <optional>
#include <string>

#include "analysis/world/world.h"
#include "project/project.h"

namespace zandrel::ide::testing {

inline world::World build_folder(const std::string& root, std::shared_ptr<vfs::Vfs> store) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::move(store), std::move(loaded));
}

inline std::shared_ptr<const std::string> shared_text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace zandrel::ide::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_LOADED_FOLDER_H
