// The check command's `--sig` query on the example FIFO testbench: a method
// called through a chain of handles, a `super.new(` constructor call, the
// reporting macro and a task of the test, and a position outside any call
// (only the header), compared with golden text.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

TEST(CheckSigTest, ExampleTestbenchMatchesTheGoldenText) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const std::string pkg = root + "/tb/fifo_tb_pkg.sv:";
  const CheckRun run = run_check({root,
                                  "--sig", pkg + "127:35",                   // env.drv.seq_item_port.put(|item)
                                  "--sig", pkg + "117:23",                   // super.new(name, |parent)
                                  "--sig", pkg + "84:25",                    // `mu_info("REPORT", |...)
                                  "--sig", pkg + "125:9",                    // before a statement: no call
                                  "--sig", root + "/tb/tb_top.sv:29:20"});  // test.run_test(|5000)
  EXPECT_EQ(run.code, 0) << run.err;
  const std::size_t first = run.out.find("== --sig");
  ASSERT_NE(first, std::string::npos) << run.out;
  EXPECT_EQ(with_root_placeholder(run.out.substr(first), root, "{root}"), fixture_text("check/sig/calls.txt"));
}

}  // namespace
}  // namespace zandrel::check
