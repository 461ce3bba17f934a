// The check command's `--expand` and `--expandall` queries on the example
// FIFO testbench: a reporting macro, a macro that wraps a block, a macro that
// declares a method, and a position outside every macro use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "project/netpath.h"
#include "server/check.h"

namespace zandrel::check {
namespace {

std::string check_expand_stdout(const std::vector<std::string>& args) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  std::FILE* err = std::tmpfile();
  const int code = check_main(args, Console{out, err});
  std::fclose(out);
  std::fclose(err);
  std::string text(data, size);
  std::free(data);
  netpath::set_allowed_hosts(std::nullopt);
  EXPECT_EQ(code, 0);
  return text;
}

std::string read_expand_golden(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/check/expand/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    std::string out = check_expand_stdout({root, std::string(q.option), value});
    ASSERT_TRUE(out.starts_with(header)) << out;
    out.erase(0, header.size());
    EXPECT_EQ(out, q.golden.empty() ? std::string() : read_expand_golden(std::string(q.golden)))
        << q.option << " " << q.position;
  }
}

}  // namespace
}  // namespace zandrel::check
