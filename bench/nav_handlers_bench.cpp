// The hover and definition handlers at 1,000 editor positions of the
// generated corpus, drawn with a fixed seed over every compiled file (a file
// by its share of the bytes, then a byte offset in it, turned into a line and
// UTF-16 character), on one thread. One call is the handler (position
// conversion, analysis, protocol records) plus the job's writing of the
// result (key order and the JSON text). Reports the 50th and 95th percentile
// of one call and the share of positions answered with something other than
// null or [].
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "server/dispatch/spawn.h"
#include "seeded_positions.h"
#include "written_corpus.h"

namespace {

struct NavHandlersTarget {
  std::shared_ptr<const zandrel::world::World> world;
  std::vector<zandrel::bench::SeededCursor> positions;
};

constexpr std::size_t kNavHandlerPositions = 1'000;
constexpr std::uint64_t kNavHandlerSeed = 0x5eed'0e58;

const NavHandlersTarget& nav_handlers_target() {
  static const NavHandlersTarget t = [] {
    using namespace zandrel;
    NavHandlersTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-nav-handlers-bench");
    out.world = std::make_shared<const world::World>(
        world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project));
    out.positions = bench::seeded_cursors(*out.world, kNavHandlerPositions, kNavHandlerSeed);
    return out;
  }();
  return t;
}

template <class Handler>
void run_nav_handler(benchmark::State& state, std::string_view method, Handler handler) {
  using namespace zandrel;
  const NavHandlersTarget& t = nav_handlers_target();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::vector<double> call_us;
  call_us.reserve(t.positions.size());
  std::size_t answered = 0;
  std::size_t written_bytes = 0;
  for (auto _ : state) {
    call_us.clear();
    answered = 0;
    written_bytes = 0;
    for (const bench::SeededCursor& p : t.positions) {
      const auto start = std::chrono::steady_clock::now();
      server::HandlerOutcome outcome =
          handler(method, client, server::TextDocumentPositionParams{{p.uri}, p.position}, server::NoContext{}, t.world);
      std::string text;
      if (auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome)) {
        Result<boost::json::value> written =
            server::write_result(success->value ? std::move(*success->value) : boost::json::value(nullptr));
        if (written.ok()) text = boost::json::serialize(written.value());
      }
      const auto stop = std::chrono::steady_clock::now();
      answered += text != "null" && text != "[]" && !text.empty();
      written_bytes += text.size();
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  state.counters["positions"] = static_cast<double>(call_us.size());
  state.counters["answered_share"] = call_us.empty() ? 0.0 : static_cast<double>(answered) / call_us.size();
  state.counters["json_bytes"] = static_cast<double>(written_bytes);
  bench::set_percentiles(state, call_us, {50, 95});
}

void BM_HoverHandlerAtSeededPositions(benchmark::State& state) {
  run_nav_handler(state, "textDocument/hover", &zandrel::server::handle_hover);
}

void BM_DefinitionHandlerAtSeededPositions(benchmark::State& state) {
  run_nav_handler(state, "textDocument/definition", &zandrel::server::handle_definition);
}

BENCHMARK(BM_HoverHandlerAtSeededPositions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DefinitionHandlerAtSeededPositions)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
