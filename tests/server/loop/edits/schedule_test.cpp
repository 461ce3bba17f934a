// Edit bookkeeping on the main thread: numbering of edits, the rule that
// decides whether a held request still waits for a file, answering held
// requests, handing out and cancelling updates, landing their results, and
// compile-context changes and same-named files.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "server/loop/build/build.h"
#include "server/loop/edits/edits.h"
#include "server/server_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using project::BuildInvocation;

// A project of one invocation: a.sv (including defs.svh), then b.sv, then
// top.sv (which includes missing/defs.svh, unresolved); c.sv in a second
// invocation; notes.sv outside the project.
struct EditsFixture : ::testing::Test {
  // Declared before `state`, which is a reference into it: members are initialised in declaration
  // order, so swapping the two would bind the reference to an object that does not exist yet.
  testing::LoopFixture loop;
  ServerState& state = loop.state;
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  // The test holds the receiving end, so scheduled jobs pile up here until `taken_jobs` collects
  // them. Each test plays the worker itself and decides when, or whether, a result comes back.
  UpdateJobReceiver jobs;
  // Shared with the request jobs, each of which captures its own copy of the pointer. An entry
  // pairs the request id with the id of the snapshot it ran on, or 0 if it was given none.
  std::shared_ptr<std::vector<std::pair<message::RequestId, std::uint64_t>>> runs =
      std::make_shared<std::vector<std::pair<message::RequestId, std::uint64_t>>>();
  std::shared_ptr<std::atomic<int>> checks = std::make_shared<std::atomic<int>>(0);
  int version = 1;
  FileId a = 0, b = 0, c = 0, defs = 0, top = 0, notes = 0;

  // The files must be stored before `build()` runs, because the first world is built from their
  // texts in `store`. The state shares that same store, so a later `put` is visible to the code
  // under test.
  EditsFixture() {
    defs = put("/ws/defs.svh", "`define W 8\n");
    a = put("/ws/a.sv", "`include \"defs.svh\"\nmodule a; logic [`W-1:0] x; endmodule\n");
    b = put("/ws/b.sv", "module b; endmodule\n");
    top = put("/ws/top.sv", "`include \"missing/defs.svh\"\nmodule top; endmodule\n");
    c = put("/ws/c.sv", "module c; endmodule\n");
    notes = put("/ws/notes.sv", "module notes; endmodule\n");
    state.vfs = store;
    state.in_flight = std::make_shared<InFlightTable>();
    state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
    auto hooks = std::make_shared<ServerHooks>();
    hooks->fifth = [checks = checks](bool) { ++*checks; };
    state.hooks = std::move(hooks);
    state.world = std::make_shared<world::World>(build());
    auto [tx, rx] = channel::unbounded<UpdateJob>();
    state.edits.update_jobs = std::move(tx);
    jobs = std::move(rx);
  }

  // Raises `version` before use, so the first file gets 2 and each later call a higher number.
  // Calling it again with the same path replaces the text, which is how a test types into a
  // document.
  FileId put(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), ++version);
  }
  // Files are listed in compile order, which matters to the waiting rule: macros of a.sv can reach
  // b.sv but not the reverse, and c.sv is cut off by its own invocation.
  world::World build() {
    project::Project p;
    p.root = "/ws";
    BuildInvocation first;
    first.files = {"/ws/a.sv", "/ws/b.sv", "/ws/top.sv"};
    BuildInvocation second;
    second.files = {"/ws/c.sv"};
    p.invocations = {first, second};
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
    return world::build_uncancellable(store, loaded);
  }

  // A held request whose job records its id and the snapshot it ran with.
  PendingRequest request(message::RequestId id, std::optional<FileId> document, bool whole_project = false,
                         bool position_sensitive = false) {
    // `next_edit_sequence` stamps the request with the number of the latest edit so far.
    // Dispatched after edit 1 it gets 1, so it waits for edit 1 but not for edit 2.
    PendingRequest r{{},
                     id,
                     document,
                     RequestJob([runs = runs, id](std::shared_ptr<const world::World> w) {
                       runs->emplace_back(id, w ? w->id.value() : 0);
                     }),
                     state.edits.next_edit_sequence,
                     whole_project,
                     position_sensitive};
    // Registers the id as the dispatcher would, so that `in_flight` can later show whether
    // answering the request removed it. The table is shared, hence the lock.
    std::lock_guard lock(state.in_flight->lock);
    state.in_flight->tokens[id] = std::make_shared<std::atomic<bool>>(false);
    return r;
  }
  // Holds the request as the dispatcher does: what it waits for, then held.
  void hold(PendingRequest r) {
    for (const auto& [file, n] : state.edits.unapplied_edits)
      if (pending_waits_for(state, r, file)) r.waits_for.push_back(file);
    state.pending_requests.push_back(std::move(r));
  }
  // Drains the channel without blocking and stops at the first receive that yields no job. An
  // empty result therefore means that nothing was handed out since the last call.
  std::vector<UpdateJob> taken_jobs() {
    std::vector<UpdateJob> out;
    for (;;) {
      auto got = jobs.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      out.push_back(std::move(*got.value));
    }
  }
  // What the client was sent, without the problem checks' diagnostics (those
  // come from jobs on the worker pool, at no fixed moment).
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (std::string& m : loop.sent())
      if (m.find("textDocument/publishDiagnostics") == std::string::npos) out.push_back(std::move(m));
    return out;
  }
  bool in_flight(const message::RequestId& id) {
    std::lock_guard lock(state.in_flight->lock);
    return state.in_flight->tokens.contains(id);
  }
  // The update's result as the worker would report it.
  UpdateFinished finished_from(const UpdateJob& job, bool declarations = false) {
    // Repeats the worker's steps on a copy, leaving the job's base untouched. The captured texts
    // are laid over the copy, so the result reflects the moment of scheduling even if the store
    // has changed since, and the overlay is dropped before the snapshot is published.
    project::BuildProgress progress;
    world::World copy = world::plain_copy(*job.base);
    copy.overlay = job.texts;
    auto next = world::update(copy, job.files, progress);
    next->overlay.reset();
    UpdateOutcome outcome;
    outcome.snapshot = std::make_shared<world::World>(std::move(*next));
    outcome.declarations_changed = declarations;
    // The job's generation travels with the result, because landing compares it with the running
    // update on record.
    return UpdateFinished{job.generation, std::move(outcome)};
  }
};

// ---- Numbering ----

TEST_F(EditsFixture, EditsAreNumberedFromOneAndTheOldestNumberStays) {
  EXPECT_EQ(note_pending_edit(state, a), 1u);
  EXPECT_EQ(note_pending_edit(state, a), 2u);
  EXPECT_EQ(note_pending_edit(state, b), 3u);
  // The second edit of a was numbered 2 but the map keeps 1. With 2 stored, a request dispatched
  // after edit 1 would look older than the edit and run before edit 1 had been analysed.
  EXPECT_EQ(state.edits.unapplied_edits, (std::map<FileId, std::uint64_t>{{a, 1}, {b, 3}}));
  EXPECT_TRUE(state.edits.edits_during_update.empty());
}

// Follows one file through edits 1, 3 and 4 with an update started after the first, to show which
// number survives when that update lands.
TEST_F(EditsFixture, AnEditDuringAnUpdateOfItsFileKeepsThatNumberAfterLanding) {
  document_changed(state, a);  // 1
  schedule_update(state);
  ASSERT_TRUE(state.edits.running_update);
  std::vector<UpdateJob> handed = taken_jobs();
  ASSERT_EQ(handed.size(), 1u);
  document_changed(state, b);  // 2: not covered by the running update
  document_changed(state, a);  // 3
  document_changed(state, a);  // 4
  // Only files the running update covers are recorded here, so b is absent. Of the two later edits
  // of a the first, 3, is kept, by the same oldest-number rule.
  EXPECT_EQ(state.edits.edits_during_update, (std::map<FileId, std::uint64_t>{{a, 3}}));
  EXPECT_EQ(state.edits.unapplied_edits.at(a), 1u);

  on_update_finished(state, finished_from(handed[0]));
  // The landed update covered edit 1 only. The entry moves on to 3 instead of disappearing, so
  // requests dispatched from edit 3 onwards still wait.
  EXPECT_EQ(state.edits.unapplied_edits.at(a), 3u);
  EXPECT_TRUE(state.edits.edits_during_update.empty());

  // A request dispatched between edit 1 and 3 no longer waits for a.
  PendingRequest early = request(7, a);
  early.dispatch_sequence = 2;
  EXPECT_FALSE(pending_waits_for(state, early, a));
}

TEST_F(EditsFixture, DocumentChangedArmsTheTimerAndRecordsBuildTimeChanges) {
  // Set in the past so that re-arming would show: a timer set afresh could not equal a moment five
  // seconds ago.
  const Instant armed = Clock::now() - std::chrono::seconds(5);
  state.edits.timer = armed;
  // While a build runs, an edit is also noted in `changed_during_build`. The second half switches
  // this off and checks that c is not added there.
  state.build.running = true;
  document_changed(state, b);
  EXPECT_EQ(state.edits.timer, armed);  // an armed timer is left alone here
  EXPECT_EQ(state.edits.changed_files, std::set<FileId>{b});
  EXPECT_EQ(state.build.changed_during_build, std::set<FileId>{b});
  state.edits.timer.reset();
  state.build.running = false;
  document_changed(state, c);
  EXPECT_TRUE(state.edits.timer);
  EXPECT_EQ(state.build.changed_during_build, std::set<FileId>{b});
}

// ---- The waiting rule ----

TEST_F(EditsFixture, WaitingRule) {
  // These three checks pin down what the table relies on: influence runs from a to b only, and no
  // unit reads notes.sv. If the project layout changed, they would fail before the cases became
  // misleading.
  ASSERT_FALSE(world::can_affect(*state.world, b, a));
  ASSERT_TRUE(world::can_affect(*state.world, a, b));
  ASSERT_TRUE(world::units_reading_file(*state.world, notes).empty());
  // One row is a single unapplied edit and a single request. The number is compared first: an edit
  // numbered 11 cannot hold a request dispatched at 10, whatever the files are. From 11 on, the
  // relation between the files decides.
  struct Case {
    const char* name;
    FileId edited;
    std::optional<FileId> document;
    bool whole_project;
    std::uint64_t dispatched;  // the edit gets number 11
    bool want;
  };
  const Case cases[] = {
      {"edit after the request", a, a, false, 10, false},
      {"own document", a, a, false, 11, true},
      {"whole project, unrelated file", c, a, true, 11, true},
      {"no document", c, std::nullopt, false, 11, true},
      {"included file read by the document's unit", defs, a, false, 11, true},
      {"an earlier unit whose macros can reach the document", a, b, false, 11, true},
      {"a later unit of the invocation", b, a, false, 11, false},
      {"another invocation", c, a, false, 11, false},
      {"document no unit reads, other file", a, notes, false, 11, false},
      {"document no unit reads, its own edit", notes, notes, false, 11, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Replaces the whole map, so each case sees exactly one unapplied edit and nothing left over
    // from the row before.
    state.edits.unapplied_edits = {{k.edited, 11}};
    PendingRequest r = request(1, k.document, k.whole_project);
    r.dispatch_sequence = k.dispatched;
    EXPECT_EQ(pending_waits_for(state, r, k.edited), k.want);
  }
  // A file listed in `waits_for` is waited for whatever the snapshot says.
  state.edits.unapplied_edits = {{c, 3}};
  // By the table above, an edit of c does not hold a request on a. Here it does, only because c
  // was put in the list, so a wait recorded when the request was held outlasts a change of
  // snapshot.
  PendingRequest listed = request(2, a);
  listed.dispatch_sequence = 3;
  listed.waits_for = {c};
  EXPECT_TRUE(pending_waits_for(state, listed, c));
}

// ---- Held requests ----

TEST_F(EditsFixture, CancelByIdAnswersOnlyThatRequest) {
  // The number 5 and the string "5" are different JSON-RPC ids, so cancelling one must leave the
  // other held. All three requests wait for edit 1 of a.
  document_changed(state, a);
  hold(request(5, a));
  hold(request("5", a));
  hold(request(6, a));
  (void)sent();
  answer_pending(state, message::RequestId(5), true, false, 0);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                             R"({"jsonrpc":"2.0","id":5,"error":{"code":-32800,"message":"cancelled"}})"}));
  ASSERT_EQ(state.pending_requests.size(), 2u);
  EXPECT_EQ(state.pending_requests[0].id, message::RequestId("5"));
  EXPECT_EQ(state.pending_requests[1].id, message::RequestId(6));
  EXPECT_FALSE(in_flight(5));
  EXPECT_TRUE(in_flight("5"));

  // Once a's edit is analysed the others run; the cancelled one never does.
  state.edits.unapplied_edits.clear();
  run_ready_pending(state);
  EXPECT_EQ(runs->size(), 2u);
  for (const auto& [id, world] : *runs) {
    EXPECT_NE(id, message::RequestId(5));
    EXPECT_EQ(world, state.world->id.value());
  }
  EXPECT_TRUE(state.pending_requests.empty());
}

TEST_F(EditsFixture, AChangedDocumentAnswersOnlyPositionSensitiveRequestsOnIt) {
  // This first edit gives the requests something to wait for. The second one, made once they are
  // held, is what makes the positions in request 1 outdated.
  document_changed(state, a);
  hold(request(1, a, false, true));
  hold(request(2, a, false, false));
  hold(request(3, b, false, true));
  (void)sent();
  document_changed(state, a);
  EXPECT_EQ(sent(), (std::vector<std::string>{
                             R"({"jsonrpc":"2.0","id":1,"error":{"code":-32801,"message":"the document changed"}})"}));
  // Request 2 is on the same document but does not depend on positions, and request 3 does but
  // belongs to b. Either condition alone is not enough to be answered early.
  ASSERT_EQ(state.pending_requests.size(), 2u);
  EXPECT_EQ(state.pending_requests[0].id, message::RequestId(2));
  EXPECT_EQ(state.pending_requests[1].id, message::RequestId(3));
  EXPECT_FALSE(in_flight(1));
  // Request 1 was answered with the error alone; its job was never run.
  EXPECT_TRUE(runs->empty());
}

TEST_F(EditsFixture, RunReadyPendingKeepsWaitingRequestsInOrder) {
  document_changed(state, a);  // 1
  // Stamped 1 and on a, so edit 1 holds it. Request 2 carries the same stamp, but its document is
  // in the other invocation, out of reach of a.
  hold(request(1, a));
  hold(request(2, c));  // c has no edit: ready at once
  // Edit 2 is newer than request 2's stamp of 1 and does not hold it. Request 3 is stamped 2 and
  // has to wait for the same edit.
  document_changed(state, c);  // 2: after request 2 was dispatched
  hold(request(3, c));
  run_ready_pending(state);
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].first, message::RequestId(2));
  // Taking request 2 out of the middle must not reorder the rest.
  ASSERT_EQ(state.pending_requests.size(), 2u);
  EXPECT_EQ(state.pending_requests[0].id, message::RequestId(1));
  EXPECT_EQ(state.pending_requests[1].id, message::RequestId(3));
}

// ---- Scheduling ----

TEST_F(EditsFixture, SchedulingWithNothingChangedOnlyClearsTheTimer) {
  state.edits.timer = Clock::now();
  schedule_update(state);
  EXPECT_FALSE(state.edits.timer);
  EXPECT_FALSE(state.edits.running_update);
  EXPECT_TRUE(taken_jobs().empty());
  // A call with nothing to do uses up no generation number.
  EXPECT_EQ(state.edits.update_generation, 0u);
}

TEST_F(EditsFixture, AJobCarriesTheChangedFilesOpenDocumentsBaseAndTexts) {
  state.open_documents = {{c, "file:///ws/c.sv"}, {a, "file:///ws/a.sv"}};
  document_changed(state, c);
  document_changed(state, a);
  // A leftover entry from an earlier run. It must be gone after scheduling, since the map
  // describes edits made during the update that is just starting.
  state.edits.edits_during_update = {{b, 1}};
  schedule_update(state);
  std::vector<UpdateJob> handed = taken_jobs();
  ASSERT_EQ(handed.size(), 1u);
  const UpdateJob& job = handed[0];
  // The job lists its files in ascending id order, whatever order they were edited in. Using min
  // and max keeps the test independent of how the store hands out ids.
  EXPECT_EQ(job.files, (std::vector<FileId>{std::min(a, c), std::max(a, c)}));
  EXPECT_EQ(job.open_files, job.files);
  EXPECT_EQ(job.base, state.world);
  EXPECT_EQ(job.generation, 1u);
  EXPECT_FALSE(job.cancel->cancelled);
  ASSERT_TRUE(job.texts);
  EXPECT_EQ(*job.texts->texts.at(a).text, *store->open_files()->texts.at(a).text);
  ASSERT_TRUE(state.edits.running_update);
  // The job and the record share one cancel object, so setting the flag through the record is seen
  // by whoever holds the job.
  EXPECT_EQ(state.edits.running_update->cancel, job.cancel);
  EXPECT_EQ(state.edits.running_update->texts, job.texts);
  EXPECT_TRUE(state.edits.changed_files.empty());
  EXPECT_TRUE(state.edits.edits_during_update.empty());
  EXPECT_FALSE(state.edits.timer);

  // Later edits do not leak into the captured texts.
  put("/ws/a.sv", "module a; endmodule\n");
  EXPECT_NE(*job.texts->texts.at(a).text, *store->open_files()->texts.at(a).text);

  // A parked build's snapshot is the base when there is one.
  auto parked = std::make_shared<world::World>(world::plain_copy(*state.world));
  state.build.parked_world = parked;
  document_changed(state, b);
  schedule_update(state);  // b is not in the running update: deferred
  EXPECT_TRUE(taken_jobs().empty());
  // Drops the record by hand, as if no update were running, so that the deferred edit of b can go
  // out.
  state.edits.running_update.reset();
  schedule_update(state);
  handed = taken_jobs();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].base, parked);
  // The number is 2, not 3: the deferred call in between handed out no job and took no generation.
  EXPECT_EQ(handed[0].generation, 2u);
}

TEST_F(EditsFixture, AnotherEditOfARunningFileCancelsAndReplacesTheUpdate) {
  document_changed(state, a);
  schedule_update(state);
  // Collected at once, so the next `taken_jobs` shows only what later calls hand out.
  UpdateJob first = std::move(taken_jobs().at(0));

  // An edit of b defers: nothing cancelled, no second job.
  document_changed(state, b);
  schedule_update(state);
  EXPECT_FALSE(first.cancel->cancelled);
  EXPECT_TRUE(taken_jobs().empty());
  EXPECT_EQ(state.edits.changed_files, std::set<FileId>{b});

  // Another edit of a: cancelled, a new job over a and b.
  document_changed(state, a);
  // The running update works on a text of a that is now outdated. Its file goes back among the
  // changed ones and joins the deferred b, so one new job covers both.
  schedule_update(state);
  EXPECT_TRUE(first.cancel->cancelled);
  std::vector<UpdateJob> handed = taken_jobs();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].generation, 2u);
  EXPECT_EQ(handed[0].files, (std::vector<FileId>{std::min(a, b), std::max(a, b)}));
  EXPECT_EQ(state.edits.running_update->generation, 2u);

  // The late result of the first update changes nothing.
  const auto world_before = state.world;
  // The result carries generation 1 while the record says 2, so it is dropped even though its
  // snapshot is complete.
  on_update_finished(state, finished_from(first));
  EXPECT_EQ(state.world, world_before);
  EXPECT_EQ(state.edits.running_update->generation, 2u);
}

TEST_F(EditsFixture, AHeldRequestWaitingForTheRunningUpdateKeepsItRunning) {
  document_changed(state, a);
  schedule_update(state);
  UpdateJob first = std::move(taken_jobs().at(0));
  // Stamped 1, the request waits for exactly the edit that the running update covers. Compare the
  // test above, where the same second edit without a held request cancels the update; here that
  // would throw away the analysis the request needs.
  hold(request(9, a));
  document_changed(state, a);
  schedule_update(state);
  EXPECT_FALSE(first.cancel->cancelled);
  EXPECT_TRUE(taken_jobs().empty());
  // The timer is cleared even though the new edit of a was not handed out.
  EXPECT_FALSE(state.edits.timer);
  EXPECT_EQ(state.edits.running_update->generation, 1u);
}

TEST_F(EditsFixture, CancellingPutsTheFilesBackAndArmsTheTimer) {
  document_changed(state, a);
  schedule_update(state);
  UpdateJob job = std::move(taken_jobs().at(0));
  cancel_running_update(state);
  EXPECT_TRUE(job.cancel->cancelled);
  EXPECT_FALSE(state.edits.running_update);
  // Without this the edit would be lost: scheduling had emptied `changed_files`, and the cancelled
  // job will not deliver. The armed timer makes sure the file is picked up again.
  EXPECT_EQ(state.edits.changed_files, std::set<FileId>{a});
  EXPECT_TRUE(state.edits.timer);
  cancel_running_update(state);  // nothing running: nothing happens
  EXPECT_EQ(state.edits.changed_files, std::set<FileId>{a});
}

// ---- Landing ----

TEST_F(EditsFixture, OnlyTheGenerationOnRecordLands) {
  document_changed(state, a);
  schedule_update(state);
  UpdateJob job = std::move(taken_jobs().at(0));
  const auto before = state.world;
  UpdateFinished stale = finished_from(job);
  // Any generation other than the one on record is refused, a higher one included, and the running
  // update stays on record.
  stale.generation = job.generation + 1;
  on_update_finished(state, std::move(stale));
  EXPECT_EQ(state.world, before);
  ASSERT_TRUE(state.edits.running_update);

  // Computed anew because the first result was moved away. The snapshot pointer is saved before
  // the next move, so the test can check that this very object becomes current.
  UpdateFinished current = finished_from(job);
  const auto landed = current.outcome->snapshot;
  on_update_finished(state, std::move(current));
  EXPECT_EQ(state.world, landed);
  EXPECT_FALSE(state.edits.running_update);
  EXPECT_TRUE(state.edits.unapplied_edits.empty());
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"jsonrpc":"2.0","method":"zandrel/revision","params":{"revision":1}})"}));
  EXPECT_EQ(*checks, 1);  // one problem check, no recheck
}

TEST_F(EditsFixture, AResultFromAnOlderSnapshotIsComputedAgain) {
  zandrel::testing::LogCapture logs;
  document_changed(state, a);
  document_changed(state, b);
  document_changed(state, c);
  schedule_update(state);
  UpdateJob job = std::move(taken_jobs().at(0));
  // Another snapshot became current meanwhile (not through a context change).
  state.world = std::make_shared<world::World>(world::plain_copy(*state.world));
  const auto current = state.world;
  on_update_finished(state, finished_from(job));
  EXPECT_EQ(state.world, current);
  EXPECT_TRUE(!logs.matching("update of 3 file(s) started from an older snapshot; updating again").empty());
  std::vector<UpdateJob> again = taken_jobs();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].files, job.files);
  EXPECT_EQ(again[0].base, current);
}

TEST_F(EditsFixture, AnUpdateBegunBeforeAContextChangeIsAccepted) {
  document_changed(state, a);
  schedule_update(state);
  UpdateJob job = std::move(taken_jobs().at(0));
  // The context change replaces the current world while the update is running. The old one is
  // remembered in `previous_world`, and that is what tells this case from the test above: the base
  // matches the remembered id, so the result is accepted instead of computed again.
  after_context_change(state);
  ASSERT_TRUE(state.previous_world);
  EXPECT_EQ(state.previous_world->id.value(), job.base->id.value());
  UpdateFinished finished = finished_from(job);
  const auto landed = finished.outcome->snapshot;
  on_update_finished(state, std::move(finished));
  EXPECT_EQ(state.world, landed);
}

TEST_F(EditsFixture, AnUpdateWithoutOutcomeKeepsThePreviousAnalysisAndInstallsTheParkedWorld) {
  zandrel::testing::LogCapture logs;
  document_changed(state, a);
  auto parked = std::make_shared<world::World>(world::plain_copy(*state.world));
  // Parked before scheduling, so the job is based on it. When the update yields nothing, this
  // world is still installed rather than left parked.
  state.build.parked_world = parked;
  schedule_update(state);
  UpdateJob job = std::move(taken_jobs().at(0));
  on_update_finished(state, UpdateFinished{job.generation, std::nullopt});
  EXPECT_TRUE(!logs.matching(R"(kept the previous analysis of ["/ws/a.sv"])").empty());
  EXPECT_EQ(state.world, parked);
  EXPECT_FALSE(state.build.parked_world);
  // The edits count as dealt with even though their analysis failed; otherwise requests held for a
  // would go on waiting.
  EXPECT_TRUE(state.edits.unapplied_edits.empty());
  EXPECT_TRUE(sent().empty());  // no revision notification
}

TEST_F(EditsFixture, LandingFoldsBackDiskChangesAndOpenedDocuments) {
  document_changed(state, a);
  schedule_update(state);
  UpdateJob job = std::move(taken_jobs().at(0));
  // Planted by hand to imitate events that arrived while the update ran: two files changed on disk
  // and one document opened.
  state.edits.unread_disk_changes = {b, notes};
  state.edits.unapplied_edits[notes] = 1;
  // The 1 is the edit number to use for files affected by the opening. It shows up below as top's
  // number, whereas a newly drawn number would be higher, since a's edit already took 1.
  state.edits.opened_during_update = {{defs, {1, true}}};
  state.open_documents = {{defs, "file:///ws/defs.svh"}};
  on_update_finished(state, finished_from(job));
  EXPECT_TRUE(state.edits.unread_disk_changes.empty());
  // b is read by a unit: edited again; notes is read by none: forgotten.
  EXPECT_TRUE(state.edits.changed_files.contains(b));
  EXPECT_TRUE(state.edits.unapplied_edits.contains(b));
  EXPECT_FALSE(state.edits.unapplied_edits.contains(notes));
  // defs.svh was opened: top.sv's unresolved include of that name is marked.
  EXPECT_TRUE(state.edits.changed_files.contains(top));
  EXPECT_EQ(state.edits.unapplied_edits.at(top), 1u);
  EXPECT_TRUE(state.edits.opened_during_update.empty());
  // Landing produced new work, b and top, so the timer must be armed for a further update.
  EXPECT_TRUE(state.edits.timer);
}

TEST_F(EditsFixture, ABuildFinishingDuringEditsIsParkedAndAnnouncedWhenTheUpdateLands) {
  document_changed(state, a);
  state.build.running = true;
  auto built = std::make_shared<world::World>(build());
  // The pending edit keeps the built world from becoming current straight away. It is parked, and
  // an update of a on top of it is handed out in the same call, with no separate
  // `schedule_update`.
  on_build_finished(state, BuildFinished{std::nullopt, built, 0});
  EXPECT_EQ(state.build.parked_world, built);
  EXPECT_NE(state.world, built);
  std::vector<UpdateJob> handed = taken_jobs();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].base, built);
  EXPECT_EQ(handed[0].files, std::vector<FileId>{a});
  EXPECT_TRUE(sent().empty());  // nothing until the update lands

  UpdateFinished finished = finished_from(handed[0]);
  const auto landed = finished.outcome->snapshot;
  on_update_finished(state, std::move(finished));
  EXPECT_EQ(state.world, landed);
  EXPECT_FALSE(state.build.parked_world);
  EXPECT_EQ(state.build.finished.kind, FinishedBuild::Kind::Nothing);
  std::vector<std::string> messages = sent();
  // Only the first two messages and their order are fixed: the new revision, then the status of
  // the build. More may follow.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_NE(messages[0].find(R"("method":"zandrel/revision")"), std::string::npos);
  EXPECT_NE(messages[1].find(R"("method":"zandrel/status")"), std::string::npos);
}

// ---- Context changes and same-named files ----

TEST_F(EditsFixture, AContextChangeWithoutChangedFilesOnlySendsTheRevision) {
  // A refresh went out just now: only a forced one would go out again.
  state.client_flags.inlay_hint_refresh = true;
  const Instant refreshed = Clock::now();
  state.inlay_refresh_sent_at = refreshed;
  state.revision = 4;
  const auto before = state.world;
  after_context_change(state);
  EXPECT_EQ(state.context_revision, 1u);
  // The snapshot gets a new id while its units are carried over unchanged, so nothing is analysed
  // again.
  EXPECT_NE(state.world->id.value(), before->id.value());
  EXPECT_EQ(state.world->units, before->units);
  // With no update running there is no result to recognise later, so the old world is not kept.
  // The test of an update begun before a context change shows the opposite case.
  EXPECT_FALSE(state.previous_world);
  EXPECT_EQ(state.inlay_refresh_sent_at, refreshed);
  EXPECT_EQ(sent(), (std::vector<std::string>{R"({"jsonrpc":"2.0","method":"zandrel/revision","params":{"revision":5}})"}));
  EXPECT_EQ(*checks, 0);
}

TEST_F(EditsFixture, UnresolvedIncludesMatchByFileName) {
  const world::Unit* a_unit = nullptr;
  const world::Unit* top_unit = nullptr;
  // Entries are tested for null before use. The raw pointers stay valid because the current world,
  // which owns the units, is not replaced in this test.
  for (const auto& u : state.world->units) {
    if (u && u->root == a) a_unit = u.get();
    if (u && u->root == top) top_unit = u.get();
  }
  ASSERT_TRUE(a_unit && top_unit);
  // Only the last part of the path counts: the include is written "missing/defs.svh" and still
  // matches. The comparison is case-sensitive, as the next check shows.
  EXPECT_TRUE(unresolved_include_named(*top_unit, "defs.svh"));
  EXPECT_FALSE(unresolved_include_named(*top_unit, "DEFS.svh"));
  EXPECT_FALSE(unresolved_include_named(*top_unit, std::nullopt));
  EXPECT_FALSE(unresolved_include_named(*a_unit, "defs.svh"));  // resolved
  world::Unit dir_only;
  // An include path of ".." has no file name. It matches a missing name only, not the text "..",
  // and a missing name in turn does not match top.sv's include.
  dir_only.includes.push_back(preproc::Include{"..", std::nullopt, std::nullopt, std::nullopt, {}, false});
  EXPECT_TRUE(unresolved_include_named(dir_only, std::nullopt));
  EXPECT_FALSE(unresolved_include_named(dir_only, ".."));
}

TEST_F(EditsFixture, MarkingASameNamedFileMarksTheRootsOfUnresolvedIncludes) {
  const FileId other = put("/elsewhere/defs.svh", "");
  // Without `record` the number passed is not used; the marked root gets the next edit number,
  // here 1.
  mark_same_named_changed(state, other, false, 0);
  EXPECT_EQ(state.edits.changed_files, std::set<FileId>{top});  // not a.sv, whose include resolved
  EXPECT_EQ(state.edits.unapplied_edits, (std::map<FileId, std::uint64_t>{{top, 1}}));
  EXPECT_TRUE(state.edits.timer);

  // With `record`, the smaller number wins.
  state.edits.unapplied_edits = {{top, 5}};
  // 9 leaves the 5 in place and 3 replaces it. The smaller number holds more requests, so a
  // request stamped 4 starts to wait only once the 3 is recorded.
  mark_same_named_changed(state, other, true, 9);
  EXPECT_EQ(state.edits.unapplied_edits.at(top), 5u);
  mark_same_named_changed(state, other, true, 3);
  EXPECT_EQ(state.edits.unapplied_edits.at(top), 3u);

  // Emptied first because top is still in the set. No unresolved include is named b.sv, so marking
  // b must leave it empty.
  state.edits.changed_files.clear();
  mark_same_named_changed(state, b, true, 3);
  EXPECT_TRUE(state.edits.changed_files.empty());
}

}  // namespace
}  // namespace zandrel::server
