// The whole lint run of the command (`zandrel lint <dir> --format json`) on
// the generated corpus, in process: loading, the snapshot, the file scopes,
// compile errors, the parallel lint and the JSON report written to a file.
// With one worker and with the pool's default size; wall time per run and
// linted files per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "server/lint_cmd/lint_cmd.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

struct LintRunCorpus {
  std::string root;
  std::size_t files = 0;
};

const LintRunCorpus& lint_run_corpus() {
  static const LintRunCorpus corpus = [] {
    LintRunCorpus out;
    out.root = (std::filesystem::temp_directory_path() / "zandrel-lint-run-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(out.root, ec);
    bench::SyntheticOptions options;
    options.min_lines = 200000;
    const bench::SyntheticProject generated = bench::generate_project(options);
    out.files = generated.files.size();
    if (!bench::write_project(generated, out.root)) std::abort();
    return out;
  }();
  return corpus;
}

void BM_LintRun(benchmark::State& state) {
  const LintRunCorpus& corpus = lint_run_corpus();
  const std::string jobs = std::to_string(state.range(0));
  const std::string report = corpus.root + ".lint.json";
  const std::vector<std::string> args = {corpus.root, "--format", "json", "--jobs", jobs, "--fail-on", "never",
                                         "--no-fail-on-compile-errors", "--allow-incomplete", "--output", report};
  std::FILE* sink = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    const int code = lint_cmd::lint_main(args, check::Console{sink, sink});
    if (code != 0) {
      state.SkipWithError("the lint run failed");
      break;
    }
  }
  std::fclose(sink);
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(corpus.files) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

}  // namespace

// 0: the pool's default size (one worker per logical processor).
BENCHMARK(BM_LintRun)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
