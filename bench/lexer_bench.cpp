// Lexer throughput over the synthetic project, incremental relex of a small
// edit in a large file, and line index construction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "synthetic_project.h"
#include "syntax/lexer.h"
#include "syntax/span.h"

namespace {

using zandrel::bench::SyntheticProject;

// The function-local static is generated on the first call and lives until the program exits, so
// the benchmarks share one project and the references handed out stay valid.
const SyntheticProject& project() {
  static const SyntheticProject p = zandrel::bench::generate_project();
  return p;
}

// The project's files joined into one large text (a typical big file that
// the editor relexes after each keystroke).
const std::string& large_text() {
  static const std::string text = [] {
    std::string t;
    for (const auto& f : project().files) {
      t += f.text;
      // The size is checked after the append, so files stay whole and the text may pass 4,194,304
      // bytes by up to one file; a smaller project is joined completely.
      if (t.size() > 4 * 1024 * 1024) break;
    }
    return t;
  }();
  return text;
}

void BM_LexProject(benchmark::State& state) {
  const auto& p = project();
  std::size_t tokens = 0;
  for (auto _ : state) {
    // Restarting the count in each iteration makes the counter report the tokens of one pass, not
    // a sum that grows with the iteration count.
    tokens = 0;
    for (std::size_t i = 0; i < p.files.size(); ++i) {
      auto toks = zandrel::lexer::lex(p.files[i].text, static_cast<zandrel::FileId>(i));
      tokens += toks.size();
      benchmark::DoNotOptimize(toks.data());
    }
  }
  // The library divides this total by the elapsed time, so the bytes of one pass are multiplied by
  // the iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.byte_count()));
  state.counters["files"] = static_cast<double>(p.files.size());
  state.counters["lines"] = static_cast<double>(p.line_count());
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["sizeof_Token"] = sizeof(zandrel::lexer::Token);
}
BENCHMARK(BM_LexProject)->Unit(benchmark::kMillisecond);

void BM_LexLargeText(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto toks = zandrel::lexer::lex(text, 0);
    benchmark::DoNotOptimize(toks.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LexLargeText)->Unit(benchmark::kMillisecond);

void BM_RelexOneKeystroke(benchmark::State& state) {
  const std::string& old_text = large_text();
  const auto old_tokens = zandrel::lexer::lex(old_text, 0);
  std::string new_text = old_text;
  // Searching from the midpoint puts the edit in the second half: "a = b;" becomes "a = b + x;". A
  // match must exist there, since insert throws std::out_of_range for npos.
  const std::size_t at = new_text.find(";\n", new_text.size() / 2);
  new_text.insert(at, " + x");
  for (auto _ : state) {
    // Each iteration starts from the same old text and tokens, so edits do not accumulate.
    auto toks = zandrel::lexer::relex(old_text, old_tokens, new_text, 0);
    benchmark::DoNotOptimize(toks.data());
  }
  state.counters["text_bytes"] = static_cast<double>(new_text.size());
}
BENCHMARK(BM_RelexOneKeystroke)->Unit(benchmark::kMillisecond);

void BM_LineIndex(benchmark::State& state) {
  const std::string& text = large_text();
  for (auto _ : state) {
    auto index = zandrel::span::line_index(text);
    benchmark::DoNotOptimize(index.line_starts.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LineIndex)->Unit(benchmark::kMillisecond);

}  // namespace
