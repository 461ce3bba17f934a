// The code-action handler at 1,000 cursor positions of the generated corpus
// (with its stand-in UVM base classes), drawn with a fixed seed over every
// compiled file: a file by its share of the bytes, then a byte offset in it,
// turned into a line and UTF-16 character. Editors ask for code actions on
// every cursor move, so each request is the empty range at the cursor, with
// no `only` list; a second run asks for the cursor's whole line. One call is
// the handler (position conversion, the file's problems and their fixes, the
// implement and connection rewrites, protocol records) plus the job's
// writing of the result. Reports the 50th and 95th percentile of one call,
// the share of requests answered with at least one action and the actions
// answered in all.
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

struct CodeActionTarget {
  std::shared_ptr<const zandrel::world::World> world;
  std::vector<zandrel::bench::SeededCursor> cursors;
};

constexpr std::size_t kActionCursors = 1'000;
constexpr std::uint64_t kActionSeed = 0x5eed'ac71;
// A character past every line's end: the line's end, as clients send it.
constexpr std::uint32_t kActionLineEnd = 100'000;

const CodeActionTarget& code_action_target() {
  static const CodeActionTarget t = [] {
    using namespace zandrel;
    CodeActionTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-code-actions-bench");
    out.world = std::make_shared<const world::World>(
        world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project));
    out.cursors = bench::seeded_cursors(*out.world, kActionCursors, kActionSeed);
    return out;
  }();
  return t;
}

void run_code_actions(benchmark::State& state, bool whole_line) {
  using namespace zandrel;
  const CodeActionTarget& t = code_action_target();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::vector<double> call_us;
  call_us.reserve(t.cursors.size());
  std::size_t answered = 0;
  std::size_t actions = 0;
  for (auto _ : state) {
    call_us.clear();
    answered = 0;
    actions = 0;
    for (const bench::SeededCursor& c : t.cursors) {
      server::CodeActionParams params;
      params.text_document.uri = c.uri;
      params.range.start = whole_line ? server::Position{c.position.line, 0} : c.position;
      params.range.end = whole_line ? server::Position{c.position.line, kActionLineEnd} : c.position;
      const auto start = std::chrono::steady_clock::now();
      server::HandlerOutcome outcome = server::handle_code_action(
          "textDocument/codeAction", client, std::move(params), server::CodeActionContext{}, t.world);
      std::size_t count = 0;
      if (auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome)) {
        Result<boost::json::value> written =
            server::write_result(success->value ? std::move(*success->value) : boost::json::value(nullptr));
        if (written.ok()) {
          if (const boost::json::array* list = written.value().if_array()) count = list->size();
          benchmark::DoNotOptimize(boost::json::serialize(written.value()));
        }
      }
      const auto stop = std::chrono::steady_clock::now();
      answered += count > 0;
      actions += count;
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  state.counters["cursors"] = static_cast<double>(call_us.size());
  state.counters["answered_share"] = call_us.empty() ? 0.0 : static_cast<double>(answered) / call_us.size();
  state.counters["actions"] = static_cast<double>(actions);
  bench::set_percentiles(state, call_us, {50, 95});
}

void BM_CodeActionsAtSeededCursors(benchmark::State& state) { run_code_actions(state, false); }
void BM_CodeActionsOverTheCursorsLine(benchmark::State& state) { run_code_actions(state, true); }

BENCHMARK(BM_CodeActionsAtSeededCursors)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CodeActionsOverTheCursorsLine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
