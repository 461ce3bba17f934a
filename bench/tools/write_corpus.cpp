// Writes the generated benchmark corpus (generate_project with its default
// options) into a folder, with its build file, so that the command-line
// tools can be run on it: zandrel-write-corpus [--big-package] <folder>.
// With --big-package the project is one package that includes its class
// files (generate_big_package, 40,000 lines). The folder must be missing or empty, so that
// no earlier file is mixed into the project.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "synthetic_project.h"

int main(int argc, char** argv) {
  const bool big_package = argc == 3 && std::string(argv[1]) == "--big-package";
  if (argc != 2 && !big_package) {
    std::fprintf(stderr, "usage: zandrel-write-corpus [--big-package] <folder>\n");
    return 2;
  }
  const std::string root = argv[argc - 1];
  std::error_code ec;
  if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec)) {
    std::fprintf(stderr, "zandrel-write-corpus: %s is not empty\n", root.c_str());
    return 2;
  }
  // The package about as large as a UVM library's: a fuzz run rebuilds it in
  // full at every step.
  zandrel::bench::SyntheticOptions package_options;
  package_options.min_lines = 40000;
  const zandrel::bench::SyntheticProject project =
      big_package ? zandrel::bench::generate_big_package(package_options) : zandrel::bench::generate_project();
  if (!zandrel::bench::write_project(project, root)) {
    std::fprintf(stderr, "zandrel-write-corpus: cannot write %s\n", root.c_str());
    return 1;
  }
  std::printf("%s: %zu files, %zu lines, %zu bytes\n", root.c_str(), project.files.size(), project.line_count(),
              project.byte_count());
  return 0;
}
