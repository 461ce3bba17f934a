// The signal and register requests through their handlers, answers written
// as the client gets them. registerAt on one generated block of 500
// registers, once with an empty register-top cache (the model is built) and
// once with the model cached; checksOf on the most referenced clock of the
// generated corpus. Reports the median time of one request in ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <boost/json/serialize.hpp>

#include "analysis/ide/ide.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "server/dispatch/spawn.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

// Takes the outcome by value so that the answer can be moved out and not copied. A success that
// carries no value is written as JSON null, while a failed request or a failed write aborts, so an
// error answer cannot slip into the timings.
std::string request_signals_text(server::HandlerOutcome outcome) {
  auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome);
  if (success == nullptr) std::abort();
  Result<boost::json::value> written =
      server::write_result(success->value ? std::move(*success->value) : boost::json::value(nullptr));
  if (!written.ok()) std::abort();
  return boost::json::serialize(written.value());
}

// Sorts the caller's samples in place, so their time order is lost. With an even count it takes
// the upper of the two middle values: four samples give index 2, the third smallest. No samples
// give 0.
void request_signals_median(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0.0 : ms[ms.size() / 2];
}

// The static is filled on the first call and shared by later ones, so the project is written and
// loaded once per process however often the benchmark function is entered.
const std::shared_ptr<const world::World>& request_signals_registers() {
  static const std::shared_ptr<const world::World> w = [] {
    const std::string dir = (std::filesystem::temp_directory_path() / "zandrel-request-registers-bench").string();
    std::error_code ec;
    // Clears what an earlier run left in the directory, since old files would mix with the new
    // project. The error_code overload reports through ec and does not throw.
    std::filesystem::remove_all(dir, ec);
    if (!bench::write_project(bench::generate_register_blocks(1, 500), dir)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(dir, std::nullopt, {}, progress);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(dir, std::move(p), {}));
    world::World built = world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
    // Has to be set here, while the world can still be changed; the next line moves it into a
    // const object.
    built.spare_word = 1;
    return std::make_shared<const world::World>(std::move(built));
  }();
  return w;
}

// range(0): 1 builds the model in every request, 0 takes it from the cache.
void BM_RegisterAt(benchmark::State& state) {
  // Fetched ahead of the loop, so writing and loading the project stays out of the samples.
  const auto& w = request_signals_registers();
  const bool build = state.range(0) != 0;
  auto [client, client_rx] = channel::unbounded<message::Message>();
  // Each entry of the function starts with an empty cache. With range 0 the first request
  // therefore still builds the model, but that is one slow sample, and the median passes over it
  // from three samples on.
  auto cache = std::make_shared<server::RegisterTopCache<registers::RegisterModel>>();
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Clearing comes before the clock starts, so dropping the old model is not part of the sample.
    if (build) cache->clear();
    const auto start = std::chrono::steady_clock::now();
    const std::string text = request_signals_text(server::handle_register_at(
        "zandrel/registerAt", client, server::RegisterAtParams{std::nullopt, "0x40"}, cache, w));
    const auto stop = std::chrono::steady_clock::now();
    bytes = text.size();
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
  request_signals_median(state, ms);
}

// The chosen clock with the world it was found in. Holding the world by shared_ptr keeps it alive
// for the requests that use the position.
struct RequestSignalsClock {
  std::shared_ptr<const world::World> world;
  std::string uri;
  server::Position position;
  std::size_t uses = 0;
};

const RequestSignalsClock& request_signals_clock() {
  static const RequestSignalsClock t = [] {
    RequestSignalsClock out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-request-signals-bench");
    world::World built = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    built.spare_word = 1;
    out.world = std::make_shared<const world::World>(std::move(built));
    const world::World& w = *out.world;
    std::optional<Span> best;
    for (const world::SharedUnit& slot : w.units) {
      // Built-in units cannot supply the clock, though the counting loop below does include their
      // uses.
      if (!slot || slot->kind == world::UnitKind::BuiltIn) continue;
      for (const ast::Item& item : slot->ast->items) {
        if (item.kind != ast::ItemKind::Variable && item.kind != ast::ItemKind::Net &&
            item.kind != ast::ItemKind::Port)
          continue;
        const std::string_view name = item.name.view();
        // A case-sensitive substring test, so a name like clk_div is a candidate too.
        if (name.find("clk") == std::string_view::npos && name.find("clock") == std::string_view::npos) continue;
        // Uses are summed by name over the units, without resolving them. Two declarations called
        // clk therefore get the same total.
        std::size_t uses = 0;
        for (const world::SharedUnit& other : w.units) {
          if (!other) continue;
          const world::NameUses& by_name = world::name_uses(*other);
          const auto hit = by_name.find(name);
          if (hit != by_name.end()) uses += hit->second.size();
        }
        // The strict comparison keeps the first of equal candidates, and the test on best accepts
        // a first candidate even with zero uses.
        if (!best || uses > out.uses) {
          best = item.name_span;
          out.uses = uses;
        }
      }
    }
    if (!best) std::abort();
    const auto place = ide::span_location(w, *best);
    if (!place) std::abort();
    out.uri = place->uri;
    // The start of the declared name, so the request points at the identifier itself.
    out.position = {place->range.start.line, place->range.start.character};
    return out;
  }();
  return t;
}

void BM_ChecksOfTheMostReferencedClock(benchmark::State& state) {
  const RequestSignalsClock& t = request_signals_clock();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = request_signals_text(server::handle_checks_of(
        "zandrel/checksOf", client, server::LocateParams{{t.uri}, t.position}, server::NoContext{}, t.world));
    const auto stop = std::chrono::steady_clock::now();
    bytes = text.size();
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  // The number of uses of the name, which gives the scale of the request, not the number of checks
  // in the answer.
  state.counters["uses"] = static_cast<double>(t.uses);
  state.counters["json_bytes"] = static_cast<double>(bytes);
  request_signals_median(state, ms);
}

// No iteration count is fixed, so the library may enter the function several times with growing
// counts; the static fixtures make that cheap.
BENCHMARK(BM_RegisterAt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChecksOfTheMostReferencedClock)->Unit(benchmark::kMillisecond);

}  // namespace
