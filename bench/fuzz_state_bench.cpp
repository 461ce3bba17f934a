// The update fuzzer's two costs per turn over the generated corpus (about
// 200,000 lines): applying a one-line edit (one incremental update, the
// open-file sync and the republished problems) and one comparison of the
// incremental world with a full build (6 samples, 3 focus files; the full
// build itself is made once, outside the timing).
#include <benchmark/benchmark.h>

#include <string>

#include "server/check/fuzz/fuzz.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

const bench::WrittenCorpus& fuzz_corpus() { return bench::written_corpus("zandrel-fuzz-state-bench"); }

// A generated file from the middle of the project, as a path and its text.
const bench::SyntheticFile& fuzz_middle_file(const bench::WrittenCorpus& c) {
  return c.files.at(c.files.size() / 2);
}

void BM_ApplyOneLineEdit(benchmark::State& bench_state) {
  const bench::WrittenCorpus& c = fuzz_corpus();
  fuzz::FuzzState state = fuzz::start_state(c.project, {});
  const bench::SyntheticFile& file = fuzz_middle_file(c);
  const std::string path = c.root + "/" + file.path;
  const auto original = std::make_shared<const std::string>(file.text);
  const auto edited = std::make_shared<const std::string>("// fuzzed line\n" + file.text);
  bool flip = false;
  for (auto _ : bench_state) {
    flip = !flip;
    fuzz::apply_step(state, {fuzz::FuzzStep{path, "bench", fuzz::FuzzChannel::Editor, nullptr, flip ? edited : original}},
                     false);
  }
  bench_state.SetLabel(file.path);
}
BENCHMARK(BM_ApplyOneLineEdit)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_CompareWorlds(benchmark::State& bench_state) {
  const bench::WrittenCorpus& c = fuzz_corpus();
  const fuzz::FuzzState state = fuzz::start_state(c.project, {});
  const world::World full = fuzz::full_build(state.reference_store, state.project, state.open);
  fuzz::CompareParams params;
  params.root = c.root;
  params.seed = 1;
  params.samples = 6;
  params.names = {"data", "clk"};
  for (std::size_t i = 0; i < 3; ++i) params.focus.push_back(c.root + "/" + c.files.at(i * c.files.size() / 3).path);
  std::size_t differences = 0;
  for (auto _ : bench_state) differences += fuzz::compare_worlds(state, full, params).size();
  if (differences != 0) bench_state.SkipWithError("the two builds differ");
}
BENCHMARK(BM_CompareWorlds)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
