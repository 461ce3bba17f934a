#include "server/background.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <memory>
#include <optional>
#include <thread>

#include <tbb/task_arena.h>

#include "base/logging.h"
#include "base/threads.h"

namespace zandrel::server {
namespace {
std::atomic<int> g_running{0};

// The lane's queue. Never destroyed: the thread may still wait on it while
// the process exits.
struct Lane {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::function<void()>> jobs;
  bool started = false;
  bool failed = false;  // no thread could be had
};

Lane& lane() {
  static Lane* const instance = new Lane();
  return *instance;
}

void run_guarded(std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& e) {
    ZLOG_ERROR("background job failed: {}", e.what());
  } catch (...) {
    ZLOG_ERROR("background job failed");
  }
}

void lane_main() {
  Lane& l = lane();
  const unsigned cores = threads::available_cores();
  // This thread and up to `cores - 2` pool threads: the pool's default size
  // is one fewer than the cores, so one is always left for requests.
  tbb::task_arena arena(static_cast<int>(std::max(1u, cores - 1)), 1);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock hold(l.lock);
      l.ready.wait(hold, [&] { return !l.jobs.empty(); });
      job = std::move(l.jobs.front());
      l.jobs.pop_front();
    }
    arena.execute([&] {
      run_guarded(job);
      // What the job holds (its work token last) goes inside the arena too.
      job = nullptr;
    });
  }
}

// The pool keeps its functor const; the job it points to is not.
void on_pool(std::function<void()> job) {
  tbb::this_task_arena::enqueue(
      [held = std::make_shared<std::function<void()>>(std::move(job))] { run_guarded(*held); });
}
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

void run_function_on_lane(std::function<void()> job, bool first) {
  Lane& l = lane();
  {
    std::lock_guard hold(l.lock);
    if (!l.started && !l.failed) {
      std::optional<threads::Thread> thread = threads::spawn("zandrel-background", 16 * threads::kMiB, lane_main);
      if (thread) {
        thread->detach();
        l.started = true;
      } else {
        l.failed = true;
      }
    }
    if (l.started) {
      if (first) l.jobs.push_front(std::move(job));
      else l.jobs.push_back(std::move(job));
      l.ready.notify_one();
      return;
    }
  }
  on_pool(std::move(job));
}

}  // namespace zandrel::server
