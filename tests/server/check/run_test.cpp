/*
 * Checks how problems are printed and counted, how the exit code is chosen, and how the query loop
 * deals with failures and slow queries. Hand-made problems go through `tally_file_problems` into a
 * tally that is carried from file to file; the summary line and the exit code are then read from
 * that tally. The loop tests pass a callback in place of real queries and read both streams
 * through `RunCapture`. Tests of the time limit run in a child process, because reaching the limit
 * ends the process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "analysis/world/world.h"
#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"

namespace zandrel::check {
namespace {

// Captures what a call writes to a stream.
class RunCapture {
 public:
  RunCapture() : stream_(open_memstream(&data_, &size_)) {}
  ~RunCapture() {
    // Closing comes first: the stream may still use the buffer until then, and `open_memstream`
    // leaves freeing it to the caller.
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  std::string text() {
    // The flush brings `data_` and `size_` up to date with what was written. The stream stays
    // open, so more can be written and the text read again.
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  // Declared ahead of `stream_`, because members are initialized in this order: `open_memstream`
  // gets the addresses of both, and their initializers must not run after it has set them.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

Problem problem(Severity severity, std::string_view code, std::string message, std::uint32_t start = 0) {
  return Problem{std::move(message), code, Span{1, start, start + 1}, severity};
}

// Spans map to line = start, character = start * 2.
std::optional<span::Position> fake_start(const Span& s) { return span::Position{s.start, s.start * 2}; }

TEST(CheckRunTest, ProblemLines) {
  const std::pair<Problem, std::string> cases[] = {
      {problem(Severity::Error, "UNDECLARED_IDENTIFIER", "UNDECLARED_IDENTIFIER: 'x' is not declared", 3),
       "/p/a.sv:4:7: Error: UNDECLARED_IDENTIFIER: 'x' is not declared"},
      {problem(Severity::Warning, "UNUSED", "'y' is never read", 0), "/p/a.sv:1:1: Warning: UNUSED: 'y' is never read"},
      {problem(Severity::Info, "", "a note", 1), "/p/a.sv:2:3: Info: a note"},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(problem_line("/p/a.sv", fake_start(p.span), p), want);
  // Without text for the file the position prints as 0:0.
  EXPECT_EQ(problem_line("/p/gone.sv", std::nullopt, problem(Severity::Error, "E", "m")), "/p/gone.sv:0:0: Error: E: m");
}

TEST(CheckRunTest, TallyLimitsAndCounts) {
  const std::vector<Problem> a = {problem(Severity::Error, "E1", "one", 0), problem(Severity::Warning, "W1", "two", 1),
                                  problem(Severity::Info, "I1", "three", 2)};
  const std::vector<Problem> b = {problem(Severity::Error, "E1", "four", 0), problem(Severity::Error, "E2", "five", 1)};
  struct Case {
    bool quiet;
    std::uint64_t max;
    std::uint64_t lines;
  };
  // One tally runs through both files, so the limit holds for them together: with 4, the three
  // lines of `a.sv` leave room for one of `b.sv`. Quiet and a limit of 0 both print nothing.
  for (const Case c : {Case{false, 200, 5}, Case{true, 200, 0}, Case{false, 0, 0}, Case{false, 4, 4}}) {
    RunCapture out;
    ProblemTally t;
    tally_file_problems("a.sv", a, c.quiet, c.max, fake_start, t, out.stream());
    tally_file_problems("b.sv", b, c.quiet, c.max, fake_start, t, out.stream());
    // Counts never depend on the printed lines.
    EXPECT_EQ(t.errors, 3u);
    EXPECT_EQ(t.warnings, 1u);
    EXPECT_EQ(t.lines, c.lines);
    const std::string text = out.text();
    EXPECT_EQ(static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')), c.lines);
    // E1 occurs in both files and counts 2. The Info problem has an entry in the code list but
    // belongs to neither total in front, and the list does not follow the order of occurrence,
    // which would put W1 second.
    EXPECT_EQ(summary_line(t, 7),
              "zandrel check: 3 errors, 1 warnings (7 ms for diagnostics) "
              "[(\"E1\", 2), (\"E2\", 1), (\"I1\", 1), (\"W1\", 1)]");
    EXPECT_EQ(normal_exit_code(t, 0), 1);
  }
  RunCapture out;
  ProblemTally t;
  tally_file_problems("b.sv", b, false, 1, fake_start, t, out.stream());
  EXPECT_EQ(out.text(), "b.sv:1:1: Error: E1: four\n");
  EXPECT_EQ(summary_line(ProblemTally{}, 0), "zandrel check: 0 errors, 0 warnings (0 ms for diagnostics) []");
}

TEST(CheckRunTest, FirstFiveHundredProblemsOfAFile) {
  std::vector<Problem> many;
  for (std::uint32_t i = 0; i < 600; ++i) many.push_back(problem(Severity::Warning, "W", "w", i));
  RunCapture out;
  ProblemTally t;
  tally_file_problems("a.sv", many, false, 10000, fake_start, t, out.stream());
  EXPECT_EQ(t.warnings, 500u);
  EXPECT_EQ(t.lines, 500u);
  EXPECT_EQ(t.codes, (std::vector<std::pair<std::string, std::uint64_t>>{{"W", 500}}));
  EXPECT_FALSE(t.dropped_error);
  EXPECT_EQ(normal_exit_code(t, 0), 0);

  // An error beyond the first 500 is neither counted nor printed, but the run
  // still fails.
  many.push_back(problem(Severity::Error, "E", "late error", 600));
  ProblemTally u;
  tally_file_problems("a.sv", many, true, 10000, fake_start, u, out.stream());
  EXPECT_EQ(u.errors, 0u);
  EXPECT_TRUE(u.dropped_error);
  EXPECT_EQ(normal_exit_code(u, 0), 1);
}

TEST(CheckRunTest, ProblemPassLetsGoOfTheTokenListsItHadLexed) {
  // Both tops have an instance, so their problems read their tokens; the
  // store holds the list of `held` before the pass.
  testing::TempDir t;
  const std::string leaf = t.file("leaf.sv", "module leaf(input a); endmodule\n");
  const std::string top = t.file("top.sv", "module top; leaf u(.nope(1)); endmodule\n");
  const std::string held = t.file("held.sv", "module held; leaf u(.a(1)); endmodule\n");
  project::Project p;
  p.root = t.path();
  p.invocations.emplace_back().files = {leaf, top, held};
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables(t.path(), std::move(p), {})));
  const FileId top_id = *store->lookup(top);
  const FileId held_id = *store->lookup(held);
  // Both conditions must hold before the pass, or the checks after it would prove nothing:
  // `top.sv` has no token list yet, and asking for the tokens of `held.sv` makes the store keep
  // one.
  ASSERT_FALSE(store->holds_tokens(top_id));
  ASSERT_TRUE(store->text_and_tokens(held_id));

  RunCapture out;
  ProblemTally tally;
  report_problems(w, CheckOptions{}, tally, out.stream());
  EXPECT_NE(out.text().find("top.sv:1:"), std::string::npos) << out.text();
  EXPECT_EQ(tally.errors, 1u) << out.text();
  EXPECT_FALSE(store->holds_tokens(top_id));
  EXPECT_TRUE(store->holds_tokens(held_id));
}

TEST(CheckRunTest, ExitCodeCountsBlockingBuildProblems) {
  ProblemTally t;
  t.warnings = 4;
  EXPECT_EQ(normal_exit_code(t, 0), 0);
  EXPECT_EQ(normal_exit_code(t, 1), 1);
}

TEST(CheckRunTest, GuardedQueriesReportPanicsAndGoOn) {
  const std::vector<Query> queries = {{"--goto", "a.sv:1:1"}, {"--hover", "b.sv:2:2"}, {"--files", ""}};
  RunCapture out, err;
  std::vector<std::string> ran;
  // The callback fails after writing its answer, in two ways: a panic with a message and a thrown
  // int that has none. Each failure ends at its own query, so the time line is still printed and
  // the loop goes on.
  run_query_loop(queries, true, 0, Console{out.stream(), err.stream()}, [&](const Query& q) {
    ran.push_back(q.option);
    std::fprintf(out.stream(), "answer %s\n", q.option.c_str());
    if (q.option == "--hover") ZPANIC("index out of bounds: {}", 7);
    if (q.option == "--files") throw 42;
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"--goto", "--hover", "--files"}));
  // Every query is timed; the milliseconds vary, so they are masked.
  std::string text = out.text();
  // The masked text still holds its `-- `, so the search goes on three characters later; from the
  // same place it would find the same mark forever.
  for (std::size_t at = text.find("-- "); at != std::string::npos; at = text.find("-- ", at + 3)) {
    std::size_t end = text.find(" ms", at);
    ASSERT_NE(end, std::string::npos);
    text.replace(at + 3, end - at - 3, "N");
  }
  EXPECT_EQ(text,
            "answer --goto\n-- N ms\n"
            "answer --hover\n!! internal error: index out of bounds: 7\n-- N ms\n"
            "answer --files\n!! internal error: \n-- N ms\n");
  EXPECT_EQ(err.text(),
            "zandrel check: internal error in --hover b.sv:2:2: index out of bounds: 7\n"
            "zandrel check: internal error in --files : \n");
}

TEST(CheckRunTest, UnguardedQueriesLetPanicsThrough) {
  const std::vector<Query> queries = {{"--goto", "a.sv:1:1"}, {"--hover", "x"}};
  RunCapture out, err;
  int ran = 0;
  // With the guard off, the panic leaves the loop at the first query: the second one does not run,
  // and not even the time line of the first is written.
  EXPECT_THROW(run_query_loop(queries, false, 0, Console{out.stream(), err.stream()},
                              [&](const Query&) {
                                ++ran;
                                ZPANIC("boom");
                              }),
               panic::InternalError);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(out.text(), "");
}

// The watchdog ends the process: these run in a child process. The child's
// query output goes to a fully buffered stream on standard error, so that it
// shows up only when the watchdog flushes it before its own line.
void run_held_queries(std::uint64_t limit, std::vector<Query> queries, std::chrono::milliseconds hold) {
  // The duplicate descriptor gives the answers a stream and a buffer of their own, while they
  // still end up in the standard error that the death test reads.
  std::FILE* out = fdopen(dup(2), "w");
  static char buffer[1 << 16];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  run_query_loop(queries, false, limit, Console{out, stderr}, [&](const Query& q) {
    std::fprintf(out, "partial answer of %s\n", q.option.c_str());
    std::this_thread::sleep_for(hold);
  });
  // `_Exit` does not run destructors and is not relied on to flush, so the buffered answers are
  // written out by hand before it.
  std::fflush(out);
  std::fputs("all queries finished\n", stderr);
  std::_Exit(0);
}

TEST(CheckRunDeathTest, SlowQueryEndsTheProcessWith124) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto start = std::chrono::steady_clock::now();
  // The query would hold for a minute: ending well before that shows the limit
  // ended it, with room for a loaded machine.
  EXPECT_EXIT(run_held_queries(1, {{"--hover", "a.sv:1:2"}}, std::chrono::seconds(60)),
              ::testing::ExitedWithCode(124),
              "partial answer of --hover\n(.|\n)*zandrel check: query timeout after 1 s: --hover a.sv:1:2\n");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(30));
}

TEST(CheckRunDeathTest, EachQueryHasItsOwnLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Three queries of 0.4 s run longer than 1 s together but each stays well below it.
  EXPECT_EXIT(run_held_queries(1, {{"--a", "1"}, {"--b", "2"}, {"--c", "3"}}, std::chrono::milliseconds(400)),
              ::testing::ExitedWithCode(0), "partial answer of --c\nall queries finished\n");
}

}  // namespace
}  // namespace zandrel::check
