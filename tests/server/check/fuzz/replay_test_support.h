// The arbiter bench that the replay tests play edits on (a copy of the
// fixture in a fresh folder), and an update path that misses the changes of
// one file.
#ifndef ZANDREL_TESTS_SERVER_CHECK_FUZZ_REPLAY_TEST_SUPPORT_H
#define ZANDREL_TESTS_SERVER_CHECK_FUZZ_REPLAY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::testing {

// The hooks of an update that drops every change of the file at `path`, so
// that the incremental world keeps its older text.
inline fuzz::ApplyHooks ignoring_file_hooks(std::string path) {
  fuzz::ApplyHooks hooks;
  hooks.update = [path = std::move(path)](const world::World& old, std::span<const FileId> changed,
                                          project::BuildProgress& progress) {
    const std::optional<FileId> ignored = old.vfs->lookup(path);
    std::vector<FileId> kept;
    for (const FileId file : changed)
      if (file != ignored) kept.push_back(file);
    return world::update(old, kept, progress);
  };
  return hooks;
}

// The whole file, or "" when it cannot be read.
inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A copy of an example or fixture project, loaded as the check command loads
// it.
class ProjectCopy {
 public:
  explicit ProjectCopy(const std::string& source) {
    std::filesystem::copy(source, dir_.path(), std::filesystem::copy_options::recursive);
    root_ = std::filesystem::canonical(dir_.path()).string();
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    EXPECT_TRUE(load) << root_;
    if (load) load_ = *load;
  }

  const std::string& root() const { return root_; }
  const check::ProjectLoad& load() const { return load_; }
  std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }
  std::string disk(std::string_view relative) const { return file_text(path(relative)); }

 private:
  TempDir dir_;
  AllowedHosts hosts_{std::nullopt};
  std::string root_;
  check::ProjectLoad load_;
};

// The arbiter bench: interface, design, package with included classes, top.
class ArbiterBench : public ::testing::Test {
 protected:
  // txn.svh with one more member.
  static constexpr std::string_view kTxnWithId =
      "// One request pattern.\n"
      "class txn #(int W = 4);\n"
      "  rand bit [W-1:0] req;\n"
      "  int unsigned id;\n"
      "\n"
      "  function string show();\n"
      "    return $sformatf(\"%0d: req=%0b\", id, req);\n"
      "  endfunction\n"
      "endclass\n";
  // arbiter.sv whose later grants also wait for an undeclared stall_a
  // (13:34), and one whose first grant waits for an undeclared stall_b.
  static constexpr std::string_view kArbiterUndeclaredA =
      "// Fixed-priority arbiter: the lowest requesting index wins.\n"
      "module arbiter #(\n"
      "  parameter int N = 4\n"
      ") (\n"
      "  input  logic         clk,\n"
      "  input  logic [N-1:0] req,\n"
      "  output logic [N-1:0] gnt\n"
      ");\n"
      "  for (genvar i = 0; i < N; i++) begin : g_grant\n"
      "    if (i == 0) begin : g_first\n"
      "      assign gnt[i] = req[i];\n"
      "    end else begin : g_rest\n"
      "      assign gnt[i] = req[i] && !stall_a && !(|req[i-1:0]);\n"
      "    end\n"
      "  end\n"
      "endmodule\n";
  static constexpr std::string_view kArbiterUndeclaredB =
      "// Fixed-priority arbiter: the lowest requesting index wins.\n"
      "module arbiter #(\n"
      "  parameter int N = 4\n"
      ") (\n"
      "  input  logic         clk,\n"
      "  input  logic [N-1:0] req,\n"
      "  output logic [N-1:0] gnt\n"
      ");\n"
      "  for (genvar i = 0; i < N; i++) begin : g_grant\n"
      "    if (i == 0) begin : g_first\n"
      "      assign gnt[i] = req[i] && !stall_b;\n"
      "    end else begin : g_rest\n"
      "      assign gnt[i] = req[i] && !(|req[i-1:0]);\n"
      "    end\n"
      "  end\n"
      "endmodule\n";

  ArbiterBench() : bench_(ZANDREL_FIXTURES "/fuzz/arbiter"), project_(bench_.load().project) {}

  std::string path(std::string_view relative) const { return bench_.path(relative); }
  std::string disk(std::string_view relative) const { return bench_.disk(relative); }
  static fuzz::SharedText text(std::string_view text) { return std::make_shared<const std::string>(text); }

  fuzz::FuzzStep step(std::string_view relative, fuzz::FuzzChannel channel, std::string_view after) const {
    return fuzz::FuzzStep{path(relative), "test", channel, nullptr, text(after)};
  }
  fuzz::ApplyHooks ignoring(std::string_view relative) const { return ignoring_file_hooks(path(relative)); }

  fuzz::CompareParams params() const {
    fuzz::CompareParams params;
    params.focus = {path("rtl/arbiter.sv"), path("tb/txn.svh")};
    params.names = {"req", "gnt", "txn"};
    params.root = bench_.root();
    params.seed = 5;
    params.samples = 4;
    return params;
  }

  ProjectCopy bench_;
  std::shared_ptr<const world::LoadedProject> project_;
};

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SERVER_CHECK_FUZZ_REPLAY_TEST_SUPPORT_H
