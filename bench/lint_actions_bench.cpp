// The lint quick fixes asked at the findings of the largest file of the
// generated corpus (with the UVM stand-in), one finding after the other (at
// cursor positions spread over the file when it has none), as an editor asks
// for code actions on every cursor move: one call per iteration on one warm
// snapshot, with the editor's default rulesets and with every ruleset.
// Reports the median and the 95th percentile of the calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "analysis/disk_fs.h"
#include "analysis/lint/config.h"
#include "analysis/lint/lint.h"
#include "analysis/world.h"
#include "server/lint_pub.h"
#include "written_corpus.h"

namespace {

struct LintActionsCorpus {
  std::shared_ptr<const zandrel::world::World> world;
  zandrel::bench::LargestFile largest;
};

const LintActionsCorpus& lint_actions_corpus() {
  static const LintActionsCorpus corpus = [] {
    LintActionsCorpus out;
    const zandrel::bench::WrittenCorpus& written =
        zandrel::bench::written_corpus_with_uvm("zandrel-lint-actions-bench");
    out.world = std::make_shared<const zandrel::world::World>(
        zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), written.project));
    out.largest = zandrel::bench::largest_compiled_file(*out.world);
    return out;
  }();
  return corpus;
}

double lint_actions_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void BM_LintActionsAtFindings(benchmark::State& state) {
  using zandrel::lint_pub::Ruleset;
  const LintActionsCorpus& c = lint_actions_corpus();
  const zandrel::world::World& w = *c.world;
  zandrel::lint_pub::LintPublisher publisher;
  zandrel::lint_pub::LintClientSettings settings;
  if (state.range(0) == 1) settings.rulesets = {Ruleset::Recommended, Ruleset::RecommendedPreview, Ruleset::Wuxo};
  const auto store =
      zandrel::lint_pub::update_settings(publisher, w.project ? w.project->root : std::string(), settings);

  // The findings' starts; a file without findings is asked at 200 cursor
  // positions spread over it (the editor asks on every cursor move).
  std::vector<std::uint32_t> positions;
  std::size_t findings = 0;
  {
    const zandrel::disk_fs::Disk disk;
    const zandrel::lint::FileScope scope = zandrel::lint::file_decision(w, *store, disk, c.largest.file);
    if (const auto* skipped = std::get_if<zandrel::lint::NotLinted>(&scope.decision)) {
      state.SkipWithError(("the largest file is not linted: " + skipped->reason).c_str());
      return;
    }
    for (const zandrel::lint::Finding& f : zandrel::lint::lint_file(w, c.largest.file, scope).findings)
      if (!f.suppressed) positions.push_back(f.span.start);
    findings = positions.size();
  }
  if (positions.empty()) {
    for (std::size_t i = 0; i < 200; ++i) positions.push_back(static_cast<std::uint32_t>(c.largest.bytes * i / 200));
  }

  std::vector<double> ms;
  std::size_t next = 0;
  std::size_t offered = 0;
  for (auto _ : state) {
    const std::uint32_t at = positions[next++ % positions.size()];
    const auto start = std::chrono::steady_clock::now();
    std::vector<boost::json::object> actions = zandrel::lint_pub::code_actions(w, *store, c.largest.file, at, at, true);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    offered += actions.size();
    benchmark::DoNotOptimize(actions);
  }
  state.counters["bytes"] = static_cast<double>(c.largest.bytes);
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["actions_per_call"] = static_cast<double>(offered) / static_cast<double>(ms.size());
  state.counters["p50_ms"] = lint_actions_percentile(ms, 0.50);
  state.counters["p95_ms"] = lint_actions_percentile(ms, 0.95);
}

}  // namespace

// Arg: 0 the editor's default rulesets, 1 every ruleset.
BENCHMARK(BM_LintActionsAtFindings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
