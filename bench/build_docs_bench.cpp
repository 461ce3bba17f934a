// The check of an open build document, which the server runs 300 ms after
// each keystroke: a generated build file of 5,000 lines that names sources,
// include folders and defines, and reads nested argument files (each of which
// reads one more), all on disk so that every source gets its link.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/requests/build_docs.h"

namespace {

// Writes a source tree, its argument lists and one large build file below the temporary folder,
// then times the check of that build file's text. The first call of generated() does the writing
// and keeps the result for the process, so no disk writes fall in the timed loop. The check gets
// the text from memory, with a context that find_build_file works out once from the same file on
// disk and that each iteration reuses.
struct GeneratedBuild {
  std::string root;
  std::string build_file;
  std::string text;
};

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before the next step. Binary mode keeps the newlines as written.
  std::ofstream(path, std::ios::binary) << text;
}

const GeneratedBuild& generated() {
  static const GeneratedBuild made = [] {
    GeneratedBuild g;
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "zandrel-build-docs-bench";
    std::error_code ec;
    // Clears what an earlier run left; the error code keeps a failed removal from throwing.
    std::filesystem::remove_all(root, ec);
    constexpr int kSources = 400;
    for (int i = 0; i < kSources; ++i)
      write_text(root / "rtl" / ("block" + std::to_string(i % 20)) / ("unit" + std::to_string(i) + ".sv"),
                 "module unit" + std::to_string(i) + "; endmodule\n");
    for (int i = 0; i < 20; ++i) write_text(root / "rtl" / ("block" + std::to_string(i)) / "include" / "defs.svh", "\n");
    // Nested lists: every outer list reads an inner one.
    constexpr int kLists = 50;
    for (int i = 0; i < kLists; ++i) {
      std::string inner;
      for (int j = 0; j < 20; ++j)
        inner += "rtl/block" + std::to_string((i + j) % 20) + "/unit" + std::to_string((i * 7 + j) % kSources) + ".sv\n";
      write_text(root / "lists" / ("inner" + std::to_string(i) + ".f"), inner);
      // An outer list names the inner list of the same number by a path from the root, not from
      // the lists folder: outer3.f holds "-f lists/inner3.f".
      std::string outer = "+incdir+rtl/block" + std::to_string(i % 20) + "/include\n-f lists/inner" + std::to_string(i) + ".f\n";
      for (int j = 0; j < 10; ++j) outer += "rtl/block" + std::to_string(j) + "/unit" + std::to_string((i + j * 40) % kSources) + ".sv\n";
      write_text(root / "lists" / ("outer" + std::to_string(i) + ".f"), outer);
    }
    constexpr int kLines = 5000;
    for (int i = 0; i < kLines; ++i) {
      switch (i % 10) {
        case 0: g.text += "// group " + std::to_string(i / 10) + "\n"; break;
        case 1: g.text += "+incdir+rtl/block" + std::to_string(i % 20) + "/include\n"; break;
        case 2: g.text += "+define+WIDTH_" + std::to_string(i) + "=" + std::to_string(i % 64) + "\n"; break;
        // The 50 outer lists serve 500 such lines, so each is named ten times: i = 3 and i = 503
        // both give outer0.f.
        case 3: g.text += "-f lists/outer" + std::to_string((i / 10) % kLists) + ".f\n"; break;
        default:
          g.text += "rtl/block" + std::to_string(i % 20) + "/unit" + std::to_string((i * 13) % kSources) + ".sv\n";
      }
    }
    g.root = root.string();
    g.build_file = (root / ".zandrel" / "default.build").string();
    write_text(g.build_file, g.text);
    return g;
  }();
  return made;
}

void BM_CheckBuildFile(benchmark::State& state) {
  const GeneratedBuild& g = generated();
  const zandrel::project::BuildVariables environment{{"PROJ", g.root}};
  const auto context = zandrel::build_docs::find_build_file(g.build_file, g.root, nullptr, environment);
  // Stops before any timing if the context belongs to another root or does not keep problems,
  // since the figures would then describe different work.
  if (!context.keep_problems || context.root != g.root) std::abort();
  std::size_t links = 0;
  std::size_t hovers = 0;
  for (auto _ : state) {
    auto found = zandrel::build_docs::check_build_file(g.build_file, g.text, context, environment);
    links = found.links.size();
    hovers = found.hovers.size();
    benchmark::DoNotOptimize(found.links.data());
  }
  state.counters["links"] = static_cast<double>(links);
  state.counters["hovers"] = static_cast<double>(hovers);
  // The rate counts the build file's own text only, not the bytes of the argument lists.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.text.size()));
}
BENCHMARK(BM_CheckBuildFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
