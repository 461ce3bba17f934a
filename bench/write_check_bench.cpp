// The write check's cost per rename case over the generated corpus (about
// 200,000 lines): the draws of the rename phase until one attempt counts,
// then that case's rename, the applied edit, the rebuild of the edited
// documents, the problem inventory and the references after the rename. The
// run's start (two full builds and the baseline inventory) is made once,
// outside the timing. Attempts that end early are part of the figure, as
// they are of a real run.
#include <benchmark/benchmark.h>

#include <string>

#include "server/check/writes/writes.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

void BM_RenameCase(benchmark::State& bench_state) {
  const bench::WrittenCorpus& c = bench::written_corpus("zandrel-write-check-bench");
  writes::WriteRun run = writes::start_run(c.project, writes::WriteCheckOptions{.count = 1, .seed = 1}, nullptr);
  std::uint64_t attempt = 0;
  for (auto _ : bench_state) {
    const std::uint64_t counted = run.result.renames + run.result.refused;
    while (run.result.renames + run.result.refused == counted && attempt < 100000) {
      ++attempt;
      if (const auto site = writes::choose_rename_site(run, attempt)) writes::rename_case(run, *site);
    }
  }
  bench_state.counters["attempts"] = static_cast<double>(attempt);
  bench_state.counters["refused"] = static_cast<double>(run.result.refused);
  bench_state.counters["findings"] = static_cast<double>(run.result.findings.size());
  if (!run.result.findings.empty()) bench_state.SetLabel(run.result.findings.front().substr(0, 200));
}
BENCHMARK(BM_RenameCase)->Unit(benchmark::kSecond)->Iterations(10);

}  // namespace
