// Keystrokes in the UVM 1.2 library (the corpora folder beside the project,
// its own build file compiling src/uvm_pkg.sv, which includes 142 files)
// through the language server's event loop, as an editor makes them.
//
// BM_UvmKeystroke: 20 places spread over base/uvm_component.svh,
// base/uvm_object.svh, seq/uvm_sequence_base.svh and reg/uvm_reg.svh, found
// by anchor texts (the run aborts when an anchor is missing or not unique):
// an identifier inside a method body, the name in a declaration line and a
// word in a comment. Each keystroke types one letter at its place, the next
// one takes it back, the places in turn, three rounds (120 edits), each from
// the snapshot the previous one made. The four files are open documents. An
// edit is noted (`server::document_changed`) and its update handed out at
// once (the editor's edit delay left out); the "zandrel-update" thread
// derives the snapshot and the event loop lands it. Reported:
//   landed_p50_ms / landed_p95_ms: edit to "zandrel/revision" (the new
//     snapshot installed, after what the update thread computes for it);
//   problems_p50_ms / problems_p95_ms: edit to the end of the problem check
//     that the landing starts (every file it covers published, lint of open
//     and closed files included): the editor shows the new problems then;
//   declarations_changed: edits whose landing rechecked every file;
//   cpu_ms_per_edit: the CPU time of all threads per edit, less at the mercy
//     of other load on the machine than the wall times;
//   publications: problem lists sent (a typed letter in a body or a name
//     shows problems, taking it back clears them).
//
// BM_UvmFullLoad: the same package loaded from nothing as the server does at
// start: the project load (build file, define tables), the full build and
// the problem check of every file that follows it, five times: the medians of
// the parts and of the whole (load_ms, build_ms, check_ms, total_ms), and the
// first load of the process (first_total_ms).
//
// Run pinned to two cores (`taskset -c 0,1`), as the figures in the notes.
// Without the corpora folder the benchmark says so and fails.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "base/allocator.h"
#include "project/project.h"
#include "server/loop/diagnostics.h"
#include "server/loop/edits/edits.h"
#include "server/main/main.h"
#include "server/protocol/message.h"
#include "server/server.h"
#include "server/shared.h"

namespace {

using namespace zandrel;
using BenchClock = std::chrono::steady_clock;

double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// The library's project folder; the run ends here when it is missing.
std::string uvm_root() {
#ifdef ZANDREL_CORPORA
  const std::string root = std::string(ZANDREL_CORPORA) + "/uvm-1.2";
  if (std::filesystem::exists(root + "/src/uvm_pkg.sv")) return root;
  std::fprintf(stderr, "uvm_update_bench: no UVM 1.2 library at %s\n", root.c_str());
#else
  std::fprintf(stderr, "uvm_update_bench: built without the corpora folder (../shared/corpora beside the project)\n");
#endif
  std::exit(1);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "uvm_update_bench: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Where a keystroke goes: one letter typed right after `anchor`, a text that
// occurs exactly once in the file.
struct KeystrokePlace {
  const char* file;  // below src/
  const char* kind;  // "body", "declaration" or "comment"
  const char* anchor;
};

constexpr KeystrokePlace kPlaces[] = {
    {"base/uvm_component.svh", "body", "    return m_children"},
    {"base/uvm_component.svh", "body", "  m_domain = parent.m_domain"},
    {"base/uvm_component.svh", "declaration", "protected uvm_domain m_domain"},
    {"base/uvm_component.svh", "declaration", "/*protected*/ bit  m_build_done"},
    {"base/uvm_component.svh", "comment", "// set_domain stores"},
    {"base/uvm_object.svh", "body", "  m_inst_id = m_inst_count"},
    {"base/uvm_object.svh", "body", "    this.srandom"},
    {"base/uvm_object.svh", "declaration", "local string m_leaf_name"},
    {"base/uvm_object.svh", "declaration", "static bit use_uvm_seeding"},
    {"base/uvm_object.svh", "comment", "// This bit enables"},
    {"seq/uvm_sequence_base.svh", "body", "    m_priority = value"},
    {"seq/uvm_sequence_base.svh", "body", "    m_use_response_handler = enable"},
    {"seq/uvm_sequence_base.svh", "declaration", "local bit is_rel_default"},
    {"seq/uvm_sequence_base.svh", "declaration", "protected int               response_queue_depth"},
    {"seq/uvm_sequence_base.svh", "comment", "// Each sequencer will"},
    {"reg/uvm_reg.svh", "body", "      m_fields[i].reset"},
    {"reg/uvm_reg.svh", "body", "      return {m_regfile_parent"},
    {"reg/uvm_reg.svh", "declaration", "local int               m_lineno"},
    {"reg/uvm_reg.svh", "declaration", "local static int unsigned m_max_size"},
    {"reg/uvm_reg.svh", "comment", "// Fields in LSB"},
};

struct Keystroke {
  std::string path;
  std::string typed;  // the file with the letter
};

// The edited texts of every place, from the files on disk; aborts the run
// when an anchor is missing or found twice.
std::vector<Keystroke> keystrokes(const std::string& src, std::vector<std::pair<std::string, std::string>>& originals) {
  std::vector<Keystroke> out;
  for (const KeystrokePlace& place : kPlaces) {
    const std::string path = (std::filesystem::path(src) / place.file).lexically_normal().string();
    auto known = std::find_if(originals.begin(), originals.end(), [&](const auto& o) { return o.first == path; });
    if (known == originals.end()) {
      originals.emplace_back(path, read_file(path));
      known = originals.end() - 1;
    }
    const std::string& text = known->second;
    const std::string anchor = place.anchor;
    const std::size_t at = text.find(anchor);
    if (at == std::string::npos || text.find(anchor, at + 1) != std::string::npos) {
      std::fprintf(stderr, "uvm_update_bench: the %s anchor \"%s\" is %s in %s\n", place.kind, place.anchor,
                   at == std::string::npos ? "missing" : "not unique", place.file);
      std::exit(1);
    }
    std::string typed = text;
    typed.insert(at + anchor.size(), "q");
    out.push_back(Keystroke{path, std::move(typed)});
  }
  return out;
}

// Counts the problem checks that ended, for the thread that waits for one.
struct CheckCounter {
  std::mutex lock;
  std::condition_variable ended;
  std::uint64_t started = 0;
  std::uint64_t finished = 0;

  void wait_all_finished() {
    std::unique_lock hold(lock);
    ended.wait(hold, [&] { return finished == started; });
  }
};

// A server state as the start sequence leaves it, with the update thread
// running and the problem checks counted.
struct Session {
  server::ServerState state;
  channel::Receiver<message::Message> client_rx;
  channel::Receiver<server::Event> event_rx;
  std::shared_ptr<CheckCounter> checks = std::make_shared<CheckCounter>();
  std::uint64_t publications = 0;  // problem lists sent to the editor

  explicit Session(const std::string& root) {
    auto [client_tx, client] = channel::unbounded<message::Message>();
    auto [event_tx, events] = channel::unbounded<server::Event>();
    auto [job_tx, job_rx] = channel::unbounded<server::UpdateJob>();
    client_rx = std::move(client);
    event_rx = std::move(events);
    state.client = std::move(client_tx);
    state.root = root;
    state.vfs = std::make_shared<vfs::Vfs>();
    state.in_flight = std::make_shared<server::InFlightTable>();
    state.diagnostics_ledger = std::make_shared<server::DiagnosticsLedger>();
    state.semantic_tokens = std::make_shared<server::SemanticTokenCache>();
    state.lint_state = std::make_shared<lint_pub::LintPublisher>();
    auto hooks = std::make_shared<server::ServerHooks>();
    hooks->fifth = [checks = checks](bool starting) {
      if (!starting) return;
      std::lock_guard hold(checks->lock);
      ++checks->started;
    };
    hooks->check_published = [checks = checks] {
      std::lock_guard hold(checks->lock);
      ++checks->finished;
      checks->ended.notify_all();
    };
    state.hooks = std::move(hooks);
    state.edits.update_jobs = std::move(job_tx);
    if (!server::start_update_thread(std::move(event_tx), state.client, std::move(job_rx), state.hooks)) std::abort();
  }

  ~Session() {
    checks->wait_all_finished();
    state.edits.update_jobs = server::UpdateJobSender();  // the update thread ends
  }

  void drain_client(bool& revised) {
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) break;
      const auto* n = std::get_if<message::Notification>(&*got.value);
      revised = revised || (n != nullptr && n->method == "zandrel/revision");
      if (n != nullptr && n->method == "textDocument/publishDiagnostics") ++publications;
    }
  }
};

// Loads and builds the project and runs the problem check of every file, as
// the server does after its first build; the timings of the three steps.
struct LoadTimes {
  double load_ms = 0;
  double build_ms = 0;
  double check_ms = 0;
};

LoadTimes load_session(Session& s, const std::string& root) {
  LoadTimes times;
  const auto t0 = BenchClock::now();
  project::BuildProgress progress;
  auto loaded = std::make_shared<const world::LoadedProject>(
      server::load_project_for_build(root, s.state.settings, progress));
  if (loaded->project.invocations.empty()) {
    std::fprintf(stderr, "uvm_update_bench: %s compiles nothing\n", root.c_str());
    std::exit(1);
  }
  times.load_ms = ms_since(t0);
  const auto t1 = BenchClock::now();
  s.state.world = std::make_shared<const world::World>(world::build_uncancellable(s.state.vfs, loaded));
  times.build_ms = ms_since(t1);
  const auto t2 = BenchClock::now();
  server::recheck_open_documents(s.state);
  s.checks->wait_all_finished();
  times.check_ms = ms_since(t2);
  return times;
}

// User and system time of every thread of this process so far.
double process_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double percentile(std::vector<double> values, int p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

void BM_UvmFullLoad(benchmark::State& bench_state) {
  allocator::configure();
  main::configure_worker_pool();
  const std::string root = uvm_root();
  constexpr int kLoads = 5;
  for (auto _ : bench_state) {
    std::vector<double> load_ms, build_ms, check_ms, total_ms;
    for (int i = 0; i < kLoads; ++i) {
      Session s(root);
      const auto start = BenchClock::now();
      const LoadTimes times = load_session(s, root);
      total_ms.push_back(ms_since(start));
      load_ms.push_back(times.load_ms);
      build_ms.push_back(times.build_ms);
      check_ms.push_back(times.check_ms);
      bench_state.counters["files"] = static_cast<double>(world::compiled_files(*s.state.world).size());
    }
    bench_state.SetIterationTime(percentile(total_ms, 50) / 1e3);
    bench_state.counters["first_total_ms"] = total_ms.front();
    bench_state.counters["load_ms"] = percentile(load_ms, 50);
    bench_state.counters["build_ms"] = percentile(build_ms, 50);
    bench_state.counters["check_ms"] = percentile(check_ms, 50);
    bench_state.counters["total_ms"] = percentile(total_ms, 50);
  }
}

void BM_UvmKeystroke(benchmark::State& bench_state) {
  allocator::configure();
  main::configure_worker_pool();
  const std::string root = uvm_root();
  std::vector<std::pair<std::string, std::string>> originals;
  const std::vector<Keystroke> places = keystrokes(root + "/src", originals);
  // ZANDREL_BENCH_ROUNDS sets another number of rounds (for a profiler).
  int rounds = 3;
  if (const char* wanted = std::getenv("ZANDREL_BENCH_ROUNDS")) rounds = std::max(1, std::atoi(wanted));

  for (auto _ : bench_state) {
    bench_state.PauseTiming();
    Session s(root);
    (void)load_session(s, root);
    int version = 1;
    for (const auto& [path, text] : originals) {
      const FileId id = s.state.vfs->set_text(path, std::make_shared<const std::string>(text), ++version);
      s.state.open_documents[id] = ide::file_url(path);
    }
    s.publications = 0;
    std::vector<double> landed;
    std::vector<double> problems;
    std::uint64_t declaration_rechecks = 0;
    const double cpu_before = process_cpu_ms();
    bench_state.ResumeTiming();

    for (int round = 0; round < rounds; ++round) {
      for (const Keystroke& k : places) {
        const std::string& original =
            std::find_if(originals.begin(), originals.end(), [&](const auto& o) { return o.first == k.path; })->second;
        for (const std::string* text : {&k.typed, &original}) {
          const std::uint64_t full_before = s.state.diagnostics_ledger->full_check_generation;
          const FileId id = s.state.vfs->set_text(k.path, std::make_shared<const std::string>(*text), ++version);
          const auto start = BenchClock::now();
          server::document_changed(s.state, id);
          server::schedule_update(s.state);  // as if the edit delay had passed
          bool revised = false;
          while (!revised) {
            auto event = s.event_rx.recv();
            if (!event) std::abort();
            server::handle_event(s.state, std::move(*event));
            s.drain_client(revised);
            if (!revised && !s.state.edits.running_update) server::schedule_update(s.state);
          }
          landed.push_back(ms_since(start));
          s.checks->wait_all_finished();
          problems.push_back(ms_since(start));
          if (s.state.diagnostics_ledger->full_check_generation != full_before) ++declaration_rechecks;
          bool ignored = false;
          s.drain_client(ignored);
        }
      }
    }

    bench_state.PauseTiming();
    bench_state.counters["cpu_ms_per_edit"] = (process_cpu_ms() - cpu_before) / static_cast<double>(landed.size());
    bench_state.counters["landed_p50_ms"] = percentile(landed, 50);
    bench_state.counters["landed_p95_ms"] = percentile(landed, 95);
    bench_state.counters["problems_p50_ms"] = percentile(problems, 50);
    bench_state.counters["problems_p95_ms"] = percentile(problems, 95);
    bench_state.counters["edits"] = static_cast<double>(landed.size());
    bench_state.counters["declarations_changed"] = static_cast<double>(declaration_rechecks);
    bench_state.counters["publications"] = static_cast<double>(s.publications);
    bench_state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_UvmFullLoad)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UvmKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);
