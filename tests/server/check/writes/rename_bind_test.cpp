// The write check's rename case over cores with their verification binds
// (the fixtures of the navigation tests, written to disk): a rename that a
// bind's `.*` would lose is refused, and the check takes the refusal as
// holding; a rename that leaves an upward name of a bound interface behind
// is a finding.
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
  void SetUp() override { load(nav::testing::bind_project_files()); }

  void load(const nav::testing::ProjectFiles& files) {
    root_ = std::filesystem::canonical(dir_.dir("core")).string();
    std::string build;
    for (const auto& [rel, text] : files) {
      dir_.file("core/" + rel, text);
      build += rel + "\n";
    }
    dir_.file("core/.zandrel/default.build", build);
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load) << load.error();
    project_ = load->project;
  }

  WriteRun start(const WriteCalls& calls = {}) const {
    return start_run(project_, WriteCheckOptions{.count = 5, .seed = 3, .verbose = false}, nullptr, calls);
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

class RenameCoverageBindTest : public RenameBindTest {
 protected:
  void SetUp() override { load(nav::testing::coverage_bind_project_files()); }
};

// Renaming alu's `result` edits cov_if's `u_alu.result`, which names it
// through the bind into core; a rename that leaves that use is a finding.
TEST_F(RenameCoverageBindTest, LeftoverUpwardNameIsAFinding) {
  EXPECT_EQ(start().baseline, ProblemInventory{});
  WriteRun run = start();
  const RenameSite site{file(run, "rtl/alu.sv"), at(run, "rtl/alu.sv", "result;", 0), kAnySite};
  rename_case(run, site);
  EXPECT_EQ(run.result.renames, 1u);
  EXPECT_EQ(run.result.findings, std::vector<std::string>{});

  // The same rename without its edit in the bound interface.
  WriteCalls calls;
  calls.rename = [&](const world::World& w, FileId f, std::uint32_t o,
                     std::string_view name) -> Result<ide::WorkspaceEdit> {
    Result<ide::WorkspaceEdit> edit = nav::rename(w, f, o, name);
    if (edit)
      std::erase_if(edit->document_changes,
                    [](const ide::TextDocumentEdit& d) { return d.uri.ends_with("/dv/cov_if.sv"); });
    return edit;
  };
  WriteRun dropping = start(calls);
  rename_case(dropping, site);
  ASSERT_EQ(dropping.result.findings.size(), 1u);
  EXPECT_THAT(dropping.result.findings[0], HasSubstr("'result' is still written as"));
  EXPECT_THAT(dropping.result.findings[0], HasSubstr("dv/cov_if.sv:7"));
}

}  // namespace
}  // namespace zandrel::writes

namespace zandrel::writes {
namespace {

// A signal used in a branch an `ifdef` leaves out: the rename edits that use
// too, and the check counts it among the places to edit, not as an edit of
// something that is no reference; where the left-out text declares the name
// again the refusal is accepted.
class RenameLeftOutCodeTest : public RenameBindTest {
 protected:
  void SetUp() override {
    load({{"rtl/peri.sv", "module peri (input clk, input [3:0] reqs, output logic [3:0] grant);\n"
                          "  logic [3:0] reqs_masked;\n"
                          "  logic [3:0] seen;\n"
                          "  assign reqs_masked = reqs & 4'hE;\n"
                          "  always_ff @(posedge clk) grant <= reqs_masked;\n"
                          "`ifdef SIMULATION\n"
                          "  always @(posedge clk) if (reqs_masked != 0) $display(\"%h\", reqs_masked);\n"
                          "  logic [3:0] seen;\n"
                          "`endif\n"
                          "endmodule\n"}});
  }
};

TEST_F(RenameLeftOutCodeTest, LeftOutUsesAreEditedAndRedeclarationsRefused) {
  {
    WriteRun run = start();
    rename_case(run, RenameSite{file(run, "rtl/peri.sv"), at(run, "rtl/peri.sv", "reqs_masked;", 0), kAnySite});
    EXPECT_EQ(run.result.renames, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
  }
  {
    WriteRun run = start();
    rename_case(run, RenameSite{file(run, "rtl/peri.sv"), at(run, "rtl/peri.sv", "seen;", 0), kAnySite});
    EXPECT_EQ(run.result.refused, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
    ASSERT_EQ(run.result.notes.size(), 1u);
    EXPECT_THAT(run.result.notes[0], HasSubstr("in code that an `ifdef leaves out"));
  }
}

}  // namespace
}  // namespace zandrel::writes
