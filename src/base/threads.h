// Thread helpers: logical thread names (kept whole for logs and crash reports;
// the kernel sees at most 15 bytes) and threads with their own stack sizes.
#ifndef ZANDREL_BASE_THREADS_H
#define ZANDREL_BASE_THREADS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zandrel::threads {

// Names the calling thread. Allocates nothing (a pool thread's first
// allocation brings a heap of its own), so names are kept up to
// kMaxNameBytes bytes.
inline constexpr std::size_t kMaxNameBytes = 63;
void set_name(std::string_view name);
// The calling thread's logical name, when it was given one.
std::optional<std::string> name();
bool has_name();
// The name for reports: the given name, else "main" on the process's main
// thread and "unnamed" on any other.
std::string display_name();
bool is_main_thread();

// Called with the thread's name and the exception when a thread started by
// `spawn` ends with an exception. Set once at start-up (the crash reporting
// installs it); without one the exception is dropped.
using FailureHandler = void (*)(const std::string& thread, std::exception_ptr error);
void set_failure_handler(FailureHandler handler);
void report_failure(std::exception_ptr error);

// A thread started with a name and a stack size. Joined or detached explicitly;
// destroying a joinable Thread detaches it.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  friend std::optional<Thread> spawn(std::string, std::size_t, std::function<void()>);
  friend Result<Thread> try_spawn(std::string, std::size_t, std::function<void()>);
  unsigned long handle_ = 0;
  bool joinable_ = false;
};

inline constexpr std::size_t kMiB = 1024 * 1024;

// Starts `body` on a new thread named `name` with `stack_size` bytes of stack
// (0: the platform default). Any exception escaping `body` goes to the failure
// handler. None when the thread could not be created.
std::optional<Thread> spawn(std::string name, std::size_t stack_size, std::function<void()> body);
// The same, but a thread that cannot be created (or a stack size the system
// refuses) gives the system's error text.
Result<Thread> try_spawn(std::string name, std::size_t stack_size, std::function<void()> body);

// The cores this process may run on (at least one): the pool's size.
unsigned available_cores();

// Runs job(0) ... job(count - 1) on the calling thread and up to
// `threads - 1` plain threads of its own, each taking the next job as it
// finishes one; returns once all have run. The threads allocate nothing
// themselves (a pool thread's first allocation brings a heap of its own,
// which is memory a large build cannot spare while its largest tables are
// alive). The first exception a job throws is thrown again here, once all
// threads are done; the jobs not yet started are then skipped.
using JobFunction = void (*)(void* context, std::size_t job);
void run_jobs(std::size_t count, unsigned threads, JobFunction job, void* context);
template <class F>
void run_jobs(std::size_t count, unsigned threads, F& job) {
  run_jobs(count, threads, [](void* context, std::size_t i) { (*static_cast<F*>(context))(i); }, &job);
}

// Runs job(0) ... job(count - 1) on the pool: one task per pool thread (the
// caller's among them), each taking the next job as it finishes one, so
// that the tasks end within a job of each other. Meant for many jobs of
// uneven, short length (a file each): split by ranges, a thread that ran
// out of work would spin and yield for most of the loop, each yield a trip
// through the kernel, waiting for a range to become free to take. The first
// exception a job throws is thrown again here; the jobs not yet started are
// then skipped.
void pull_jobs(std::size_t count, JobFunction job, void* context);
template <class F>
void pull_jobs(std::size_t count, F& job) {
  pull_jobs(count, [](void* context, std::size_t i) { (*static_cast<F*>(context))(i); }, &job);
}

// Sleeps while `word` holds `seen`, at most `timeout_us`; false when the
// time ran out. May return early for no reason, like any wait on a
// condition. `wake_one` and `wake_all` wake the threads sleeping on `word`
// (one, or all); change the word first, or a thread that is about to sleep
// sleeps on.
bool sleep_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t seen, std::uint32_t timeout_us);
void wake_one(std::atomic<std::uint32_t>& word);
void wake_all(std::atomic<std::uint32_t>& word);

// Waits awake while `word` holds `seen`, at most `limit_us`; false when the
// time ran out. For waits expected to be shorter than a sleep and a wake-up
// (see `SpinMutex`), which costs the core no more and answers sooner.
bool spin_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::uint32_t limit_us);

// Locks for critical sections of a few hundred nanoseconds, taken by many
// threads at once (the file store's tables, the build's unit queue). A
// thread that finds the lock taken spins a few microseconds before it
// sleeps: with the system's locks it would sleep at once, and the sleep and
// the wake-up cost far more than the wait (each is a trip through the
// kernel, and on a virtual machine the wake-up of another core is a trip
// through the host). Unlocking makes no system call unless a thread went to
// sleep since the last unlock that woke sleepers: a thread about to sleep
// raises a flag, and the unlock that clears it wakes them all (a sleeper
// held up before its sleep, as a preempted thread, costs one wake-up, not
// one for every unlock while it is held up).
//
// `SharedSpinMutex` adds readers, let in whenever no writer holds it, as the
// system's reader-writer lock does. Neither is recursive.
class SpinMutex {
 public:
  SpinMutex() = default;
  SpinMutex(const SpinMutex&) = delete;
  SpinMutex& operator=(const SpinMutex&) = delete;

  void lock() {
    if (!try_lock()) lock_slow();
  }
  bool try_lock() {
    std::uint32_t free = 0;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void unlock() {
    state_.store(0, std::memory_order_seq_cst);
    wake_sleepers();
  }

 protected:
  static constexpr std::uint32_t kHeld = 1u << 31;
  std::atomic<std::uint32_t> state_{0};  // kHeld, or (shared) the number of readers
  // 1: a thread may sleep (on this word) until `state_` changes.
  std::atomic<std::uint32_t> sleeping_{0};

  // Called after `state_` changed.
  void wake_sleepers() {
    if (sleeping_.load(std::memory_order_seq_cst) != 0 && sleeping_.exchange(0, std::memory_order_seq_cst) != 0)
      wake_all(sleeping_);
  }
  // Sleeps while `state_` holds `seen`.
  void sleep_while_held(std::uint32_t seen);

 private:
  void lock_slow();
};

class SharedSpinMutex : public SpinMutex {
 public:
  void lock_shared() {
    if (!try_lock_shared()) lock_shared_slow();
  }
  bool try_lock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while (!(s & kHeld))
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    return false;
  }
  void unlock_shared() {
    // The last reader out wakes the writers that sleep.
    if (state_.fetch_sub(1, std::memory_order_seq_cst) == 1) wake_sleepers();
  }

 private:
  void lock_shared_slow();
};

}  // namespace zandrel::threads

#endif  // ZANDREL_BASE_THREADS_H
