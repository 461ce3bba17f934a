// The references query of the check command on the example project, against
// the golden output with the project root as "$ROOT": a virtual method
// declared in the base library and overridden in the testbench, a field used
// across the testbench, and a reporting macro with its uses.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

TEST(CheckReferencesQuery, ExampleProjectGolden) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const std::vector<std::string> args{root,
                                      "--refs", root + "/lib/mini_uvm_pkg.sv:97:29",
                                      "--refs", root + "/lib/mini_uvm_macros.svh:6:9",
                                      "--refs", root + "/lib/mini_uvm_pkg.sv:47:29"};
  const CheckRun run = run_check(args);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(with_root_placeholder(run.out, root, "$ROOT"), fixture_text("check/golden/fifo_references.txt"));
}

}  // namespace
}  // namespace zandrel::check
