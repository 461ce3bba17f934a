// The four requests an editor sends most, at 1,000 identifiers of the
// generated project (about 200,000 lines) drawn with a fixed seed: hover,
// definition, references and completion, each through its request handler
// and the job's writing of the result (key order and the JSON text), on one
// thread. Reports the 50th and 95th percentile of one call, and the process's
// peak resident memory once the project is loaded (the snapshot a server
// holds after its first build).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "server/dispatch/spawn.h"
#include "seeded_positions.h"
#include "written_corpus.h"

namespace {

// What the four benchmarks share: the snapshot, held by shared pointer as the handlers take it,
// the cursors to ask at, and the memory peak read right after the build.
struct EditorRequestsTarget {
  std::shared_ptr<const zandrel::world::World> world;
  std::vector<zandrel::bench::SeededCursor> positions;
  double peak_after_load_mb = 0;
};

constexpr std::size_t kEditorRequestPositions = 1'000;
// With a fixed seed, the same corpus gives the same draw in every run, so times can be compared
// between runs.
constexpr std::uint64_t kEditorRequestSeed = 0x5eed'0129;

// VmHWM of this process, in MiB.
double editor_requests_peak_mb() {
  std::ifstream status("/proc/self/status");
  // The line holds a label, blanks and a figure in kB. Dropping the 6 characters of the label is
  // enough, as stod skips the blanks and stops at the unit: 204800 kB gives 200.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  // Reached when the file cannot be opened or has no such line, as on a system without /proc.
  return 0;
}

const EditorRequestsTarget& editor_requests_target() {
  static const EditorRequestsTarget t = [] {
    using namespace zandrel;
    EditorRequestsTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-editor-requests-bench");
    out.world = std::make_shared<const world::World>(
        world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project));
    // Read before the positions are drawn, so the token lists and line lookups of the draw do not
    // count. The figure is the peak of the whole process up to here, including the writing of the
    // corpus.
    out.peak_after_load_mb = editor_requests_peak_mb();
    const world::World& w = *out.world;
    // Offsets inside identifier tokens only, as a user points at names.
    bench::seeded_offsets(w, kEditorRequestPositions, kEditorRequestSeed, [&](const bench::SeededOffset& drawn) {
      const vfs::TokenList tokens = world::file_tokens(w, drawn.file);
      if (!tokens) return false;
      // Finds the first token that starts after the offset; the one before it is the only one that
      // can contain the offset. With tokens starting at 10, 14 and 20, offset 15 stops at 20 and
      // the candidate is the token at 14. This needs the list sorted by start.
      auto at = std::upper_bound(tokens->begin(), tokens->end(), drawn.offset,
                                 [](std::uint32_t offset, const lexer::Token& t) { return offset < t.span.start; });
      // The offset lies before the first token, or the list is empty, so there is no token to step
      // back to.
      if (at == tokens->begin()) return false;
      const lexer::Token& token = *(at - 1);
      // The end is exclusive: an identifier spanning 14 to 18 accepts 17 and turns down 18. The
      // test also drops offsets in the blanks after a token.
      if (token.kind != TokenKind::Ident || drawn.offset >= token.span.end) return false;
      const auto range = ide::span_range(w, Span{drawn.file, drawn.offset, drawn.offset});
      if (!range) return false;
      out.positions.push_back({ide::file_url(w.vfs->path(drawn.file)), {range->start.line, range->start.character}});
      return true;
    });
    return out;
  }();
  return t;
}

// Runs one handler at every drawn position and times each call separately. Params must have a text
// document and a position; its other fields keep their defaults.
template <class Params, class Handler>
void run_editor_request(benchmark::State& state, std::string_view method, Handler handler) {
  using namespace zandrel;
  const EditorRequestsTarget& t = editor_requests_target();
  // The receiver is never read, but it stays in scope so that the channel keeps its receiving end
  // while the handlers hold the sender.
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::vector<double> call_us;
  call_us.reserve(t.positions.size());
  std::size_t answered = 0;
  for (auto _ : state) {
    // Cleared for each pass, so the percentiles and the answered share describe the same, last
    // pass.
    call_us.clear();
    answered = 0;
    for (const bench::SeededCursor& p : t.positions) {
      // Filled before the clock starts, and anew for each call because the handler takes the
      // parameters by move.
      Params params{};
      params.text_document = {p.uri};
      params.position = p.position;
      const auto start = std::chrono::steady_clock::now();
      server::HandlerOutcome outcome = handler(method, client, std::move(params), server::NoContext{}, t.world);
      std::string text;
      // Other outcomes leave the text empty and so count as unanswered. A success without a value
      // is written as JSON null, so its writing is timed too.
      if (auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome)) {
        Result<boost::json::value> written =
            server::write_result(success->value ? std::move(*success->value) : boost::json::value(nullptr));
        if (written.ok()) text = boost::json::serialize(written.value());
      }
      const auto stop = std::chrono::steady_clock::now();
      // Only a bare null, a bare empty array or no text counts as unanswered; an object with an
      // empty list inside it still counts as answered.
      answered += text != "null" && text != "[]" && !text.empty();
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  state.counters["positions"] = static_cast<double>(call_us.size());
  state.counters["answered_share"] = call_us.empty() ? 0.0 : static_cast<double>(answered) / call_us.size();
  state.counters["peak_after_load_MiB"] = t.peak_after_load_mb;
  bench::set_percentiles(state, call_us, {50, 95});
}

void BM_HoverAtIdentifiers(benchmark::State& state) {
  run_editor_request<zandrel::server::HoverParams>(state, "textDocument/hover", &zandrel::server::handle_hover);
}
void BM_DefinitionAtIdentifiers(benchmark::State& state) {
  run_editor_request<zandrel::server::DefinitionParams>(state, "textDocument/definition",
                                                        &zandrel::server::handle_definition);
}
void BM_ReferencesAtIdentifiers(benchmark::State& state) {
  run_editor_request<zandrel::server::ReferenceParams>(state, "textDocument/references",
                                                       &zandrel::server::handle_references);
}
void BM_CompletionAtIdentifiers(benchmark::State& state) {
  run_editor_request<zandrel::server::CompletionParams>(state, "textDocument/completion",
                                                        &zandrel::server::handle_completion);
}

// One iteration already covers all drawn positions, so the time the library reports is that of a
// whole pass; the cost of a single call is in the percentiles.
BENCHMARK(BM_HoverAtIdentifiers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DefinitionAtIdentifiers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReferencesAtIdentifiers)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompletionAtIdentifiers)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
