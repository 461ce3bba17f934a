// The statement recogniser over every function and task body of the
// generated corpus, as the lint facts ask for it: the extents of each body's
// statements. Reported as tokens per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "analysis/ide/stmt.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

// Each slice is a view into a token list held by files, so the two must live together. The tokens
// field is the sum of the slice lengths.
struct Bodies {
  std::optional<world::World> world;
  std::vector<vfs::TokenList> files;  // keeps the token lists alive
  std::vector<std::span<const lexer::Token>> slices;
  std::size_t tokens = 0;
};

const Bodies& corpus_bodies() {
  // The function-local static is built on the first call only, so compiling the corpus and cutting
  // the slices stay outside the timed loop.
  static const Bodies b = [] {
    Bodies out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-stmt-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const world::World& w = *out.world;
    std::set<std::pair<FileId, std::uint32_t>> seen;
    constexpr std::uint32_t kNoBody = ast::ItemFlags::kPure | ast::ItemFlags::kExtern | ast::ItemFlags::kDpiImport |
                                      ast::ItemFlags::kPrototype | ast::ItemFlags::kNotInSource;
    for (const world::SharedUnit& u : w.units) {
      if (!u || u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
      for (const ast::Item& item : u->ast->items) {
        if ((item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) || (item.flags & kNoBody))
          continue;
        // An item whose name lies in another file than its text is skipped. The set of file and
        // start offset drops repeats, as when two units hold the same body.
        if (item.span.file != item.name_span.file || !seen.insert({item.span.file, item.span.start}).second) continue;
        vfs::TokenList tokens = world::file_tokens(w, item.span.file);
        if (!tokens) continue;
        const std::span<const lexer::Token> all(*tokens);
        std::size_t first = 0;
        while (first < all.size() && all[first].span.start < item.span.start) ++first;
        // The slice runs from the first token starting at or after the item to the last one ending
        // inside it. For an item at 10 to 20 and tokens 5-9, 10-14, 15-20 and 21-22, first is 1
        // and last is 3, giving two tokens.
        std::size_t last = first;
        while (last < all.size() && all[last].span.end <= item.span.end) ++last;
        out.slices.push_back(all.subspan(first, last - first));
        out.tokens += last - first;
        out.files.push_back(std::move(tokens));
      }
    }
    if (out.slices.empty()) std::abort();
    return out;
  }();
  return b;
}

void BM_SubroutineStatementsOfCorpus(benchmark::State& state) {
  const Bodies& b = corpus_bodies();
  std::size_t recognised = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports one pass over the corpus and not a sum over
    // iterations.
    recognised = 0;
    for (const std::span<const lexer::Token> slice : b.slices) {
      const auto extents = stmt::subroutine_statements(slice);
      recognised += extents.has_value();
      benchmark::DoNotOptimize(extents);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * b.tokens));
  state.counters["bodies"] = static_cast<double>(b.slices.size());
  state.counters["recognised"] = static_cast<double>(recognised);
  state.counters["tokens"] = static_cast<double>(b.tokens);
}

BENCHMARK(BM_SubroutineStatementsOfCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
