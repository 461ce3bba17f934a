// Helpers of the lint-diagnostics tests: a project folder on disk (where
// lint.json and baseline files live) whose source texts sit in the file
// store, a snapshot that compiles them, and verification sources whose lint
// comments give a chosen number of findings.
#ifndef ZANDREL_TESTS_SERVER_EDITOR_LINT_PUB_TEST_SUPPORT_H
#define ZANDREL_TESTS_SERVER_EDITOR_LINT_PUB_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "project/project.h"

namespace zandrel::server::testing {

// A package of sequence items whose body holds `count` waivers naming rules
// that do not exist (one `waiver-unknown-id` finding each) and `undeclared`
// uses of undeclared names (one problem each).
inline std::string package_with_unknown_waivers(const std::string& name, std::size_t count,
                                                std::size_t undeclared = 0) {
  std::string text = "package " + name + ";\n  class " + name + "_item;\n    rand bit [7:0] addr;\n";
  for (std::size_t i = 0; i < count; ++i)
    text += "    // legacy-check-" + std::to_string(i) + " waived: kept from the old flow\n    int f" +
            std::to_string(i) + ";\n";
  for (std::size_t i = 0; i < undeclared; ++i)
    text += "    int u" + std::to_string(i) + " = " + name + "_missing_" + std::to_string(i) + ";\n";
  text += "  endclass\nendpackage\n";
  return text;
}

struct LintProject {
  std::filesystem::path root;
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  explicit LintProject(const std::string& name) {
    root = std::filesystem::path(::testing::TempDir()) / ("lint_pub_" + name);
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
  }
  ~LintProject() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  std::string path(const std::string& rel) const { return (root / rel).string(); }

  // A source text in the file store (not on disk).
  FileId put(const std::string& rel, std::string text) {
    return store->set_text(path(rel), std::make_shared<const std::string>(std::move(text)), 1);
  }

  // A file on disk, folders made as needed.
  void write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
  }

  // A full build whose one invocation compiles `files` (relative) in order.
  std::shared_ptr<const world::World> build(const std::vector<std::string>& files) const {
    project::Project p;
    p.root = root.string();
    p.build_file = path(".zandrel/default.build");
    project::BuildInvocation inv;
    for (const std::string& f : files) inv.files.push_back(path(f));
    p.invocations.push_back(std::move(inv));
    return std::make_shared<const world::World>(world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables(root.string(), std::move(p), {}))));
  }
};

}  // namespace zandrel::server::testing

#endif  // ZANDREL_TESTS_SERVER_EDITOR_LINT_PUB_TEST_SUPPORT_H
