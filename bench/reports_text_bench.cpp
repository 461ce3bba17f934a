// Pretty JSON text of a large report: 200,000 finding-shaped objects (about
// 50 MB of text), written in stored order (the check command's form) and as
// a sorted copy (the lint reports' form). Throughput is of the text written.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/json.hpp>

#include "server/reports/reports.h"

namespace {

namespace json = boost::json;

// One finding as the lint reports carry it, keys in record order (not
// sorted), with texts of realistic length.
json::object text_bench_finding(std::uint64_t n) {
  json::object f;
  f["rule"] = n % 3 == 0 ? "uvm-class-not-registered" : "naming-case";
  f["level"] = n % 5 == 0 ? "error" : "warning";
  f["path"] = "tb/agent_" + std::to_string(n % 97) + "/driver.svh";
  f["line"] = n % 4000;
  f["message"] = "class drv_" + std::to_string(n) + " not registered\t(FAC-2)";
  f["fingerprint"] = "0123456789abcdef";
  f["related"] = json::array{json::object{{"line", n % 300}}};
  return f;
}

const json::value& text_bench_report() {
  static const json::value report = [] {
    json::array findings;
    findings.reserve(200000);
    for (std::uint64_t n = 0; n < 200000; ++n) findings.push_back(text_bench_finding(n));
    return json::value(json::object{{"tool", "zandrel"}, {"version", "0.9.1"}, {"findings", std::move(findings)}});
  }();
  return report;
}

void BM_PrettyTextStoredOrder(benchmark::State& state) {
  const json::value& report = text_bench_report();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = zandrel::reports::value_text(report);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  if (bytes < 40'000'000) std::abort();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PrettyTextStoredOrder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PrettyTextSorted(benchmark::State& state) {
  const json::value& report = text_bench_report();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = zandrel::reports::sorted_text(report);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PrettyTextSorted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
