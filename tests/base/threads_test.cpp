// Named threads with their own stack sizes: a refused thread gives the
// system's reason, a started one runs its body under its name. Jobs on
// plain threads: each runs once, and a job's exception reaches the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/threads.h"

namespace zandrel::threads {
namespace {

TEST(TrySpawnTest, RefusedThreadsGiveTheSystemsErrorText) {
  // A stack of one byte is below every system's minimum.
  Result<Thread> refused = try_spawn("tiny", 1, [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid argument");
}

TEST(TrySpawnTest, StartsTheBodyUnderItsName) {
  std::atomic<bool> ran{false};
  std::string seen;
  Result<Thread> started = try_spawn("zandrel-test-thread", 1 << 20, [&] {
    seen = name().value_or("");
    ran = true;
  });
  ASSERT_TRUE(started);
  started.value().join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen, "zandrel-test-thread");
}

// A name longer than the kept size is cut there; a thread without one has
// none.
TEST(TrySpawnTest, LongNamesAreCutAtTheKeptSize) {
  const std::string long_name = "zandrel-" + std::string(80, 'n');
  std::string seen;
  bool named = true;
  Result<Thread> started = try_spawn(long_name, 1 << 20, [&] { seen = name().value_or(""); });
  ASSERT_TRUE(started);
  started.value().join();
  EXPECT_EQ(seen, long_name.substr(0, kMaxNameBytes));
  std::thread plain([&] { named = has_name() || name().has_value(); });
  plain.join();
  EXPECT_FALSE(named);
}

TEST(RunJobsTest, EveryJobRunsOnce) {
  struct Case {
    std::size_t count;
    unsigned threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{1000, 4}, Case{50, 1}, Case{20, 0}}) {
    SCOPED_TRACE(std::to_string(c.count) + " jobs on " + std::to_string(c.threads) + " threads");
    auto runs = std::make_unique<std::atomic<int>[]>(c.count + 1);
    std::atomic<int> elsewhere{0};
    const std::thread::id caller = std::this_thread::get_id();
    auto job = [&](std::size_t i) {
      runs[i].fetch_add(1);
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
    };
    run_jobs(c.count, c.threads, job);
    for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << i;
    EXPECT_EQ(runs[c.count].load(), 0);
    // One thread (or none asked for) is the caller alone.
    if (c.threads <= 1) {
      EXPECT_EQ(elsewhere.load(), 0);
    }
  }
}

TEST(RunJobsTest, AJobsExceptionReachesTheCaller) {
  std::atomic<int> started{0};
  auto job = [&](std::size_t i) {
    started.fetch_add(1);
    if (i == 7) throw std::runtime_error("job 7 failed");
  };
  try {
    run_jobs(200, 4, job);
    FAIL() << "the job's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 7 failed");
  }
  // Jobs not yet taken when it failed are skipped.
  EXPECT_GE(started.load(), 8);
  EXPECT_LE(started.load(), 200);
}

}  // namespace
}  // namespace zandrel::threads
