// The write check's rename case over a core with its verification binds (the
// fixture of the navigation tests, written to disk): a rename that a bind's
// `.*` would lose is refused, and the check takes the refusal as holding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/ide/nav/bind_fixture.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {
namespace {

using ::testing::HasSubstr;
using zandrel::testing::TempDir;

class RenameBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.dir("core")).string();
    const std::pair<const char*, const char*> files[] = {
        {"rtl/core_pkg.sv", nav::testing::kBindCorePkg},   {"rtl/ctrl.sv", nav::testing::kBindCtrl},
        {"rtl/cs_registers.sv", nav::testing::kBindCsRegisters}, {"rtl/trace_mon.sv", nav::testing::kBindTraceMon},
        {"rtl/core.sv", nav::testing::kBindCore},          {"dv/checker_m.sv", nav::testing::kBindChecker},
        {"dv/ctrl_sva.sv", nav::testing::kBindCtrlSva},    {"dv/rst_sva.sv", nav::testing::kBindRstSva},
        {"dv/binds.sv", nav::testing::kBindBinds},          {"tb/tb.sv", nav::testing::kBindTb},
    };
    std::string build;
    for (const auto& [rel, text] : files) {
      dir_.file("core/" + std::string(rel), text);
      build += std::string(rel) + "\n";
    }
    dir_.file("core/.zandrel/default.build", build);
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load) << load.error();
    project_ = load->project;
  }

  WriteRun start() const {
    return start_run(project_, WriteCheckOptions{.count = 5, .seed = 3, .verbose = false}, nullptr, {});
  }

  FileId file(const WriteRun& run, std::string_view rel) const {
    const std::optional<FileId> id = run.base.vfs->lookup(root_ + "/" + std::string(rel));
    EXPECT_TRUE(id) << rel;
    return id.value_or(0);
  }

  std::uint32_t at(const WriteRun& run, std::string_view rel, std::string_view needle, std::uint32_t delta) const {
    const std::string& text = *world::source_file(run.base, file(run, rel))->text;
    const std::size_t found = text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  TempDir dir_;
  std::string root_;
  std::shared_ptr<const world::LoadedProject> project_;
};

// rst_sva's `.*` in the bind into core connects core's rst_n: renaming it
// is refused, and the refusal's reason holds.
TEST_F(RenameBindTest, WildcardBindRefusalHolds) {
  EXPECT_EQ(start().baseline, ProblemInventory{});
  for (std::string_view rel : {"rtl/core.sv", "dv/rst_sva.sv"}) {
    SCOPED_TRACE(rel);
    WriteRun run = start();
    rename_case(run, RenameSite{file(run, rel), at(run, rel, "rst_n", 0), kAnySite});
    EXPECT_EQ(run.result.refused, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
    ASSERT_EQ(run.result.notes.size(), 1u);
    EXPECT_THAT(run.result.notes[0], HasSubstr("refused: 'rst_n' is also connected by the `.*` of the instance at"));
  }
}

}  // namespace
}  // namespace zandrel::writes
