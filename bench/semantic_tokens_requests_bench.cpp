// The semantic-token requests of the largest file of the generated corpus,
// as the editor sends them: the full request on a fresh cache (the tokens
// computed), the same request answered from the cache (one lookup and a copy
// of the list), and a delta request after a one-character edit (the tokens
// computed on the new snapshot and one edit against the list the client
// holds). One call is the handler plus the job's writing of the result (key
// order and the JSON text); `response_bytes` is the size of that text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "server/dispatch/spawn.h"
#include "written_corpus.h"

namespace {

struct TokensBenchTarget {
  std::shared_ptr<const zandrel::world::World> before;  // revision 1
  std::shared_ptr<const zandrel::world::World> after;   // revision 2: one character inserted
  zandrel::FileId file = 0;
  std::string uri;
  std::size_t bytes = 0;
};

const TokensBenchTarget& tokens_bench_target() {
  static const TokensBenchTarget t = [] {
    using namespace zandrel;
    TokensBenchTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-tokens-bench");
    auto store = std::make_shared<vfs::Vfs>();
    world::World first = world::build_uncancellable(store, corpus.project);
    first.spare_word = 1;
    const bench::LargestFile largest = bench::largest_compiled_file(first);
    out.file = largest.file;
    out.bytes = largest.bytes;
    out.uri = ide::file_url(store->path(out.file));
    // A space at the start of the middle line: one token moves.
    std::string text = *store->shared_text(out.file);
    std::size_t at = text.find('\n', text.size() / 2);
    if (at == std::string::npos) std::abort();
    text.insert(at + 1, " ");
    store->set_text(store->path(out.file), std::make_shared<const std::string>(std::move(text)), 2);
    const FileId changed[] = {out.file};
    project::BuildProgress progress;
    std::optional<world::World> second = world::update(first, changed, progress);
    if (!second) std::abort();
    second->spare_word = 2;
    out.before = std::make_shared<const world::World>(std::move(first));
    out.after = std::make_shared<const world::World>(std::move(*second));
    return out;
  }();
  return t;
}

// The written text of a handler's answer.
std::string tokens_bench_text(zandrel::server::HandlerOutcome outcome) {
  using namespace zandrel;
  auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome);
  if (success == nullptr || !success->value) std::abort();
  Result<boost::json::value> written = server::write_result(std::move(*success->value));
  if (!written.ok()) std::abort();
  return boost::json::serialize(written.value());
}

zandrel::server::TokenCache tokens_bench_cache(zandrel::FileId file) {
  auto cache = std::make_shared<zandrel::server::SemanticTokenCache>();
  cache->open.insert(file);
  return cache;
}

std::string tokens_bench_full(const TokensBenchTarget& t, const zandrel::server::ClientSender& client,
                              const zandrel::server::TokenCache& cache) {
  return tokens_bench_text(zandrel::server::handle_semantic_tokens(
      "textDocument/semanticTokens/full", client, zandrel::server::SemanticTokensParams{{t.uri}}, cache, t.before));
}

void BM_FullTokensComputed(benchmark::State& state) {
  using namespace zandrel;
  const TokensBenchTarget& t = tokens_bench_target();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const server::TokenCache cache = tokens_bench_cache(t.file);
    state.ResumeTiming();
    bytes = tokens_bench_full(t, client, cache).size();
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

void BM_FullTokensFromTheCache(benchmark::State& state) {
  using namespace zandrel;
  const TokensBenchTarget& t = tokens_bench_target();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  const server::TokenCache cache = tokens_bench_cache(t.file);
  (void)tokens_bench_full(t, client, cache);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = tokens_bench_full(t, client, cache).size();
  std::size_t tokens = 0;
  {
    std::lock_guard guard(cache->lock);
    tokens = cache->entries.at(t.file).tokens->size();
    if (cache->counter != 1) std::abort();  // never computed again
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

void BM_DeltaAfterOneCharacterEdit(benchmark::State& state) {
  using namespace zandrel;
  const TokensBenchTarget& t = tokens_bench_target();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  // The list the client holds: computed on the snapshot before the edit.
  const server::TokenCache seeded = tokens_bench_cache(t.file);
  (void)tokens_bench_full(t, client, seeded);
  const server::SemanticTokenEntry held = seeded->entries.at(t.file);
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const server::TokenCache cache = tokens_bench_cache(t.file);
    cache->entries.emplace(t.file, held);
    cache->counter = 1;
    state.ResumeTiming();
    const std::string text = tokens_bench_text(server::handle_semantic_tokens_delta(
        "textDocument/semanticTokens/full/delta", client, server::SemanticTokensDeltaParams{{t.uri}, held.result_id},
        cache, t.after));
    if (text.find("\"edits\"") == std::string::npos) std::abort();
    bytes = text.size();
  }
  state.counters["response_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_FullTokensComputed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullTokensFromTheCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaAfterOneCharacterEdit)->Unit(benchmark::kMillisecond);

}  // namespace
