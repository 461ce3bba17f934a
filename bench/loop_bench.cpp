// Latency of one request through the language server: a request written to
// the server's input pipe, read by the transport's reader thread, routed by
// the event loop, answered and written back by the writer thread, read by the
// client. 10,000 round trips one after the other; the median and the 99th
// percentile are reported in microseconds.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "project/netpath.h"
#include "server/server.h"
#include "server/protocol/transport.h"

namespace {

using namespace zandrel;
using Clock = std::chrono::steady_clock;

void write_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) std::abort();
    at += static_cast<std::size_t>(n);
  }
}

void BM_RequestRoundTrip(benchmark::State& state) {
  constexpr int kRounds = 10'000;
  for (auto _ : state) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    transport::UniqueFd client_writes(in[1]);
    transport::Transport t = transport::open_streams(transport::UniqueFd(in[0]), transport::UniqueFd(out[1]));
    transport::BufferedReader answers(std::make_unique<transport::FdSource>(transport::UniqueFd(out[0])));
    std::thread server([&] { (void)server::run(std::move(t.connection), {}); });

    write_all(client_writes.get(),
              transport::frame(message::Request{std::int64_t{0}, "initialize",
                                                boost::json::object{{"capabilities", boost::json::object{}}}}) +
                  transport::frame(message::Notification{"initialized", boost::json::object{}}));
    if (!transport::read_message(answers)) std::abort();

    std::vector<double> micros;
    micros.reserve(kRounds);
    boost::json::object params{{"textDocument", {{"uri", "file:///work/src/top.sv"}}},
                               {"position", {{"line", 120}, {"character", 17}}}};
    for (std::int64_t i = 1; i <= kRounds; ++i) {
      std::string request = transport::frame(message::Request{i, "textDocument/hover", params});
      const auto start = Clock::now();
      write_all(client_writes.get(), request);
      auto answer = transport::read_message(answers);
      const auto end = Clock::now();
      if (!answer || !answer->has_value()) std::abort();
      micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    write_all(client_writes.get(), transport::frame(message::Notification{"exit", nullptr}));
    server.join();
    transport::finish(std::move(t));

    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["max_us"] = micros.back();
    state.counters["rounds"] = kRounds;
  }
  netpath::set_allowed_hosts(std::nullopt);
}
BENCHMARK(BM_RequestRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
