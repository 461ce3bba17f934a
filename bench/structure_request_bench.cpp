// The structure request on the largest file of the generated corpus (with
// the stand-in UVM base classes, so that its classes list inherited
// members), as an open structure view asks it again after every edit: the
// handler (document lookup, outline with the default node limit, the answer
// object) plus the job's writing of the result (key order and JSON text).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "server/dispatch/spawn.h"
#include "written_corpus.h"

namespace {

struct StructureRequestTarget {
  std::shared_ptr<const zandrel::world::World> world;
  std::string uri;
  std::size_t bytes = 0;
};

const StructureRequestTarget& structure_request_target() {
  static const StructureRequestTarget t = [] {
    using namespace zandrel;
    StructureRequestTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-structure-request-bench");
    out.world = std::make_shared<const world::World>(
        world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project));
    const bench::LargestFile largest = bench::largest_compiled_file(*out.world);
    out.uri = ide::file_url(out.world->vfs->path(largest.file));
    out.bytes = largest.bytes;
    return out;
  }();
  return t;
}

void BM_StructureRequestOfLargestFile(benchmark::State& state) {
  using namespace zandrel;
  const StructureRequestTarget& t = structure_request_target();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::size_t written_bytes = 0;
  for (auto _ : state) {
    server::StructureParams params;
    params.text_document.uri = t.uri;
    server::HandlerOutcome outcome =
        server::handle_structure("zandrel/structure", client, std::move(params), server::NoContext{}, t.world);
    auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome);
    if (success == nullptr || !success->value) std::abort();
    Result<boost::json::value> written = server::write_result(std::move(*success->value));
    if (!written.ok()) std::abort();
    written_bytes = boost::json::serialize(written.value()).size();
    benchmark::DoNotOptimize(written_bytes);
  }
  state.counters["file_bytes"] = static_cast<double>(t.bytes);
  state.counters["json_bytes"] = static_cast<double>(written_bytes);
}

BENCHMARK(BM_StructureRequestOfLargestFile)->Unit(benchmark::kMillisecond);

}  // namespace
