// Named threads with their own stack sizes: a refused thread gives the
// system's reason, a started one runs its body under its name. Jobs on
// plain threads and on the pool: each runs once, and a job's exception
// reaches the caller. The spinning locks exclude as locks must, also once
// their waiters went to sleep.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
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

TEST(PullJobsTest, EveryJobRunsOnceAcrossThePool) {
  tbb::task_arena arena(4);
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5000}}) {
    SCOPED_TRACE(std::to_string(count) + " jobs");
    auto runs = std::make_unique<std::atomic<int>[]>(count + 1);
    auto job = [&](std::size_t i) { runs[i].fetch_add(1); };
    arena.execute([&] { pull_jobs(count, job); });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << "job " << i;
    EXPECT_EQ(runs[count].load(), 0);
  }
}

TEST(PullJobsTest, AJobsExceptionReachesTheCallerAndStopsTheRest) {
  tbb::task_arena arena(4);
  std::atomic<int> started{0};
  auto job = [&](std::size_t i) {
    started.fetch_add(1);
    if (i == 7) throw std::runtime_error("job 7 failed");
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  };
  try {
    arena.execute([&] { pull_jobs(100000, job); });
    FAIL() << "the job's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job 7 failed");
  }
  EXPECT_GE(started.load(), 8);
  EXPECT_LT(started.load(), 100000);
}

// Threads add to a plain counter under the lock; now and then a holder
// keeps it for a millisecond, so that the others spin out and sleep. Every
// addition must count, and every sleeper must be woken.
template <class Lock>
void count_under_lock(Lock& lock, bool shared_readers) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long counter = 0;
  long mirror = 0;
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if constexpr (requires { lock.lock_shared(); }) {
          if (shared_readers && i % 3 == 0) {
            std::shared_lock read(lock);
            if (counter != mirror) torn = true;
            continue;
          }
        }
        std::lock_guard hold(lock);
        ++counter;
        if (t == 0 && i % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++mirror;
      }
    });
  for (auto& th : threads) th.join();
  long expected = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i) expected += (shared_readers && i % 3 == 0) ? 0 : 1;
  EXPECT_EQ(counter, expected);
  EXPECT_EQ(mirror, expected);
  EXPECT_FALSE(torn.load()) << "a reader saw a writer's change half done";
}

TEST(SpinMutexTest, ExcludesAndWakesItsSleepers) {
  SpinMutex lock;
  count_under_lock(lock, false);
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

TEST(SharedSpinMutexTest, WritersExcludeEveryoneReadersOnlyWriters) {
  SharedSpinMutex lock;
  count_under_lock(lock, false);
  count_under_lock(lock, true);

  ASSERT_TRUE(lock.try_lock_shared());
  EXPECT_TRUE(lock.try_lock_shared()) << "readers share the lock";
  EXPECT_FALSE(lock.try_lock());
  lock.unlock_shared();
  EXPECT_FALSE(lock.try_lock()) << "one reader still holds it";
  lock.unlock_shared();
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock_shared());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

// A sleeper on a word: it times out while the word stays, does not sleep
// when the word changed before, and a wake-up after a change ends its sleep.
TEST(SleepWhileEqualTest, TimesOutReturnsAtOnceOrIsWoken) {
  std::atomic<std::uint32_t> word{5};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(sleep_while_equal(word, 5, 2000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(2000));
  EXPECT_TRUE(sleep_while_equal(word, 4, 10000000)) << "the word had changed: no sleep";

  std::atomic<bool> woken{false};
  std::thread sleeper([&] {
    while (word.load() == 5)
      if (!sleep_while_equal(word, 5, 10000000)) break;
    woken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(woken.load());
  word.store(6);
  wake_one(word);
  sleeper.join();
  EXPECT_TRUE(woken.load());
}

TEST(SharedSpinMutexTest, AWriterWaitingOnReadersIsWokenByTheLastOne) {
  SharedSpinMutex lock;
  for (int round = 0; round < 20; ++round) {
    lock.lock_shared();
    lock.lock_shared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
      std::lock_guard hold(lock);
      written = true;
    });
    // Long enough for the writer to stop spinning and sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_FALSE(written.load());
    lock.unlock_shared();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(written.load()) << "the writer got in beside a reader";
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(written.load());
  }
}

// Readers and writers asleep behind one holder: its unlock wakes them all
// (one flag stands for every sleeper, and each raises it again before it
// sleeps again).
TEST(SharedSpinMutexTest, EverySleeperIsWokenWhenTheHolderLeaves) {
  SharedSpinMutex lock;
  for (int round = 0; round < 10; ++round) {
    lock.lock();
    std::atomic<int> done{0};
    std::vector<std::thread> waiting;
    for (int i = 0; i < 4; ++i)
      waiting.emplace_back([&, i] {
        if (i % 2 == 0) {
          std::shared_lock read(lock);
        } else {
          std::lock_guard hold(lock);
        }
        ++done;
      });
    // Long enough for all of them to stop spinning and sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_EQ(done.load(), 0);
    lock.unlock();
    for (auto& th : waiting) th.join();
    EXPECT_EQ(done.load(), 4);
  }
}

}  // namespace
}  // namespace zandrel::threads
