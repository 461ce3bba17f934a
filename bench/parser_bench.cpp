// Parser throughput over the synthetic project (tokens and source bytes per
// second) and the memory held by the resulting trees (bytes per source line).
// Each file is parsed as its own unit from its lexer tokens.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "synthetic_project.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser.h"

// Live heap bytes of this program, for the memory figure: every allocation
// through operator new is counted with its usable size.
namespace {
std::atomic<std::int64_t> g_live_bytes{0};
}

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using zandrel::bench::SyntheticProject;

struct Corpus {
  SyntheticProject project;
  std::vector<std::vector<zandrel::lexer::Token>> tokens;  // one list per file
  std::size_t token_count = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    zandrel::bench::SyntheticOptions options;
    options.min_lines = 100000;
    out.project = zandrel::bench::generate_project(options);
    for (std::size_t i = 0; i < out.project.files.size(); ++i) {
      out.tokens.push_back(zandrel::lexer::lex(out.project.files[i].text, static_cast<zandrel::FileId>(i)));
      out.token_count += out.tokens.back().size();
    }
    return out;
  }();
  return c;
}

void BM_ParseProject(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t references = 0;
  for (auto _ : state) {
    references = 0;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      const auto ast = zandrel::parser::parse_unit(c.tokens[i], static_cast<zandrel::FileId>(i));
      references += ast.references.size();
      benchmark::DoNotOptimize(ast.items.data());
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.project.byte_count()));
  state.counters["tokens_per_s"] =
      benchmark::Counter(iterations * static_cast<double>(c.token_count), benchmark::Counter::kIsRate);
  state.counters["tokens"] = static_cast<double>(c.token_count);
  state.counters["lines"] = static_cast<double>(c.project.line_count());
  state.counters["references"] = static_cast<double>(references);
}
BENCHMARK(BM_ParseProject)->Unit(benchmark::kMillisecond);

// The heap held by the trees of the whole project while they are alive.
void BM_TreeMemory(benchmark::State& state) {
  const Corpus& c = corpus();
  double bytes = 0;
  std::size_t items = 0;
  std::size_t references = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live_bytes.load();
    std::vector<zandrel::ast::Ast> trees;
    trees.reserve(c.tokens.size());
    for (std::size_t i = 0; i < c.tokens.size(); ++i)
      trees.push_back(zandrel::parser::parse_unit(c.tokens[i], static_cast<zandrel::FileId>(i)));
    bytes = static_cast<double>(g_live_bytes.load() - before);
    items = 0;
    references = 0;
    for (const auto& t : trees) {
      items += t.items.size();
      references += t.references.size();
    }
    benchmark::DoNotOptimize(trees.data());
  }
  state.counters["bytes_per_line"] = bytes / static_cast<double>(c.project.line_count());
  state.counters["tree_MiB"] = bytes / (1024.0 * 1024.0);
  state.counters["items"] = static_cast<double>(items);
  state.counters["references"] = static_cast<double>(references);
  state.counters["sizeof_Item"] = sizeof(zandrel::ast::Item);
  state.counters["sizeof_ReferencePath"] = sizeof(zandrel::ast::ReferencePath);
  state.counters["sizeof_Segment"] = sizeof(zandrel::ast::Segment);
}
BENCHMARK(BM_TreeMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
