// The constant evaluator over the generated corpus: the expression parser
// over every parameter and localparam value, as design views and hovers
// parse them (expressions per second), and the values of every package
// parameter in one evaluation context (parameters per second and the
// evaluator's steps per parameter).
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "../tests/analysis/ide/elab_fixture.h"
#include "analysis/ide/elab.h"
#include "analysis/world.h"
#include "written_corpus.h"

namespace {

const zandrel::world::World& elab_bench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus("zandrel-elab-bench");
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

const std::vector<zandrel::elab::testing::ExpressionSample>& elab_bench_values() {
  static const std::vector<zandrel::elab::testing::ExpressionSample> values =
      zandrel::elab::testing::parameter_value_samples(elab_bench_world());
  return values;
}

// Every parameter and localparam declared in a package or at compilation-unit scope.
const std::vector<zandrel::world::ItemRef>& elab_bench_package_parameters() {
  static const std::vector<zandrel::world::ItemRef> refs = [] {
    std::vector<zandrel::world::ItemRef> out;
    const zandrel::world::World& w = elab_bench_world();
    for (const zandrel::world::SharedUnit& u : w.units) {
      if (!u || u->kind == zandrel::world::UnitKind::BuiltIn) continue;
      const auto& items = u->ast->items;
      for (zandrel::ast::ItemId i = 0; i < items.size(); ++i) {
        using zandrel::ast::ItemKind;
        if (items[i].kind != ItemKind::Parameter && items[i].kind != ItemKind::Localparam) continue;
        const ItemKind parent = items[i].has_parent() ? items[items[i].parent].kind : ItemKind::CompilationUnit;
        if (parent == ItemKind::Package || parent == ItemKind::CompilationUnit) out.push_back({u->id, i});
      }
    }
    return out;
  }();
  return refs;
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

void BM_PackageParameterValues(benchmark::State& state) {
  const zandrel::world::World& w = elab_bench_world();
  const auto& parameters = elab_bench_package_parameters();
  std::size_t values = 0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    zandrel::elab::EvalContext ctx;
    ctx.world = &w;
    values = 0;
    for (const zandrel::world::ItemRef& p : parameters) {
      auto r = zandrel::elab::parameter_value(ctx, p.unit, p.item);
      values += r.ok();
      benchmark::DoNotOptimize(r);
    }
    steps = ctx.steps;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parameters.size()));
  state.counters["parameters"] = static_cast<double>(parameters.size());
  state.counters["values"] = static_cast<double>(values);
  state.counters["steps_per_parameter"] =
      parameters.empty() ? 0.0 : static_cast<double>(steps) / static_cast<double>(parameters.size());
}

BENCHMARK(BM_PackageParameterValues)->Unit(benchmark::kMillisecond);

}  // namespace
