// The build thread and the file scan: a full build of the project off the
// main thread, reported as one `BuildFinished`, and the scan that finds build
// inputs changed on disk while no watcher saw them.
#include <fmt/format.h>

#include <chrono>

#include "base/allocator.h"
#include "base/logging.h"
#include "project/fsx.h"
#include "project/project.h"
#include "server/loop/build/build.h"
#include "server/main/main.h"
#include "server/crash.h"
#include "server/server.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace {

constexpr std::string_view kFeature = "project build";

std::uint64_t whole_ms(Clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// A snapshot of an empty project at `root`, built under a progress record
// nobody cancels.
std::optional<world::World> build_empty_project(const BuildSteps& steps, const std::string& root,
                                                std::shared_ptr<vfs::Vfs> store) {
  project::Project empty;
  empty.root = root;
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(empty), {}));
  return steps.build(std::move(store), std::move(loaded), std::make_shared<project::BuildProgress>());
}

}  // namespace

BuildSteps default_build_steps() {
  BuildSteps steps;
  steps.load = &load_project_for_build;
  steps.build = [](std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const world::LoadedProject> project,
                   std::shared_ptr<project::BuildProgress> progress) {
    return world::build(std::move(store), std::move(project), std::move(progress));
  };
  return steps;
}

void build_worker(BuildInput input) { build_worker(std::move(input), default_build_steps()); }

void build_worker(BuildInput input, const BuildSteps& steps) {
  const Instant t0 = Clock::now();
  // The build allocates its tables from this thread's heap.
  allocator::prepare_thread_heap();
  transport::ConnectionSink sink(input.client);
  BuildFinished finished;
  finished.build_generation = input.build_generation;
  const std::string root = input.root.value_or("/");
  // A state assembled without a file store (the loop's own tests) builds
  // into a store of its own.
  if (!input.vfs) input.vfs = std::make_shared<vfs::Vfs>();

  // Everything below is guarded twice: the steps by the crash guard, and the
  // rest by a last catch, so that the event always goes out. Without it the
  // event loop would keep the build marked as running for good.
  try {
    Instant t1 = t0;
    std::optional<world::World> built;
    bool loaded = false;
    const bool completed = crash::guard(kFeature, &sink, [&] {
      auto project = std::make_shared<const world::LoadedProject>(steps.load(input.root, input.settings, *input.progress));
      loaded = true;
      t1 = Clock::now();
      if (!input.progress->cancelled.load())
        ZLOG_INFO("configuration: {} in {} ms", describe_project(*project), whole_ms(t1 - t0));
      built = steps.build(input.vfs, std::move(project), input.progress);
    });
    bool fallback_failed = false;
    if (!completed) {
      if (!loaded) t1 = Clock::now();
      built.reset();
      ZLOG_ERROR("falling back to an empty project");
      auto fallback = crash::guard(kFeature, &sink, [&] { return build_empty_project(steps, root, input.vfs); });
      if (fallback && *fallback) {
        built = std::move(**fallback);
      } else {
        fallback_failed = true;
      }
      finished.build_error = std::string(kBuildFailedText);
    }
    if (built) {
      ZLOG_INFO("full build: {} units; configuration {} ms, build {} ms", built->units.size(), whole_ms(t1 - t0),
                whole_ms(Clock::now() - t1));
      // Made non-const: installation completes it with the compile-context
      // choices and its revision.
      finished.snapshot = std::make_shared<world::World>(std::move(*built));
    } else if (fallback_failed) {
      ZLOG_ERROR("the build of the empty project failed too; the current analysis stays");
    } else {
      ZLOG_INFO("build cancelled after {} ms", whole_ms(Clock::now() - t0));
    }
  } catch (...) {
    crash::handle_failure(kFeature, &sink, std::current_exception());
    finished.snapshot.reset();
    finished.build_error = std::string(kBuildFailedText);
  }

  (void)crash::guard("build finished hook", nullptr, [&] {
    if (input.hooks && input.hooks->after_build) input.hooks->after_build();
  });
  // A closed channel means the event loop has ended: the event is dropped.
  (void)input.events.send(Event(std::move(finished)));
  // What the build made and let go of stays in the heaps of the threads
  // that read and parsed, which the requests that follow may not reuse.
  allocator::return_free_memory();
}

std::vector<std::string> changed_build_inputs(const project::Project& project,
                                              const std::optional<std::string>& log_file) {
  std::vector<std::string> changed;
  const std::size_t n = std::min(project.inputs.size(), project.input_stamps.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& path = project.inputs[i];
    const project::FileStamp& recorded = project.input_stamps[i];
    // `stamp_of` reads the metadata after the network-host check; a file it
    // cannot read counts as absent.
    const project::FileStamp present = project::stamp_of(path);
    const bool was = recorded.state == project::FileStamp::kRead;
    const bool is = present.state == project::FileStamp::kRead;
    bool differs = was != is;
    // Only a read stamp carries a size and a last-write time.
    if (was && is) differs = recorded.size != present.size || recorded.modified != present.modified;
    if (differs && !is_log_file(path, log_file)) changed.push_back(path);
  }
  return changed;
}

void file_scan_worker(EventSender events, std::shared_ptr<const world::LoadedProject> project,
                      std::uint64_t build_generation) {
  if (!project) return;
  std::vector<std::string> changed = changed_build_inputs(project->project, main::log_file_path());
  project.reset();
  if (changed.empty()) return;
  (void)events.send(Event(UnwatchedChanges{std::move(changed), build_generation}));
}

}  // namespace zandrel::server
