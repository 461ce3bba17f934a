// The check command's `--hover` query on the example FIFO testbench: a class,
// an overriding task with its doc comment, a reporting macro use with its
// expansion and an include directive, compared with golden Markdown.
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

std::string check_hover_stdout(const std::vector<std::string>& args) {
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

std::string read_golden(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/check/hover/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    std::string out = check_hover_stdout({root, "--hover", pkg + ":" + position});
    ASSERT_TRUE(out.starts_with(header)) << out;
    out.erase(0, header.size());
    for (std::size_t at = out.find(root); at != std::string::npos; at = out.find(root)) out.replace(at, root.size(), "{root}");
    EXPECT_EQ(out, read_golden(golden)) << position;
  }
}

}  // namespace
}  // namespace zandrel::check
