// The outline, folding and symbol-search handlers as the editor meets them:
// documentSymbol and foldingRange of the largest generated corpus file
// (asked again after every edit of the file shown) and workspace/symbol with
// a one-letter query over the whole corpus (the search box's first
// keystroke, which matches nearly everything and so fills the 500 answers).
// One iteration is the handler (document lookup, analysis, protocol records)
// plus the job's writing of the result (key order and the JSON text), on one
// thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <variant>

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "server/dispatch/spawn.h"
#include "written_corpus.h"

namespace {

struct SymbolHandlersTarget {
  std::shared_ptr<const zandrel::world::World> world;
  std::string uri;  // the largest compiled corpus file
  std::size_t bytes = 0;
};

const SymbolHandlersTarget& symbol_handlers_target() {
  static const SymbolHandlersTarget t = [] {
    using namespace zandrel;
    SymbolHandlersTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-symbol-handlers-bench");
    out.world = std::make_shared<const world::World>(
        world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project));
    const bench::LargestFile largest = bench::largest_compiled_file(*out.world);
    out.uri = ide::file_url(out.world->vfs->path(largest.file));
    out.bytes = largest.bytes;
    return out;
  }();
  return t;
}

// The answer as the job sends it; aborts on anything but a written array,
// so the figures never time a failure path.
std::string symbol_handlers_answer(zandrel::server::HandlerOutcome outcome, std::size_t& entries) {
  using namespace zandrel;
  auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome);
  if (success == nullptr || !success->value || !success->value->is_array()) std::abort();
  entries = success->value->as_array().size();
  Result<boost::json::value> written = server::write_result(std::move(*success->value));
  if (!written.ok()) std::abort();
  return boost::json::serialize(written.value());
}

template <class Call>
void run_symbol_handler(benchmark::State& state, Call call) {
  const SymbolHandlersTarget& t = symbol_handlers_target();
  std::size_t entries = 0;
  std::size_t json_bytes = 0;
  for (auto _ : state) {
    const std::string text = symbol_handlers_answer(call(t), entries);
    json_bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["json_bytes"] = static_cast<double>(json_bytes);
}

void BM_DocumentSymbolHandlerOfLargestFile(benchmark::State& state) {
  using namespace zandrel;
  auto [client, client_rx] = channel::unbounded<message::Message>();
  run_symbol_handler(state, [&](const SymbolHandlersTarget& t) {
    return server::handle_document_symbol("textDocument/documentSymbol", client,
                                          server::DocumentSymbolParams{{t.uri}}, server::NoContext{}, t.world);
  });
}

void BM_FoldingRangeHandlerOfLargestFile(benchmark::State& state) {
  using namespace zandrel;
  auto [client, client_rx] = channel::unbounded<message::Message>();
  run_symbol_handler(state, [&](const SymbolHandlersTarget& t) {
    return server::handle_folding_range("textDocument/foldingRange", client, server::FoldingRangeParams{{t.uri}},
                                        server::NoContext{}, t.world);
  });
}

void BM_WorkspaceSymbolHandlerOneLetter(benchmark::State& state) {
  using namespace zandrel;
  auto [client, client_rx] = channel::unbounded<message::Message>();
  run_symbol_handler(state, [&](const SymbolHandlersTarget& t) {
    return server::handle_workspace_symbol("workspace/symbol", client, server::WorkspaceSymbolParams{"e"},
                                           server::NoContext{}, t.world);
  });
}

BENCHMARK(BM_DocumentSymbolHandlerOfLargestFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldingRangeHandlerOfLargestFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceSymbolHandlerOneLetter)->Unit(benchmark::kMillisecond);

}  // namespace
