// Running the check command inside a test: the whole command with its two
// streams captured, one query against a built snapshot, and the golden files.
#ifndef ZANDREL_TESTS_SERVER_CHECK_TEST_SUPPORT_H
#define ZANDREL_TESTS_SERVER_CHECK_TEST_SUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "project/netpath.h"
#include "server/check/check.h"

namespace zandrel::check {

struct CheckRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `command` with a console whose two streams are captured in memory;
// `command` answers the exit code.
template <typename Command>
CheckRun capture_console(Command&& command) {
  char *out_data = nullptr, *err_data = nullptr;
  std::size_t out_size = 0, err_size = 0;
  std::FILE* out = open_memstream(&out_data, &out_size);
  std::FILE* err = open_memstream(&err_data, &err_size);
  CheckRun r;
  r.code = command(Console{out, err});
  std::fclose(out);
  std::fclose(err);
  r.out.assign(out_data, out_size);
  r.err.assign(err_data, err_size);
  std::free(out_data);
  std::free(err_data);
  return r;
}

// check_main in this process, with its output captured.
inline CheckRun run_check(const std::vector<std::string>& args) {
  CheckRun r = capture_console([&](const Console& console) { return check_main(args, console); });
  netpath::set_allowed_hosts(std::nullopt);
  return r;
}

// What one query prints against a built snapshot.
inline std::string query_output(const world::World& world, std::string_view option, std::string_view value) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  run_queries(world, option, value, 2000, out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

// A file below the test fixtures, whole ("" when it cannot be read).
inline std::string fixture_text(const std::string& relative) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/" + relative, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// `text` with every occurrence of the project root written as `placeholder`,
// so that golden files do not depend on where the clone lies.
inline std::string with_root_placeholder(std::string text, const std::string& root, std::string_view placeholder) {
  for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + placeholder.size()))
    text.replace(at, root.size(), placeholder);
  return text;
}

}  // namespace zandrel::check

#endif  // ZANDREL_TESTS_SERVER_CHECK_TEST_SUPPORT_H
