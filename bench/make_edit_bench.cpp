// One random edit of the update fuzzer on a 4,000-line text cut from the
// generated corpus: each attempt splits the text into lines and may lex it
// whole, so this is the per-edit cost a fuzz run pays before any build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "server/check/fuzz/fuzz.h"
#include "synthetic_project.h"

namespace {

std::string make_edit_bench_text() {
  zandrel::bench::SyntheticOptions options;
  options.min_lines = 20000;
  auto project = zandrel::bench::generate_project(options);
  std::string text;
  for (const auto& file : project.files) {
    text += file.text;
    if (std::count(text.begin(), text.end(), '\n') >= 4000) break;
  }
  // Keep exactly the first 4,000 lines.
  std::size_t at = 0;
  for (int line = 0; line < 4000 && at != std::string::npos; ++line) at = text.find('\n', at + 1);
  if (at != std::string::npos) text.resize(at + 1);
  return text;
}

void BM_MakeEdit4000Lines(benchmark::State& state) {
  const std::string text = make_edit_bench_text();
  zandrel::fuzz::NamePools pools;
  pools.packages = {"uvm_pkg", "bus_pkg"};
  pools.classes = {"bus_item", "bus_driver"};
  pools.macros = {"uvm_info"};
  pools.includes = {"bus_macros.svh"};
  zandrel::fuzz::FuzzRng rng(1);
  zandrel::fuzz::RngDraws draws(rng);
  std::uint64_t serial = 0;
  zandrel::fuzz::EditContext context{draws, pools, serial};
  for (auto _ : state) {
    auto edit = zandrel::fuzz::make_edit(context, text, std::string_view(text));
    benchmark::DoNotOptimize(edit);
  }
  state.counters["lines"] = 4000;
}
BENCHMARK(BM_MakeEdit4000Lines)->Unit(benchmark::kMicrosecond);

}  // namespace
