// The references query of the check command on the example project, against
// the golden output with the project root as "$ROOT": a virtual method
// declared in the base library and overridden in the testbench, a field used
// across the testbench, and a reporting macro with its uses.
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

TEST(CheckReferencesQuery, ExampleProjectGolden) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const std::vector<std::string> args{root,
                                      "--refs", root + "/lib/mini_uvm_pkg.sv:97:29",
                                      "--refs", root + "/lib/mini_uvm_macros.svh:6:9",
                                      "--refs", root + "/lib/mini_uvm_pkg.sv:47:29"};
  char *out_data = nullptr, *err_data = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  const int code = check_main(args, Console{out, err});
  std::fclose(out);
  std::fclose(err);
  std::string text(out_data, out_size);
  const std::string errors(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  netpath::set_allowed_hosts(std::nullopt);
  EXPECT_EQ(code, 0) << errors;
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
    text.replace(at, root.size(), "$ROOT");
  std::stringstream golden;
  golden << std::ifstream(ZANDREL_FIXTURES "/check/golden/fifo_references.txt").rdbuf();
  EXPECT_EQ(text, golden.str());
}

}  // namespace
}  // namespace zandrel::check
