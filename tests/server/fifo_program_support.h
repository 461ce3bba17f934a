// Running the built program (ZANDREL_TEST_BINARY) as a user does, on a copy
// of the example project examples/fifo: the copy, a run with its two
// streams kept apart, and the small file helpers such tests share.
#ifndef ZANDREL_TESTS_SERVER_FIFO_PROGRAM_SUPPORT_H
#define ZANDREL_TESTS_SERVER_FIFO_PROGRAM_SUPPORT_H

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "docs_support.h"
#include "program_support.h"

namespace zandrel::testing {

// What one run of the program printed, and its exit status (as
// `run_program` answers it).
struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

// The program the tests run; empty when ctest did not name one.
inline std::string tested_program() {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  return program == nullptr ? std::string() : std::string(program);
}

// The text quoted for sh: between single quotes, each ' written as '\''.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `zandrel-server ARGS` in `folder`, standard output and standard error
// kept in files below `scratch` (a folder of the test's own). Each entry of
// `env` is "NAME=VALUE" to set or "-NAME" to unset a variable.
inline ProgramRun run_in_folder(const std::vector<std::string>& args, const std::string& folder,
                                const std::string& scratch, const std::vector<std::string>& env = {}) {
  std::string command = "cd " + shell_quoted(folder) + " && exec env";
  for (const std::string& entry : env)
    command += entry.starts_with("-") ? " -u " + shell_quoted(entry.substr(1)) : " " + shell_quoted(entry);
  command += " " + shell_quoted(tested_program());
  for (const std::string& arg : args) command += " " + shell_quoted(arg);
  const std::string out = scratch + "/run.out";
  const std::string err = scratch + "/run.err";
  command += " >" + shell_quoted(out) + " 2>" + shell_quoted(err);
  ProgramRun run;
  run.code = run_program({"sh", "-c", command}, {}, scratch + "/run.log", std::chrono::seconds(300));
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

// A copy of examples/fifo at `target` (made with its parents); answers the
// copy's canonical path.
inline std::string copy_fifo_example(const std::string& target) {
  namespace stdfs = std::filesystem;
  stdfs::create_directories(stdfs::path(target).parent_path());
  stdfs::copy(checkout_folder() / "examples" / "fifo", target, stdfs::copy_options::recursive);
  return stdfs::canonical(target).string();
}

// Writes `text` to `path`, making its folders.
inline void write_text_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The whole content of a file as bytes; empty when it cannot be read.
inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of `text` that hold `piece`, each with its line feed.
inline std::string lines_holding(const std::string& text, const std::string& piece) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(piece) != std::string::npos) out += line + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace zandrel::testing

#endif  // ZANDREL_TESTS_SERVER_FIFO_PROGRAM_SUPPORT_H
