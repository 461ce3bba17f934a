// Semantic-token deltas: two arrays of 100,000 tokens that differ only in the
// middle (a typical edit in a large file), and two equal arrays (a refresh
// that finds nothing new), packed as the cache keeps them. Both scan the
// lists from each end.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "server/shared.h"

namespace {

using zandrel::server::kTokenWidth;
using zandrel::server::semantic_tokens_edits;

constexpr std::size_t kTokens = 100'000;

// Tokens of a plausible shape: mostly on new lines, varying lengths and types.
std::vector<std::uint32_t> token_array() {
  std::vector<std::uint32_t> out;
  out.reserve(kTokens * kTokenWidth);
  for (std::uint32_t k = 0; k < kTokens; ++k) {
    out.push_back(k % 3 == 0 ? 1 : 0);  // delta line
    out.push_back(k % 3 == 0 ? 2 : 5);  // delta start
    out.push_back(3 + k % 11);          // length
    out.push_back(k % 17);              // type
    out.push_back(k % 4);               // modifiers
  }
  return out;
}

void BM_SemanticTokensEditsMiddle(benchmark::State& state) {
  const std::vector<std::uint32_t> previous = token_array();
  std::vector<std::uint32_t> next = previous;
  // Ten tokens in the middle change their type.
  for (std::size_t k = kTokens / 2; k < kTokens / 2 + 10; ++k) next[k * kTokenWidth + 3] += 1;
  const auto a = zandrel::ide::PackedTokens::from_flat(previous);
  const auto b = zandrel::ide::PackedTokens::from_flat(next);
  for (auto _ : state) {
    auto edits = semantic_tokens_edits(a, b);
    benchmark::DoNotOptimize(edits);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTokens));
}
BENCHMARK(BM_SemanticTokensEditsMiddle)->Unit(benchmark::kMicrosecond);

void BM_SemanticTokensEditsEqual(benchmark::State& state) {
  const std::vector<std::uint32_t> previous = token_array();
  const auto a = zandrel::ide::PackedTokens::from_flat(previous);
  const auto b = zandrel::ide::PackedTokens::from_flat(previous);
  for (auto _ : state) {
    auto edits = semantic_tokens_edits(a, b);
    benchmark::DoNotOptimize(edits);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTokens));
}
BENCHMARK(BM_SemanticTokensEditsEqual)->Unit(benchmark::kMicrosecond);

}  // namespace
