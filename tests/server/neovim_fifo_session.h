// A headless-Neovim session over a fresh copy of the FIFO example: the
// server program named by ZANDREL_TEST_BINARY and Neovim on the PATH are both
// required (a test fails without them, it never skips).
#ifndef ZANDREL_TESTS_SERVER_NEOVIM_FIFO_SESSION_H
#define ZANDREL_TESTS_SERVER_NEOVIM_FIFO_SESSION_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "program_support.h"
#include "project/fs_fixture.h"

namespace zandrel::testing {

class NeovimFifoSession : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* from_env = std::getenv("ZANDREL_TEST_BINARY");
    if (from_env == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
    if (!on_path("nvim")) FAIL() << "nvim is not installed (scripts/setup.sh installs it)";
    program = from_env;
    project = scratch / "fifo";
    std::filesystem::copy(examples, project, std::filesystem::copy_options::recursive);
  }

  // Runs a client script with the README's set-up over the copy of the
  // example, `extra` added to its environment; its exit status. What the
  // client notes is in `result_path`, Neovim's output in `log_path`.
  int run_documented_setup(const std::string& client, std::chrono::seconds limit,
                           std::vector<std::string> extra = {}) {
    EXPECT_TRUE(std::filesystem::exists(documented_setup)) << documented_setup;
    const std::string script = scratch.file("client.lua", client);
    extra.insert(extra.begin(), {"ZANDREL_SETUP=" + documented_setup.string(),
                                 "ZANDREL_PROGRAM_FOLDER=" + std::filesystem::path(program).parent_path().string()});
    return run_neovim_client(script, program, project, result_path, scratch.path(), log_path, limit, extra);
  }

  const std::filesystem::path examples =
      std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  // The Neovim set-up that README.md shows its users.
  const std::filesystem::path documented_setup =
      std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "docs" / "nvim" / "zandrel.lua";
  TempDir scratch;
  std::string program;  // the server
  std::string project;  // the copy of the example
  std::string result_path = scratch / "result.txt";
  std::string log_path = scratch / "nvim.log";
};

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SERVER_NEOVIM_FIFO_SESSION_H
