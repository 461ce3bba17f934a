// The check command's `--complete` query on the example FIFO testbench:
// members after "item." in the test's run_phase, the ports of an instance's
// connection list (snippet items that sort first print their insert text),
// the macro names after a backquote, and a general listing whose keyword
// items have no detail, compared with golden text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

TEST(CheckCompleteTest, ExampleTestbenchMatchesTheGoldenText) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const struct {
    std::string_view file;
    std::string_view position;
    std::string_view golden;
  } queries[] = {
      {"tb/fifo_tb_pkg.sv", "125:14", "item_members.txt"},  // right after "item."
      {"tb/tb_top.sv", "11:6", "connection.txt"},           // after "." in the connection list
      {"tb/fifo_tb_pkg.sv", "84:10", "macros.txt"},         // after "`mu"
      {"tb/fifo_tb_pkg.sv", "127:10", "general.txt"},       // the word "e" in a statement
  };
  for (const auto& q : queries) {
    const std::string value = root + "/" + std::string(q.file) + ":" + std::string(q.position);
    const std::string header = "== --complete " + value + "\n";
    const CheckRun run = run_check({root, "--complete", value});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_TRUE(run.out.starts_with(header)) << run.out;
    EXPECT_EQ(run.out.substr(header.size()), fixture_text("check/complete/" + std::string(q.golden))) << q.position;
  }
}

TEST(CheckCompleteTest, PrintsAtMostFortyItems) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  // An empty word at the start of a statement lists far more than 40 names.
  const std::string value = root + "/tb/fifo_tb_pkg.sv:125:9";
  const CheckRun run = run_check({root, "--complete", value});
  const std::string header = "== --complete " + value + "\n";
  ASSERT_TRUE(run.out.starts_with(header)) << run.out;
  const std::string body = run.out.substr(header.size());
  EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 40) << body;
  // The loop variable of the enclosing block first, then the method's local.
  EXPECT_TRUE(body.starts_with("i [Some(VARIABLE)] int unsigned i\nitem [Some(VARIABLE)] fifo_item item\n")) << body;
}

}  // namespace
}  // namespace zandrel::check
