#include "base/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zandrel::threads {

namespace {
thread_local std::optional<std::string> t_name;
std::atomic<FailureHandler> g_failure_handler{nullptr};

struct StartData {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<StartData> data(static_cast<StartData*>(arg));
  set_name(std::move(data->name));
  try {
    data->body();
  } catch (...) {
    report_failure(std::current_exception());
  }
  return nullptr;
}
}  // namespace

void set_name(std::string name) {
  // The kernel keeps at most 15 bytes plus the terminator.
  std::string kernel = name.substr(0, 15);
  pthread_setname_np(pthread_self(), kernel.c_str());
  t_name = std::move(name);
}

std::optional<std::string> name() { return t_name; }

bool is_main_thread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

std::string display_name() {
  if (t_name) return *t_name;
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

}  // namespace zandrel::threads
