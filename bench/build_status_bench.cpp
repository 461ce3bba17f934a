// The language server's first build on the generated corpus (about 200,000
// lines): wall time from the initialize request to the `zandrel/status`
// notification, in process over an in-memory connection, with the client
// accepting the progress token and the watcher registration. Compare with
// the check command's figure (check_bench) on the same corpus. Also reports
// the process's peak resident size during the session (the peak is reset
// before each session) and what the loaded server holds at the status.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#if __has_include("base/allocator.h")
#include "base/allocator.h"
#define ZANDREL_BENCH_ALLOCATOR 1
#endif
#include "server/server.h"
#include "server/protocol/transport.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;
using namespace std::chrono_literals;
namespace json = boost::json;

struct Corpus {
  std::string root;
  std::size_t lines = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    out.root = (std::filesystem::temp_directory_path() / "zandrel-build-status-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(out.root, ec);
    bench::SyntheticOptions options;
    options.min_lines = 200000;
    const bench::SyntheticProject generated = bench::generate_project(options);
    out.lines = generated.line_count();
    if (!bench::write_project(generated, out.root)) std::abort();
    return out;
  }();
  return c;
}

// A "VmHWM"/"VmRSS" figure of this process in megabytes; 0 when unreadable.
double status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

// Lowers the process's recorded peak resident size to its current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double g_held_mb = 0;

// One session: initialize, answer the server's requests, wait for the
// status, then leave. Returns the seconds until the status, or a negative
// value when it did not come.
double session(const std::string& root) {
  auto [to_server_tx, to_server_rx] = channel::unbounded<message::Message>();
  auto [to_client_tx, to_client_rx] = channel::unbounded<message::Message>();
  transport::Connection connection;
  connection.sender = std::move(to_client_tx);
  connection.receiver = std::move(to_server_rx);

  const json::object capabilities{
      {"window", {{"workDoneProgress", true}}},
      {"workspace", {{"didChangeWatchedFiles", {{"dynamicRegistration", true}}}}}};
  const auto start = std::chrono::steady_clock::now();
  (void)to_server_tx.send(message::Request{
      message::RequestId(1), "initialize",
      json::object{{"processId", nullptr}, {"rootUri", "file://" + root}, {"capabilities", capabilities}}});
  (void)to_server_tx.send(message::Notification{"initialized", json::object{}});
  std::thread server([&connection] { (void)server::run(std::move(connection), {}); });

  double seconds = -1;
  for (;;) {
    auto got = to_client_rx.recv_timeout(600s);
    if (!got.value) break;
    if (auto* request = std::get_if<message::Request>(&*got.value)) {
      (void)to_server_tx.send(message::Response::ok(request->id, nullptr));
    } else if (auto* note = std::get_if<message::Notification>(&*got.value); note && note->method == "zandrel/status") {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      g_held_mb = status_mb("VmRSS");
      break;
    }
  }
  (void)to_server_tx.send(message::Notification{"exit", nullptr});
  server.join();
  return seconds;
}

void BM_ServerStartToStatus(benchmark::State& state) {
#ifdef ZANDREL_BENCH_ALLOCATOR
  // As the server process sets it up at start.
  allocator::configure();
#endif
  const Corpus& c = corpus();
  double peak = 0, before = 0, held = 0;
  for (auto _ : state) {
    reset_peak();
    before = status_mb("VmRSS");
    const double seconds = session(c.root);
    peak = std::max(peak, status_mb("VmHWM"));
    held = g_held_mb;
    if (seconds < 0) {
      state.SkipWithError("no zandrel/status arrived");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["peak_rss_mb"] = peak;
  state.counters["rss_before_mb"] = before;
  state.counters["rss_at_status_mb"] = held;
  state.counters["lines"] = static_cast<double>(c.lines);
  state.counters["lines_per_s"] = benchmark::Counter(
      static_cast<double>(c.lines) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerStartToStatus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
