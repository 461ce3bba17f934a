// The compiledFiles and designHierarchy requests through their handlers on
// the generated corpus, answers written and serialized as the client gets
// them. Reports the median time of one request in ms, the nodes answered
// and the size of the JSON text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "analysis/world/world.h"
#include "server/dispatch/spawn.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

// Both benchmarks reach the world through this function, so whichever runs first pays for building
// it, before its loop starts, and the other finds it ready.
const std::shared_ptr<const world::World>& request_views_world() {
  static const std::shared_ptr<const world::World> w = [] {
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-request-views-bench");
    world::World built = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    built.spare_word = 1;
    return std::make_shared<const world::World>(std::move(built));
  }();
  return w;
}

// The handler's answer as written for the client; aborts on anything else.
boost::json::value request_views_answer(server::HandlerOutcome outcome) {
  auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome);
  // An empty success aborts as well, because the next line dereferences the value.
  if (success == nullptr || !success->value) std::abort();
  Result<boost::json::value> written = server::write_result(std::move(*success->value));
  if (!written.ok()) std::abort();
  return std::move(written).value();
}

// Counts a forest by recursion: each node adds one plus the count of its children. A root with two
// leaves gives 1 + 1 + 1 = 3. Every node must have a "children" array, even an empty one, since
// that is where the recursion ends.
std::size_t request_views_nodes(const boost::json::value& nodes) {
  std::size_t n = 0;
  for (const boost::json::value& node : nodes.as_array()) n += 1 + request_views_nodes(node.at("children"));
  return n;
}

using RequestViewsHandler = server::HandlerOutcome (*)(std::string_view, const server::ClientSender&,
                                                       boost::json::value, server::NoContext,
                                                       std::shared_ptr<const world::World>);

// Shared body of both benchmarks. They differ in the handler and the method name; the handlers
// must have the same signature to fit the pointer type.
void request_views_run(benchmark::State& state, RequestViewsHandler handler, std::string_view method) {
  const auto& w = request_views_world();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::vector<double> ms;
  std::size_t bytes = 0;
  std::size_t nodes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The JSON value is kept beside its text so that the nodes can be counted later without
    // parsing the text again.
    const boost::json::value answer =
        request_views_answer(handler(method, client, boost::json::object{}, server::NoContext{}, w));
    const std::string text = boost::json::serialize(answer);
    const auto stop = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    bytes = text.size();
    // Walking the tree comes after the stop time, so it does not add to the sample.
    nodes = request_views_nodes(answer);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_CompiledFilesRequest(benchmark::State& state) {
  request_views_run(state, &server::handle_compiled_files, "zandrel/compiledFiles");
}

void BM_DesignHierarchyRequest(benchmark::State& state) {
  request_views_run(state, &server::handle_design_hierarchy, "zandrel/designHierarchy");
}

}  // namespace

// Ten fixed iterations give ten samples, so the median reported is index 5, the sixth smallest.
BENCHMARK(BM_CompiledFilesRequest)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DesignHierarchyRequest)->Unit(benchmark::kMillisecond)->Iterations(10);
