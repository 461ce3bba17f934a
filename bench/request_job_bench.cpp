// The request job's own cost: a whole job (cancel checks, snapshot copy,
// handler call, response writing, in-flight removal, send) around a handler
// that does nothing, and the response writer on a large completion result.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <memory>

#include "server/dispatch/spawn.h"

namespace {

namespace json = boost::json;
using namespace zandrel;
using namespace zandrel::server;

HandlerOutcome trivial_handler(std::string_view, const ClientSender&, json::value, NoContext,
                               std::shared_ptr<const world::World>) {
  return {HandlerOutcome::Success{std::nullopt}};
}

// A snapshot of a small in-memory project, so that the copy has units to share.
std::shared_ptr<const world::World> small_world(const std::shared_ptr<vfs::Vfs>& store) {
  project::Project p;
  p.root = "/ws";
  project::BuildInvocation inv;
  for (int i = 0; i < 50; ++i) {
    const std::string path = fmt::format("/ws/f{}.sv", i);
    store->set_text(path, std::make_shared<const std::string>(fmt::format("module m{}; endmodule\n", i)), 1);
    inv.files.push_back(path);
  }
  p.invocations.push_back(std::move(inv));
  return std::make_shared<const world::World>(world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", p, {}))));
}

void BM_RequestJobTrivialHandler(benchmark::State& state) {
  ServerState server;
  auto [tx, rx] = channel::unbounded<message::Message>();
  server.client = tx;
  server.vfs = std::make_shared<vfs::Vfs>();
  server.in_flight = std::make_shared<InFlightTable>();
  const auto world = small_world(server.vfs);
  std::int64_t id = 0;
  for (auto _ : state) {
    message::Request request{message::RequestId(++id), "zandrel/status", nullptr};
    auto job = std::make_unique<KindJob<json::value, NoContext>>(spawn_detail::register_job(server, request),
                                                                 nullptr, NoContext{}, &trivial_handler);
    run_request_job(RequestTask{std::move(job), world});
    auto sent = rx.try_recv();
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_RequestJobTrivialHandler)->Unit(benchmark::kMicrosecond);

// A completion list of 3000 items, members in the order a handler builds
// them (not sorted).
json::value completion_result() {
  json::array items;
  items.reserve(3000);
  for (int i = 0; i < 3000; ++i) {
    json::object item;
    item["label"] = fmt::format("member_{}", i);
    item["kind"] = 5 + i % 10;
    item["detail"] = fmt::format("logic [{}:0] member_{}", i % 64, i);
    item["sortText"] = fmt::format("{:06}", i);
    item["insertText"] = fmt::format("member_{}", i);
    item["documentation"] = json::object{{"value", fmt::format("Declared in class c{}", i % 40)}, {"kind", "markdown"}};
    items.push_back(std::move(item));
  }
  return json::object{{"items", std::move(items)}, {"isIncomplete", false}};
}

void BM_WriteCompletionResult(benchmark::State& state) {
  const json::value result = completion_result();
  for (auto _ : state) {
    auto written = write_result(result);  // includes the copy of the value
    benchmark::DoNotOptimize(written);
  }
  state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_WriteCompletionResult)->Unit(benchmark::kMicrosecond);

// The copy alone, to tell the writer's own share.
void BM_CopyCompletionResult(benchmark::State& state) {
  const json::value result = completion_result();
  for (auto _ : state) {
    json::value copy = result;
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations() * 3000);
}
BENCHMARK(BM_CopyCompletionResult)->Unit(benchmark::kMicrosecond);

}  // namespace
