// The write check over members reached through names declared over an
// array: a `foreach` key of an associative array indexed by a class and the
// iterator of a `find_first() with` clause. A rename through them builds
// clean and is no finding; one that leaves the old name behind them is a
// finding, also inside the `with` clause, where no problem would show it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/ide/nav/nav.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {
namespace {

using ::testing::HasSubstr;
using zandrel::testing::TempDir;

constexpr const char* kPkg =
    "package wait_pkg;\n"
    "  `include \"wait_key.svh\"\n"
    "  `include \"wait_pool.svh\"\n"
    "endpackage : wait_pkg\n";

constexpr const char* kKey =
    "class wait_key;\n"
    "  string key;\n"
    "  string path;\n"
    "endclass : wait_key\n";

constexpr const char* kPool =
    "class wait_pool;\n"
    "  bit      waiters[wait_key];\n"
    "  wait_key served[$];\n"
    "  function wait_key lookup(string k);\n"
    "    foreach (waiters[w])\n"
    "      if (w.key == k) return w;\n"
    "    return null;\n"
    "  endfunction : lookup\n"
    "  function int served_on(string p);\n"
    "    wait_key hits[$];\n"
    "    hits = served.find_first() with (item.path == p);\n"
    "    return hits.size();\n"
    "  endfunction : served_on\n"
    "endclass : wait_pool\n";

class RenameWalksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.dir("waiters")).string();
    dir_.file("waiters/.zandrel/default.build", "+incdir+src\nsrc/wait_pkg.sv\n");
    dir_.file("waiters/src/wait_pkg.sv", kPkg);
    dir_.file("waiters/src/wait_key.svh", kKey);
    dir_.file("waiters/src/wait_pool.svh", kPool);
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load) << load.error();
    project_ = load->project;
  }

  WriteRun start() const {
    return start_run(project_, WriteCheckOptions{.count = 5, .seed = 3, .verbose = false}, nullptr, {});
  }

  RenameSite site(const WriteRun& run, std::string_view needle) const {
    // `needle` is "string NAME": the site is the name.
    const FileId key = *run.base.vfs->lookup(root_ + "/src/wait_key.svh");
    const std::string& text = *world::source_file(run.base, key)->text;
    return RenameSite{key, static_cast<std::uint32_t>(text.find(needle) + 7), kAnySite};
  }

  TempDir dir_;
  std::string root_;
  std::shared_ptr<const world::LoadedProject> project_;
};

TEST_F(RenameWalksTest, RenamesThroughKeysAndIteratorsAreNoFindings) {
  for (const std::string_view needle : {"string key", "string path"}) {
    SCOPED_TRACE(needle);
    WriteRun run = start();
    EXPECT_EQ(run.baseline, ProblemInventory{});
    rename_case(run, site(run, needle));
    EXPECT_EQ(run.result.renames, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
  }
}

TEST_F(RenameWalksTest, AnOldNameLeftBehindAKeyOrAnIteratorIsAFinding) {
  // The real edit without its edit after `kept`.
  const auto leaving = [](std::string kept) {
    return [=](const world::World& w, FileId f, std::uint32_t o, std::string_view name) -> Result<ide::WorkspaceEdit> {
      Result<ide::WorkspaceEdit> edit = nav::rename(w, f, o, name);
      if (!edit) return edit;
      for (ide::TextDocumentEdit& document : edit->document_changes) {
        const FileId id = *w.vfs->lookup(document.uri.substr(7));
        const std::string& text = *world::source_file(w, id)->text;
        std::erase_if(document.edits, [&](const ide::TextEdit& e) {
          const auto start = ide::position_offset(w, id, e.range.start.line, e.range.start.character);
          return start && *start >= kept.size() && text.compare(*start - kept.size(), kept.size(), kept) == 0;
        });
      }
      return edit;
    };
  };
  const struct {
    std::string_view needle;
    std::string kept;
    std::string finding;
  } rows[] = {
      {"string key", "w.", "'key' is still written as a member access at src/wait_pool.svh:6:"},
      {"string path", "item.", "'path' is still written as a member access at src/wait_pool.svh:11:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.needle);
    WriteRun run = start();
    run.calls.rename = leaving(row.kept);
    rename_case(run, site(run, row.needle));
    EXPECT_EQ(run.result.renames, 1u);
    ASSERT_EQ(run.result.findings.size(), 1u);
    EXPECT_THAT(run.result.findings[0], HasSubstr(row.finding));
  }
}

}  // namespace
}  // namespace zandrel::writes
