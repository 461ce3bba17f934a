// Lint in the editor over the generated corpus with the UVM stand-in: the
// lint diagnostics of the largest compiled file as the problem check makes
// them after an edit (fresh snapshot caches, the publisher's store and
// baseline cache kept), with the editor's default rulesets and with every
// ruleset; and a full recheck of the corpus with lint on, from its start on
// the main thread to the job's last publication, on one worker thread and on
// all of them.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "analysis/world/world.h"
#include "server/loop/diagnostics.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "written_corpus.h"

namespace {

// Both benchmarks draw on one corpus, built once and kept for the life of the process, and take a
// snapshot copy with fresh caches from it in each iteration, so no iteration profits from what an
// earlier one computed in those caches. The single-file benchmark calls the lint directly and
// keeps its publisher across iterations. The recheck benchmark builds a new server state each
// time, waits for a hook to signal the end, then counts the messages left in the channel.
struct LintPubCorpus {
  std::shared_ptr<zandrel::vfs::Vfs> store;
  std::shared_ptr<const zandrel::world::World> world;
  zandrel::bench::LargestFile largest;
};

// The static is filled on the first call. Both benchmarks call this before their timing loop, so
// the build stays out of the measured time.
const LintPubCorpus& lint_pub_corpus() {
  static const LintPubCorpus corpus = [] {
    LintPubCorpus out;
    const zandrel::bench::WrittenCorpus& written = zandrel::bench::written_corpus_with_uvm("zandrel-lint-pub-bench");
    out.store = std::make_shared<zandrel::vfs::Vfs>();
    // The snapshot is built over the same store that the full recheck later puts beside a copy of
    // it in the server state; keep the two paired.
    out.world = std::make_shared<const zandrel::world::World>(
        zandrel::world::build_uncancellable(out.store, written.project));
    out.largest = zandrel::bench::largest_compiled_file(*out.world);
    return out;
  }();
  return corpus;
}

std::string lint_pub_root(const zandrel::world::World& w) { return w.project ? w.project->root : std::string(); }

void BM_LintOneFileLargest(benchmark::State& state) {
  using zandrel::lint_pub::Ruleset;
  const LintPubCorpus& c = lint_pub_corpus();
  auto publisher = std::make_shared<zandrel::lint_pub::LintPublisher>();
  zandrel::lint_pub::LintClientSettings settings;
  // With argument 0 the settings stay as default-constructed.
  if (state.range(0) == 1) settings.rulesets = {Ruleset::Recommended, Ruleset::RecommendedPreview, Ruleset::Wuxo};
  const auto store = zandrel::lint_pub::update_settings(*publisher, lint_pub_root(*c.world), settings);
  std::size_t shown = 0;
  std::uint64_t hidden = 0;
  for (auto _ : state) {
    // Copying the snapshot is setup, so the clock stands still for it.
    state.PauseTiming();
    auto w = std::make_shared<const zandrel::world::World>(zandrel::world::copy_with_fresh_caches(*c.world));
    state.ResumeTiming();
    const zandrel::server::LintContextRef context{store, w, publisher, {}};
    const zandrel::lint_pub::LintPublishResult r = zandrel::server::lint_one_file(context, c.largest.file, 0);
    shown = r.diagnostics.size();
    hidden = r.hidden;
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.largest.bytes));
  state.counters["bytes"] = static_cast<double>(c.largest.bytes);
  state.counters["shown"] = static_cast<double>(shown);
  state.counters["hidden"] = static_cast<double>(hidden);
}

void BM_FullRecheckWithLint(benchmark::State& bench_state) {
  const LintPubCorpus& c = lint_pub_corpus();
  const int threads = bench_state.range(0) > 0 ? static_cast<int>(bench_state.range(0))
                                               : static_cast<int>(tbb::info::default_concurrency());
  // The limit holds only while this object lives, so it must stay in scope for the whole loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

  std::size_t publications = 0;
  std::size_t lint_diagnostics = 0;
  for (auto _ : bench_state) {
    zandrel::server::ServerState state;
    auto [tx, rx] = zandrel::channel::unbounded<zandrel::message::Message>();
    // Only the sending end moves into the state; the receiver stays here, and messages queue up
    // until the drain below.
    state.client = std::move(tx);
    state.vfs = c.store;
    state.world = std::make_shared<const zandrel::world::World>(zandrel::world::copy_with_fresh_caches(*c.world));
    state.diagnostics_ledger = std::make_shared<zandrel::server::DiagnosticsLedger>();
    state.lint_state = std::make_shared<zandrel::lint_pub::LintPublisher>();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    auto hooks = std::make_shared<zandrel::server::ServerHooks>();
    hooks->check_published = [&] {
      std::lock_guard lock(m);
      done = true;
      // Notifying under the lock keeps the waiter from returning, and destroying cv, before this
      // call is over.
      cv.notify_all();
    };
    state.hooks = hooks;

    const auto start = std::chrono::steady_clock::now();
    zandrel::server::recheck_open_documents(state);
    {
      std::unique_lock lock(m);
      // The predicate covers a hook that ran before the wait began, as well as spurious wakeups.
      cv.wait(lock, [&] { return done; });
    }
    // The time is taken before the drain, so counting messages costs nothing in the result.
    bench_state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // Reset per iteration, or three iterations would report triple counts.
    publications = 0;
    lint_diagnostics = 0;
    for (;;) {
      auto got = rx.try_recv();
      if (got.status != zandrel::channel::RecvStatus::Ok) break;
      ++publications;
      // Other kinds of message still count as publications, but only notifications are searched
      // for lint diagnostics.
      if (const auto* note = std::get_if<zandrel::message::Notification>(&*got.value)) {
        for (const auto& d : note->params.at("diagnostics").as_array())
          lint_diagnostics += d.at("source").as_string() == zandrel::lint_pub::kLintSource ? 1 : 0;
      }
    }
  }
  bench_state.counters["threads"] = threads;
  bench_state.counters["files"] = static_cast<double>(zandrel::world::compiled_files(*c.world).size());
  bench_state.counters["publications"] = static_cast<double>(publications);
  bench_state.counters["lint_diagnostics"] = static_cast<double>(lint_diagnostics);
}

}  // namespace

// Arg: 0 the editor's default rulesets, 1 every ruleset.
BENCHMARK(BM_LintOneFileLargest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// Arg: worker threads (0: all).
BENCHMARK(BM_FullRecheckWithLint)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
