// A full problem recheck of the generated corpus (about 200,000 lines): from
// the start of the check on the main thread to the end of the job's last
// publication, on a snapshot with fresh caches each time (as after a build),
// with the worker pool limited to one thread and with all of them.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "analysis/world/world.h"
#include "project/project.h"
#include "server/loop/diagnostics.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

struct Corpus {
  std::shared_ptr<vfs::Vfs> store;
  std::shared_ptr<const world::World> world;
  std::size_t lines = 0;
};

// Built once, on the first call, and shared by the runs with different thread counts. A failed
// write or a project without invocations aborts, as there would be nothing meaningful to measure.
const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    const std::string root = (std::filesystem::temp_directory_path() / "zandrel-problem-check-bench").string();
    std::error_code ec;
    // Clears what an earlier run left, so old files cannot mix with the new project. The error
    // code form keeps a failed removal from throwing.
    std::filesystem::remove_all(root, ec);
    bench::SyntheticOptions options;
    options.min_lines = 200000;
    const bench::SyntheticProject generated = bench::generate_project(options);
    out.lines = generated.line_count();
    if (!bench::write_project(generated, root)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    if (p.invocations.empty()) std::abort();
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    out.store = std::make_shared<vfs::Vfs>();
    out.world = std::make_shared<const world::World>(world::build_uncancellable(out.store, loaded));
    return out;
  }();
  return c;
}

void BM_FullRecheck(benchmark::State& bench_state) {
  const Corpus& c = corpus();
  const int threads = bench_state.range(0) > 0 ? static_cast<int>(bench_state.range(0))
                                               : static_cast<int>(tbb::info::default_concurrency());
  // The limit holds for as long as this object lives, so it must stay in scope for the whole loop.
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));

  std::size_t publications = 0;
  std::size_t diagnostics = 0;
  for (auto _ : bench_state) {
    server::ServerState state;
    auto [tx, rx] = channel::unbounded<message::Message>();
    state.client = std::move(tx);
    state.vfs = c.store;
    // Copied before the clock starts, so the copy is not timed, and a later iteration cannot
    // profit from caches filled by an earlier one.
    state.world = std::make_shared<const world::World>(world::copy_with_fresh_caches(*c.world));
    state.diagnostics_ledger = std::make_shared<server::DiagnosticsLedger>();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    auto hooks = std::make_shared<server::ServerHooks>();
    // The hook captures the mutex, condition variable and flag of this iteration by reference, so
    // it must not run after the iteration ends. Notifying under the lock keeps the waiter from
    // leaving and destroying the condition variable during the call.
    hooks->check_published = [&] {
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    };
    state.hooks = hooks;

    const auto start = std::chrono::steady_clock::now();
    server::recheck_open_documents(state);
    {
      std::unique_lock lock(m);
      // The flag is tested before sleeping, so a job that has already finished is not missed.
      cv.wait(lock, [&] { return done; });
    }
    // The benchmark uses manual time, so just this interval is reported; setup and the draining
    // below are left out.
    bench_state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    publications = 0;
    diagnostics = 0;
    // Empties the channel without blocking, which is enough because the job has reported its end.
    // Each message counts as a publication, but only notifications add to the diagnostics.
    for (;;) {
      auto got = rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) break;
      ++publications;
      if (const auto* note = std::get_if<message::Notification>(&*got.value)) {
        diagnostics += note->params.at("diagnostics").as_array().size();
      }
    }
  }
  bench_state.counters["threads"] = threads;
  bench_state.counters["files"] = static_cast<double>(world::compiled_files(*c.world).size());
  bench_state.counters["lines"] = static_cast<double>(c.lines);
  bench_state.counters["publications"] = static_cast<double>(publications);
  bench_state.counters["diagnostics"] = static_cast<double>(diagnostics);
}

}  // namespace

// Arg: worker threads (0: all).
BENCHMARK(BM_FullRecheck)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
