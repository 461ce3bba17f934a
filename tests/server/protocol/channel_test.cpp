/*
 * Runs the channel's sending and receiving ends against each other on real threads, covering the
 * rendezvous, bounded and unbounded forms. In the tests where a call must wait, one thread blocks
 * on its end while another sends, drops an end or lets a deadline pass, and the outcome is read
 * after the join. The short sleeps only make it likely that the other side is already waiting; no
 * lock or signal confirms it. Closure depends on the last sender going away, so a test that
 * expects it must first give up its own copies.
 */
#include "server/protocol/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace zandrel::channel {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, RendezvousSendReturnsOnlyOnceTaken) {
  auto [tx, rx] = rendezvous<int>();
  // Both flags are atomic because the sender thread writes them while this thread may be reading.
  std::atomic<bool> returned{false};
  std::atomic<bool> ok{false};
  // The init capture moves the sender into the thread's closure, while the flags are shared by
  // reference and so must outlive the join below.
  std::thread sender([&, tx = std::move(tx)] {
    ok = tx.send(7);
    returned = true;
  });
  // A thread that starts late cannot fail the next check, since the flag then is still false. The
  // sleep only gives a send that returns too early time to show itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load()) << "a rendezvous send returned before the message was taken";
  auto got = rx.recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 7);
  // The receive can finish before the sender thread has stored its result, so `ok` is read only
  // after the join.
  sender.join();
  EXPECT_TRUE(ok.load());
}

TEST(ChannelTest, SendFailsOnceTheReceiverIsGoneAndQueuedMessagesAreDropped) {
  // A rendezvous sender waiting for its message to be taken is released.
  {
    auto [tx, rx] = rendezvous<int>();
    // -1 means the send has not returned, 0 that it was refused and 1 that it was accepted.
    std::atomic<int> result{-1};
    std::thread sender([&, tx = std::move(tx)] { result = tx.send(1) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    rx.reset();
    sender.join();
    EXPECT_EQ(result.load(), 0);
  }
  // A bounded sender waiting for room is released; what was queued is destroyed.
  {
    auto [tx, rx] = bounded<std::shared_ptr<int>>(1);
    auto first = std::make_shared<int>(1);
    // The weak pointer watches the queued message without owning it. After the move below the test
    // holds no owner, so it expires only if the channel lets the message go.
    std::weak_ptr<int> watch = first;
    ASSERT_TRUE(tx.send(std::move(first)));
    std::atomic<int> result{-1};
    std::thread sender([&, tx = std::move(tx)] { result = tx.send(std::make_shared<int>(2)) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -1) << "a send into a full bounded channel did not wait";
    rx.reset();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_TRUE(watch.expired());
  }
}

// A refused send hands its message back: the receiver gone before the send,
// or dropped while rendezvous senders wait (each gets its own message back,
// also after the receiver had taken earlier ones).
TEST(ChannelTest, RefusedSendHandsTheMessageBack) {
  using Box = std::unique_ptr<int>;
  {
    // There is room for two messages, so the refusal can only come from the missing receiver and
    // not from a full queue.
    auto [tx, rx] = bounded<Box>(2);
    rx.reset();
    auto back = tx.send_or_return(std::make_unique<int>(4));
    ASSERT_TRUE(back && *back);
    EXPECT_EQ(**back, 4);
  }
  {
    auto [tx, rx] = rendezvous<Box>();
    // The thread gets a copy of the sender, so the channel stays open for the three senders
    // started later. An empty result means the message was delivered.
    std::thread first([tx = tx] { EXPECT_FALSE(tx.send_or_return(std::make_unique<int>(0)).has_value()); });
    auto taken = rx.recv();
    first.join();
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ(**taken, 0);

    // Each thread writes only its own element and the vector is never resized, so no lock is
    // needed. -1 marks a thread that stored nothing, -2 a send that gave no message back.
    std::vector<int> returned(3, -1);
    std::vector<std::thread> waiting;
    for (int i = 1; i <= 3; ++i) {
      waiting.emplace_back([&returned, i, tx = tx] {
        auto back = tx.send_or_return(std::make_unique<int>(i));
        returned[i - 1] = back && *back ? **back : -2;
      });
    }
    std::this_thread::sleep_for(50ms);
    rx.reset();
    for (auto& t : waiting) t.join();
    EXPECT_EQ(returned, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(tx.send(std::make_unique<int>(9)));
  }
}

TEST(ChannelTest, DroppingTheLastSenderClosesAfterTheQueueDrains) {
  auto [tx, rx] = unbounded<int>();
  auto clone = tx;
  EXPECT_EQ(tx.sender_count(), 2u);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(clone.send(2));
  tx.reset();
  EXPECT_EQ(clone.sender_count(), 1u);
  EXPECT_EQ(rx.recv_timeout(10ms).value, 1);
  EXPECT_EQ(rx.recv_timeout(10ms).value, 2);
  EXPECT_EQ(rx.recv_timeout(10ms).status, RecvStatus::Timeout) << "closed while a clone still lives";
  // Assigning an empty sender releases the last live one, so the same receive that timed out above
  // now reports closure.
  clone = Sender<int>();
  EXPECT_EQ(rx.recv_timeout(10s).status, RecvStatus::Closed);
  EXPECT_FALSE(rx.recv().has_value());
}

TEST(ChannelTest, ReceiveWithDeadline) {
  auto [tx, rx] = unbounded<int>();
  auto start = Clock::now();
  auto r = rx.recv_until(start + 60ms);
  EXPECT_EQ(r.status, RecvStatus::Timeout);
  EXPECT_GE(Clock::now() - start, 60ms);
  std::thread late([tx = std::move(tx)] {
    std::this_thread::sleep_for(30ms);
    tx.send(5);
  });
  // The thread owns the only sender, so the channel may already be closed when this runs; the
  // message sent before that must still come out.
  r = rx.recv_timeout(10s);
  late.join();
  EXPECT_EQ(r.status, RecvStatus::Ok);
  EXPECT_EQ(r.value, 5);
  // Adding the largest duration to the current time would overflow, so the result is empty, which
  // `select` takes as no deadline.
  EXPECT_FALSE(deadline_after(Clock::duration::max()).has_value());
}

TEST(ChannelTest, SelectPrefersTheFirstReceiverAndHonoursTheDeadline) {
  auto [atx, arx] = unbounded<int>();
  auto [btx, brx] = unbounded<std::string>();
  // The second channel is filled first, so the order of the answers below follows the argument
  // order and not the order of arrival.
  ASSERT_TRUE(btx.send("b1"));
  ASSERT_TRUE(atx.send(1));
  ASSERT_TRUE(atx.send(2));

  auto s = select(arx, brx, deadline_after(1s));
  EXPECT_EQ(s.ready, Ready::First);
  EXPECT_EQ(s.first, 1);
  s = select(arx, brx, deadline_after(1s));
  EXPECT_EQ(s.ready, Ready::First);
  EXPECT_EQ(s.first, 2);
  s = select(arx, brx, deadline_after(1s));
  EXPECT_EQ(s.ready, Ready::Second);
  EXPECT_EQ(s.second, "b1");

  auto start = Clock::now();
  s = select(arx, brx, Clock::now() + 50ms);
  EXPECT_EQ(s.ready, Ready::Timeout);
  EXPECT_FALSE(s.first || s.second);
  EXPECT_GE(Clock::now() - start, 50ms);

  // A message that arrives while select waits wakes it.
  std::thread late([btx = btx] {
    std::this_thread::sleep_for(30ms);
    btx.send("late");
  });
  s = select(arx, brx, deadline_after(10s));
  late.join();
  EXPECT_EQ(s.ready, Ready::Second);
  EXPECT_EQ(s.second, "late");

  // A closed receiver answers (without a message), also while waiting.
  std::thread closer([atx = std::move(atx)]() mutable {
    std::this_thread::sleep_for(30ms);
    atx.reset();
  });
  s = select(arx, brx, std::nullopt);
  closer.join();
  EXPECT_EQ(s.ready, Ready::First);
  EXPECT_FALSE(s.first.has_value());
}

// Many producers on both channels, one consumer selecting: every message
// arrives exactly once and in each producer's order.
TEST(ChannelTest, SelectUnderConcurrentProducersLosesNothing) {
  auto [atx, arx] = rendezvous<int>();
  auto [btx, brx] = bounded<int>(3);
  constexpr int kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([p, a = atx, b = btx] {
      // Odd producers use the rendezvous channel and even ones the bounded channel. The value
      // carries its origin: 4321 is message 321 of producer 2, as 4321 / 2000 is 2.
      for (int i = 0; i < kPerProducer; ++i) (p % 2 ? a : b).send(p * kPerProducer + i);
    });
  }
  // While the test keeps its own senders neither channel can close, and the loop below would end
  // in a timeout.
  atx.reset();
  btx.reset();
  std::vector<int> last(4, -1);
  int received = 0;
  bool a_open = true, b_open = true;
  while (a_open || b_open) {
    auto s = select(arx, brx, deadline_after(10s));
    ASSERT_NE(s.ready, Ready::Timeout);
    auto& value = s.ready == Ready::First ? s.first : s.second;
    if (!value) {
      (s.ready == Ready::First ? a_open : b_open) = false;
      // A closed receiver answers at once, so selecting on would keep reporting it. The channel
      // still open is therefore drained with plain receives until it closes too.
      if (!a_open && b_open) {
        while (auto v = brx.recv()) {
          int p = *v / kPerProducer;
          EXPECT_GT(*v, last[p]);
          last[p] = *v;
          ++received;
        }
        b_open = false;
      }
      if (!b_open && a_open) {
        while (auto v = arx.recv()) {
          int p = *v / kPerProducer;
          EXPECT_GT(*v, last[p]);
          last[p] = *v;
          ++received;
        }
        a_open = false;
      }
      continue;
    }
    int p = *value / kPerProducer;
    // Strictly greater rules out repeats as well as reordering, so the final count of 8000 also
    // proves that nothing was lost.
    EXPECT_GT(*value, last[p]);
    last[p] = *value;
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, 4 * kPerProducer);
}

}  // namespace
}  // namespace zandrel::channel
