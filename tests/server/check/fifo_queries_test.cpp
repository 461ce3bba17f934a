// The check command over the FIFO example with a queries file holding one
// query of each kind that shows calls, signals, checks and files, compared
// byte for byte with the golden output (the project root written as
// "$ROOT" and the milliseconds as "{ms}").
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "project/fs_fixture.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

using zandrel::testing::TempDir;

std::string fifo_queries(const std::string& root, std::string_view eol) {
  const std::string lines[] = {
      "# One query of each kind, at chosen places of the FIFO example.",
      "--calls " + root + "/tb/fifo_tb_pkg.sv:72:19",    // fifo_monitor::check_pop
      "--calls " + root + "/tb/fifo_tb_pkg.sv:64:20",    // fifo_monitor::run_phase
      "--calls " + root + "/tb/fifo_tb_pkg.sv:54:20",    // a field: no callable
      "--drivers " + root + "/rtl/sync_fifo.sv:21:23",   // count
      "--loads " + root + "/rtl/sync_fifo.sv:21:23",
      "--drivers " + root + "/rtl/sync_fifo.sv:5:3",     // a keyword: no signal
      "--checks " + root + "/rtl/sync_fifo.sv:21:23",
      "",
      "--outline " + root + "/tb/fifo_if.sv",
      "--structure " + root + "/rtl/sync_fifo.sv",
      "--fixes " + root + "/tb/tb_top.sv",
      "--symbols fifo_",
      "--files -",
      "--context " + root + "/rtl/fifo_pkg.sv",
  };
  std::string text;
  for (const std::string& line : lines) text += line + std::string(eol);
  return text;
}

std::string fifo_masked(const std::string& out, const std::string& root) {
  std::string text = with_root_placeholder(out, root, "$ROOT");
  text = std::regex_replace(text, std::regex(R"((^|\n)-- \d+ ms\n)"), "$1-- {ms} ms\n");
  return std::regex_replace(text, std::regex(R"(, \d+ ms,)"), ", {ms} ms,");
}

TEST(CheckFifoQueriesTest, QueriesFileMatchesTheGoldenOutput) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  TempDir dir;
  const std::string golden = fixture_text("check/golden/fifo_queries.txt");
  for (const std::string_view eol : {"\n", "\r\n"}) {
    const std::string queries = dir.file("q.txt", fifo_queries(root, eol));
    const CheckRun run = run_check({root, "--queries", queries});
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fifo_masked(run.out, root), golden) << (eol.size() == 2 ? "CRLF" : "LF");
    // The timing lines of the structure and context queries go to standard
    // error only.
    EXPECT_NE(run.err.find("\nstructure: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\ncontext: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("structure: "), std::string::npos);
  }
}

}  // namespace
}  // namespace zandrel::check
