// `check` of the real-code corpora kept beside the project (the UVM 1.2
// library and a UVM testbench over it): the program reports no problem in
// either, as a reference compiler reports none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "server/program_support.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::check {
namespace {

TEST(RealCorpora, CheckReportsNoProblem) {
  const char* binary = std::getenv("ZANDREL_TEST_BINARY");
  ASSERT_NE(binary, nullptr);
  const char* tmp = std::getenv("TMPDIR");
  const std::string output = std::string(tmp ? tmp : "/tmp") + "/corpora_check.txt";
  for (const char* corpus : {"uvm-1.2", "uvm-ref-flow"}) {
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

}  // namespace
}  // namespace zandrel::check

#endif  // ZANDREL_CORPORA
