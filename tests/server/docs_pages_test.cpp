// The documentation stays true to the program: the pages that the program
// prints itself (usage texts, the lint.json schema, the rule table and the
// rule pages) equal what the built program prints now, the Neovim set-up that
// the README shows is the file the real-editor test loads, and every link
// between the pages leads to a file of the checkout.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "docs_support.h"
#include "program_support.h"
#include "project/fs_fixture.h"

namespace zandrel::server {
namespace {

namespace stdfs = std::filesystem;
using zandrel::testing::checkout_folder;
using zandrel::testing::read_file;

// The files below `folder`, as paths relative to it.
std::set<std::string> docs_pages_files_below(const stdfs::path& folder) {
  std::set<std::string> files;
  if (!stdfs::is_directory(folder)) return files;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(stdfs::relative(entry.path(), folder).string());
  return files;
}

TEST(DocsPages, GeneratedPagesEqualWhatTheProgramPrints) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  ASSERT_NE(program, nullptr) << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const stdfs::path root = checkout_folder();
  zandrel::testing::TempDir scratch;
  const std::string fresh = scratch / "docs";
  const std::string log = scratch / "gen.log";
  const int status = zandrel::testing::run_program(
      {"bash", (root / "scripts" / "gen-docs.sh").string(), program, fresh}, {}, log, std::chrono::seconds(120));
  ASSERT_EQ(status, 0) << read_file(log);

  const std::string how = "; regenerate the pages with: scripts/gen-docs.sh build/release/zandrel-server";
  for (const std::string folder : {"generated", "lint"}) {
    const std::set<std::string> printed = docs_pages_files_below(stdfs::path(fresh) / folder);
    const std::set<std::string> committed = docs_pages_files_below(root / "docs" / folder);
    ASSERT_FALSE(printed.empty()) << "the script wrote nothing to docs/" << folder;
    for (const std::string& name : printed) {
      const std::string page = "docs/" + folder + "/" + name;
      if (!committed.contains(name)) {
        ADD_FAILURE() << page << " is missing" << how;
        continue;
      }
      EXPECT_TRUE(read_file((root / page).string()) == read_file(fresh + "/" + folder + "/" + name))
          << page << " differs from what the program prints" << how;
    }
    for (const std::string& name : committed)
      EXPECT_TRUE(printed.contains(name)) << "docs/" << folder << "/" << name << " is no longer printed" << how;
  }
}

TEST(DocsPages, ReadmeShowsTheNeovimSetUpTheEditorTestRuns) {
  const stdfs::path root = checkout_folder();
  const std::string setup = read_file((root / "docs" / "nvim" / "zandrel.lua").string());
  ASSERT_FALSE(setup.empty());
  int lua_blocks = 0;
  for (const auto& block : zandrel::testing::fenced_blocks(read_file((root / "README.md").string()))) {
    if (block.language != "lua") continue;
    ++lua_blocks;
    EXPECT_EQ(block.text, setup) << "the lua block at README.md:" << block.line
                                 << " must be docs/nvim/zandrel.lua as it stands";
  }
  EXPECT_EQ(lua_blocks, 1) << "README.md shows the Neovim set-up in one lua block";
}

TEST(DocsPages, EveryLinkBetweenPagesLeadsToAFile) {
  const stdfs::path root = checkout_folder();
  // [text](target) with a target that is no web address and no anchor alone.
  const std::regex link(R"(\]\(([^)#\s]+)(#[^)]*)?\))");
  int checked = 0;
  for (const std::string& page : zandrel::testing::documentation_pages()) {
    const std::string text = read_file((root / page).string());
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[1].str();
      if (target.find("://") != std::string::npos) continue;
      ++checked;
      EXPECT_TRUE(stdfs::exists((root / page).parent_path() / target)) << page << " links to " << target;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace zandrel::server
