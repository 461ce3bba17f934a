// Build control: starting, cancelling and restarting builds, the build
// thread's outcomes (with injected failures), finished builds, announcements,
// file scans, the build-input test and the inlay-hint refresh limit.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <thread>

#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/loop/build/build.h"
#include "server/server_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;
using namespace std::chrono_literals;

// A snapshot of a hand-made project.
std::shared_ptr<const world::World> world_of(std::vector<std::string> inputs,
                                             std::optional<std::string> build_file = std::nullopt,
                                             std::string root = "/w") {
  project::Project p;
  p.root = root;
  // Gives each input a default stamp, so the two lists keep the same length. The count is read
  // before the next line moves the inputs away; in the other order it would be taken from a
  // moved-from vector.
  p.input_stamps.resize(inputs.size());
  p.inputs = std::move(inputs);
  p.build_file = std::move(build_file);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return std::make_shared<world::World>(world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded));
}

// Reduces sent messages to their method names, in sending order. A response carries no method and
// shows up as the text <response>, so an unexpected one makes the comparison fail instead of
// throwing.
std::vector<std::string> methods(const std::vector<std::string>& sent) {
  std::vector<std::string> out;
  for (const auto& text : sent) {
    const json::value v = json::parse(text);
    const json::object& o = v.as_object();
    out.emplace_back(o.contains("method") ? o.at("method").as_string() : json::string("<response>"));
  }
  return out;
}

// A state as server start leaves it, with the event channel's receiver kept
// by the test.
struct BuildFixture : LoopFixture {
  // No event loop runs in these tests. Workers send into a copy of state.events, and the test
  // reads state.event_receiver itself and calls handlers such as on_build_finished by hand.
  BuildFixture() {
    auto [tx, rx] = channel::unbounded<Event>();
    state.events = std::move(tx);
    state.event_receiver = std::move(rx);
    state.vfs = std::make_shared<vfs::Vfs>();
    state.world = world_of({});
    state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
    state.semantic_tokens = std::make_shared<SemanticTokenCache>();
    state.register_top_cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
    state.lint_state = std::make_shared<lint_pub::LintPublisher>();
    state.in_flight = std::make_shared<InFlightTable>();
    state.hooks = std::make_shared<const ServerHooks>();
  }
  // The next event of the given kind, waiting up to a minute.
  template <class E>
  std::optional<E> next() {
    // Events of another kind are taken off the channel and dropped on the way. The minute applies
    // to each receive, not to the whole wait, and a receive that brings no event ends the loop
    // with nullopt.
    for (;;) {
      auto got = state.event_receiver.recv_timeout(60s);
      if (!got.value) return std::nullopt;
      if (auto* e = std::get_if<E>(&*got.value)) return std::move(*e);
    }
  }
  std::optional<BuildFinished> next_build() { return next<BuildFinished>(); }
  // Runs a build worker with the given steps and returns its event.
  BuildFinished work(const BuildSteps& steps) {
    // The worker is called directly on the test's thread, so its event is already in the channel
    // when it returns and no waiting is needed. The generation 9 is just a value to carry.
    BuildInput input{state.root, state.settings, state.client, state.events, std::make_shared<project::BuildProgress>(),
                     state.vfs,  state.hooks,    9};
    build_worker(std::move(input), steps);
    auto got = state.event_receiver.try_recv();
    EXPECT_EQ(got.status, channel::RecvStatus::Ok);
    // state.events still holds a sender, so the channel stays open and an empty one reads as
    // Timeout.
    EXPECT_EQ(state.event_receiver.try_recv().status, channel::RecvStatus::Timeout) << "exactly one event";
    // With no event, the expectation above has already failed the test; a default BuildFinished
    // keeps it from dereferencing an empty optional.
    return got.value ? std::get<BuildFinished>(std::move(*got.value)) : BuildFinished{};
  }
};

// ---- Start, cancel, restart ---------------------------------------------------------

TEST(StartBuildTest, ABuildRunsOnItsThreadAndReportsBack) {
  BuildFixture f;
  ServerState& s = f.state;
  start_build(s);
  EXPECT_TRUE(s.build.running);
  EXPECT_EQ(s.build.generation, 1u);
  ASSERT_TRUE(s.build.progress);
  // The counter hands out ids for requests to the client. Its staying at 1 shows that no progress
  // request was even numbered.
  EXPECT_EQ(s.next_request_number, 1u) << "no progress without the client's support";
  EXPECT_EQ(s.build.progress_create_id, std::nullopt);
  EXPECT_TRUE(f.sent().empty());

  // The build runs on another thread, so the test blocks here until the event arrives.
  auto done = f.next_build();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->build_generation, 1u);
  EXPECT_EQ(done->build_error, std::nullopt);
  ASSERT_TRUE(done->snapshot);
  // The fixture sets no root, and the snapshot's project then gets "/".
  EXPECT_EQ(done->snapshot->project->root, "/");
}

TEST(StartBuildTest, AskingDuringABuildCancelsItOnceAndBuildsOnceMore) {
  zandrel::testing::LogCapture logs(logging::Level::Info);
  BuildFixture f;
  ServerState& s = f.state;
  // A build is running.
  auto running = std::make_shared<project::BuildProgress>();
  // Fakes a running build by its state alone. No thread stands behind it, so nothing reports back
  // until the test calls on_build_finished.
  s.build.running = true;
  s.build.progress = running;
  s.build.generation = 3;

  // The first call sets the cancel flag and notes the restart. The second finds that already done,
  // which is why the log line appears once, and neither call moves the generation from 3.
  start_build(s);
  start_build(s);
  EXPECT_TRUE(running->cancelled.load());
  EXPECT_TRUE(s.build.restart_pending);
  EXPECT_EQ(s.build.generation, 3u);
  EXPECT_EQ(logs.matching("cancelling the running build"),
            std::vector<std::string>{"cancelling the running build for a new one"});

  // The cancelled build reports back: the new build starts.
  on_build_finished(s, BuildFinished{std::nullopt, nullptr, 3});
  // No snapshot and no error is how a cancelled build reports. The pending restart is used up by
  // starting generation 4, so running is true again, now for a real thread.
  EXPECT_FALSE(s.build.restart_pending);
  EXPECT_TRUE(s.build.running);
  EXPECT_EQ(s.build.generation, 4u);

  auto done = f.next_build();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->build_generation, 4u);
  // With no restart pending, this finish installs the snapshot and starts nothing. The revision
  // goes from 0 to 1 because the cancelled build installed none.
  on_build_finished(s, std::move(*done));
  EXPECT_FALSE(s.build.running);
  EXPECT_EQ(s.build.generation, 4u) << "exactly one more build";
  EXPECT_EQ(s.revision, 1u);
}

TEST(StartBuildTest, WithProgressSupportATokenIsCreatedPerBuild) {
  BuildFixture f;
  ServerState& s = f.state;
  s.client_flags.work_done_progress = true;
  // Leftovers of an earlier build. start_build has to clear them, or the new token would inherit a
  // begun state and the message and percentage of the old one.
  s.build.progress_begun = true;
  s.build.last_progress_message = "old";
  s.build.last_progress_percent = 40;
  start_build(s);
  EXPECT_FALSE(s.build.progress_begun);
  EXPECT_EQ(s.build.progress_token, "zandrel-build-1");
  // The request takes the number 1 that the counter held, and the counter moves on to 2. The id is
  // kept so that the client's answer can be matched to this request.
  EXPECT_EQ(s.build.progress_create_id, RequestId("zandrel-1"));
  EXPECT_EQ(s.next_request_number, 2u);
  EXPECT_EQ(s.build.last_progress_message, "");
  EXPECT_EQ(s.build.last_progress_percent, 0u);
  EXPECT_EQ(f.sent(), std::vector<std::string>{R"({"jsonrpc":"2.0","id":"zandrel-1","method":"window/workDoneProgress/create","params":{"token":"zandrel-build-1"}})"});
  // The build thread was really started, so the test waits for its event before the fixture goes
  // away.
  ASSERT_TRUE(f.next_build());
}

// ---- The build thread --------------------------------------------------------------------

TEST(BuildWorkerTest, ACancelledBuildSendsNoSnapshot) {
  zandrel::testing::LogCapture logs(logging::Level::Info);
  BuildFixture f;
  BuildInput input{std::nullopt, {}, f.state.client, f.state.events, std::make_shared<project::BuildProgress>(),
                   f.state.vfs,  f.state.hooks, 2};
  // The flag is set before the worker starts, so the cancellation is noticed at the earliest
  // point, ahead of the "configuration: " log line that follows loading.
  input.progress->cancelled = true;
  build_worker(std::move(input));
  auto done = f.state.event_receiver.try_recv();
  ASSERT_TRUE(done.value);
  const auto& event = std::get<BuildFinished>(*done.value);
  EXPECT_EQ(event.snapshot, nullptr);
  EXPECT_EQ(event.build_error, std::nullopt);
  EXPECT_EQ(event.build_generation, 2u);
  // Cancelling is logged but is not an error: build_error stays empty, and the null snapshot is
  // what tells the handler that there is nothing to install.
  EXPECT_EQ(logs.matching("build cancelled after ").size(), 1u);
  EXPECT_TRUE(logs.matching("configuration: ").empty()) << "cancelled before the project was loaded";
  EXPECT_TRUE(logs.matching("full build: ").empty());
}

TEST(BuildWorkerTest, FailuresFallBackToTheEmptyProject) {
  // Each case copies the real steps and replaces a single one, so everything around the injected
  // failure is the normal path.
  const BuildSteps real = default_build_steps();
  auto failing_load = real;
  failing_load.load = [](const std::optional<std::string>&, const Settings&, project::BuildProgress&) -> world::LoadedProject {
    ZPANIC("the load broke");
  };
  auto failing_build = real;
  // The counter is shared because BuildSteps is copied into the case table and the callable with
  // it. With a count of its own, each copy would start again at 0.
  auto calls = std::make_shared<int>(0);
  failing_build.build = [real, calls](auto store, auto project, auto progress) {
    // Only the first build panics. The second call is the fallback's build of the empty project
    // and goes to the real step.
    if ((*calls)++ == 0) ZPANIC("the build broke");
    return real.build(store, project, progress);
  };
  struct Case {
    const char* name;
    BuildSteps steps;
    const char* failure;
    // Whether the "configuration: " line is expected. It is logged after a successful load, so it
    // is missing when the load breaks and present when the build does.
    bool configuration_logged;
  } const cases[] = {
      {"load", failing_load, "project build failed: the load broke", false},
      {"build", failing_build, "project build failed: the build broke", true},
  };
  for (const Case& c : cases) {
    zandrel::testing::LogCapture logs(logging::Level::Info);
    BuildFixture f;
    f.state.root = "/w";
    BuildFinished done = f.work(c.steps);
    EXPECT_EQ(done.build_error, std::string(kBuildFailedText)) << c.name;
    ASSERT_TRUE(done.snapshot) << c.name;
    // The fallback project is empty but keeps the configured root.
    EXPECT_EQ(done.snapshot->project->root, "/w") << c.name;
    EXPECT_TRUE(done.snapshot->project->project.invocations.empty()) << c.name;
    EXPECT_EQ(logs.matching("project build failed: "), std::vector<std::string>{c.failure}) << c.name;
    EXPECT_EQ(logs.matching("falling back to an empty project").size(), 1u) << c.name;
    EXPECT_EQ(logs.matching("configuration: ").size(), c.configuration_logged ? 1u : 0u) << c.name;
    // An empty project still counts one unit. The line appears once because the failed attempt
    // never got as far as logging it.
    EXPECT_EQ(logs.matching("full build: 1 units; ").size(), 1u) << c.name;
    // The guard told the client once.
    EXPECT_EQ(methods(f.sent()), std::vector<std::string>{"zandrel/internalError"}) << c.name;

    // The status after the fallback carries the error.
    f.state.build.running = true;
    // The worker was called directly, so running had to be set by hand for the finish to look like
    // that of a started build.
    on_build_finished(f.state, std::move(done));
    auto sent = f.sent();
    ASSERT_FALSE(sent.empty()) << c.name;
    // The status is the last message sent; parsing that one leaves the test independent of what
    // goes out before it.
    const json::value status = json::parse(sent.back());
    EXPECT_EQ(status.at("method"), "zandrel/status") << c.name;
    EXPECT_EQ(status.at("params").at("build_error").as_string(), kBuildFailedText) << c.name;
  }
}

TEST(BuildWorkerTest, AFailingFallbackStillEndsTheBuild) {
  BuildFixture f;
  BuildSteps steps = default_build_steps();
  // Panics on each call, so the fallback's build breaks as well. The return type is spelled out
  // because the body returns no value from which it could be deduced.
  steps.build = [](auto, auto, auto) -> std::optional<world::World> { ZPANIC("always broken"); };
  BuildFinished done = f.work(steps);
  // The worker still sends its event, with a null snapshot. Without an event, running would stay
  // true and later calls of start_build would just ask for a restart.
  EXPECT_EQ(done.snapshot, nullptr);

  ServerState& s = f.state;
  s.build.running = true;
  const auto before = s.world;
  on_build_finished(s, std::move(done));
  EXPECT_FALSE(s.build.running);
  // A null snapshot leaves the current world in place; the pointers are compared, so even an equal
  // copy would fail.
  EXPECT_EQ(s.world, before);
  start_build(s);
  EXPECT_TRUE(s.build.running) << "the next build starts";
  ASSERT_TRUE(f.next_build());
}

TEST(BuildWorkerTest, TheHookRunsBeforeTheEventIsSent) {
  BuildFixture f;
  auto hooks = std::make_shared<ServerHooks>();
  channel::Receiver<Event>* events = &f.state.event_receiver;
  // Starts as true so that the test also fails when the hook is not called at all.
  bool event_seen_by_hook = true;
  // An event sent before the hook would make this receive return Ok. It would also take the event
  // away, and the check in work for exactly one event would then fail.
  hooks->after_build = [&] { event_seen_by_hook = events->try_recv().status == channel::RecvStatus::Ok; };
  f.state.hooks = hooks;
  f.work(default_build_steps());
  EXPECT_FALSE(event_seen_by_hook);
}

// ---- Finished builds -----------------------------------------------------------------------

TEST(BuildFinishedTest, ASnapshotIsInstalledAndAnnouncedWithoutRevision) {
  BuildFixture f;
  ServerState& s = f.state;
  s.build.running = true;
  s.build.progress = std::make_shared<project::BuildProgress>();
  s.build.progress_begun = true;
  s.build.progress_token = "zandrel-build-2";
  // Generation 0 is the state's own here, because start_build has not run and moved it.
  on_build_finished(s, BuildFinished{std::nullopt, world_of({}), 0});
  EXPECT_FALSE(s.build.running);
  EXPECT_EQ(s.build.progress, nullptr);
  EXPECT_EQ(s.revision, 1u);
  // Announcing resets the finished build to Nothing, so the same result is not announced twice.
  EXPECT_EQ(s.build.finished.kind, FinishedBuild::Kind::Nothing) << "announced";
  EXPECT_EQ(s.announced_build_file.kind, AnnouncedBuildFile::Kind::Automatic);
  // The progress is ended before the status goes out. It was marked as begun above, which is why
  // there is a message to end it.
  EXPECT_EQ(methods(f.sent()), (std::vector<std::string>{"$/progress", "zandrel/status"}));
}

TEST(BuildFinishedTest, ABuildInputSavedDuringTheBuildArmsARebuild) {
  BuildFixture f;
  ServerState& s = f.state;
  // The first round changes just a source file that is not a build input and must not arm a
  // rebuild. The second adds the input itself, written with a doubled slash, to show that paths
  // are not compared as plain text.
  for (const bool saved : {false, true}) {
    s.build.running = true;
    s.build.rebuild_at.reset();
    s.build.disk_changes_during_build = {"/w/other.sv"};
    if (saved) s.build.disk_changes_during_build.insert("/w//.zandrel/default.build");
    const Instant before = Clock::now();
    on_build_finished(s, BuildFinished{std::nullopt, world_of({"/w/.zandrel/default.build"}), 0});
    EXPECT_TRUE(s.build.disk_changes_during_build.empty());
    if (saved) {
      ASSERT_TRUE(s.build.rebuild_at);
      // The rebuild is due 500 ms after the handler's own clock reading. That reading lies between
      // before and the time taken below, so the two bounds hold however slow the machine is.
      EXPECT_GE(*s.build.rebuild_at, before + 500ms);
      EXPECT_LE(*s.build.rebuild_at, Clock::now() + 500ms);
    } else {
      EXPECT_EQ(s.build.rebuild_at, std::nullopt);
    }
  }
}

TEST(BuildFinishedTest, EditsDuringTheBuildParkTheSnapshot) {
  BuildFixture f;
  ServerState& s = f.state;
  s.build.running = true;
  s.build.changed_during_build = {4};
  const auto before = s.world;
  auto snapshot = world_of({});
  on_build_finished(s, BuildFinished{std::nullopt, snapshot, 0});
  // The snapshot was built without the edit to file 4, so it waits as the parked world while the
  // old one stays current.
  EXPECT_EQ(s.build.parked_world, snapshot);
  EXPECT_EQ(s.world, before);
  EXPECT_TRUE(s.build.changed_during_build.empty());
  // The edits made during the build go into an update on top of the parked
  // snapshot.
  ASSERT_TRUE(s.edits.running_update);
  EXPECT_EQ(s.edits.running_update->files, std::vector<FileId>{4});
  EXPECT_EQ(s.edits.running_update->base, snapshot);
  EXPECT_EQ(s.build.finished.kind, FinishedBuild::Kind::Finished) << "announced when the update lands";
}

TEST(BuildFinishedTest, AnUpdateRunningOnTheOldSnapshotStartsAgainOnTheNewOne) {
  BuildFixture f;
  ServerState& s = f.state;
  s.build.running = true;
  auto cancel = std::make_shared<project::BuildProgress>();
  RunningUpdate old;
  old.files = {5};
  old.base = s.world;
  old.cancel = cancel;
  // The update and the state get the same generation, which makes this the current update and not
  // a stale one.
  old.generation = s.edits.update_generation = 1;
  s.edits.running_update = std::move(old);
  auto snapshot = world_of({});
  on_build_finished(s, BuildFinished{std::nullopt, snapshot, 0});
  // The old update works from the replaced snapshot, so its result would be of no use. It is
  // cancelled and a new one is started with base set to the new snapshot.
  EXPECT_TRUE(cancel->cancelled.load());
  EXPECT_EQ(s.build.parked_world, snapshot);
  ASSERT_TRUE(s.edits.running_update);
  // File 5 comes from the cancelled update, not from changed_during_build, which is empty here. If
  // it were dropped, that edit would be missing from the new snapshot.
  EXPECT_EQ(s.edits.running_update->files, std::vector<FileId>{5});
  EXPECT_EQ(s.edits.running_update->base, snapshot);
}

TEST(UnwatchedChangesTest, OnlyTheCurrentIdleBuildsScanCounts) {
  zandrel::testing::LogCapture logs(logging::Level::Info);
  // The plain loop fixture is enough, since this handler arms a timer and starts no build thread.
  LoopFixture f;
  ServerState& s = f.state;
  s.build.generation = 7;
  // The state is at generation 7 and the scan belongs to 6, so its paths were compared with stamps
  // that a later build has replaced.
  on_unwatched_changes(s, UnwatchedChanges{{"/w/a.f"}, 6});
  EXPECT_EQ(s.build.rebuild_at, std::nullopt) << "a scan of an older build";
  s.build.running = true;
  on_unwatched_changes(s, UnwatchedChanges{{"/w/a.f"}, 7});
  EXPECT_EQ(s.build.rebuild_at, std::nullopt) << "a build runs";
  s.build.running = false;
  const Instant before = Clock::now();
  on_unwatched_changes(s, UnwatchedChanges{{"/w/a.f", "/w/b.f"}, 7});
  ASSERT_TRUE(s.build.rebuild_at);
  EXPECT_GE(*s.build.rebuild_at, before + 500ms);
  // The two ignored scans log nothing, so the single line comes from the accepted one and lists
  // both of its paths.
  EXPECT_EQ(logs.matching("build again"),
            std::vector<std::string>{"build again: changed while nothing watched them: /w/a.f, /w/b.f"});
}

// ---- Announcements --------------------------------------------------------------------------

TEST(AnnounceBuildTest, MessagesOnlyWhenTheBuildFileChanges) {
  BuildFixture f;
  ServerState& s = f.state;
  s.root = "/p";
  // Puts a world in place without installing it, marks a build as finished and announces it.
  // Returns the texts shown to the user; the status message sent along is skipped.
  const auto show = [&](std::shared_ptr<const world::World> w) {
    s.world = std::move(w);
    s.build.finished = FinishedBuild{FinishedBuild::Kind::Finished, {}};
    announce_build(s);
    std::vector<std::string> messages;
    for (const auto& text : f.sent()) {
      const json::value m = json::parse(text);
      if (m.at("method") == "window/showMessage") {
        // Type 3 is Info in the Language Server Protocol.
        EXPECT_EQ(m.at("params").at("type"), 3);
        messages.emplace_back(m.at("params").at("message").as_string());
      }
    }
    return messages;
  };
  using V = std::vector<std::string>;
  const std::string build_file = "/p/.zandrel/default.build";
  // The first announcement only records which build file is in use, because there is nothing yet
  // to compare it with.
  EXPECT_EQ(show(world_of({}, build_file, "/p")), V{}) << "the first build";
  // The doubled slash names the same file, so it does not count as a change.
  EXPECT_EQ(show(world_of({}, "/p//.zandrel/default.build", "/p")), V{}) << "the same file";
  EXPECT_EQ(show(world_of({}, std::nullopt, "/p")),
            V{"Zandrel now configures the project automatically (no build file)"});
  EXPECT_EQ(show(world_of({}, std::nullopt, "/p")), V{});
  // A build file below the root /p is shown relative to it; the one outside in the next case keeps
  // its full path.
  EXPECT_EQ(show(world_of({}, build_file, "/p")), V{"Zandrel now uses the build file .zandrel/default.build"});
  EXPECT_EQ(show(world_of({}, "/elsewhere/x.build", "/p")), V{"Zandrel now uses the build file /elsewhere/x.build"});

  // Nothing to announce: nothing is sent.
  announce_build(s);
  EXPECT_TRUE(f.sent().empty());
}

TEST(AnnounceBuildTest, TheStatusCarriesTheStatisticsAndChecksOpenBuildFiles) {
  BuildFixture f;
  ServerState& s = f.state;
  s.build_documents["file:///w/a.build"] = BuildDocument{};
  s.build.finished = FinishedBuild{FinishedBuild::Kind::Finished, {}};
  announce_build(s);
  auto sent = f.sent();
  ASSERT_EQ(methods(sent), std::vector<std::string>{"zandrel/status"});
  const json::object status = json::parse(sent[0]).at("params").as_object();
  // The count pins the shape of the message, so a field added to the status or removed from it has
  // to be changed here too. build_error is present only after a failure.
  EXPECT_EQ(status.size(), 13u);
  EXPECT_FALSE(status.contains("build_error"));
  EXPECT_EQ(status.at("units"), 1);
  // The new build can change what is reported for an open build file, so its check is scheduled
  // again.
  EXPECT_TRUE(s.build_file_check_at.has_value());
}

// ---- File scan --------------------------------------------------------------------------------

TEST(FileScanTest, ReportsInputsChangedSinceTheBuildReadThem) {
  zandrel::testing::TempDir dir;
  const std::string same = dir.file("same.f", "a\n");
  const std::string retimed = dir.file("retimed.f", "a\n");
  const std::string resized = dir.file("resized.f", "a\n");
  const std::string deleted = dir.file("deleted.f", "a\n");
  const std::string created = dir / "created.f";
  const std::string log = dir.file("server.build", "log\n");
  project::Project p;
  for (const auto& path : {same, retimed, resized, deleted, created, log}) {
    p.inputs.push_back(path);
    // The stamps are taken before the files are touched. created.f does not exist at this point,
    // so its stamp is that of a missing file, and its later appearance counts as a change.
    p.input_stamps.push_back(project::stamp_of(path));
  }
  namespace fs = std::filesystem;
  // Same content and size, but a time one hour later: the time alone is enough to report the file.
  fs::last_write_time(retimed, fs::last_write_time(retimed) + 1h);
  // Grows from 2 to 3 bytes. The next line then gives it the time of same.f, so that the size is
  // what tells the change.
  dir.file("resized.f", "ab\n");
  fs::last_write_time(resized, fs::last_write_time(same));
  fs::remove(deleted);
  dir.file("created.f", "new\n");
  dir.file("server.build", "log grows\n");
  // Content changed in place, same size and time: not seen.
  const auto time = fs::last_write_time(same);
  dir.file("same.f", "b\n");
  fs::last_write_time(same, time);

  // The result follows the order of the inputs. The log file has grown as well but is left out,
  // because the server's own writing must not cause a rebuild.
  EXPECT_EQ(changed_build_inputs(p, log), (std::vector<std::string>{retimed, resized, deleted, created}));

  // The worker sends them as one event of its generation; nothing when
  // nothing changed.
  auto [tx, rx] = channel::unbounded<Event>();
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(dir.path(), p, {}));
  file_scan_worker(tx, loaded, 6);
  auto got = rx.try_recv();
  ASSERT_TRUE(got.value);
  const auto& event = std::get<UnwatchedChanges>(*got.value);
  EXPECT_EQ(event.build_generation, 6u);
  // The four files from above plus server.build, which is now treated like any other input.
  EXPECT_EQ(event.paths.size(), 5u) << "without a log file set, the log file counts too";

  project::Project unchanged;
  unchanged.inputs = {same};
  // Stamped after the last write to same.f, so the scan finds no difference and sends no event,
  // not even one with an empty list.
  unchanged.input_stamps = {project::stamp_of(same)};
  file_scan_worker(tx, std::make_shared<const world::LoadedProject>(world::build_define_tables(dir.path(), unchanged, {})), 6);
  EXPECT_EQ(rx.try_recv().status, channel::RecvStatus::Timeout);
}

// ---- Build inputs and the inlay refresh -------------------------------------------------------

TEST(IsBuildInputTest, NamesAndTheProjectsInputs) {
  const auto w = world_of({"/w/lists/A.Build", "/w/Sources.TXT"});
  // The log file's name ends in .build and would match by name, so the last case shows that the
  // exclusion wins.
  const std::optional<std::string> log = "/var/log/zandrel.build";
  // The .f ending matches in either case, while .build has to be in lower case: /w/a.Build fails,
  // and A.Build in lists passes only because the project names it as an input.
  struct Case {
    const char* path;
    bool want;
  } const cases[] = {
      {"x/list.F", true},
      {"/w/list.f", true},
      {"a.build", true},
      {"/w/a.Build", false},
      {"/w/lists/A.Build", true},      // one of the inputs
      {"/w//lists/A.Build", true},     // component by component
      {"/w/sources.txt", true},        // after lower-casing both
      {".build", false},               // a name without stem
      {"/w/..", false},
      {"/w/a.sv", false},
      {"/var/log/zandrel.build", false},  // the log file
  };
  for (const Case& c : cases) EXPECT_EQ(is_build_input(*w, c.path, log), c.want) << c.path;
}

TEST(InlayRefreshTest, AtMostOneRefreshASecondUnlessForced) {
  LoopFixture f;
  ServerState& s = f.state;
  // Without the client's support, the call neither sends nor uses up a request number. The later
  // deferred refresh gets zandrel-2, right after the first one sent.
  request_inlay_hint_refresh(s, false);
  EXPECT_TRUE(f.sent().empty()) << "the client cannot refresh";

  s.client_flags.inlay_hint_refresh = true;
  request_inlay_hint_refresh(s, false);
  ASSERT_TRUE(s.inlay_refresh_sent_at);
  const Instant first = *s.inlay_refresh_sent_at;
  EXPECT_EQ(f.sent().size(), 1u);

  // Real time passes here so that the next request falls inside the second after the first refresh
  // but clearly later than it.
  std::this_thread::sleep_for(300ms);
  request_inlay_hint_refresh(s, false);
  EXPECT_TRUE(f.sent().empty());
  // The deferred refresh is due one second after the last one sent, not one second after this
  // request, which would give about first + 1.3 s.
  EXPECT_EQ(s.inlay_refresh_at, first + 1s);
  // fire_due_timers takes the time as an argument, so both sides of the limit, 999 ms and 1 s, are
  // tested without waiting.
  fire_due_timers(s, first + 999ms);
  EXPECT_TRUE(f.sent().empty());
  fire_due_timers(s, first + 1s);
  EXPECT_EQ(f.sent(), std::vector<std::string>{R"({"jsonrpc":"2.0","id":"zandrel-2","method":"workspace/inlayHint/refresh"})"});

  request_inlay_hint_refresh(s, true);
  // The previous refresh went out less than a second ago, and a forced one is sent anyway. It
  // leaves no deferred refresh behind.
  EXPECT_EQ(f.sent().size(), 1u) << "forced";
  EXPECT_EQ(s.inlay_refresh_at, std::nullopt);
}

}  // namespace
}  // namespace zandrel::server
