// The dispatcher's cost on the event-loop thread for hover and completion on a
// 1 MB open document with one unapplied edit of that document, while the
// update of that edit runs: the method match, the edited-line test (for
// completion), the decoding, the in-flight entry, the job and the hold. Each
// request is held, as it waits for the running update; the held request and
// its in-flight entry are dropped after each iteration (inside the timing).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <algorithm>
#include <string>

#include "server/dispatch/dispatch.h"

namespace {

namespace server = zandrel::server;
namespace world = zandrel::world;
namespace json = boost::json;
using zandrel::FileId;

constexpr std::string_view kPath = "/ws/big.sv";

std::string big_module() {
  std::string text = "module big;\n";
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += "  function automatic int f" + std::to_string(i) + "(int a);\n";
    text += "    return a + " + std::to_string(i) + ";\n";
    text += "  endfunction\n";
  }
  text += "endmodule\n";
  return text;
}

struct Setup {
  server::ServerState state;
  FileId file{};
  std::uint32_t edited_line = 0;
  zandrel::channel::Receiver<zandrel::message::Message> client_rx;

  Setup() {
    auto [client_tx, rx] = zandrel::channel::unbounded<zandrel::message::Message>();
    state.client = std::move(client_tx);
    client_rx = std::move(rx);
    state.vfs = std::make_shared<zandrel::vfs::Vfs>();
    state.in_flight = std::make_shared<server::InFlightTable>();
    std::string text = big_module();
    file = state.vfs->set_text(kPath, std::make_shared<const std::string>(text), 1);
    zandrel::project::Project p;
    p.root = "/ws";
    zandrel::project::BuildInvocation inv;
    inv.files = {std::string(kPath)};
    p.invocations.push_back(std::move(inv));
    state.world = std::make_shared<const world::World>(world::build_uncancellable(
        state.vfs, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}))));
    // One edit in the middle of the document, in a function body.
    const std::size_t at = text.find("return a + 5000;");
    edited_line = static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    text.replace(at, 16, "return a + 5000 + a");
    state.vfs->set_text(kPath, std::make_shared<const std::string>(std::move(text)), 2);
    state.edits.unapplied_edits = {{file, 1}};
    state.edits.next_edit_sequence = 1;
    // The update of that edit is running.
    state.edits.running_update = server::RunningUpdate{{file}, {file}, state.world, nullptr, nullptr, 1};
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void run(benchmark::State& bench, std::string method) {
  Setup& s = setup();
  server::set_request_job_body([](server::RequestTask) {});
  const json::value params =
      json::object{{"textDocument", {{"uri", "file://" + std::string(kPath)}}},
                   {"position", {{"line", static_cast<std::int64_t>(s.edited_line)}, {"character", 20}}}};
  std::int64_t id = 0;
  std::size_t held = 0;
  for (auto _ : bench) {
    server::dispatch_request(method, s.state.client, s.state,
                             zandrel::message::Request{zandrel::message::RequestId(++id), method, params});
    held += s.state.pending_requests.size();
    s.state.pending_requests.clear();
    s.state.in_flight->tokens.clear();
  }
  if (held != static_cast<std::size_t>(bench.iterations())) bench.SkipWithError("each request is held once");
  server::set_request_job_body({});
}

void BM_DispatchHover(benchmark::State& bench) { run(bench, "textDocument/hover"); }
void BM_DispatchCompletion(benchmark::State& bench) { run(bench, "textDocument/completion"); }
BENCHMARK(BM_DispatchHover)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DispatchCompletion)->Unit(benchmark::kMicrosecond);

}  // namespace
