// Iteration counts of every for, foreach and repeat header of the generated
// corpus, as the UVM views and the register model ask for them once per
// loop: headers per second, with the token source over the snapshot's file
// tokens.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/brackets.h"
#include "analysis/ide/loops/loops.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

struct LoopCountsBenchHeader {
  std::string keyword;
  // What stands between the header's parentheses, without the parentheses themselves; empty for a
  // bare "()".
  std::vector<zandrel::Token> tokens;
  zandrel::world::UnitId unit = 0;
};

struct LoopCountsBenchInput {
  zandrel::world::World world;
  std::vector<LoopCountsBenchHeader> headers;
};

// The world is built and the headers are gathered on the first call only; the function-local
// static keeps them, so repeated runs of the benchmark reuse one input and the timed loop pays for
// no build.
const LoopCountsBenchInput& loop_counts_bench_input() {
  static const LoopCountsBenchInput input = [] {
    using namespace zandrel;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-loop-counts-bench");
    LoopCountsBenchInput in{world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project), {}};
    for (const FileId file : world::compiled_files(in.world)) {
      const auto unit = world::unit_of_file(in.world, file);
      const vfs::TokenList list = world::file_tokens(in.world, file);
      if (!unit || !list) continue;
      const std::vector<Token>& t = *list;
      // Stopping one short of the end keeps t[i + 1] readable, and writing it as i + 1 avoids
      // unsigned wraparound on an empty list.
      for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        if (t[i].kind != TokenKind::Keyword || !ide::is_punct(t[i + 1], "(")) continue;
        if (t[i].text != "for" && t[i].text != "foreach" && t[i].text != "repeat") continue;
        // With "repeat ( 8 )" at i = 10, the closing parenthesis is token 13 and end is 14, so the
        // copied range [12, 13) holds just the 8. An end of i + 2 or less leaves no room for a
        // closing parenthesis and drops the header.
        const std::size_t end = ide::skip_brackets(t, i + 1);
        if (end <= i + 2 || !ide::is_punct(t[end - 1], ")")) continue;
        in.headers.push_back({std::string(t[i].view()),
                              std::vector<Token>(t.begin() + static_cast<std::ptrdiff_t>(i + 2),
                                                 t.begin() + static_cast<std::ptrdiff_t>(end - 1)),
                              *unit});
      }
    }
    return in;
  }();
  return input;
}

void BM_LoopIterationCounts(benchmark::State& state) {
  const LoopCountsBenchInput& in = loop_counts_bench_input();
  const zandrel::loops::TokenSource source = zandrel::loops::file_token_source(in.world);
  std::size_t counted = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one pass and not the sum over all iterations.
    counted = 0;
    for (const LoopCountsBenchHeader& h : in.headers) {
      const auto c = zandrel::loops::iteration_count(in.world, h.keyword, h.tokens, h.unit, source);
      counted += c.has_value();
      benchmark::DoNotOptimize(c);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * in.headers.size()));
  state.counters["headers"] = static_cast<double>(in.headers.size());
  state.counters["counted"] = static_cast<double>(counted);
  // This flag multiplies by the iteration count before dividing by time, so the value given is the
  // headers of a single pass.
  state.counters["headers_per_s"] =
      benchmark::Counter(static_cast<double>(in.headers.size()), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_LoopIterationCounts)->Unit(benchmark::kMicrosecond);

}  // namespace
