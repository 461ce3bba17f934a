// `check` of the real-code corpora kept beside the project (the UVM 1.2
// library, a UVM testbench over it and a RISC-V core's RTL): the program
// reports no problem in any, as a reference compiler reports none; and the update fuzzer's
// reproducers found on them replay without a difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "project/fs_fixture.h"
#include "server/check/test_support.h"
#include "server/program_support.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::check {
namespace {

TEST(RealCorpora, CheckReportsNoProblem) {
  const char* binary = std::getenv("ZANDREL_TEST_BINARY");
  ASSERT_NE(binary, nullptr);
  const char* tmp = std::getenv("TMPDIR");
  const std::string output = std::string(tmp ? tmp : "/tmp") + "/corpora_check.txt";
  for (const char* corpus : {"uvm-1.2", "uvm-ref-flow", "veer-el2"}) {
    const std::string folder = std::string(ZANDREL_CORPORA) + "/" + corpus;
    const int code = zandrel::testing::run_program({binary, "check", folder}, {}, output, std::chrono::seconds(300));
    std::ifstream in(output);
    std::stringstream text;
    text << in.rdbuf();
    // The problem lines: "file:line:column: Severity: CODE: message".
    std::string problems;
    std::istringstream lines(text.str());
    const std::regex problem_line(R"(^\S+:\d+:\d+: \w+: )");
    for (std::string line; std::getline(lines, line);)
      if (std::regex_search(line, problem_line)) problems += line + "\n";
    EXPECT_EQ(code, 0) << corpus << "\n" << text.str();
    EXPECT_EQ(problems, "") << corpus;
    EXPECT_NE(text.str().find("zandrel check: 0 errors, 0 warnings"), std::string::npos) << corpus << "\n" << text.str();
  }
}

// Each reproducer names the library's files through a placeholder; it is
// replayed on a scratch copy, since a replay writes the edited texts.
TEST(RealCorpora, UpdateReproducersReplayWithoutDifference) {
  const std::string repro = std::string(ZANDREL_CORPORA) + "/../repro";
  for (const char* name : {"uvm12-duplicate-body.json", "uvm12-duplicate-body-min.json"}) {
    zandrel::testing::TempDir dir;
    const std::string src = dir / "src";
    std::filesystem::copy(std::string(ZANDREL_CORPORA) + "/uvm-1.2/src", src, std::filesystem::copy_options::recursive);
    std::ifstream in(repro + "/" + name, std::ios::binary);
    ASSERT_TRUE(in) << repro << "/" << name;
    std::stringstream text;
    text << in.rdbuf();
    const std::string reproducer = with_root_placeholder(text.str(), "@UVMSRC@", src);
    ASSERT_NE(reproducer, text.str()) << name << " names no file through the placeholder";
    dir.file("r.json", reproducer);
    const CheckRun r = run_check({src, "--fuzz-replay", dir / "r.json"});
    EXPECT_EQ(r.code, 0) << name << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "zandrel check: the reproducer shows no difference\n") << name << "\n" << r.out;
  }
}

}  // namespace
}  // namespace zandrel::check

#endif  // ZANDREL_CORPORA
