// `--format-check` over the generated corpus (about 200,000 lines): every
// compiled file formatted under both query settings and once more with its own
// result, in KB of source per second. The counters carry the run's summary
// (files, refusals, unstable results); any refusal or unstable result is a
// formatter fault, and its report lines are copied to standard error.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/check/check.h"
#include "written_corpus.h"

namespace zandrel {
namespace {

struct FormatCheckCorpus {
  world::World world;
  std::uint64_t bytes = 0;
};

const FormatCheckCorpus& format_check_corpus() {
  static const FormatCheckCorpus c = [] {
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-format-check-bench");
    FormatCheckCorpus out{world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project)};
    for (const FileId file : world::compiled_files(out.world)) {
      if (world::is_builtin_path(out.world.vfs->path(file))) continue;
      if (auto text = out.world.vfs->load_text(file, true); text && text->first) out.bytes += text->first->size();
    }
    return out;
  }();
  return c;
}

// What one run prints.
std::string format_check_output(const world::World& w) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  check::print_format_check(w, 0, out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

void BM_FormatCheckCorpus(benchmark::State& state) {
  const FormatCheckCorpus& c = format_check_corpus();
  std::string last;
  for (auto _ : state) {
    last = format_check_output(c.world);
    benchmark::DoNotOptimize(last.data());
  }
  std::smatch m;
  if (!std::regex_search(last, m,
                         std::regex(R"(format: (\d+) files, (\d+) KB, (\d+) results with changes, (\d+) refused, )"
                                    R"((\d+) not idempotent, (\d+) of (\d+) lines re-indented)"))) {
    state.SkipWithError(("no summary line in: " + last).c_str());
    return;
  }
  if (m[4] != "0" || m[5] != "0") std::fprintf(stderr, "%s", last.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["KB_per_s"] = benchmark::Counter(static_cast<double>(c.bytes) / 1024.0 *
                                                      static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  state.counters["files"] = std::stod(m[1]);
  state.counters["KB"] = std::stod(m[2]);
  state.counters["changed"] = std::stod(m[3]);
  state.counters["refused"] = std::stod(m[4]);
  state.counters["not_idempotent"] = std::stod(m[5]);
  state.counters["lines"] = std::stod(m[7]);
}
BENCHMARK(BM_FormatCheckCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zandrel
