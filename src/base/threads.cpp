#include "base/threads.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/allocator.h"

namespace zandrel::threads {

namespace {
// The name in place: a std::string would allocate on the named thread.
thread_local char t_name[kMaxNameBytes + 1];
thread_local std::size_t t_name_size = 0;
thread_local bool t_named = false;
std::atomic<FailureHandler> g_failure_handler{nullptr};

struct StartData {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<StartData> data(static_cast<StartData*>(arg));
  set_name(std::move(data->name));
  // The reader's message bodies and the writer's pieces are freed in this
  // thread's heap.
  allocator::arm_heap_trim();
  try {
    data->body();
  } catch (...) {
    report_failure(std::current_exception());
  }
  return nullptr;
}
}  // namespace

void set_name(std::string_view name) {
  t_name_size = std::min(name.size(), kMaxNameBytes);
  std::memcpy(t_name, name.data(), t_name_size);
  t_name[t_name_size] = '\0';
  t_named = true;
  // The kernel keeps at most 15 bytes plus the terminator.
  char kernel[16];
  const std::size_t n = std::min<std::size_t>(t_name_size, 15);
  std::memcpy(kernel, t_name, n);
  kernel[n] = '\0';
  pthread_setname_np(pthread_self(), kernel);
}

std::optional<std::string> name() {
  if (!t_named) return std::nullopt;
  return std::string(t_name, t_name_size);
}

bool has_name() { return t_named; }

bool is_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

std::string display_name() {
  if (t_named) return std::string(t_name, t_name_size);
  return is_main_thread() ? "main" : "unnamed";
}

void set_failure_handler(FailureHandler handler) { g_failure_handler.store(handler); }

void report_failure(std::exception_ptr error) {
  if (auto h = g_failure_handler.load()) h(display_name(), std::move(error));
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) {
  other.joinable_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) detach();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) detach();
}

void Thread::join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

namespace {
// Creates the thread; 0 or the system's error number. A stack size the
// system refuses is an error only when `strict_stack` is set (otherwise the
// platform default is used).
int create(std::string name, std::size_t stack_size, std::function<void()> body, bool strict_stack,
           unsigned long& handle_out) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return rc;
  if (stack_size != 0) {
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    if (rc != 0 && strict_stack) {
      pthread_attr_destroy(&attr);
      return rc;
    }
  }
  auto data = std::make_unique<StartData>(StartData{std::move(name), std::move(body)});
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, &thread_main, data.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return rc;
  data.release();
  handle_out = static_cast<unsigned long>(handle);
  return 0;
}
}  // namespace

std::optional<Thread> spawn(std::string name, std::size_t stack_size, std::function<void()> body) {
  unsigned long handle = 0;
  if (create(std::move(name), stack_size, std::move(body), false, handle) != 0) return std::nullopt;
  Thread t;
  t.handle_ = handle;
  t.joinable_ = true;
  return t;
}

Result<Thread> try_spawn(std::string name, std::size_t stack_size, std::function<void()> body) {
  unsigned long handle = 0;
  if (int rc = create(std::move(name), stack_size, std::move(body), true, handle); rc != 0) {
    return Error{std::strerror(rc)};
  }
  Thread t;
  t.handle_ = handle;
  t.joinable_ = true;
  return t;
}

namespace {
// The threads of `run_jobs` only take jobs; the jobs' own needs decide the
// stack (a lexer run, not deep recursion).
constexpr std::size_t kJobStackBytes = 1 * kMiB;

// One run of jobs, which the threads working on it (those of `run_jobs`, the
// pool tasks of `pull_jobs`) take in turn.
struct JobRun {
  JobRun(std::size_t count, JobFunction job, void* context) : count(count), job(job), context(context) {}
  std::size_t count;
  JobFunction job;
  void* context;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // written by the thread that set `failed`

  void work() {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count || failed.load(std::memory_order_relaxed)) return;
      try {
        job(context, i);
      } catch (...) {
        if (!failed.exchange(true)) error = std::current_exception();
        return;
      }
    }
  }
  static void* start(void* self) {
    // What the jobs free stays in this thread's heap after it ends.
    allocator::arm_heap_trim();
    static_cast<JobRun*>(self)->work();
    return nullptr;
  }
};
}  // namespace

void pull_jobs(std::size_t count, JobFunction job, void* context) {
  if (count == 0) return;
  const std::size_t tasks = std::min<std::size_t>(count, available_cores());
  if (tasks == 1) {
    for (std::size_t i = 0; i < count; ++i) job(context, i);
    return;
  }
  JobRun run(count, job, context);
  tbb::parallel_for(std::size_t{0}, tasks, [&run](std::size_t) { run.work(); }, tbb::simple_partitioner());
  if (run.failed.load()) std::rethrow_exception(run.error);
}

namespace {
// A few microseconds of spinning: longer than the critical sections these
// locks guard (also when the holder's core is briefly taken by the host of
// a virtual machine), shorter than a sleep and a wake-up.
constexpr unsigned kSpins = 200;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}
}  // namespace

bool sleep_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::uint32_t timeout_us) {
  timespec timeout{static_cast<time_t>(timeout_us / 1000000), static_cast<long>(timeout_us % 1000000) * 1000};
  const long rc = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &timeout,
                          nullptr, 0);
  return !(rc != 0 && errno == ETIMEDOUT);
}

bool spin_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::uint32_t limit_us) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(limit_us);
  for (unsigned looks = 1;; ++looks) {
    if (word.load(std::memory_order_acquire) != seen) return true;
    relax();
    // The clock is read now and then: a look at the word is much cheaper.
    if (looks % 64 == 0 && std::chrono::steady_clock::now() >= until) return word.load(std::memory_order_acquire) != seen;
  }
}

void wake_one(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// The flag is raised before the lock's word is read, and an unlocker changes
// that word before it reads the flag: either the unlocker sees the flag,
// clears it and wakes every sleeper, or this thread sees the changed word
// and does not sleep. The sleep is on the flag, not on the lock's word: the
// word may be back at `seen` (unlocked and taken again) by the time the
// kernel compares it, but a cleared flag never reads 1 again unless another
// thread raised it, which then takes the lock and lets it go, waking all.
void SpinMutex::sleep_while_held(std::uint32_t seen) {
  sleeping_.store(1, std::memory_order_seq_cst);
  if (state_.load(std::memory_order_seq_cst) == seen)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&sleeping_), FUTEX_WAIT_PRIVATE, 1, nullptr, nullptr, 0);
}

// A writer (or the one holder) waits for the word to be 0: it sleeps on
// whatever holds it, a holder or readers.
void SpinMutex::lock_slow() {
  for (;;) {
    for (unsigned i = 0; i < kSpins; ++i) {
      if (state_.load(std::memory_order_relaxed) == 0 && try_lock()) return;
      relax();
    }
    const std::uint32_t seen = state_.load(std::memory_order_relaxed);
    if (seen == 0) {
      if (try_lock()) return;
      continue;
    }
    sleep_while_held(seen);
  }
}

void SharedSpinMutex::lock_shared_slow() {
  for (;;) {
    for (unsigned i = 0; i < kSpins; ++i) {
      if (try_lock_shared()) return;
      relax();
    }
    const std::uint32_t seen = state_.load(std::memory_order_relaxed);
    if (!(seen & kHeld)) continue;
    sleep_while_held(seen);
  }
}

unsigned available_cores() { return static_cast<unsigned>(std::max(1, tbb::this_task_arena::max_concurrency())); }

void run_jobs(std::size_t count, unsigned threads, JobFunction job, void* context) {
  JobRun run(count, job, context);
  const std::size_t extra = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count > 0 ? count - 1 : 0);
  pthread_t started[64];
  std::size_t n = 0;
  pthread_attr_t attr;
  if (extra > 0 && pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, kJobStackBytes);
    for (; n < std::min<std::size_t>(extra, std::size(started)); ++n)
      if (pthread_create(&started[n], &attr, &JobRun::start, &run) != 0) break;
    pthread_attr_destroy(&attr);
  }
  run.work();
  for (std::size_t i = 0; i < n; ++i) pthread_join(started[i], nullptr);
  if (run.failed.load()) std::rethrow_exception(run.error);
}

}  // namespace zandrel::threads
