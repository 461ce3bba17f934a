// Channels between the server's threads: one multi-producer, single-consumer
// queue in three flavours (unbounded, bounded, rendezvous), and one select
// over two receivers with a deadline.
//
// A channel is open while at least one sender exists: every copy of a Sender
// counts, and dropping the last one closes the channel (the receiver still
// drains what was queued, then sees it closed). Dropping the receiver makes
// every later send fail and destroys what was still queued.
//
// A rendezvous channel (capacity 0) hands a message over only when the
// receiver takes it: `send` returns once the receiver has taken that message.
// A send that the channel refuses (no receiver, also one that goes away while
// the sender waits) can get its message back through `send_or_return`.
#ifndef ZANDREL_SERVER_PROTOCOL_CHANNEL_H
#define ZANDREL_SERVER_PROTOCOL_CHANNEL_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zandrel::channel {

using Clock = std::chrono::steady_clock;
// An absent deadline waits without limit.
using Deadline = std::optional<Clock::time_point>;

// Deadline `timeout` from now; absent when the sum would overflow the clock.
inline Deadline deadline_after(Clock::duration timeout) {
  auto now = Clock::now();
  if (timeout > Clock::time_point::max() - now) return std::nullopt;
  return now + timeout;
}

enum class RecvStatus { Ok, Timeout, Closed };

template <class T>
struct Received {
  RecvStatus status;
  std::optional<T> value;  // present exactly when status is Ok
};

namespace detail {

// Wakes one select call when either of its channels changes.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool signaled = false;

  void signal() {
    {
      std::lock_guard lock(mutex);
      signaled = true;
    }
    cv.notify_one();
  }
};

template <class T>
struct State {
  explicit State(std::size_t cap) : capacity(cap) {}

  std::mutex mutex;
  std::condition_variable readable;  // a message arrived or the last sender left
  std::condition_variable writable;  // room in a bounded queue, a taken message, or no receiver
  std::deque<T> queue;
  const std::size_t capacity;  // 0: rendezvous
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::uint64_t pushed = 0;  // messages ever queued
  std::uint64_t taken = 0;   // messages ever taken by the receiver
  std::vector<Waiter*> waiters;

  // Caller holds `mutex`.
  void wake_readers() {
    readable.notify_one();
    for (Waiter* w : waiters) w->signal();
  }

  // Caller holds `mutex`; the queue is not empty.
  T pop() {
    T value = std::move(queue.front());
    queue.pop_front();
    ++taken;
    writable.notify_all();
    return value;
  }

  bool ready() const { return !queue.empty() || senders == 0; }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      Sender copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Sends one message. Bounded channels wait for room; rendezvous channels
  // wait until the receiver has taken the message. False when the receiver is
  // gone (or this sender is empty): the message is then dropped.
  bool send(T value) const { return !send_or_return(std::move(value)).has_value(); }

  // Sends one message like `send`; none when the receiver took it (or queued
  // it), the message itself when the channel refused it: the receiver is gone,
  // is dropped while a rendezvous send waits, or this sender is empty.
  std::optional<T> send_or_return(T value) const {
    if (!state_) return std::optional<T>(std::move(value));
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    if (s.capacity > 0) {
      s.writable.wait(lock, [&] { return !s.receiver_alive || s.queue.size() < s.capacity; });
      if (!s.receiver_alive) return std::optional<T>(std::move(value));
      s.queue.push_back(std::move(value));
      ++s.pushed;
      s.wake_readers();
      return std::nullopt;
    }
    if (!s.receiver_alive) return std::optional<T>(std::move(value));
    const std::uint64_t mine = s.pushed++;
    s.queue.push_back(std::move(value));
    s.wake_readers();
    s.writable.wait(lock, [&] { return s.taken > mine || !s.receiver_alive; });
    if (s.taken > mine) return std::nullopt;
    // The receiver went away first. It leaves a rendezvous queue in place and
    // nothing pops any more, so this message still sits at its position.
    return std::optional<T>(std::move(s.queue[mine - s.taken]));
  }

  // Number of live senders of this channel (this one included).
  std::size_t sender_count() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->senders;
  }

  // Drops this sender now (the channel closes when it was the last).
  void reset() { release(); }

 private:
  friend class Receiver<T>;
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->wake_readers();
    }
    state_.reset();
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class A, class B>
struct Selection;

template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  explicit operator bool() const { return state_ != nullptr; }

  // Waits for a message; none once the channel is closed and drained.
  std::optional<T> recv() { return recv_until(std::nullopt).value; }

  // Waits for a message until the deadline.
  Received<T> recv_until(Deadline deadline) {
    if (!state_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lock(state_->mutex);
    auto& s = *state_;
    auto ready = [&] { return s.ready(); };
    if (deadline) {
      if (!s.readable.wait_until(lock, *deadline, ready)) return {RecvStatus::Timeout, std::nullopt};
    } else {
      s.readable.wait(lock, ready);
    }
    if (s.queue.empty()) return {RecvStatus::Closed, std::nullopt};
    return {RecvStatus::Ok, s.pop()};
  }

  Received<T> recv_timeout(Clock::duration timeout) { return recv_until(deadline_after(timeout)); }

  // Takes a message when one is queued, without waiting.
  Received<T> try_recv() {
    if (!state_) return {RecvStatus::Closed, std::nullopt};
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    if (!s.queue.empty()) return {RecvStatus::Ok, s.pop()};
    return {s.senders == 0 ? RecvStatus::Closed : RecvStatus::Timeout, std::nullopt};
  }

  // Drops the receiving side now.
  void reset() { release(); }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make(std::size_t capacity);
  template <class A, class B>
  friend Selection<A, B> select(Receiver<A>& first, Receiver<B>& second, Deadline deadline);

  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}

  void attach(detail::Waiter* w) {
    std::lock_guard lock(state_->mutex);
    state_->waiters.push_back(w);
  }
  void detach(detail::Waiter* w) {
    std::lock_guard lock(state_->mutex);
    auto& ws = state_->waiters;
    for (auto it = ws.begin(); it != ws.end(); ++it) {
      if (*it == w) {
        ws.erase(it);
        break;
      }
    }
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      // A rendezvous queue holds only messages whose senders still wait: they
      // take them back. Other channels' queued messages were accepted and die.
      if (state_->capacity > 0) dropped.swap(state_->queue);
      state_->writable.notify_all();
    }
    state_.reset();
    // `dropped` is destroyed here, outside the lock.
  }

  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  return make<T>(std::numeric_limits<std::size_t>::max());
}

// At most `capacity` (at least 1) queued messages; a send waits for room.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  return make<T>(capacity == 0 ? 1 : capacity);
}

template <class T>
std::pair<Sender<T>, Receiver<T>> rendezvous() {
  return make<T>(0);
}

enum class Ready { First, Second, Timeout };

// Outcome of a select: which receiver answered, and its message. A receiver
// that answers without a message is closed.
template <class A, class B>
struct Selection {
  Ready ready;
  std::optional<A> first;
  std::optional<B> second;
};

// Waits until either receiver has a message or is closed, or the deadline
// passes. When both are ready, the first receiver always wins.
template <class A, class B>
Selection<A, B> select(Receiver<A>& first, Receiver<B>& second, Deadline deadline) {
  auto probe = [&]() -> std::optional<Selection<A, B>> {
    if (auto r = first.try_recv(); r.status != RecvStatus::Timeout)
      return Selection<A, B>{Ready::First, std::move(r.value), std::nullopt};
    if (auto r = second.try_recv(); r.status != RecvStatus::Timeout)
      return Selection<A, B>{Ready::Second, std::nullopt, std::move(r.value)};
    return std::nullopt;
  };
  if (auto s = probe()) return std::move(*s);
  if (!first.state_ || !second.state_) {
    // probe() already answered for an empty receiver (it counts as closed).
    return {Ready::Timeout, std::nullopt, std::nullopt};
  }

  detail::Waiter waiter;
  first.attach(&waiter);
  second.attach(&waiter);
  struct Detach {
    Receiver<A>& a;
    Receiver<B>& b;
    detail::Waiter* w;
    ~Detach() {
      a.detach(w);
      b.detach(w);
    }
  } detach{first, second, &waiter};

  for (;;) {
    // Anything that changed between the first probe and the registration is
    // seen here; later changes signal the waiter.
    if (auto s = probe()) return std::move(*s);
    std::unique_lock lock(waiter.mutex);
    if (deadline) {
      if (!waiter.cv.wait_until(lock, *deadline, [&] { return waiter.signaled; })) {
        lock.unlock();
        if (auto s = probe()) return std::move(*s);
        return {Ready::Timeout, std::nullopt, std::nullopt};
      }
    } else {
      waiter.cv.wait(lock, [&] { return waiter.signaled; });
    }
    waiter.signaled = false;
  }
}

}  // namespace zandrel::channel

#endif  // ZANDREL_SERVER_PROTOCOL_CHANNEL_H
