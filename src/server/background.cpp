#include "server/background.h"

#include <atomic>
#include <thread>

namespace zandrel::server {
namespace {
std::atomic<int> g_running{0};
}  // namespace

BackgroundWork::BackgroundWork() { g_running.fetch_add(1, std::memory_order_acq_rel); }

BackgroundWork::~BackgroundWork() {
  if (counted_) g_running.fetch_sub(1, std::memory_order_acq_rel);
}

BackgroundWork::BackgroundWork(BackgroundWork&& other) noexcept : counted_(other.counted_) { other.counted_ = false; }

int running_background_work() { return g_running.load(std::memory_order_acquire); }

bool wait_for_background_work(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (running_background_work() > 0) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zandrel::server
