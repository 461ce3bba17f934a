// A headless-Neovim session over a fresh copy of the FIFO example: the
// server program named by ZANDREL_TEST_BINARY and Neovim on the PATH are both
// required (a test fails without them, it never skips).
#ifndef ZANDREL_TESTS_SERVER_NEOVIM_FIFO_SESSION_H
#define ZANDREL_TESTS_SERVER_NEOVIM_FIFO_SESSION_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

  const std::filesystem::path examples =
      std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  // The Neovim set-up that README.md shows its users.
  const std::filesystem::path documented_setup =
      std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "docs" / "nvim" / "zandrel.lua";
  TempDir scratch;
  std::string program;  // the server
  std::string project;  // the copy of the example
};

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SERVER_NEOVIM_FIFO_SESSION_H
