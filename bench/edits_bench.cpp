// Edit-to-revision latency of the language server over the generated corpus
// (about 200,000 lines): a class file open in the editor is changed, the
// change is noted (`server::document_changed`), the update is handed out at
// once (the 200 ms edit delay is left out), the "zandrel-update" thread
// updates the snapshot, and the event loop lands it and sends
// "zandrel/revision". Reports the median and the 95th percentile over 60
// edits; the goal is 20 ms at the 95th percentile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/world/world.h"
#include "project/project.h"
#include "server/loop/edits/edits.h"
#include "server/protocol/message.h"
#include "server/server.h"
#include "synthetic_project.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

using Corpus = bench::WrittenCorpus;

const Corpus& corpus() { return bench::written_corpus("zandrel-edits-bench"); }

// Collects the files whose path ends in suffix, in corpus order, and takes the one at index size /
// 2: of 5 matches the third, of 4 also the third. With no match that index would be out of range,
// so it aborts. The result points into c, which has to outlive it.
const bench::SyntheticFile& middle_class_file(const Corpus& c, const std::string& suffix) {
  std::vector<const bench::SyntheticFile*> found;
  for (const auto& f : c.files)
    if (f.path.ends_with(suffix)) found.push_back(&f);
  if (found.empty()) std::abort();
  return *found[found.size() / 2];
}

bool is_revision(const message::Message& m) {
  const auto* n = std::get_if<message::Notification>(&m);
  return n != nullptr && n->method == "zandrel/revision";
}

void edit_to_revision(benchmark::State& bench_state, const std::string& suffix) {
  const Corpus& c = corpus();
  const bench::SyntheticFile& file = middle_class_file(c, suffix);
  const std::string path = (std::filesystem::path(c.root) / file.path).lexically_normal().string();
  std::string edited = file.text;
  const std::size_t eol = edited.find('\n');
  // Adds one x at the end of the first line, or at the end of the text if it has no newline, so
  // the number of lines stays the same.
  edited.insert(eol == std::string::npos ? edited.size() : eol, "x");
  // Index i % 2 makes even rounds write the edited text and odd rounds the original. The document
  // is opened with the original, so every round changes it, and round 59 leaves it as it began.
  const std::string texts[2] = {edited, file.text};

  for (auto _ : bench_state) {
    bench_state.PauseTiming();
    server::ServerState state;
    auto [client_tx, client_rx] = channel::unbounded<message::Message>();
    auto [event_tx, event_rx] = channel::unbounded<server::Event>();
    auto [job_tx, job_rx] = channel::unbounded<server::UpdateJob>();
    state.client = std::move(client_tx);
    state.vfs = std::make_shared<vfs::Vfs>();
    state.world = std::make_shared<const world::World>(world::build_uncancellable(state.vfs, c.project));
    state.in_flight = std::make_shared<server::InFlightTable>();
    state.diagnostics_ledger = std::make_shared<server::DiagnosticsLedger>();
    state.semantic_tokens = std::make_shared<server::SemanticTokenCache>();
    state.lint_state = std::make_shared<lint_pub::LintPublisher>();
    state.hooks = std::make_shared<const server::ServerHooks>();
    state.edits.update_jobs = std::move(job_tx);
    // The event sender and the job receiver are moved, so this function keeps neither; the job
    // sender stays in state.edits until the end of the iteration.
    if (!server::start_update_thread(std::move(event_tx), state.client, std::move(job_rx), state.hooks)) std::abort();
    int version = 1;
    // Opening takes version 2 and the 60 edits take 3 to 62, so the version rises with each text.
    FileId id = state.vfs->set_text(path, std::make_shared<const std::string>(file.text), ++version);
    state.open_documents[id] = "file://" + path;
    std::vector<double> ms;
    bench_state.ResumeTiming();

    for (int i = 0; i < 60; ++i) {
      id = state.vfs->set_text(path, std::make_shared<const std::string>(texts[i % 2]), ++version);
      // The clock starts after set_text, so storing the new text is left out of the measured time.
      const auto start = std::chrono::steady_clock::now();
      server::document_changed(state, id);
      server::schedule_update(state);  // as if the edit delay had passed
      bool revised = false;
      while (!revised) {
        auto event = event_rx.recv();
        if (!event) std::abort();
        server::handle_event(state, std::move(*event));
        // Takes what is queued without waiting, and goes on past a revision so that no queued
        // message is left to count for the next edit.
        for (;;) {
          auto got = client_rx.try_recv();
          if (got.status != channel::RecvStatus::Ok) break;
          revised = revised || is_revision(*got.value);
        }
        // With no update running, the next recv could wait for an event that nothing will send, so
        // another update is asked for.
        if (!revised && !state.edits.running_update) server::schedule_update(state);
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }

    bench_state.PauseTiming();
    std::sort(ms.begin(), ms.end());
    bench_state.counters["p50_ms"] = ms[ms.size() / 2];
    // With 60 sorted samples this is index 57, the 58th smallest; the median above is index 30.
    bench_state.counters["p95_ms"] = ms[(ms.size() * 95) / 100];
    bench_state.counters["worst_ms"] = ms.back();
    bench_state.counters["units_reading_file"] = static_cast<double>(world::units_reading_file(*state.world, id).size());
    bench_state.counters["revision"] = static_cast<double>(state.revision);
    state.edits.update_jobs = server::UpdateJobSender();  // the update thread ends
    bench_state.ResumeTiming();
  }
}

void BM_EditToRevisionLeafClass(benchmark::State& state) { edit_to_revision(state, "_transaction.svh"); }
void BM_EditToRevisionComponentClass(benchmark::State& state) { edit_to_revision(state, "_components.svh"); }

}  // namespace

// One iteration already holds 60 edits, and a second would overwrite the counters of the first.
BENCHMARK(BM_EditToRevisionLeafClass)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditToRevisionComponentClass)->Iterations(1)->Unit(benchmark::kMillisecond);
