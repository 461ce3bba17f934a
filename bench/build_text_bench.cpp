// Throughput of the build-file text layer over a large generated build file:
// word splitting, the Jinja condition pass, and variable expansion.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "project/jinja.h"
#include "project/project.h"

namespace {

// A build file of `lines` lines: source words, options, plus options with
// quoted defines, comments, and (with `jinja`) a conditional block every
// eight lines with a comment inside a word.
std::string build_text(std::size_t lines, bool jinja) {
  std::string t;
  // With `jinja`, step 0 of each group of eight opens a condition and step 6 closes it, so `lines`
  // must be a multiple of eight or end after a step 6 for the last block to be closed. 100,000
  // steps give 12,500 closed blocks. Some steps add two line breaks, so the text has more lines
  // than `lines`.
  for (std::size_t i = 0; i < lines; ++i) {
    switch (i % 8) {
      case 0: t += jinja ? "{% if 'fast' in switches and not slow %}\n" : "// block\n"; break;
      case 1: t += "+incdir+$(PROJ)/rtl/block" + std::to_string(i) + "/include -y ${LIBS}/lib\n"; break;
      // The apostrophe in '0 has no partner on its line, unlike the quoted pair in the default
      // case.
      case 2: t += "+define+WIDTH=" + std::to_string(i) + "+NAME=\"a b\"+V='0 # trailing comment\n"; break;
      case 3: t += "$PROJ/rtl/block" + std::to_string(i) + "/top.sv /* c */ %ROOT%/pkg.sv\n"; break;
      case 4: t += jinja ? "{% elif x %}-f other.f{# note #}\n" : "-f other.f\n"; break;
      case 5: t += "-- a comment line\n-timescale 1ns/1ps\n"; break;
      // Without the inline note, the word is the same +define+AB that the plain text holds.
      case 6: t += jinja ? "+define+A{# inline #}B\n{% endif %}\n" : "+define+AB\n"; break;
      default: t += "'quoted word' \"another one\" plain\n";
    }
  }
  return t;
}

const std::string& plain_text() {
  static const std::string t = build_text(100'000, false);
  return t;
}
const std::string& jinja_text() {
  static const std::string t = build_text(100'000, true);
  return t;
}

void BM_SplitWords(benchmark::State& state) {
  const auto& text = plain_text();
  std::size_t words = 0;
  for (auto _ : state) {
    words = zandrel::project::split_words(text).size();
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["words"] = static_cast<double>(words);
}
BENCHMARK(BM_SplitWords)->Unit(benchmark::kMillisecond);

void BM_JinjaRender(benchmark::State& state) {
  const auto& text = jinja_text();
  // Holds "fast", which the condition of every block looks for, but not "slow".
  const std::vector<std::string> switches{"fast", "debug"};
  for (auto _ : state) {
    auto out = zandrel::jinja::render(text, switches);
    benchmark::DoNotOptimize(out.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JinjaRender)->Unit(benchmark::kMillisecond);

void BM_ExpandWords(benchmark::State& state) {
  // Splitting happens once, ahead of the loop, so the time covers expansion alone.
  const auto words = zandrel::project::split_words(plain_text());
  const zandrel::project::BuildVariables vars{
      {"PROJ", "/home/user/projects/chip"}, {"LIBS", "/tools/libs"}, {"ROOT", "/root"}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Starts again in each iteration, so the sum stays that of one pass over the words.
    bytes = 0;
    for (const auto& w : words)
      if (auto e = zandrel::project::expand_env(w.text, vars, false)) bytes += e->size();
    benchmark::DoNotOptimize(bytes);
  }
  // Counts every word, also one for which expand_env gives no value and which adds nothing to
  // `bytes`.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_ExpandWords)->Unit(benchmark::kMillisecond);

}  // namespace
