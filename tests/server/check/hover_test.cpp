// The check command's `--hover` query on the example FIFO testbench: a class,
// an overriding task with its doc comment, a reporting macro use with its
// expansion and an include directive, compared with golden Markdown.
#include <gtest/gtest.h>

#include <filesystem>

#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

TEST(CheckHoverTest, ExampleTestbenchMatchesTheGoldenMarkdown) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const std::string pkg = root + "/tb/fifo_tb_pkg.sv";
  const std::pair<std::string, std::string> queries[] = {
      {"26:9", "class.md"},        // class fifo_driver extends a parameterized base
      {"64:18", "override.md"},    // the monitor's run_phase, with its doc comment
      {"80:25", "macro_use.md"},   // `mu_error with a $sformatf argument
      {"3:14", "include.md"},      // `include "mini_uvm_macros.svh"
  };
  for (const auto& [position, golden] : queries) {
    const std::string header = "== --hover " + pkg + ":" + position + "\n";
    const CheckRun run = run_check({root, "--hover", pkg + ":" + position});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.out.starts_with(header)) << run.out;
    EXPECT_EQ(with_root_placeholder(run.out.substr(header.size()), root, "{root}"), fixture_text("check/hover/" + golden))
        << position;
  }
}

}  // namespace
}  // namespace zandrel::check
