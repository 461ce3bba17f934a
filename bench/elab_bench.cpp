// The constant evaluator's expression parser over every parameter and
// localparam value of the generated corpus, as design views and hovers parse
// them: expressions per second.
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "../tests/analysis/ide/elab_fixture.h"
#include "analysis/ide/elab.h"
#include "analysis/world.h"
#include "written_corpus.h"

namespace {

const std::vector<zandrel::elab::testing::ExpressionSample>& elab_bench_values() {
  static const std::vector<zandrel::elab::testing::ExpressionSample> values = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus("zandrel-elab-bench");
    const zandrel::world::World w =
        zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
    return zandrel::elab::testing::parameter_value_samples(w);
  }();
  return values;
}

void BM_ParseParameterValues(benchmark::State& state) {
  const auto& values = elab_bench_values();
  std::size_t parsed = 0;
  std::size_t tokens = 0;
  for (const auto& v : values) tokens += v.tokens.size();
  for (auto _ : state) {
    parsed = 0;
    for (const auto& v : values) {
      auto e = zandrel::elab::parse_expression(v.tokens);
      parsed += e.ok();
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  state.counters["expressions"] = static_cast<double>(values.size());
  state.counters["parsed"] = static_cast<double>(parsed);
  state.counters["tokens"] = static_cast<double>(tokens);
}

BENCHMARK(BM_ParseParameterValues)->Unit(benchmark::kMicrosecond);

}  // namespace
