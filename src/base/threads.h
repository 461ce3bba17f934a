// Thread helpers: logical thread names (kept whole for logs and crash reports;
// the kernel sees at most 15 bytes) and threads with their own stack sizes.
#pragma once

#include <cstddef>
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

}  // namespace zandrel::threads
