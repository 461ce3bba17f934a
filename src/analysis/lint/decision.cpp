// The lint decision for one file of a snapshot: the reasons known before
// any configuration is read, then the file's configured scope.
#include <string>

#include "analysis/lint/config/config.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"

namespace zandrel::lint {

FileScope file_decision(const World& world, config::LintConfigStore& store, const disk_fs::FileAccess& files,
                        FileId file) {
  const std::string path = file == kNoFile ? std::string() : world::store_path(world, file);
  std::optional<std::string_view> preset;
  if (file == kNoFile || world::is_builtin_path(path)) {
    preset = kBuiltInReason;
  } else if (facts::project_facts(world)->uvm_files.contains(file)) {
    preset = kUvmLibraryReason;
  } else if (facts::outside_through_link(world, file)) {
    preset = kOutsideLinkReason;
  }
  return config::decide_file(store, files, path, preset);
}

}  // namespace zandrel::lint
