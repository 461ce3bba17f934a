/*
 * Exercises guard, which runs a callable and hands back its result, or an empty optional when the
 * callable panics or throws. A failure is logged each time, and a given sink is notified once for
 * each pair of feature and location. The two sinks take the place of the client: one records what
 * it gets, the other throws. Tests that count log lines create their LogCapture before the guard
 * calls, and each test uses its own feature names so that its counts don't depend on what another
 * test has reported.
 */
#include "server/crash.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "base/panic.h"
#include "base/threads.h"
#include "support/log_capture.h"

namespace zandrel::crash {
namespace {

using testing::LogCapture;

// The lock covers only the append. The tests read sent without it, which works because they do so
// after guard has returned.
class RecordingSink : public NotificationSink {
 public:
  void send_notification(std::string_view method, const boost::json::object& params) override {
    std::lock_guard lock(m_);
    sent.emplace_back(std::string(method), params);
  }
  std::vector<std::pair<std::string, boost::json::object>> sent;

 private:
  std::mutex m_;
};

// Throws from inside the report, so guard has to contain a second exception while it handles the
// first.
class FailingSink : public NotificationSink {
 public:
  void send_notification(std::string_view, const boost::json::object&) override {
    throw std::runtime_error("connection closed");
  }
};

// One throw site, so that repeated failures share a location.
void fail_here(const std::string& why) { ZPANIC("{}", why); }

TEST(CrashGuardTest, ReturnsTheWorkResultWhenNothingFails) {
  RecordingSink sink;
  EXPECT_EQ(guard("feature ok", &sink, [] { return 41 + 1; }), std::optional<int>(42));
  EXPECT_TRUE(guard("feature ok", &sink, [] {}));
  EXPECT_TRUE(sink.sent.empty());
}

TEST(CrashGuardTest, SamePanicTwiceIsLoggedTwiceAndReportedOnce) {
  LogCapture log;
  RecordingSink sink;
  // Both rounds fail at the throw site in fail_here under one feature name, so the pair is the
  // same: two log lines, one notification.
  for (int i = 0; i < 2; ++i) {
    auto r = guard("zandrel/debug/fail", &sink, []() -> int {
      fail_here("test failure requested by the client");
      return 0;
    });
    EXPECT_FALSE(r.has_value());
  }
  EXPECT_EQ(log.matching("zandrel/debug/fail failed: ").size(), 2u);
  EXPECT_EQ(log.matching("zandrel/debug/fail failed: test failure requested by the client").size(), 2u);
  // The panic itself is recorded once per panic, with thread and location.
  auto internal = log.matching("internal error in thread 'main' at ");
  ASSERT_EQ(internal.size(), 2u);
  EXPECT_NE(internal[0].find("crash_test.cpp:"), std::string::npos);

  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0].first, "zandrel/internalError");
  const auto& params = sink.sent[0].second;
  // The keys are compared as a sequence, and a Boost.JSON object iterates in insertion order, so
  // this fixes the order of the fields too.
  std::vector<std::string> keys;
  for (const auto& kv : params) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"feature", "message", "location", "backtrace", "version"}));
  EXPECT_EQ(params.at("feature"), "zandrel/debug/fail");
  EXPECT_EQ(params.at("message"), "test failure requested by the client");
  EXPECT_EQ(params.at("version"), "0.9.1");
  std::string location(params.at("location").as_string());
  EXPECT_TRUE(location.find("crash_test.cpp:") != std::string::npos) << location;
  // Two colons, as in "f:3:4": file, line and column.
  EXPECT_EQ(std::count(location.begin(), location.end(), ':'), 2);
  EXPECT_FALSE(params.at("backtrace").as_string().empty());
}

TEST(CrashGuardTest, ReportsEachFeatureAndLocationPair) {
  RecordingSink sink;
  // The two lambdas sit on separate lines, which gives their panics different locations.
  auto at_a = [] { ZPANIC("a"); };
  auto at_b = [] { ZPANIC("b"); };
  EXPECT_FALSE(guard("pair feature 1", &sink, at_a));
  EXPECT_FALSE(guard("pair feature 1", &sink, at_b));  // same feature, other location
  EXPECT_FALSE(guard("pair feature 2", &sink, at_a));  // other feature, same location
  EXPECT_FALSE(guard("pair feature 2", &sink, at_a));
  // The pairs are (1, a), (1, b) and (2, a); the fourth call repeats (2, a) and adds nothing.
  EXPECT_EQ(sink.sent.size(), 3u);
}

TEST(CrashGuardTest, CatchesStandardAndUnknownExceptions) {
  LogCapture log;
  RecordingSink sink;
  EXPECT_FALSE(guard("std feature", &sink, [] { throw std::out_of_range("vector index 7"); }));
  // An int carries no message to read, hence the fixed text "unknown error" and the empty location
  // below.
  EXPECT_FALSE(guard("odd feature", &sink, [] { throw 17; }));
  EXPECT_EQ(log.matching("std feature failed: vector index 7").size(), 1u);
  EXPECT_EQ(log.matching("odd feature failed: unknown error").size(), 1u);
  ASSERT_EQ(sink.sent.size(), 2u);
  EXPECT_EQ(sink.sent[1].second.at("message"), "unknown error");
  EXPECT_EQ(sink.sent[1].second.at("location"), "");
}

TEST(CrashGuardTest, WithoutSinkOrWithAFailingSinkOnlyLogs) {
  LogCapture log;
  EXPECT_FALSE(guard("no sink feature", nullptr, [] { ZPANIC("x"); }));
  FailingSink failing;
  EXPECT_FALSE(guard("failing sink feature", &failing, [] { ZPANIC("y"); }));
  EXPECT_EQ(log.matching("no sink feature failed: x").size(), 1u);
  EXPECT_EQ(log.matching("failing sink feature failed: y").size(), 1u);
}

TEST(CrashGuardTest, LogLevelOffStillReports) {
  LogCapture log(logging::Level::Off);
  RecordingSink sink;
  EXPECT_FALSE(guard("quiet feature", &sink, [] { ZPANIC("z"); }));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(sink.sent.size(), 1u);
}

TEST(CrashGuardTest, PanicsOnOtherThreadsNameTheirThread) {
  LogCapture log;
  std::thread t([] {
    threads::set_name("zandrel-update");
    EXPECT_FALSE(guard("update after an edit", nullptr, [] { ZPANIC("boom"); }));
    EXPECT_EQ(take_crash_info(), std::nullopt) << "the guard empties the slot";
  });
  // Joining first makes sure that the thread's lines are in the log before they are counted.
  t.join();
  EXPECT_EQ(log.matching("internal error in thread 'zandrel-update' at ").size(), 1u);
}

TEST(CrashSlotTest, TakeEmptiesTheSlot) {
  store_crash_info({"", "m", "f:1:2", "", "0.9.1"});
  // There is one slot, not a queue: the second store replaces "m", so one take returns "newer" and
  // the next finds nothing.
  store_crash_info({"", "newer", "f:3:4", "", "0.9.1"});
  auto info = take_crash_info();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->message, "newer");
  EXPECT_EQ(take_crash_info(), std::nullopt);
}

}  // namespace
}  // namespace zandrel::crash
