// Detached work (pool jobs, file scans) is counted from hand-off to its end,
// and no test of this program leaves any running into the next test or past
// the program's end, where it would meet another test's file system or the
// process's destroyed globals.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "server/background.h"

namespace zandrel::server {
namespace {

using namespace std::chrono_literals;

class WaitForBackgroundWork : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (wait_for_background_work(60s)) return;
    std::fprintf(stderr, "background work started by %s.%s still runs after 60 s\n", info.test_suite_name(),
                 info.name());
    std::abort();
  }
};

const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new WaitForBackgroundWork);
  return true;
}();

TEST(BackgroundWork, CountsLiveTokensOnce) {
  ASSERT_TRUE(kListening);
  const int before = running_background_work();
  std::optional<BackgroundWork> first;
  first.emplace();
  EXPECT_EQ(running_background_work(), before + 1);
  {
    BackgroundWork moved(std::move(*first));
    first.reset();  // the moved-from token gives nothing back
    EXPECT_EQ(running_background_work(), before + 1);
  }
  EXPECT_EQ(running_background_work(), before);
}

TEST(BackgroundWork, WaitEndsWhenTheLastTokenGoes) {
  auto token = std::make_optional<BackgroundWork>();
  EXPECT_FALSE(wait_for_background_work(20ms));
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    token.reset();
  });
  EXPECT_TRUE(wait_for_background_work(30s));
  release.join();
}

}  // namespace
}  // namespace zandrel::server
