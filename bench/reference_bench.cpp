// `ide::declaration_at` at the start of every identifier of the largest file
// of the generated corpus, on one thread: the question every navigation
// request asks first. Reports the mean and the 95th percentile of one call,
// and how many calls found a declaration. Without a resolve session (as
// definition and hover ask) and inside one (as references and rename ask).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

struct Target {
  std::optional<world::World> world;
  FileId file = 0;
  std::size_t bytes = 0;
  std::vector<std::uint32_t> offsets;  // the start of every identifier
};

const Target& target() {
  static const Target t = [] {
    Target out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-reference-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    const bench::LargestFile largest = bench::largest_compiled_file(w);
    out.file = largest.file;
    out.bytes = largest.bytes;
    for (const lexer::Token& token : lexer::lex(*world::source_file(w, out.file)->text, out.file))
      if (token.kind == lexer::TokenKind::Ident) out.offsets.push_back(token.span.start);
    return out;
  }();
  return t;
}

void run(benchmark::State& state, bool with_session) {
  const Target& t = target();
  const world::World& w = *t.world;
  std::vector<double> call_ns;
  call_ns.reserve(t.offsets.size() * 4);
  std::size_t found = 0;
  for (auto _ : state) {
    std::optional<resolve::session_guard> session;
    if (with_session) session.emplace(w);
    found = 0;
    for (std::uint32_t offset : t.offsets) {
      const auto start = std::chrono::steady_clock::now();
      const auto declaration = ide::declaration_at(w, t.file, offset);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(declaration);
      found += declaration.has_value();
      call_ns.push_back(std::chrono::duration<double, std::nano>(stop - start).count());
    }
  }
  std::sort(call_ns.begin(), call_ns.end());
  double sum = 0;
  for (double ns : call_ns) sum += ns;
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["identifiers"] = static_cast<double>(t.offsets.size());
  state.counters["found_share"] = t.offsets.empty() ? 0.0 : static_cast<double>(found) / t.offsets.size();
  state.counters["mean_us"] = call_ns.empty() ? 0.0 : sum / call_ns.size() / 1000.0;
  state.counters["p95_us"] = call_ns.empty() ? 0.0 : call_ns[call_ns.size() * 95 / 100] / 1000.0;
}

void BM_DeclarationAtEveryIdentifier(benchmark::State& state) { run(state, false); }
void BM_DeclarationAtEveryIdentifierInSession(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_DeclarationAtEveryIdentifier)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeclarationAtEveryIdentifierInSession)->Unit(benchmark::kMillisecond);

}  // namespace
