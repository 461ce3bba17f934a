// The problem-check job (order, the per-file cap, the shared limit of closed
// documents, built-in files, failed computations, the clearing pass of full
// rechecks) and the start of checks on the server state.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/panic.h"
#include "server/loop/diagnostics.h"
#include "server/loop/publishing_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

using testing::module_with_undeclared;
using testing::PublishFixture;

// ---- The job, run directly ------------------------------------------------------------

struct CheckJob : PublishFixture {
  // The snapshot that job() hands over. A test must assign it before calling job(), which
  // dereferences it.
  std::shared_ptr<const world::World> w;

  // Puts a job together by hand, so that tests can change its fields or the ledger before running
  // it on their own thread. The generations of the files are claimed here, not when the job runs.
  ProblemCheckJob job(const std::vector<FileId>& files, std::uint64_t max_problems,
                      std::vector<FileId> open = {}, bool full = false) {
    ProblemCheckJob j;
    j.client = client;
    j.files = files;
    for (FileId f : open) j.open_documents.insert(f);
    j.world = w;
    j.ledger = ledger;
    j.generation = claim(*w, files);
    if (full) {
      // A full recheck covers every document the ledger knows, not just the files in its list.
      // Taking the maximum means an entry that is already higher is never lowered. Tests that need
      // a newer entry must set it after this call.
      for (auto& [_, g] : ledger->generations) g = std::max(g, j.generation);
      ledger->full_check_generation = j.generation;
    }
    j.max_problems = max_problems;
    j.full = full;
    return j;
  }
};

TEST_F(CheckJob, AnOpenDocumentShowsItsFirst500ProblemsWhateverTheLimit) {
  // The 600 problems are above the cap of 500 and far above the limit of 10, so a result of 500
  // shows that the cap was applied and the limit was not.
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 600));
  w = build({"/ws/a.sv"});
  run_problem_check_job(job({a}, 10, {a}));
  EXPECT_EQ(counts_for(sent(), uri("/ws/a.sv")), (std::vector<std::size_t>{500}));
  EXPECT_EQ(ledger->published.at(uri("/ws/a.sv")), 500u);
}

TEST_F(CheckJob, ClosedDocumentsShareTheLimitAfterTheOpenOnes) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 30));
  const FileId b = put("/ws/b.sv", module_with_undeclared("b", 30));
  const FileId c = put("/ws/c.sv", module_with_undeclared("c", 30));
  const FileId d = put("/ws/d.sv", module_with_undeclared("d", 40));
  // With a limit of 55, d's 40 leave 15. The first closed file, a, takes all of them, and nothing
  // is left for b and c.
  w = build({"/ws/a.sv", "/ws/b.sv", "/ws/c.sv", "/ws/d.sv"});

  // d is open: it goes first, uncut, and uses 40 of the 55.
  run_problem_check_job(job({a, b, c, d}, 55, {d}));
  auto all = sent();
  ASSERT_EQ(all.size(), 2u);  // c shows nothing and never did: no empty list
  EXPECT_EQ(all[0].uri, uri("/ws/d.sv"));
  EXPECT_EQ(all[0].diagnostics.size(), 40u);
  EXPECT_EQ(all[1].uri, uri("/ws/a.sv"));
  EXPECT_EQ(all[1].diagnostics.size(), 15u);
  // The first problems are the ones kept.
  EXPECT_EQ(all[1].diagnostics[0].at("message"), "'a_missing_0' is not declared");

  // Limit 0: nothing is cut.
  run_problem_check_job(job({a, b, c, d}, 0, {}));
  // sent() hands out only what arrived since its last call, so these four lists all belong to the
  // run without a limit. That run also records the 30 problems of b on which the next step relies.
  all = sent();
  ASSERT_EQ(all.size(), 4u);
  for (const auto& p : all) EXPECT_EQ(p.diagnostics.size(), p.uri == uri("/ws/d.sv") ? 40u : 30u) << p.uri;

  // A closed document a newer check took over keeps its list, which still
  // counts: b's 30 leave c 5 of 35.
  ProblemCheckJob j = job({b, c}, 35);
  // Set after job(), which has just claimed b for its own generation. With a higher entry in the
  // ledger the job may no longer publish b.
  ledger->generations[uri("/ws/b.sv")] = j.generation + 1;
  run_problem_check_job(std::move(j));
  EXPECT_EQ(counts_for(sent(), uri("/ws/c.sv")), (std::vector<std::size_t>{5}));
}

// Each row runs the same three files in another order or under another limit. The build file must
// show its one problem every time, while a and b share the limit as if the build file were not
// there.
TEST_F(CheckJob, TheBuildFilesProblemsAreShownWhateverTheLimitAndTakeNoShare) {
  const FileId a = put("/ws/rtl/a.sv", module_with_undeclared("a", 30));
  const FileId b = put("/ws/rtl/b.sv", module_with_undeclared("b", 30));
  const FileId build_file = put("/ws/.zandrel/default.build", "-uvm\nrtl/a.sv\nrtl/b.sv\n");
  w = build({"/ws/rtl/a.sv", "/ws/rtl/b.sv"},
            {project::BuildProblem{"/ws/.zandrel/default.build",
                                   "-uvm: set UVM_HOME or ZANDREL_UVM_HOME to the UVM library location", std::nullopt,
                                   0}});
  const std::string build_uri = uri("/ws/.zandrel/default.build");

  struct Row {
    std::vector<FileId> files;
    std::uint64_t max_problems;
    std::size_t b_shows;  // what the sources' share leaves b
  };
  // With a limit of 40, a takes 30 and b gets the other 10. With a limit of 1, a takes the only
  // place and b gets none.
  const Row rows[] = {
      // The sources use up the limit before the build file's turn comes.
      {{a, b, build_file}, 40, 10},
      // The build file first: its problem takes nothing from b.
      {{build_file, a, b}, 40, 10},
      // Nothing left at all.
      {{a, b, build_file}, 1, 0},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // Each row has to start as if nothing had been shown. Otherwise the 10 problems of b from the
    // second row would make the third row send an empty list to clear them, where the test expects
    // no message for b at all.
    ledger->published.clear();
    ledger->generations.clear();
    run_problem_check_job(job(row.files, row.max_problems));
    const auto all = sent();
    const std::string label = "row " + std::to_string(i);
    ASSERT_EQ(counts_for(all, build_uri), (std::vector<std::size_t>{1})) << label;
    for (const auto& p : all) {
      if (p.uri != build_uri) continue;
      EXPECT_EQ(p.diagnostics[0].at("code"), "BUILD_CONFIG") << label;
      EXPECT_EQ(p.diagnostics[0].at("message"), "-uvm: set UVM_HOME or ZANDREL_UVM_HOME to the UVM library location")
          << label;
    }
    const std::vector<std::size_t> b_counts = counts_for(all, uri("/ws/rtl/b.sv"));
    // An empty vector means that no message was sent for b, which differs from one message with an
    // empty list, {0}.
    EXPECT_EQ(b_counts, row.b_shows == 0 ? std::vector<std::size_t>{} : std::vector<std::size_t>{row.b_shows})
        << label;
  }
}

TEST_F(CheckJob, BuiltInFilesGetNothingAndTakeNoShare) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 20));
  w = build({"/ws/a.sv"});
  const auto builtin = store->lookup(world::builtin_path());
  ASSERT_TRUE(builtin);
  // A built-in file with problems of its own would use up the share.
  ProblemCheckJob j = job({*builtin, a}, 20);
  // The hook is called with a file before its problems are computed, so it can tell that the
  // built-in file was skipped and not just found to be without problems.
  j.before_problems = [&](FileId f) { EXPECT_NE(f, *builtin) << "the built-in file was computed"; };
  run_problem_check_job(std::move(j));
  const auto all = sent();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].uri, uri("/ws/a.sv"));
  EXPECT_EQ(all[0].diagnostics.size(), 20u);
}

TEST_F(CheckJob, AFailedComputationKeepsWhatTheEditorShows) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 3));
  const FileId b = put("/ws/b.sv", module_with_undeclared("b", 2));
  w = build({"/ws/a.sv", "/ws/b.sv"});
  // This first run gives the editor 3 problems for a and 2 for b. Without it there would be
  // nothing to keep when the computation of a fails later. Reading sent() also empties the queue
  // for the loop.
  run_problem_check_job(job({a, b}, 0));
  ASSERT_EQ(sent().size(), 2u);

  // The full run is the harder case: its clearing pass empties documents that the job did not
  // publish, and a must not be taken for one of them although its computation failed.
  for (bool full : {false, true}) {
    zandrel::testing::LogCapture logs;
    ProblemCheckJob j = job({a, b}, 0, {}, full);
    // The panic hits a alone, and a comes first in the list, so b's list arrives only if the job
    // goes on after a failed file.
    j.before_problems = [a](FileId f) {
      if (f == a) ZPANIC("broken problem list");
    };
    run_problem_check_job(std::move(j));
    const auto all = sent();
    // b is published again; a receives nothing, not even from the clearing pass.
    ASSERT_EQ(all.size(), 1u) << "full " << full;
    EXPECT_EQ(all[0].uri, uri("/ws/b.sv"));
    // The ledger still records the 3 problems from the first run, in step with what the editor
    // goes on showing.
    EXPECT_EQ(ledger->published.at(uri("/ws/a.sv")), 3u);
    EXPECT_EQ(logs.matching("no problems shown for /ws/a.sv").size(), 1u);
    EXPECT_EQ(logs.matching("problem check failed: ").size(), 1u);
  }
}

// Three documents outside the job's list show something. The clearing pass may empty only dropped:
// newer belongs to a later check, and build_file is an open build file, whose problems are
// published by its own check.
TEST_F(CheckJob, AFullRecheckClearsDocumentsNoCheckPublished) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 2));
  w = build({"/ws/a.sv"});
  const std::string dropped = uri("/ws/dropped.sv");
  const std::string newer = uri("/ws/newer.sv");
  const std::string build_file = uri("/ws/.zandrel/x.build");
  ledger->published = {{dropped, 4}, {newer, 2}, {build_file, 1}};
  ledger->generations = {{dropped, 1}, {newer, 1}, {build_file, 1}};
  ledger->next_generation = 1;

  ProblemCheckJob j = job({a}, 0, {}, true);
  // Names the open build files, which the clearing pass leaves alone. The entry of build_file is
  // no newer than this job, so this set is what protects it.
  j.build_documents = {build_file};
  const std::uint64_t g = j.generation;
  // This has to follow job(), which raised the entry to g. With g + 1 the document counts as taken
  // over by a newer check.
  ledger->generations[newer] = g + 1;  // started after this recheck
  run_problem_check_job(std::move(j));

  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].uri, uri("/ws/a.sv"));
  EXPECT_EQ(all[1].uri, dropped);
  EXPECT_TRUE(all[1].diagnostics.empty());
  // Nothing was analysed for the dropped document, so the clearing message has no version to name.
  EXPECT_FALSE(all[1].has_version);
  EXPECT_FALSE(ledger->published.contains(dropped));
  EXPECT_EQ(ledger->published.at(newer), 2u);
  EXPECT_EQ(ledger->published.at(build_file), 1u);
  // Entries that show nothing and that no newer check covers are forgotten.
  EXPECT_FALSE(ledger->generations.contains(dropped));
  EXPECT_EQ(ledger->generations.at(newer), g + 1);
  EXPECT_EQ(ledger->generations.at(uri("/ws/a.sv")), g);
}

// The entry for gone.sv shows 4 problems and has no generation, so a clearing pass would empty it.
// A plain check leaves it as it is.
TEST_F(CheckJob, ARecheckWithoutTheFullFlagClearsNothing) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 1));
  w = build({"/ws/a.sv"});
  ledger->published = {{uri("/ws/gone.sv"), 4}};
  run_problem_check_job(job({a}, 0));
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(ledger->published.at(uri("/ws/gone.sv")), 4u);
}

// ---- Starting checks on the server state ---------------------------------------------

// Runs checks started on a state and waits for them to finish.
struct SpawnedChecks : PublishFixture {
  ServerState state;
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m, like each wait on cv. It counts the jobs finished since the fixture was made and
  // is never reset.
  int finished = 0;
  std::vector<bool> fifth_calls;
  std::function<void()> at_start;  // runs in the fifth hook, before the job is started

  // Connects the state to the fixture's client and ledger, so sent() sees what the started jobs
  // publish. The hooks capture this, so a test should wait for its jobs before it ends.
  SpawnedChecks() {
    state.client = client;
    state.diagnostics_ledger = ledger;
    auto hooks = std::make_shared<ServerHooks>();
    // Runs during the call that starts a check. Tests read what it recorded right after that call,
    // without waiting for the job.
    hooks->fifth = [this](bool value) {
      fifth_calls.push_back(value);
      if (at_start) at_start();
    };
    hooks->check_published = [this] {
      std::lock_guard lock(m);
      ++finished;
      cv.notify_all();
    };
    state.hooks = hooks;
  }

  // The number is a total, not an addition: after three starts a test waits for 3, whatever order
  // the jobs end in.
  void wait_for(int jobs) {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return finished >= jobs; }));
  }

  // The ledger as a plain map, read at the start of the next check.
  std::map<std::string, std::uint64_t> generations_at_start;
  std::uint64_t full_at_start = 0;
  // Has the hook copy the ledger before the new job can change it. A full recheck may forget
  // entries when it ends, so reading the ledger afterwards would not show what was claimed.
  void record_at_start() {
    at_start = [this] {
      // Jobs from earlier starts may still be running and using the ledger, so the copy is made
      // under its lock.
      std::lock_guard lock(ledger->lock);
      generations_at_start.clear();
      for (const auto& [u, g] : ledger->generations) generations_at_start[u] = g;
      full_at_start = ledger->full_check_generation;
    };
  }
};

// With the counter at 1, the three starts get generations 2, 3 and 4. The two plain checks move
// just the entry of a, while the full one raises the others too, except that of the open build
// file.
TEST_F(SpawnedChecks, GenerationsOfLaterChecksAndFullRechecks) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 1));
  const FileId b = put("/ws/b.sv", module_with_undeclared("b", 1));
  state.world = build({"/ws/a.sv", "/ws/b.sv"});
  // The build file is open, so its entry must stay at 1 even through the full recheck.
  state.build_documents[uri("/ws/.zandrel/x.build")] = BuildDocument{};
  {
    std::lock_guard lock(ledger->lock);
    ledger->generations[uri("/ws/.zandrel/x.build")] = 1;
    ledger->generations[uri("/ws/old.sv")] = 1;
    ledger->next_generation = 1;
  }
  record_at_start();

  spawn_problem_check(state, {a}, false);
  EXPECT_EQ(generations_at_start.at(uri("/ws/a.sv")), 2u);
  spawn_problem_check(state, {a}, false);
  EXPECT_EQ(generations_at_start.at(uri("/ws/a.sv")), 3u);
  EXPECT_EQ(generations_at_start.at(uri("/ws/old.sv")), 1u);
  EXPECT_EQ(full_at_start, 0u);

  // Only b is in the list, yet a goes from 3 to 4 and old.sv from 1 to 4. That is how a full
  // recheck overtakes checks that are still running.
  spawn_problem_check(state, {b}, true);
  const std::map<std::string, std::uint64_t> want = {{uri("/ws/a.sv"), 4},
                                                     {uri("/ws/b.sv"), 4},
                                                     {uri("/ws/old.sv"), 4},
                                                     {uri("/ws/.zandrel/x.build"), 1}};
  EXPECT_EQ(generations_at_start, want);
  EXPECT_EQ(full_at_start, 4u);
  EXPECT_EQ(fifth_calls, (std::vector<bool>{true, true, true}));
  wait_for(3);
  // Only b can be counted exactly. Whether the checks of a publish before a newer one overtakes
  // them depends on timing.
  EXPECT_EQ(counts_for(sent(), uri("/ws/b.sv")), (std::vector<std::size_t>{1}));
}

TEST_F(SpawnedChecks, AnOpenBuildFileIsDroppedFromTheList) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 1));
  const FileId f = put("/ws/.zandrel/x.build", "+incdir+a\n");
  state.world = build({"/ws/a.sv"});
  state.build_documents[uri("/ws/.zandrel/x.build")] = BuildDocument{};
  record_at_start();
  spawn_problem_check(state, {f, a}, false);
  // The build file gets no generation at all, so the problem check cannot overtake the list
  // published by the build file's own check.
  EXPECT_EQ(generations_at_start, (std::map<std::string, std::uint64_t>{{uri("/ws/a.sv"), 1}}));
  wait_for(1);
  const auto all = sent();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].uri, uri("/ws/a.sv"));

  // The file is listed twice to show that both entries go once its URI is in the set. With an
  // empty set the list keeps its order and its duplicates.
  std::vector<FileId> files{f, a, f};
  drop_open_build_files(files, {}, *state.world);
  EXPECT_EQ(files, (std::vector<FileId>{f, a, f}));
  drop_open_build_files(files, {uri("/ws/.zandrel/x.build")}, *state.world);
  EXPECT_EQ(files, (std::vector<FileId>{a}));
}

TEST_F(SpawnedChecks, WithoutMaxProblemsClosedDocumentsShare1000) {
  std::vector<FileId> files;
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c"}) {
    paths.push_back(std::string("/ws/") + name + ".sv");
    files.push_back(put(paths.back(), module_with_undeclared(name, 400)));
  }
  state.world = build(paths);
  // The state sets no limit, so the default applies. Of the 1000 places a and b take 400 each,
  // which leaves 200 for c, still below the cap for one file.
  spawn_problem_check(state, files, false);
  wait_for(1);
  const auto all = sent();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].diagnostics.size(), 400u);
  EXPECT_EQ(all[1].diagnostics.size(), 400u);
  EXPECT_EQ(all[2].diagnostics.size(), 200u);
}

TEST_F(SpawnedChecks, RecheckCoversCompiledOpenAndBuildProblemFilesOnce) {
  const FileId a = put("/ws/a.sv", module_with_undeclared("a", 1));
  const FileId b = put("/ws/b.sv", module_with_undeclared("b", 1));
  const FileId adhoc = put("/ws/scratch.sv", module_with_undeclared("s", 1));
  // The returned id is not needed: the recheck has to find this file through the build problem
  // that names its path.
  put("/ws/extra.f", "missing.sv\n");
  state.world = build({"/ws/a.sv", "/ws/b.sv"},
                      {project::BuildProblem{"/ws/extra.f", "cannot read missing.sv", std::nullopt, 0}});
  // b is both compiled and open, so it would appear twice if the recheck did not remove
  // duplicates. The scratch file is open but not part of the build.
  state.open_documents = {{b, "b"}, {adhoc, "scratch"}};
  record_at_start();
  recheck_open_documents(state);
  wait_for(1);
  EXPECT_EQ(fifth_calls, (std::vector<bool>{true}));
  EXPECT_EQ(full_at_start, 1u);
  // Each of the four files is claimed, including the scratch file, for which no list is sent in
  // the end.
  for (const char* p : {"/ws/a.sv", "/ws/b.sv", "/ws/scratch.sv", "/ws/extra.f"})
    EXPECT_EQ(generations_at_start.count(uri(p)), 1u) << p;

  // Open documents first, then the recheck's order, each once; the scratch
  // file, read by no unit of this snapshot, has nothing to show.
  std::vector<std::string> order;
  for (const auto& p : sent()) order.push_back(p.uri);
  EXPECT_EQ(order, (std::vector<std::string>{uri("/ws/b.sv"), uri("/ws/a.sv"), uri("/ws/extra.f")}));
  (void)a;
}

}  // namespace
}  // namespace zandrel::server
