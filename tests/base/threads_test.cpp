// Named threads with their own stack sizes: a refused thread gives the
// system's reason, a started one runs its body under its name.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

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

}  // namespace
}  // namespace zandrel::threads
