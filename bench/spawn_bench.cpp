// Spawning one hover request on the event-loop thread, with no unapplied edit
// and with 1,000 unapplied edits of other files (each in a compilation unit of
// its own, so the request still starts at once after checking every edit).
// The cost measured is the loop's: decoding, the in-flight entry, the job and
// the hold decision; started jobs only remove their in-flight entry.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <string>

#include "server/dispatch/spawn.h"

namespace {

namespace server = zandrel::server;
namespace world = zandrel::world;
namespace json = boost::json;
using zandrel::FileId;

constexpr int kFiles = 1001;

std::string file_path(int k) { return "/ws/m" + std::to_string(k) + ".sv"; }

struct Setup {
  server::ServerState state;
  std::vector<FileId> files;
  zandrel::channel::Receiver<zandrel::message::Message> client_rx;

  Setup() {
    auto [client_tx, rx] = zandrel::channel::unbounded<zandrel::message::Message>();
    state.client = std::move(client_tx);
    client_rx = std::move(rx);
    state.vfs = std::make_shared<zandrel::vfs::Vfs>();
    state.in_flight = std::make_shared<server::InFlightTable>();
    zandrel::project::Project p;
    p.root = "/ws";
    for (int k = 0; k < kFiles; ++k) {
      files.push_back(state.vfs->set_text(
          file_path(k), std::make_shared<const std::string>("module m" + std::to_string(k) + "; endmodule\n"), 1));
      zandrel::project::BuildInvocation inv;
      inv.files = {file_path(k)};
      p.invocations.push_back(std::move(inv));
    }
    state.world = std::make_shared<const world::World>(world::build_uncancellable(
        state.vfs, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}))));
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

void BM_SpawnHover(benchmark::State& bench) {
  Setup& s = setup();
  // Started jobs only leave the in-flight table, as a finished job does.
  server::set_request_job_body([](server::RequestTask task) {
    server::remove_in_flight(*task.job->in_flight, task.job->id, task.job->cancel);
  });
  const auto edits = static_cast<int>(bench.range(0));
  s.state.edits.unapplied_edits.clear();
  for (int k = 1; k <= edits; ++k) s.state.edits.unapplied_edits[s.files[k]] = static_cast<std::uint64_t>(k);
  s.state.edits.next_edit_sequence = static_cast<std::uint64_t>(edits);
  const json::value params = json::object{{"textDocument", {{"uri", "file://" + file_path(0)}}},
                                          {"position", {{"line", 0}, {"character", 7}}}};
  std::int64_t id = 0;
  for (auto _ : bench) {
    server::spawn_request(s.state, zandrel::message::Request{zandrel::message::RequestId(++id), "textDocument/hover",
                                                             params},
                          server::spawn_kinds::kHover);
  }
  if (!s.state.pending_requests.empty()) bench.SkipWithError("the request was held");
  server::set_request_job_body({});
}
BENCHMARK(BM_SpawnHover)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
