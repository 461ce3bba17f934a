// Throughput of the base protocol: framing and writing messages, and reading
// and decoding them, for small bodies and 1 MiB bodies; plus a round through
// the real reader and writer threads over pipes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <cstring>
#include <string>
#include <thread>

#include "server/protocol/transport.h"

namespace {

using namespace zandrel;
using transport::BufferedReader;

// Builds the hover request that the three benchmarks share. The text is a run of plain letters
// that JSON need not escape, so the body grows by one byte per unit of text_size.
message::Message make_message(std::size_t text_size, std::int64_t id) {
  boost::json::object params;
  params["textDocument"] = boost::json::object{{"uri", "file:///work/src/top.sv"}};
  params["position"] = boost::json::object{{"line", 120}, {"character", 17}};
  params["text"] = std::string(text_size, 'a');
  return message::Request{id, "textDocument/hover", std::move(params)};
}

// Discards the data and reports success, so the write benchmark has no I/O in its timing.
class NullSink : public transport::ByteSink {
 public:
  bool write_all(std::string_view head, std::string_view body, std::string_view tail) override {
    bytes += head.size() + body.size() + tail.size();
    return true;
  }
  std::size_t bytes = 0;
};

// Serves one prepared stream over and over.
class LoopSource : public transport::ByteSource {
 public:
  // Keeps only the pointer: the string must outlive this source and must not be empty, or
  // read_some would return 0.
  explicit LoopSource(const std::string* data) : data_(data) {}
  long read_some(char* buf, std::size_t n) override {
    if (at_ == data_->size()) at_ = 0;
    // A read stops at the end of the data and the next one rewinds. With 150 bytes and n = 100,
    // the calls return 100, 50, then 100 again.
    std::size_t k = std::min(n, data_->size() - at_);
    std::memcpy(buf, data_->data() + at_, k);
    at_ += k;
    return static_cast<long>(k);
  }

 private:
  const std::string* data_;
  std::size_t at_ = 0;
};

void BM_Write(benchmark::State& state) {
  auto m = make_message(static_cast<std::size_t>(state.range(0)), 1);
  NullSink sink;
  for (auto _ : state) {
    auto r = transport::write_message(sink, m);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  // The sink has added up the bytes of every iteration, so this total is not multiplied by the
  // iteration count.
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}
BENCHMARK(BM_Write)->Arg(100)->Arg(1 << 20);

void BM_Read(benchmark::State& state) {
  const std::string framed = transport::frame(make_message(static_cast<std::size_t>(state.range(0)), 1));
  // One reader serves all iterations, so its stream position carries over; framed holds exactly
  // one message, so each rewind lands on a message start.
  BufferedReader reader(std::make_unique<LoopSource>(&framed));
  for (auto _ : state) {
    auto r = transport::read_message(reader);
    if (!r || !*r) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * framed.size()));
}
BENCHMARK(BM_Read)->Arg(100)->Arg(1 << 20);

// Server sender -> writer thread -> pipe -> reader thread -> server receiver:
// the stream transport's own threads, its output looped back into its input.
void BM_StreamThroughThreads(benchmark::State& state) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  auto t = transport::open_streams(transport::UniqueFd(p[0]), transport::UniqueFd(p[1]));
  const auto m = make_message(static_cast<std::size_t>(state.range(0)), 7);
  const std::size_t size = transport::frame(m).size();
  // Fixed before the loop so that the sender supplies one message for each recv below.
  const auto count = state.max_iterations;
  std::thread sender([&, tx = t.connection.sender] {
    for (benchmark::IterationCount i = 0; i < count; ++i)
      if (!tx.send(m)) return;
  });
  for (auto _ : state) {
    auto got = t.connection.receiver.recv();
    if (!got) state.SkipWithError("closed");
  }
  // The thread uses m and count by reference, so it must end before they go out of scope.
  sender.join();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  transport::finish(std::move(t));
}
// Wall time is used because much of the work runs on threads other than the timed one.
BENCHMARK(BM_StreamThroughThreads)->Arg(100)->Arg(1 << 20)->UseRealTime();

}  // namespace
