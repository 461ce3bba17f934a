// Build progress as the client sees it: creation, begin, reports, end.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/loop/build/build.h"
#include "server/server_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;
using project::BuildPhase;

// Checks how build progress turns into percentages, client messages and log lines, by calling the
// reporting functions directly and running no build. ProgressFixture prepares a server state in
// which a build runs and the request to create its progress token is still unanswered. The tests
// then feed an answer, a change of progress or the end of the build into that state and look at
// the messages sent. Order matters: reports reach the client only after a successful answer has
// begun the progress.
std::uint8_t phase(BuildPhase p) { return static_cast<std::uint8_t>(p); }

// The fraction done is scaled into the band of its phase. Reading runs from 15 to 30, so 20 of 40
// files give 15 + 15 * 20 / 40 = 22.5, truncated to 22. A total of zero gives the start of the
// band.
TEST(ProgressPercentageTest, BandsOfThePhases) {
  struct Case {
    BuildPhase phase;
    std::uint64_t done, total;
    std::uint32_t want;
  } const cases[] = {
      {BuildPhase::Starting, 5, 10, 0},
      {BuildPhase::LookingForSources, 5, 10, 0},
      {BuildPhase::Examining, 1, 3, 5},
      {BuildPhase::Reading, 20, 40, 22},
      {BuildPhase::Reading, 1, 3, 20},  // truncated: 15 + 15 / 3
      {BuildPhase::Preprocessing, 50, 40, 65},  // done clamped to total
      {BuildPhase::Parsing, 0, 0, 65},
      {BuildPhase::Parsing, 40, 40, 95},
      {BuildPhase::Indexing, 0, 0, 95},
      {BuildPhase::Indexing, ~0ull, ~0ull, 99},  // no overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(progress_percentage(phase(c.phase), c.done, c.total), c.want)
        << int(c.phase) << ": " << c.done << " of " << c.total;
  EXPECT_EQ(progress_percentage(42, 1, 2), 0u) << "an unknown phase";
}

struct ProgressFixture : LoopFixture {
  std::shared_ptr<project::BuildProgress> progress = std::make_shared<project::BuildProgress>();
  ProgressFixture() {
    state.build.running = true;
    // The state and the test share one object, so what a test writes through `progress` is seen by
    // the next report.
    state.build.progress = progress;
    state.build.progress_token = "zandrel-build-1";
    state.build.progress_create_id = RequestId("zandrel-1");
    state.build.started_at = state.build.progress_logged_at = Clock::now();
  }
};

TEST(BuildProgressTest, BeginsOnTheAnswerThenReportsChangesOnly) {
  ProgressFixture f;
  ServerState& s = f.state;
  report_build_progress(s);
  EXPECT_TRUE(f.sent().empty()) << "nothing before the client accepted the token";

  handle_response(s, Response::ok(RequestId("zandrel-1"), nullptr));
  EXPECT_EQ(s.build.progress_create_id, std::nullopt);
  EXPECT_TRUE(s.build.progress_begun);
  EXPECT_EQ(f.sent(), std::vector<std::string>{
                          R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"zandrel-build-1","value":)"
                          R"({"kind":"begin","title":"Zandrel: building project","cancellable":false}}})"});

  f.progress->enter(BuildPhase::Reading, 40);
  f.progress->done = 20;
  report_build_progress(s);
  report_build_progress(s);  // the same text and percentage: no second report
  // 21 of 40 is 15 + 15 * 21 / 40 = 22.875, still 22 percent, so the changed text alone causes
  // this report.
  f.progress->done = 21;
  report_build_progress(s);
  auto sent = f.sent();
  // The begin is not counted again, because sent() returns only what came since its last call.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(json::parse(sent[0]).at("params").at("value"),
            json::parse(R"({"kind":"report","cancellable":false,"message":"reading 20 / 40 files","percentage":22})"));
  EXPECT_EQ(s.build.last_progress_message, "reading 21 / 40 files");
  EXPECT_EQ(s.build.last_progress_percent, 22u);

  end_build_progress(s);
  EXPECT_FALSE(s.build.progress_begun);
  EXPECT_EQ(f.sent(), std::vector<std::string>{
                          R"({"jsonrpc":"2.0","method":"$/progress","params":{"token":"zandrel-build-1","value":{"kind":"end"}}})"});
}

TEST(BuildProgressTest, ARefusedOrLateAnswerBeginsNothing) {
  {
    ProgressFixture f;
    handle_response(f.state, Response::fail(RequestId("zandrel-1"), -32600, "no"));
    EXPECT_FALSE(f.state.build.progress_begun);
    EXPECT_EQ(f.state.build.progress_create_id, std::nullopt);
    EXPECT_TRUE(f.sent().empty());
  }
  {
    // The build ended before the answer: no end report, and the answer that
    // arrives later matches nothing.
    ProgressFixture f;
    on_build_finished(f.state, BuildFinished{});
    EXPECT_EQ(f.state.build.progress_create_id, std::nullopt);
    handle_response(f.state, Response::ok(RequestId("zandrel-1"), nullptr));
    EXPECT_FALSE(f.state.build.progress_begun);
    EXPECT_TRUE(f.sent().empty());
  }
  {
    ProgressFixture f;
    f.state.build.running = false;
    // Calling progress_created directly bypasses the matching of the answer's id, so here it is
    // the cleared `running` that keeps the progress from beginning.
    progress_created(f.state, Response::ok(RequestId("zandrel-1"), nullptr));
    EXPECT_FALSE(f.state.build.progress_begun);
    EXPECT_TRUE(f.sent().empty());
  }
}

TEST(BuildProgressTest, LogsEveryFiveSecondsEvenWithoutReports) {
  zandrel::testing::LogCapture logs;
  ProgressFixture f;
  const Instant now = Clock::now();
  f.state.build.started_at = now - std::chrono::seconds(12);
  f.state.build.progress_logged_at = now - std::chrono::seconds(6);
  report_build_progress(f.state);
  // The first call moved progress_logged_at forward, so this one finds less than five seconds gone
  // and logs nothing.
  report_build_progress(f.state);
  EXPECT_EQ(logs.matching("building ("), std::vector<std::string>{"building (12 s): starting"});
  EXPECT_GE(f.state.build.progress_logged_at, now);
  EXPECT_TRUE(f.sent().empty());
}

}  // namespace
}  // namespace zandrel::server
