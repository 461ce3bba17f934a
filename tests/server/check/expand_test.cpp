// The check command's `--expand` and `--expandall` queries on the example
// FIFO testbench: a reporting macro, a macro that wraps a block, a macro that
// declares a method, and a position outside every macro use.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

TEST(CheckExpandTest, ExampleTestbenchMatchesTheGoldenText) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const std::string pkg = root + "/tb/fifo_tb_pkg.sv";
  const struct {
    std::string_view option;
    std::string_view position;
    std::string_view golden;  // empty: no output after the header
  } queries[] = {
      {"--expand", "84:7", "mu_info.txt"},          // on the backquote of `mu_info
      {"--expandall", "84:65", "mu_info.txt"},      // on its closing parenthesis: nothing nested
      {"--expand", "80:25", "mu_error.txt"},        // a block with a counter and a message
      {"--expand", "29:10", "component_utils.txt"}, // a macro that declares a method
      {"--expand", "84:3", ""},                     // the indentation before the use
  };
  for (const auto& q : queries) {
    const std::string value = pkg + ":" + std::string(q.position);
    const std::string header = "== " + std::string(q.option) + " " + value + "\n";
    const CheckRun run = run_check({root, std::string(q.option), value});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.out.starts_with(header)) << run.out;
    EXPECT_EQ(run.out.substr(header.size()),
              q.golden.empty() ? std::string() : fixture_text("check/expand/" + std::string(q.golden)))
        << q.option << " " << q.position;
  }
}

}  // namespace
}  // namespace zandrel::check
