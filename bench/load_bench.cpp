// Load speed and memory on five shapes of input: one generated module of
// 5 MB, one package of about 75,000 lines made of `include`d class files, the
// generated project (about 200,000 lines), 2,000 small module files, and a
// project four times the generated one (800,000 lines), where each of the
// pool's threads holds more than the room its heap is first grown by.
//
// BM_CheckLoad runs the whole `zandrel-server check` process on each shape
// (as a user runs it) and reports the wall time, the user and system time,
// the minor page faults and the peak resident size, also per source byte.
// Run with repetitions and read the medians: the machine may be shared.
// The program is looked up next to this benchmark, or named by
// ZANDREL_SERVER (so one benchmark binary can time two builds side by side).
//
// BM_FreshPages touches as much fresh memory as the project check holds and
// reports the system time that alone costs on this machine, the yardstick
// for BM_CheckLoad's system time (see there).
//
// BM_ServerLoad starts the language server (`zandrel-server` over standard
// input and output) on the generated project, waits for its build to finish
// and for the work that follows it to settle, and reports the peak resident
// size of the server process (VmHWM) and its resident size then (VmRSS).
//
// BM_PackageEdit types one character in a class file that the large package
// includes, 100 times in a row (each update from the snapshot the previous
// one made), and reports the median and the 95th percentile of the update
// time, the CPU time of all threads per update, and the median time of
// dropping the previous snapshot after each update (release_p50_ms: the
// units the update replaced are freed then; ZANDREL_BENCH_UPDATES sets
// another number of edits, for a run under a profiler).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#if __has_include("base/allocator.h")
#include "base/allocator.h"
#define ZANDREL_BENCH_ALLOCATOR 1
#endif
#include "analysis/world/update.h"
#include "project/project.h"
#include "check_process.h"
#include "server_process.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

enum Shape { kModule = 0, kPackage = 1, kProject = 2, kSmallFiles = 3, kLargeProject = 4 };

const char* shape_name(int shape) {
  switch (shape) {
    case kModule: return "5 MB module";
    case kPackage: return "75k-line package";
    case kProject: return "generated project";
    case kLargeProject: return "large generated project";
    default: return "2000 small files";
  }
}

struct Written {
  std::string root;
  bench::SyntheticProject project;
};

const Written& written(int shape) {
  static std::map<int, Written> made;
  auto [it, fresh] = made.try_emplace(shape);
  if (!fresh) return it->second;
  Written& out = it->second;
  out.root = (std::filesystem::temp_directory_path() / ("zandrel-load-bench-" + std::to_string(shape))).string();
  std::error_code ec;
  std::filesystem::remove_all(out.root, ec);
  switch (shape) {
    case kModule: out.project = bench::generate_big_module(5'000'000); break;
    case kPackage: {
      bench::SyntheticOptions options;
      options.min_lines = 75000;
      out.project = bench::generate_big_package(options);
      break;
    }
    case kProject: out.project = bench::generate_project(); break;
    case kLargeProject: {
      bench::SyntheticOptions options;
      options.min_lines = 800000;
      out.project = bench::generate_project(options);
      break;
    }
    default: out.project = bench::generate_small_files(2000); break;
  }
  if (!bench::write_project(out.project, out.root)) std::abort();
  return out;
}


// Arguments: the shape, then 1 for one CPU or 0 for all.
void BM_CheckLoad(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const Written& w = written(shape);
  const std::string server = bench::server_path();
  const std::string err_path = w.root + ".stderr.txt";
  bench::CheckRun last;
  for (auto _ : state) {
    last = bench::run_check_process(server, w.root, state.range(1) == 1 ? 1 : 0, err_path);
    if (const std::optional<std::string> failed = bench::check_run_failure(last, err_path)) {
      state.SkipWithError(failed->c_str());
      return;
    }
    state.SetIterationTime(last.wall_s);
  }
  const double bytes = static_cast<double>(w.project.byte_count());
  state.counters["user_ms"] = last.user_s * 1e3;
  state.counters["sys_ms"] = last.system_s * 1e3;
  state.counters["sys_per_user"] = last.user_s > 0 ? last.system_s / last.user_s : 0;
  state.counters["minflt"] = last.minor_faults;
  state.counters["peak_mb"] = last.peak_bytes / 1e6;
  state.counters["peak_per_byte"] = last.peak_bytes / bytes;
  state.counters["source_mb"] = bytes / 1e6;
  state.SetLabel(std::string(shape_name(shape)) + (state.range(1) == 1 ? ", 1 thread" : ", all threads"));
}

BENCHMARK(BM_CheckLoad)
    ->ArgsProduct({{kModule, kPackage, kProject, kSmallFiles, kLargeProject}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// What the machine charges for memory a process touches for the first time,
// as a yardstick for the system time of BM_CheckLoad: maps the argument's
// megabytes (as the project check's heaps hold), marked for huge pages as
// the check's heaps are, writes one byte in every 4 KB page and reports the
// system time that took. On a virtual machine whose host takes back the
// memory the guest frees, this cost depends on what ran before (a process
// that just freed much memory, or a pause of a few seconds, make it several
// times dearer); read the check's system time against it from the same run.
void BM_FreshPages(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const std::size_t huge = std::size_t{2} << 20;
  double system_ms = 0;
  for (auto _ : state) {
    void* mapped = ::mmap(nullptr, bytes + huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      return;
    }
    auto* start = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapped) + huge - 1) & ~(huge - 1));
    ::madvise(start, bytes, MADV_HUGEPAGE);
    rusage before{};
    rusage after{};
    ::getrusage(RUSAGE_THREAD, &before);
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes; at += 4096) static_cast<volatile char*>(start)[at] = 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ::getrusage(RUSAGE_THREAD, &after);
    ::munmap(mapped, bytes + huge);
    system_ms = (seconds(after.ru_stime) - seconds(before.ru_stime)) * 1e3;
    state.SetIterationTime(wall);
  }
  state.counters["sys_ms"] = system_ms;
  state.counters["sys_ms_per_mb"] = system_ms / static_cast<double>(state.range(0));
  state.SetLabel(std::to_string(state.range(0)) + " MB touched once");
}

BENCHMARK(BM_FreshPages)->Arg(80)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ServerLoad(benchmark::State& state) {
  const Written& w = written(kProject);
  const std::string server = bench::server_path();
  const std::string err_path = w.root + ".server-stderr.txt";
  bench::ServerLoad load;
  for (auto _ : state) {
    load = bench::load_in_server(server, w.root, err_path);
    if (!load.ready) {
      state.SkipWithError("the server sent no build status");
      return;
    }
    state.SetIterationTime(load.ready_ms / 1e3);
  }
  const double bytes = static_cast<double>(w.project.byte_count());
  state.counters["peak_mb"] = load.peak_bytes / 1e6;
  state.counters["rss_mb"] = load.resident_bytes / 1e6;
  state.counters["peak_per_byte"] = load.peak_bytes / bytes;
  state.counters["ready_ms"] = load.ready_ms;
  state.SetLabel(shape_name(kProject));
}

BENCHMARK(BM_ServerLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// User and system time of every thread of this process so far.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The class file of the package's middle agent whose name ends with `suffix`.
std::string middle_file(const Written& w, const std::string& suffix, std::string& text) {
  std::vector<const bench::SyntheticFile*> found;
  for (const auto& f : w.project.files)
    if (f.path.ends_with(suffix)) found.push_back(&f);
  if (found.empty()) std::abort();
  const bench::SyntheticFile& f = *found[found.size() / 2];
  text = f.text;
  return (std::filesystem::path(w.root) / f.path).lexically_normal().string();
}

void package_edit(benchmark::State& state, const std::string& suffix) {
#ifdef ZANDREL_BENCH_ALLOCATOR
  // As the server process sets it up at start.
  allocator::configure();
#endif
  const Written& w = written(kPackage);
  project::BuildProgress load_progress;
  project::Project p = project::load_project(w.root, std::nullopt, {}, load_progress);
  if (p.invocations.empty()) std::abort();
  const auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(w.root, std::move(p), {}));
  std::string original;
  const std::string path = middle_file(w, suffix, original);
  // One character typed at the end of a line in the middle of the file.
  std::string edited = original;
  edited.insert(edited.find('\n', edited.size() / 2), " ");
  const std::string texts[2] = {edited, original};

  // ZANDREL_BENCH_UPDATES shortens the run for a profiler (at least 2).
  int updates = 100;
  if (const char* wanted = std::getenv("ZANDREL_BENCH_UPDATES")) updates = std::max(2, std::atoi(wanted));
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_shared<vfs::Vfs>();
    world::World current = world::build_uncancellable(store, loaded);
    std::vector<double> ms;
    std::vector<double> release_ms;
    int version = 1;
    double cpu_s = 0;
    state.ResumeTiming();
    for (int i = 0; i < updates; ++i) {
      const FileId id = store->set_text(path, std::make_shared<const std::string>(texts[i % 2]), ++version);
      project::BuildProgress progress;
      const std::vector<FileId> changed{id};
      const double cpu_before = process_cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      std::optional<world::World> next = world::update(current, changed, progress);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      cpu_s += process_cpu_seconds() - cpu_before;
      if (!next) std::abort();
      // Dropping the previous snapshot frees the units the update replaced:
      // work for whichever thread holds the last reference.
      const auto release_start = std::chrono::steady_clock::now();
      current = std::move(*next);
      release_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - release_start).count());
    }
    // CPU time of all threads per update (the old snapshot's release not
    // counted): less at the mercy of other load than the wall percentiles.
    state.counters["cpu_ms_per_update"] = cpu_s * 1e3 / updates;
    std::sort(ms.begin(), ms.end());
    state.counters["p50_ms"] = (ms[updates / 2 - 1] + ms[updates / 2]) / 2;
    state.counters["p95_ms"] = ms[updates * 95 / 100];
    state.counters["worst_ms"] = ms.back();
    std::sort(release_ms.begin(), release_ms.end());
    state.counters["release_p50_ms"] = (release_ms[updates / 2 - 1] + release_ms[updates / 2]) / 2;
  }
}

void BM_PackageEditComponents(benchmark::State& state) { package_edit(state, "_components.svh"); }
void BM_PackageEditTransaction(benchmark::State& state) { package_edit(state, "_transaction.svh"); }

BENCHMARK(BM_PackageEditComponents)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageEditTransaction)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
