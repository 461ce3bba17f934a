// Line differences of the update fuzzer's reports: a 20,000-line file with
// ten scattered one-line changes (the common case: prefix and suffix cut,
// a small table), and a 2,000 x 2,000 changed middle (the largest table the
// limit allows is 4,000,000 cells; this one fills exactly that).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/check/fuzz/fuzz.h"

namespace {

std::vector<std::string> line_diff_bench_lines(std::string_view stem, int count) {
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back("  assign " + std::string(stem) + std::to_string(i) + " = a & b;");
  return out;
}

void BM_LineDiffScatteredChanges(benchmark::State& state) {
  auto old_lines = line_diff_bench_lines("w", 20000);
  auto new_lines = old_lines;
  for (int k = 0; k < 10; ++k) new_lines[static_cast<std::size_t>(1000 + k * 1900)] += " // edited";
  for (auto _ : state) {
    auto hunks = zandrel::fuzz::line_diff(old_lines, new_lines);
    benchmark::DoNotOptimize(hunks);
  }
}
BENCHMARK(BM_LineDiffScatteredChanges)->Unit(benchmark::kMillisecond);

void BM_LineDiffChangedMiddle(benchmark::State& state) {
  auto head = line_diff_bench_lines("h", 100);
  auto old_lines = head;
  auto new_lines = head;
  for (const auto& line : line_diff_bench_lines("o", 2000)) old_lines.push_back(line);
  for (const auto& line : line_diff_bench_lines("n", 2000)) new_lines.push_back(line);
  for (auto _ : state) {
    auto hunks = zandrel::fuzz::line_diff(old_lines, new_lines);
    benchmark::DoNotOptimize(hunks);
  }
}
BENCHMARK(BM_LineDiffChangedMiddle)->Unit(benchmark::kMillisecond);

}  // namespace
