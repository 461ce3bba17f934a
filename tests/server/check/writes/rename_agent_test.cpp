// Renames in an agent library shaped like the ones verification teams write:
// a base package that includes a monitor over three type parameters, and an
// agent package whose monitor, typedefs and driver bind them by name. Each
// rename is asked of the editor feature, applied as an editor applies it and
// rebuilt by the write check's case, which must find nothing; the clashing
// renames are refused with a message and counted as refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "analysis/ide/nav/fixture.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/resolve/resolve.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {
namespace {

using ::testing::HasSubstr;
using zandrel::testing::TempDir;

constexpr const char* kDvLibPkg =
    "package dv_lib_pkg;\n"
    "  `include \"dv_base_agent_cfg.sv\"\n"
    "  `include \"dv_base_agent_cov.sv\"\n"
    "  `include \"dv_base_monitor.sv\"\n"
    "endpackage : dv_lib_pkg\n";

constexpr const char* kBaseCfg =
    "class dv_base_agent_cfg;\n"
    "  bit is_active = 1'b1;\n"
    "  int unsigned req_delay;\n"
    "  int unsigned gnt_delay;\n"
    "  function int unsigned total_delay();\n"
    "    return req_delay + gnt_delay;\n"
    "  endfunction : total_delay\n"
    "endclass : dv_base_agent_cfg\n";

constexpr const char* kBaseCov =
    "class dv_base_agent_cov #(type CFG_T = dv_base_agent_cfg);\n"
    "  CFG_T cfg;\n"
    "endclass : dv_base_agent_cov\n";

constexpr const char* kBaseMonitor =
    "class dv_base_monitor #(type ITEM_T = int,\n"
    "                        type CFG_T  = dv_base_agent_cfg,\n"
    "                        type COV_T  = dv_base_agent_cov);\n"
    "  CFG_T  cfg;\n"
    "  COV_T  cov;\n"
    "  ITEM_T last_item;\n"
    "  virtual task watch();\n"
    "    COV_T sampled;\n"
    "    sampled = cov;\n"
    "  endtask : watch\n"
    "endclass : dv_base_monitor\n";

constexpr const char* kAgentPkg =
    "package push_pull_agent_pkg;\n"
    "  import dv_lib_pkg::*;\n"
    "`ifndef PUSH_PULL_NO_COV\n"
    "  `include \"push_pull_agent_cov.sv\"\n"
    "`endif\n"
    "  `include \"push_pull_item.sv\"\n"
    "  `include \"push_pull_monitor.sv\"\n"
    "  `include \"push_pull_driver.sv\"\n"
    "endpackage : push_pull_agent_pkg\n";

constexpr const char* kAgentCov =
    "class push_pull_agent_cov #(int HostDataWidth = 32) extends dv_base_agent_cov #(.CFG_T(dv_base_agent_cfg));\n"
    "endclass : push_pull_agent_cov\n";

constexpr const char* kItem =
    "class push_pull_item #(parameter int HostDataWidth = 32,\n"
    "                       parameter int DeviceDataWidth = HostDataWidth);\n"
    "  rand bit [HostDataWidth-1:0]   h_data;\n"
    "  rand bit [DeviceDataWidth-1:0] d_data;\n"
    "endclass : push_pull_item\n";

constexpr const char* kMonitor =
    "class push_pull_monitor #(parameter int HostDataWidth = 32,\n"
    "                          parameter int DeviceDataWidth = HostDataWidth)\n"
    "  extends dv_base_monitor #(\n"
    "    .ITEM_T (push_pull_item#(HostDataWidth, DeviceDataWidth)),\n"
    "    .CFG_T  (dv_base_agent_cfg),\n"
    "    .COV_T  (push_pull_agent_cov#(HostDataWidth))\n"
    "  );\n"
    "  typedef dv_base_monitor #(.ITEM_T(int), .CFG_T(dv_base_agent_cfg), .COV_T(dv_base_agent_cov)) plain_mon_t;\n"
    "  plain_mon_t peer;\n"
    "  dv_base_monitor #(.COV_T(push_pull_agent_cov#(HostDataWidth)), .ITEM_T(int)) shadow;\n"
    "endclass : push_pull_monitor\n";

constexpr const char* kDriver =
    "class push_pull_driver;\n"
    "  dv_base_agent_cfg cfg;\n"
    "  bit enable_error;\n"
    "  bit [31:0] addr;\n"
    "  task drive_item();\n"
    "    bit [31:0] aligned_addr;\n"
    "    aligned_addr = {addr[31:2], 2'b00};\n"
    "    if (enable_error) begin\n"
    "      aligned_addr[0] = 1'b1;\n"
    "      enable_error = 1'b0;\n"
    "    end\n"
    "    repeat (cfg.req_delay) addr = aligned_addr;\n"
    "    if (!enable_error) addr = aligned_addr + 4;\n"
    "  endtask : drive_item\n"
    "endclass : push_pull_driver\n";

constexpr const char* kTop =
    "module tb;\n"
    "  import push_pull_agent_pkg::*;\n"
    "  push_pull_monitor #(.HostDataWidth(16)) mon;\n"
    "  push_pull_driver drv;\n"
    "  initial begin\n"
    "    mon = new();\n"
    "    drv = new();\n"
    "    if (mon.cfg.req_delay > 2) drv.drive_item();\n"
    "  end\n"
    "endmodule : tb\n";

class RenameAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::canonical(dir_.dir("agents")).string();
    dir_.file("agents/.zandrel/default.build",
              "+incdir+dv_lib\n+incdir+push_pull_agent\ndv_lib/dv_lib_pkg.sv\n"
              "push_pull_agent/push_pull_agent_pkg.sv\ntb/tb.sv\n-top tb\n");
    const std::pair<const char*, const char*> files[] = {
        {"dv_lib/dv_lib_pkg.sv", kDvLibPkg},
        {"dv_lib/dv_base_agent_cfg.sv", kBaseCfg},
        {"dv_lib/dv_base_agent_cov.sv", kBaseCov},
        {"dv_lib/dv_base_monitor.sv", kBaseMonitor},
        {"push_pull_agent/push_pull_agent_pkg.sv", kAgentPkg},
        {"push_pull_agent/push_pull_agent_cov.sv", kAgentCov},
        {"push_pull_agent/push_pull_item.sv", kItem},
        {"push_pull_agent/push_pull_monitor.sv", kMonitor},
        {"push_pull_agent/push_pull_driver.sv", kDriver},
        {"tb/tb.sv", kTop},
    };
    for (const auto& [rel, text] : files) dir_.file("agents/" + std::string(rel), text);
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

  // The offset of `delta` bytes into the `nth` occurrence of `needle` in a
  // file of the run.
  std::uint32_t at(const WriteRun& run, std::string_view rel, std::string_view needle, std::size_t nth = 0,
                   std::uint32_t delta = 0) const {
    const std::string& text = *world::source_file(run.base, file(run, rel))->text;
    std::size_t found = text.find(needle);
    for (std::size_t i = 0; i < nth && found != std::string::npos; ++i) found = text.find(needle, found + 1);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  // "<file name>:<line> <text>" of each span, sorted.
  static std::vector<std::string> describe(const world::World& w, const std::vector<Span>& spans) {
    return sorted(nav::testing::describe_spans(w, spans));
  }

  static std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  }

  TempDir dir_;
  std::string root_;
  std::shared_ptr<const world::LoadedProject> project_;
};

TEST_F(RenameAgentTest, FixtureChecksClean) {
  const WriteRun run = start();
  EXPECT_EQ(run.baseline, ProblemInventory{});
}

// The type parameter's named bindings in the extends clause, a typedef and a
// variable declaration are references of it, and a rename edits them too.
TEST_F(RenameAgentTest, TypeParameterReferencesIncludeNamedBindings) {
  const WriteRun run = start();
  const FileId monitor = file(run, "dv_lib/dv_base_monitor.sv");
  const std::uint32_t cov_t = at(run, "dv_lib/dv_base_monitor.sv", "COV_T");
  const std::vector<std::string> expected = sorted({
      "dv_base_monitor.sv:3 COV_T",  "dv_base_monitor.sv:5 COV_T",  "dv_base_monitor.sv:8 COV_T",
      "push_pull_monitor.sv:6 COV_T", "push_pull_monitor.sv:8 COV_T", "push_pull_monitor.sv:10 COV_T",
  });
  EXPECT_EQ(describe(run.base, nav::find_references(run.base, monitor, cov_t, true)), expected);
  EXPECT_EQ(describe(run.base, nav::rename_sites(run.base, monitor, cov_t)), expected);
  // The binding of the other class's CFG_T is not one of the base monitor's.
  const std::uint32_t cfg_t = at(run, "dv_lib/dv_base_agent_cov.sv", "CFG_T");
  EXPECT_EQ(describe(run.base, nav::find_references(run.base, file(run, "dv_lib/dv_base_agent_cov.sv"), cfg_t, true)),
            (std::vector<std::string>{"dv_base_agent_cov.sv:1 CFG_T", "dv_base_agent_cov.sv:2 CFG_T",
                                      "push_pull_agent_cov.sv:1 CFG_T"}));
  // From a binding, the parameter is found as from its declaration.
  const FileId pp_monitor = file(run, "push_pull_agent/push_pull_monitor.sv");
  EXPECT_EQ(describe(run.base, nav::find_references(run.base, pp_monitor,
                                                    at(run, "push_pull_agent/push_pull_monitor.sv", ".COV_T", 0, 1),
                                                    true)),
            expected);
  // A value parameter of a class bound by name at a variable declaration.
  EXPECT_EQ(describe(run.base, nav::find_references(run.base, pp_monitor,
                                                    at(run, "push_pull_agent/push_pull_monitor.sv", "HostDataWidth"),
                                                    true)),
            sorted({"push_pull_monitor.sv:1 HostDataWidth", "push_pull_monitor.sv:2 HostDataWidth",
                                      "push_pull_monitor.sv:4 HostDataWidth", "push_pull_monitor.sv:6 HostDataWidth",
                    "push_pull_monitor.sv:10 HostDataWidth", "tb.sv:3 HostDataWidth"}));
}

// Each rename case applies the edit, rebuilds and compares; the type
// parameters' renames find nothing wrong.
TEST_F(RenameAgentTest, TypeParameterRenamesRebuildClean) {
  for (const std::string_view name : {"COV_T", "ITEM_T", "CFG_T"}) {
    SCOPED_TRACE(name);
    WriteRun run = start();
    rename_case(run, RenameSite{file(run, "dv_lib/dv_base_monitor.sv"),
                                at(run, "dv_lib/dv_base_monitor.sv", name), kAnySite});
    EXPECT_EQ(run.result.renames, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
  }
  WriteRun run = start();
  rename_case(run, RenameSite{file(run, "push_pull_agent/push_pull_item.sv"),
                              at(run, "push_pull_agent/push_pull_item.sv", "HostDataWidth"), kAnySite});
  EXPECT_EQ(run.result.renames, 1u);
  EXPECT_EQ(run.result.findings, std::vector<std::string>{});
}

// The check's own oracle: a rename that leaves the old name in a named
// binding or a member access is a finding, whatever the reference search
// said.
TEST_F(RenameAgentTest, ARenameThatLeavesOldNamesIsAFinding) {
  // The real edit without its edits at the texts `kept` names.
  const auto leaving = [](std::string kept) {
    return [=](const world::World& w, FileId f, std::uint32_t o, std::string_view name) -> Result<ide::WorkspaceEdit> {
      Result<ide::WorkspaceEdit> edit = nav::rename(w, f, o, name);
      if (!edit) return edit;
      for (ide::TextDocumentEdit& document : edit->document_changes) {
        const FileId id = *w.vfs->lookup(document.uri.substr(7));
        const std::string& text = *world::source_file(w, id)->text;
        std::erase_if(document.edits, [&](const ide::TextEdit& e) {
          const auto start = ide::position_offset(w, id, e.range.start.line, e.range.start.character);
          return start && *start > 0 && text.compare(*start - 1, kept.size(), kept) == 0;
        });
      }
      return edit;
    };
  };
  struct Row {
    std::string_view rel;
    std::string_view needle;
    std::string kept;      // the text before the old name, then the name
    std::string finding;   // a part of the one finding
  };
  const Row rows[] = {
      {"dv_lib/dv_base_monitor.sv", "COV_T", ".COV_T",
       "'COV_T' is still written as a named binding at push_pull_agent/push_pull_monitor.sv:6:6"},
      {"dv_lib/dv_base_agent_cfg.sv", "req_delay", ".req_delay",
       "'req_delay' is still written as a member access at push_pull_agent/push_pull_driver.sv:12:17"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.needle);
    WriteRun run = start();
    run.calls.rename = leaving(row.kept);
    rename_case(run, RenameSite{file(run, row.rel), at(run, row.rel, row.needle), kAnySite});
    EXPECT_EQ(run.result.renames, 1u);
    ASSERT_EQ(run.result.findings.size(), 1u);
    EXPECT_THAT(run.result.findings[0], HasSubstr(row.finding));
  }
}

// A new name declared in the same scope, or one the renamed local would
// capture, is refused with a message naming the clash; the write check
// counts such a refusal as refused, with a note.
TEST_F(RenameAgentTest, ClashingRenamesAreRefused) {
  struct Row {
    std::string_view rel;
    std::string_view needle;
    std::size_t nth;
    std::string_view new_name;
    std::string message;  // empty: the rename is accepted
  };
  const Row rows[] = {
      // Another field of the same class.
      {"dv_lib/dv_base_agent_cfg.sv", "req_delay", 0, "gnt_delay",
       "Renaming 'req_delay' to 'gnt_delay' would clash with the variable 'gnt_delay' declared in the same class "
       "'dv_base_agent_cfg'"},
      // A field the task uses: its uses there would find the local.
      {"push_pull_agent/push_pull_driver.sv", "aligned_addr", 0, "enable_error",
       "Renaming 'aligned_addr' to 'enable_error' would clash with the variable 'enable_error' declared at "},
      // The field renamed to the task's local: the task's uses of the field
      // would find the local instead.
      {"push_pull_agent/push_pull_driver.sv", "enable_error", 0, "aligned_addr",
       "Renaming 'enable_error' to 'aligned_addr' would clash with the variable 'aligned_addr' declared at "},
      // A field whose uses in the task would find the task's local.
      {"push_pull_agent/push_pull_driver.sv", "addr;", 0, "aligned_addr",
       "Renaming 'addr' to 'aligned_addr' would clash with the variable 'aligned_addr' declared at "},
      // Another type parameter of the same class.
      {"dv_lib/dv_base_monitor.sv", "COV_T", 0, "CFG_T",
       "Renaming 'COV_T' to 'CFG_T' would clash with the type parameter 'CFG_T' declared in the same class "
       "'dv_base_monitor'"},
      // A name found only farther out than the local: nothing changes meaning.
      {"push_pull_agent/push_pull_driver.sv", "aligned_addr", 0, "push_pull_monitor", ""},
      // A field named like a class of the package, used nowhere in the class.
      {"push_pull_agent/push_pull_driver.sv", "addr", 0, "push_pull_item", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.new_name);
    WriteRun run = start();
    const FileId id = file(run, row.rel);
    const std::uint32_t offset = at(run, row.rel, row.needle, row.nth);
    const Result<ide::WorkspaceEdit> answer = nav::rename(run.base, id, offset, row.new_name);
    if (row.message.empty()) {
      EXPECT_TRUE(answer) << answer.error();
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), ::testing::StartsWith(row.message));

    // Asked with this new name, the write check's case counts a refusal.
    const std::string new_name(row.new_name);
    run.calls.rename = [new_name](const world::World& w, FileId f, std::uint32_t o, std::string_view) {
      return nav::rename(w, f, o, new_name);
    };
    rename_case(run, RenameSite{id, offset, kAnySite});
    EXPECT_EQ(run.result.refused, 1u);
    EXPECT_EQ(run.result.findings, std::vector<std::string>{});
    ASSERT_EQ(run.result.notes.size(), 1u);
    EXPECT_THAT(run.result.notes[0], HasSubstr("refused: " + row.message));
  }
}

}  // namespace
}  // namespace zandrel::writes
