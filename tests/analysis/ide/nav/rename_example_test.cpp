// Rename on a copy of the example testbench: the edit is applied on disk and
// the project rebuilt, which must check as cleanly as before and find the
// new name at exactly the edited places.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/nav/apply_edit.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/loaded_folder.h"
#include "project/fs_fixture.h"

namespace zandrel::nav {
namespace {

// Renames names in an on-disk copy of the example project and checks the result by analysing the
// changed files again. ExampleCopy makes the copy in SetUp, build analyses what the disk holds at
// that moment, and apply writes an edit back and reports where the new texts landed. The order
// matters: problems and offsets are taken before apply, and a second world is built after it. The
// rebuilt project is then compared with the earlier problems and the placed spans. The other test
// expects a refusal and writes nothing.
std::string example_read(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

// Every problem of every compiled file, "path: message".
std::vector<std::string> example_problems(const world::World& w) {
  std::vector<std::string> out;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = w.vfs->path(file);
    if (world::is_builtin_path(path)) continue;
    // The position stays out of the text: a shorter new name moves the columns behind it, and the
    // two lists would then differ although the problems are the same.
    for (const Problem& p : diagnostics::file_problems(w, file, true)) out.push_back(path + ": " + p.message);
  }
  return out;
}

using PlacedSpan = std::tuple<std::string, std::uint32_t, std::uint32_t>;  // path, start, end

struct ExampleCopy : ::testing::Test {
  zandrel::testing::TempDir dir;
  std::string root;

  void SetUp() override {
    // canonical needs a path that exists, so it is applied to the temporary directory before
    // "/fifo" is added. It resolves symbolic links, which keeps the paths compared below in one
    // spelling.
    root = std::filesystem::canonical(dir.path()).string() + "/fifo";
    std::filesystem::copy(ZANDREL_FIXTURES "/../../examples/fifo", root, std::filesystem::copy_options::recursive);
  }

  // A new Vfs for each call, so a build after apply shares no file text with the world built
  // before it.
  world::World build() { return ide::testing::build_folder(root, std::make_shared<vfs::Vfs>()); }

  std::uint32_t offset_in(const std::string& path, std::string_view needle, std::uint32_t delta) {
    const std::string text = example_read(path);
    const std::size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return static_cast<std::uint32_t>(at) + delta;
  }

  // Writes the edit to disk; answers the spans the new texts occupy.
  std::vector<PlacedSpan> apply(const ide::WorkspaceEdit& edit) {
    std::vector<PlacedSpan> placed;
    for (const ide::TextDocumentEdit& doc : edit.document_changes) {
      EXPECT_TRUE(doc.uri.starts_with("file://")) << doc.uri;
      const std::string path = doc.uri.substr(7);
      testing::AppliedText applied = testing::apply_text_edits(example_read(path), doc.edits);
      for (const auto& [start, end] : applied.placed) placed.emplace_back(path, start, end);
      const std::string& out = applied.text;
      // The stream is a temporary that closes at the end of this statement, so the new text is
      // flushed before anything reads the file again. The old text was read in full above, before
      // the truncation.
      std::ofstream(path, std::ios::binary | std::ios::trunc) << out;
    }
    std::sort(placed.begin(), placed.end());
    return placed;
  }
};

TEST_F(ExampleCopy, RenameAVirtualMethodAndRebuild) {
  const std::string lib = root + "/lib/mini_uvm_pkg.sv";
  const std::string tb = root + "/tb/fifo_tb_pkg.sv";
  std::vector<std::string> problems_before;
  // Declared outside the block because the edit and the problems must outlive the first world.
  ide::WorkspaceEdit edit;
  {
    const world::World w = build();
    problems_before = example_problems(w);
    auto answer = rename(w, *w.vfs->lookup(lib), offset_in(lib, "string convert2string", 7), "describe");
    ASSERT_TRUE(answer) << answer.error();
    edit = std::move(*answer);
  }
  const std::vector<PlacedSpan> placed = apply(edit);
  // Both declarations and the `super.` call.
  EXPECT_EQ(placed.size(), 3u);
  EXPECT_NE(example_read(lib).find("virtual function string describe();"), std::string::npos);
  EXPECT_NE(example_read(tb).find("virtual function string describe();"), std::string::npos);
  EXPECT_NE(example_read(tb).find("super.describe()"), std::string::npos);
  EXPECT_EQ(example_read(tb).find("convert2string"), std::string::npos);

  const world::World after = build();
  EXPECT_EQ(example_problems(after), problems_before);
  std::vector<PlacedSpan> found;
  for (const Span& s : rename_sites(after, *after.vfs->lookup(lib), offset_in(lib, "string describe", 7)))
    found.emplace_back(after.vfs->path(s.file), s.start, s.end);
  // Not sorted here: apply sorts by path and start, and rename_sites has to answer in that same
  // order.
  EXPECT_EQ(found, placed);
}

TEST_F(ExampleCopy, RenamingANameTheReportMacrosWriteIsRefused) {
  const world::World w = build();
  const std::string lib = root + "/lib/mini_uvm_pkg.sv";
  auto answer = rename(w, *w.vfs->lookup(lib), offset_in(lib, "string get_full_name", 7), "full_name");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("'get_full_name' is also used inside the macro `mu_")) << answer.error();
  EXPECT_NE(answer.error().find("(expanded at " + root + "/"), std::string::npos) << answer.error();
  EXPECT_TRUE(answer.error().ends_with("), which rename cannot change")) << answer.error();
}

}  // namespace
}  // namespace zandrel::nav
