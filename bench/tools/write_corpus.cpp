// Writes the generated benchmark corpus (generate_project with its default
// options) into a folder, with its build file, so that the command-line
// tools can be run on it: zandrel-write-corpus <folder>. The folder must be
// missing or empty, so that no earlier file is mixed into the project.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "synthetic_project.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zandrel-write-corpus <folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  std::error_code ec;
  if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec)) {
    std::fprintf(stderr, "zandrel-write-corpus: %s is not empty\n", root.c_str());
    return 2;
  }
  const zandrel::bench::SyntheticProject project = zandrel::bench::generate_project();
  if (!zandrel::bench::write_project(project, root)) {
    std::fprintf(stderr, "zandrel-write-corpus: cannot write %s\n", root.c_str());
    return 1;
  }
  std::printf("%s: %zu files, %zu lines, %zu bytes\n", root.c_str(), project.files.size(), project.line_count(),
              project.byte_count());
  return 0;
}
