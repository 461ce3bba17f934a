// The edit-update thread: takes the newest queued update job, derives the
// next snapshot from the job's base under the crash guard, and reports every
// job it took back to the event loop, so that no edit or held request waits
// for an update that will never land.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/world/update.h"
#include "base/allocator.h"
#include "base/logging.h"
#include "base/threads.h"
#include "server/crash.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace {

constexpr std::string_view kUpdateFeature = "update after an edit";
constexpr std::size_t kUpdateStack = 64 * threads::kMiB;

// The run proper: every step may throw; the caller guards it.
UpdateRun run_update(const UpdateJob& job, const IncrementalUpdate& update) {
  // The base with the job's editor texts in place of its own overlay; the
  // units are shared.
  world::World current = world::plain_copy(*job.base);
  current.overlay = job.texts;

  // Ad-hoc units of documents closed since the job was made.
  std::vector<FileId> closed;
  for (const world::SharedUnit& unit : current.units) {
    if (!unit || unit->kind != world::UnitKind::AdHoc) continue;
    if (!std::binary_search(job.open_files.begin(), job.open_files.end(), unit->root)) closed.push_back(unit->root);
  }
  for (FileId file : closed) current = world::remove_adhoc_units(current, file);

  std::optional<world::World> updated =
      update ? update(current, job.files, *job.cancel) : world::update(current, job.files, *job.cancel);
  if (!updated) return UpdateRun{UpdateRun::Kind::Cancelled, std::nullopt};
  std::optional<world::World> synced = world::sync_open_files(*updated, job.open_files, *job.cancel);
  if (!synced) return UpdateRun{UpdateRun::Kind::Cancelled, std::nullopt};
  // A published snapshot never carries an overlay.
  synced->overlay.reset();
  return UpdateRun{UpdateRun::Kind::Updated, std::move(synced)};
}

// One job taken from the channel, start to end; the event to send back.
UpdateFinished handle_job(const UpdateJob& job, const ClientSender& client, const ServerHooks* hooks,
                          const IncrementalUpdate& update) {
  UpdateFinished finished{job.generation, std::nullopt};
  if (hooks && hooks->before_update) hooks->before_update();
  const Instant started = Clock::now();
  UpdateRun run = run_update_guarded(kUpdateFeature, client, job, update);
  if (run.kind == UpdateRun::Kind::Updated) {
    world::World now = std::move(*run.snapshot);
    UpdateOutcome outcome;
    outcome.declarations_changed = world::declarations_changed(now, *job.base);
    outcome.reparsed_files = world::changed_files(now, *job.base);
    // Problems of the files that did not change need not be computed again.
    if (!outcome.declarations_changed) world::carry_skipped_regions(now, *job.base);
    ZLOG_DEBUG("{}", incremental_update_message(job.files.size(), Clock::now() - started));
    outcome.snapshot = std::make_shared<world::World>(std::move(now));
    finished.outcome = std::move(outcome);
  }
  if (hooks && hooks->after_update) hooks->after_update();
  return finished;
}

}  // namespace

std::string incremental_update_message(std::size_t files, Clock::duration elapsed) {
  return fmt::format("incremental update of {} file(s) in {} ms", files,
                     std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

UpdateRun run_update_guarded(std::string_view feature, const ClientSender& client, const UpdateJob& job,
                             const IncrementalUpdate& update) {
  transport::ConnectionSink sink(client);
  std::optional<UpdateRun> run = crash::guard(feature, &sink, [&] { return run_update(job, update); });
  if (!run) return UpdateRun{UpdateRun::Kind::Failed, std::nullopt};
  return std::move(*run);
}

void update_worker(UpdateJobReceiver jobs, EventSender events, ClientSender client,
                   std::shared_ptr<const ServerHooks> hooks, IncrementalUpdate update) {
  // Updates allocate their units' new tables from this thread's heap.
  allocator::prepare_thread_heap();
  for (;;) {
    std::optional<UpdateJob> job = jobs.recv();
    if (!job) break;
    // Only the newest queued job survives; the older ones cost nothing.
    for (;;) {
      auto newer = jobs.try_recv();
      if (newer.status != channel::RecvStatus::Ok) break;
      job = std::move(newer.value);
    }
    if (job->cancel && job->cancel->cancelled.load()) continue;

    UpdateFinished finished{job->generation, std::nullopt};
    try {
      finished = handle_job(*job, client, hooks.get(), update);
    } catch (...) {
      // Outside the guarded run (a hook, the comparison): reported like a
      // failed update, and the loop still hears that the job ended.
      transport::ConnectionSink sink(client);
      crash::handle_failure(kUpdateFeature, &sink, std::current_exception());
    }
    // When the event loop is gone the event is dropped.
    (void)events.send(std::move(finished));
  }
}

void update_thread_main(UpdateJobReceiver jobs, EventSender events, ClientSender client,
                        std::shared_ptr<const ServerHooks> hooks) {
  try {
    update_worker(std::move(jobs), std::move(events), std::move(client), std::move(hooks));
  } catch (...) {
    crash::handle_failure("update thread", nullptr, std::current_exception());
  }
}

Result<void> start_update_thread(EventSender events, ClientSender client, UpdateJobReceiver jobs,
                                 std::shared_ptr<const ServerHooks> hooks) {
  // The thread body must be copyable; the receiver is not, so it travels in a
  // shared holder that the thread empties.
  struct Ends {
    UpdateJobReceiver jobs;
    EventSender events;
    ClientSender client;
    std::shared_ptr<const ServerHooks> hooks;
  };
  auto ends = std::make_shared<Ends>(Ends{std::move(jobs), std::move(events), std::move(client), std::move(hooks)});
  Result<threads::Thread> thread = threads::try_spawn("zandrel-update", kUpdateStack, [ends] {
    Ends mine = std::move(*ends);
    update_thread_main(std::move(mine.jobs), std::move(mine.events), std::move(mine.client), std::move(mine.hooks));
  });
  if (!thread) return Error{fmt::format("spawn update thread: {}", thread.error())};
  thread.value().detach();
  return {};
}

}  // namespace zandrel::server
