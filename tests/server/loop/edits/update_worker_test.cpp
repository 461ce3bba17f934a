// The edit-update worker and its guarded run: only the newest queued job
// runs, cancelled jobs cost nothing, a failure inside the update is reported
// and still ends in an `UpdateFinished`, the published snapshot carries no
// overlay; the real "zandrel-update" thread; and a seeded session of random
// edits and held requests that must end where a full build of the final
// texts ends.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "analysis/world/update.h"
#include "base/panic.h"
#include "base/threads.h"
#include "server/loop/edits/edits.h"
#include "server/server_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Three project files (a.sv includes defs.svh; b.sv uses the package of
// a.sv) and a file outside the project.
struct WorkerFixture : ::testing::Test {
  // One store serves the whole test: `build()` reads it, `job()` captures its texts, and some
  // tests hand it to a `ServerState` as its `vfs`.
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  // One counter for all files, not one per file. `put` increments before use, so the first stored
  // version is 2 and each later text gets a higher number, whichever file it belongs to.
  int version = 1;
  FileId a = 0, b = 0, defs = 0, loose = 0;

  WorkerFixture() {
    defs = put("/ws/defs.svh", "`define W 8\n");
    // The width of `word_t` comes from `W` in defs.svh (8 gives `[7:0]`), and b.sv uses the type.
    // An edit of the header therefore matters to a.sv, and through the package to b.sv.
    a = put("/ws/a.sv", "`include \"defs.svh\"\npackage p; typedef logic [`W-1:0] word_t; endpackage\n");
    b = put("/ws/b.sv", "module b; p::word_t w; endmodule\n");
    loose = put("/ws/loose.sv", "module loose; endmodule\n");
  }
  // Called again with a known path it replaces the text. Tests then drop the returned id and go on
  // using the one from the constructor, so they rely on a path keeping its id.
  FileId put(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), ++version);
  }
  // Only a.sv and b.sv are listed. defs.svh gets in through the include in a.sv, and loose.sv
  // stays out, which is why it needs an ad-hoc unit to be analysed.
  std::shared_ptr<const world::LoadedProject> project() {
    project::Project p;
    p.root = "/ws";
    project::BuildInvocation inv;
    inv.files = {"/ws/a.sv", "/ws/b.sv"};
    p.invocations = {inv};
    return std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
  }
  // A full build of whatever the store holds at the moment of the call. Tests use it both as the
  // base of a job and as the reference result, so its place relative to the `put` calls matters.
  std::shared_ptr<const world::World> build() {
    return std::make_shared<const world::World>(world::build_uncancellable(store, project()));
  }
  // The texts are captured here, when the job is made, so a later `put` must not reach it. Each
  // job also gets its own progress object, so cancelling one leaves the others alone. With `open`
  // left out, the job says that no file is open.
  UpdateJob job(std::uint64_t generation, std::shared_ptr<const world::World> base, std::vector<FileId> files,
                std::vector<FileId> open = {}) {
    UpdateJob j;
    j.files = std::move(files);
    j.open_files = std::move(open);
    j.base = std::move(base);
    j.texts = store->open_files();
    j.cancel = std::make_shared<project::BuildProgress>();
    j.generation = generation;
    return j;
  }
};

// The worker run to completion on the test thread over jobs queued up front.
struct WorkerRun {
  std::vector<UpdateFinished> events;
  std::vector<std::string> client;
};
// All jobs are in the queue before the worker starts, so what it finds on its first look does not
// depend on thread timing. The channels are local to the call, so two runs share no events or
// messages, only what the process itself remembers.
WorkerRun run_worker(std::vector<UpdateJob> queued, std::shared_ptr<const ServerHooks> hooks,
                     IncrementalUpdate update = {}) {
  auto [job_tx, job_rx] = channel::unbounded<UpdateJob>();
  auto [event_tx, event_rx] = channel::unbounded<Event>();
  auto [client_tx, client_rx] = channel::unbounded<message::Message>();
  for (auto& j : queued) EXPECT_TRUE(job_tx.send(std::move(j)));
  job_tx = UpdateJobSender();  // closed: the worker ends once the queue is empty
  // Returns only when the worker has ended, so the two loops below can empty their channels
  // without waiting.
  update_worker(std::move(job_rx), std::move(event_tx), std::move(client_tx), std::move(hooks), std::move(update));
  WorkerRun out;
  for (;;) {
    auto got = event_rx.try_recv();
    if (got.status != channel::RecvStatus::Ok) break;
    // `std::get` throws if the worker ever sends another kind of event, so this line also checks
    // that it sends nothing but `UpdateFinished`.
    out.events.push_back(std::get<UpdateFinished>(std::move(*got.value)));
  }
  for (;;) {
    auto got = client_rx.try_recv();
    if (got.status != channel::RecvStatus::Ok) break;
    // Kept as encoded text, so that tests can search for the fields as the client would receive
    // them.
    out.client.push_back(message::encode(*got.value));
  }
  return out;
}

TEST_F(WorkerFixture, OnlyTheNewestQueuedJobRuns) {
  auto base = build();
  // Changed after the base was built and before the jobs are made: the base still holds the old
  // b.sv while the jobs capture the new one, which gives the update something to reparse.
  put("/ws/b.sv", "module b; p::word_t w, v; endmodule\n");
  std::atomic<int> before{0}, after{0};
  auto hooks = std::make_shared<ServerHooks>();
  hooks->before_update = [&] { ++before; };
  hooks->after_update = [&] { ++after; };
  // One entry per call of the update, holding the number of files it was given. It tells both how
  // often the update ran and with how large a list.
  std::vector<std::uint64_t> ran;
  IncrementalUpdate counting = [&](const world::World& w, std::span<const FileId> files,
                                   project::BuildProgress& progress) {
    ran.push_back(files.size());
    return world::update(w, files, progress);
  };
  // The jobs carry 1, 2 and 1 files. A single entry of 1 in `ran` rules out generation 5 and any
  // merging of the lists, and the event's generation 6 rules out generation 4. So a.sv, named only
  // by the skipped jobs, is not reparsed.
  std::vector<UpdateJob> queued;
  queued.push_back(job(4, base, {a}));
  queued.push_back(job(5, base, {a, b}));
  queued.push_back(job(6, base, {b}));
  WorkerRun run = run_worker(std::move(queued), hooks, counting);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].generation, 6u);
  ASSERT_TRUE(run.events[0].outcome);
  EXPECT_EQ(ran, std::vector<std::uint64_t>{1});
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  const UpdateOutcome& outcome = *run.events[0].outcome;
  EXPECT_EQ(outcome.reparsed_files, std::vector<FileId>{b});
  EXPECT_TRUE(outcome.declarations_changed);  // b declares one more variable
  EXPECT_FALSE(outcome.snapshot->overlay);
  // A successful update tells the client nothing by itself; the result travels only in the event.
  EXPECT_TRUE(run.client.empty());
}

TEST_F(WorkerFixture, CancelledJobs) {
  auto base = build();
  // Cancelled before the worker takes it: no event, no hooks.
  std::atomic<int> after{0};
  auto hooks = std::make_shared<ServerHooks>();
  hooks->after_update = [&] { ++after; };
  UpdateJob early = job(1, base, {a});
  // The flag is set before the job is queued, so the worker sees it when it takes the job.
  early.cancel->cancelled = true;
  std::vector<UpdateJob> queued;
  queued.push_back(std::move(early));
  EXPECT_TRUE(run_worker(std::move(queued), hooks).events.empty());
  EXPECT_EQ(after, 0);

  // Cancelled while it runs: an event without outcome.
  IncrementalUpdate cancelled_midway = [](const world::World& w, std::span<const FileId> files,
                                          project::BuildProgress& progress) {
    // Sets the flag from inside the update and then calls the real one, which has to notice it and
    // return no world. This gives a cancellation in mid-run without a second thread.
    progress.cancelled = true;
    return world::update(w, files, progress);
  };
  // The vector was moved from above; `clear` brings it back to a known empty state before it is
  // used again.
  queued.clear();
  queued.push_back(job(2, base, {a}));
  WorkerRun run = run_worker(std::move(queued), hooks, cancelled_midway);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].generation, 2u);
  EXPECT_FALSE(run.events[0].outcome);
  // Both runs share these hooks, so the count of 1 comes from the second run alone: `after_update`
  // is called even when the update was cancelled under way, but not for a job dropped before it
  // started.
  EXPECT_EQ(after, 1);
}

TEST_F(WorkerFixture, AFailureIsReportedOnceAndTheLoopKeepsThePreviousAnalysis) {
  zandrel::testing::LogCapture logs;
  auto base = build();
  // The return type is written out because the body only panics and has no return statement to
  // deduce it from.
  IncrementalUpdate failing = [](const world::World&, std::span<const FileId>,
                                 project::BuildProgress&) -> std::optional<world::World> {
    ZPANIC("index {} out of range", 42);
  };
  std::vector<UpdateJob> queued;
  queued.push_back(job(7, base, {a, b}));
  WorkerRun first = run_worker(std::move(queued), std::make_shared<ServerHooks>(), failing);
  queued.clear();
  queued.push_back(job(8, base, {a}));
  WorkerRun second = run_worker(std::move(queued), std::make_shared<ServerHooks>(), failing);

  // Each of the two failures writes its own log line, while the client hears only of the first.
  // The second run has a fresh client channel, so the memory of what was already reported must
  // outlive a single run.
  EXPECT_EQ(logs.matching("update after an edit failed: index 42 out of range").size(), 2u);
  ASSERT_EQ(first.client.size(), 1u);
  EXPECT_NE(first.client[0].find(R"("method":"zandrel/internalError")"), std::string::npos);
  EXPECT_NE(first.client[0].find(R"("feature":"update after an edit")"), std::string::npos);
  EXPECT_TRUE(second.client.empty());  // once per feature and location
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_FALSE(first.events[0].outcome);

  // The loop hears of it: previous analysis kept, the next edit is scheduled.
  testing::LoopFixture loop;
  ServerState& state = loop.state;
  state.vfs = store;
  state.world = base;
  state.in_flight = std::make_shared<InFlightTable>();
  state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
  // The test holds the receiving end in place of a worker, so a job scheduled by the loop stays in
  // the queue and can be inspected.
  auto [job_tx, job_rx] = channel::unbounded<UpdateJob>();
  state.edits.update_jobs = std::move(job_tx);
  RunningUpdate running;
  running.files = {a, b};
  running.base = base;
  running.cancel = std::make_shared<project::BuildProgress>();
  // Has to equal the generation carried by `first.events[0]`, which came from job 7, for the event
  // to belong to this running update.
  running.generation = 7;
  state.edits.running_update = std::move(running);
  // The state of a loop whose update of a.sv and b.sv is running: a.sv was last edited at sequence
  // 1, b.sv at sequence 2, and b.sv's edit came in after the update had started.
  state.edits.unapplied_edits = {{a, 1}, {b, 2}};
  state.edits.changed_files = {b};
  state.edits.edits_during_update = {{b, 2}};
  on_update_finished(state, std::move(first.events[0]));
  EXPECT_EQ(logs.matching(R"(kept the previous analysis of ["/ws/a.sv", "/ws/b.sv"])").size(), 1u);
  // Compares the pointers, so the snapshot must be the very same object, not an equal rebuild.
  EXPECT_EQ(state.world, base);
  // The edit of a.sv is dropped although its update failed, so nothing goes on waiting for it.
  // b.sv keeps sequence 2 because that edit was not part of the failed run.
  EXPECT_EQ(state.edits.unapplied_edits, (std::map<FileId, std::uint64_t>{{b, 2}}));
  auto next = job_rx.try_recv();
  ASSERT_EQ(next.status, channel::RecvStatus::Ok);
  // Only b.sv is taken up again. The files of the failed update are not put back, so the same
  // failure is not repeated in a loop.
  EXPECT_EQ(next.value->files, std::vector<FileId>{b});
  ASSERT_TRUE(state.edits.running_update);
  // The new generation is 1 and not 8: it is not derived from the 7 that the test installed by
  // hand.
  EXPECT_EQ(state.edits.running_update->generation, 1u);
}

TEST_F(WorkerFixture, AHookFailureStillEndsInAnEvent) {
  zandrel::testing::LogCapture logs;
  auto base = build();
  auto hooks = std::make_shared<ServerHooks>();
  // The hook runs under the same guard as the update itself. If it did not, this panic would leave
  // the worker without an event, and a loop waiting for that event would believe the update was
  // still running.
  hooks->before_update = [] { ZPANIC("hook"); };
  std::vector<UpdateJob> queued;
  queued.push_back(job(3, base, {a}));
  WorkerRun run = run_worker(std::move(queued), hooks);
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_FALSE(run.events[0].outcome);
  EXPECT_EQ(logs.matching("update after an edit failed: hook").size(), 1u);
}

TEST(UpdateMessageTest, WholeMilliseconds) {
  EXPECT_EQ(incremental_update_message(3, 1700ms), "incremental update of 3 file(s) in 1700 ms");
  // The duration is cut, not rounded: 1700.999 ms is still printed as 1700.
  EXPECT_EQ(incremental_update_message(1, 1700ms + 999us), "incremental update of 1 file(s) in 1700 ms");
}

TEST_F(WorkerFixture, TheDebugLineCountsTheJobsFiles) {
  zandrel::testing::LogCapture logs;
  auto base = build();
  std::vector<UpdateJob> queued;
  // loose.sv is outside the project but counts all the same: the line gives the length of the
  // job's list, 3, and not the number of project files affected.
  queued.push_back(job(1, base, {a, b, loose}));
  run_worker(std::move(queued), std::make_shared<ServerHooks>());
  EXPECT_EQ(logs.matching("incremental update of 3 file(s) in ").size(), 1u);
}

TEST_F(WorkerFixture, TheRunUsesTheCapturedTextsAndKeepsAdHocUnitsInLine) {
  // loose.sv is open in the base snapshot with an ad-hoc unit.
  auto base = std::make_shared<const world::World>(world::add_adhoc_unit(*build(), loose));
  ASSERT_TRUE(world::has_adhoc_unit(*base, loose));
  // Stored after the base was built, so the base snapshot has no unit for it and the run has to
  // add one.
  const FileId fresh = put("/ws/fresh.sv", "module fresh; endmodule\n");
  put("/ws/b.sv", "module b; endmodule\n");
  UpdateJob j = job(1, base, {b}, {fresh});  // loose closed, fresh opened
  put("/ws/b.sv", "module b; wire later; endmodule\n");  // after the job was made

  testing::LoopFixture loop;
  // Calls the guarded run directly, without worker or channels, so the returned snapshot can be
  // examined as it is.
  UpdateRun run = run_update_guarded("update after an edit", loop.state.client, j);
  ASSERT_EQ(run.kind, UpdateRun::Kind::Updated);
  const world::World& w = *run.snapshot;
  EXPECT_FALSE(w.overlay);
  EXPECT_FALSE(world::has_adhoc_unit(w, loose));
  EXPECT_TRUE(world::has_adhoc_unit(w, fresh));
  const world::SharedSourceFile source = world::source_file(w, b);
  ASSERT_TRUE(source);
  // Three texts of b.sv are possible here: the base's with `p::word_t w`, the captured one with an
  // empty body, and the store's current one with `wire later`. Only the captured one is right.
  EXPECT_EQ(*source->text, "module b; endmodule\n");
  EXPECT_NE(w.id.value(), base->id.value());

  // Cancelled before the update: the run says so.
  UpdateJob stopped = job(2, base, {b});
  stopped.cancel->cancelled = true;
  EXPECT_EQ(run_update_guarded("update after an edit", loop.state.client, stopped).kind, UpdateRun::Kind::Cancelled);
}

TEST_F(WorkerFixture, TheUpdateThreadRunsJobsUnderItsName) {
  auto [job_tx, job_rx] = channel::unbounded<UpdateJob>();
  auto [event_tx, event_rx] = channel::unbounded<Event>();
  auto [client_tx, client_rx] = channel::unbounded<message::Message>();
  // Shared with the hook by value, so the string lives as long as either side needs it. The hook
  // writes it before the event is sent, and the test reads it only after receiving that event.
  auto seen = std::make_shared<std::string>();
  auto hooks = std::make_shared<ServerHooks>();
  hooks->before_update = [seen] { *seen = threads::name().value_or("?"); };
  ASSERT_TRUE(start_update_thread(std::move(event_tx), std::move(client_tx), std::move(job_rx), hooks));
  ASSERT_TRUE(job_tx.send(job(9, build(), {a})));
  // The limit turns a stuck thread into a failed test instead of one that hangs.
  auto got = event_rx.recv_timeout(60s);
  ASSERT_EQ(got.status, channel::RecvStatus::Ok);
  EXPECT_EQ(std::get<UpdateFinished>(*got.value).generation, 9u);
  EXPECT_EQ(*seen, "zandrel-update");
  // Closing the job channel ends the thread, which drops its event sender.
  job_tx = UpdateJobSender();
  // `Closed` differs from a timeout: it shows that the sender owned by the thread is really gone.
  EXPECT_EQ(event_rx.recv_timeout(60s).status, channel::RecvStatus::Closed);
}

// ---- A seeded session ----

// Random edits of three files with held requests in between, the update
// worker on its own thread and the event loop's handling of its results;
// once quiet, the snapshot must equal a full build of the final texts.
TEST_F(WorkerFixture, RandomEditsAndHeldRequestsEndInAFullBuildsSnapshot) {
  // The store belongs to the fixture, so each seed after the first starts from the texts the
  // previous one left behind, with a new state, a new base and a new thread.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    // The generator's sequence is fixed by the standard, but the mapping done by
    // `uniform_int_distribution` is not, so a seed may give other steps with another standard
    // library. When updates land also depends on the worker thread.
    std::mt19937 rng(seed);
    testing::LoopFixture loop;
    ServerState& state = loop.state;
    state.vfs = store;
    state.world = build();
    state.in_flight = std::make_shared<InFlightTable>();
    state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
    auto [job_tx, job_rx] = channel::unbounded<UpdateJob>();
    auto [event_tx, event_rx] = channel::unbounded<Event>();
    state.edits.update_jobs = std::move(job_tx);
    ASSERT_TRUE(start_update_thread(std::move(event_tx), state.client, std::move(job_rx),
                                    std::make_shared<ServerHooks>()));

    const std::vector<std::pair<std::string, FileId>> files = {{"/ws/a.sv", a}, {"/ws/b.sv", b}, {"/ws/defs.svh", defs}};
    std::map<std::int64_t, int> outcomes;  // request id → answers and runs
    std::mutex outcomes_lock;
    std::int64_t next_id = 1;
    std::vector<std::int64_t> held_ids;
    // Without waiting it handles all events already queued. With waiting it handles at most one,
    // so that the caller can check the state again before it blocks for the next.
    auto land_events = [&](bool wait) {
      for (;;) {
        auto got = wait ? event_rx.recv_timeout(60s) : event_rx.try_recv();
        if (got.status != channel::RecvStatus::Ok) return;
        handle_event(state, std::move(*got.value));
        if (wait) return;
      }
    };

    for (int step = 0; step < 60; ++step) {
      // Of the ten values, 0 to 4 edit a file, 5 and 6 make a request, 7 answers a held one, 8
      // fires the edit timer and 9 lands events. A 7 drawn while nothing has been held yet falls
      // through to landing events.
      const int action = std::uniform_int_distribution<int>(0, 9)(rng);
      if (action < 5) {
        const auto& [path, id] = files[std::uniform_int_distribution<std::size_t>(0, 2)(rng)];
        const int n = std::uniform_int_distribution<int>(1, 16)(rng);
        std::string body;
        if (id == defs) body = fmt::format("`define W {}\n", n);
        if (id == a) body = fmt::format("`include \"defs.svh\"\npackage p; typedef logic [`W-1:0] word_t; localparam int K = {}; endpackage\n", n);
        if (id == b) body = fmt::format("module b; p::word_t w{}; endmodule\n", n);
        // The store gets the text before the loop is told of the change, so a job made in response
        // captures the new text.
        put(path, body);
        document_changed(state, id);
      } else if (action < 7) {
        PendingRequest r{{},
                         message::RequestId(next_id),
                         files[std::uniform_int_distribution<std::size_t>(0, 2)(rng)].second,
                         RequestJob([&outcomes, &outcomes_lock, id = next_id](std::shared_ptr<const world::World>) {
                           std::lock_guard lock(outcomes_lock);
                           ++outcomes[id];
                         }),
                         state.edits.next_edit_sequence,
                         action == 6,
                         (rng() & 1) != 0};
        {
          std::lock_guard lock(outcomes_lock);
          // Inserts a count of 0. Without it, a request that is never answered would be missing
          // from the map and pass the final check unnoticed.
          outcomes[next_id];
        }
        {
          std::lock_guard lock(state.in_flight->lock);
          state.in_flight->tokens[r.id] = std::make_shared<std::atomic<bool>>(false);
        }
        for (const auto& [file, n] : state.edits.unapplied_edits)
          if (pending_waits_for(state, r, file)) r.waits_for.push_back(file);
        if (r.waits_for.empty()) {
          // No unapplied edit concerns this request, so it runs at once on the current snapshot
          // instead of being held.
          r.job.run(state.world);
        } else {
          // Ids are never taken out again, so action 7 may pick a request that was already
          // answered. Answering it again must have no effect, or its count would reach 2.
          held_ids.push_back(next_id);
          state.pending_requests.push_back(std::move(r));
          schedule_update(state);
        }
        ++next_id;
      } else if (action == 7 && !held_ids.empty()) {
        answer_pending(state, message::RequestId(held_ids[rng() % held_ids.size()]), true, false, 0);
      } else if (action == 8) {
        schedule_update(state);  // the edit timer fired
      } else {
        land_events(false);
      }
    }
    // Quiet: let every update land.
    for (int rounds = 0; rounds < 100 && (state.edits.running_update || !state.edits.changed_files.empty()); ++rounds) {
      // A round starts an update if none is running and then waits for one event. If files changed
      // meanwhile, landing leaves more work and another round follows; the limit of 100 stops a
      // session that never settles.
      if (!state.edits.running_update) schedule_update(state);
      if (state.edits.running_update) land_events(true);
    }
    ASSERT_FALSE(state.edits.running_update);
    // This check and the next guard against a seed that exercises nothing: the state must have
    // moved on and at least one request must have been held.
    EXPECT_GT(state.revision, 0u);
    EXPECT_FALSE(held_ids.empty());
    EXPECT_TRUE(state.edits.changed_files.empty());
    EXPECT_TRUE(state.edits.unapplied_edits.empty());
    EXPECT_TRUE(state.pending_requests.empty());

    // Answers (cancelled or changed document) count as outcomes too.
    for (const std::string& sent : loop.sent()) {
      json::value v = json::parse(sent);
      // A request whose job ran was counted by the job, one that was refused is counted here by
      // its error. One that got both would reach 2, one that got neither would stay at 0.
      if (v.as_object().contains("error")) ++outcomes[v.at("id").as_int64()];
    }
    for (const auto& [id, count] : outcomes) EXPECT_EQ(count, 1) << "request " << id;

    // The final snapshot against a full build of the final texts.
    auto full = build();
    const world::World& now = *state.world;
    EXPECT_FALSE(world::declarations_changed(now, *full));
    std::size_t units = 0;
    // The list of units can contain empty slots, so the units present are counted instead of
    // comparing the sizes of the lists.
    for (const auto& unit : now.units) units += unit ? 1 : 0;
    std::size_t full_units = 0;
    for (const auto& unit : full->units) full_units += unit ? 1 : 0;
    EXPECT_EQ(units, full_units);
    for (const auto& [path, id] : files) {
      const world::SharedSourceFile mine = world::source_file(now, id);
      const world::SharedSourceFile theirs = world::source_file(*full, id);
      ASSERT_TRUE(mine && theirs);
      EXPECT_EQ(*mine->text, *theirs->text) << path;
      EXPECT_EQ(world::units_reading_file(now, id), world::units_reading_file(*full, id)) << path;
    }
    for (std::size_t i = 0; i < std::min(now.units.size(), full->units.size()); ++i) {
      // A slot that is empty on either side has nothing to compare; the equal counts above cover a
      // unit missing from one side.
      if (!now.units[i] || !full->units[i]) continue;
      EXPECT_EQ(now.units[i]->read_files, full->units[i]->read_files);
      EXPECT_EQ(now.units[i]->problems.size(), full->units[i]->problems.size());
      EXPECT_EQ(now.units[i]->ast->items.size(), full->units[i]->ast->items.size());
    }
    state.edits.update_jobs = UpdateJobSender();  // ends the thread
  }
}

}  // namespace
}  // namespace zandrel::server
