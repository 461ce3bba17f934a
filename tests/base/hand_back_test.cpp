#include "base/hand_back.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace zandrel::hand_back {
namespace {

// Each item says which heap holds it; each thread says which heap is its
// own (0: none). An item records the heap of the thread that frees it.
thread_local std::uintptr_t t_heap = 0;

struct Block {
  std::uintptr_t heap = 0;
  std::atomic<int>* frees = nullptr;
  std::atomic<std::uintptr_t>* freed_on = nullptr;
  ~Block() {
    frees->fetch_add(1);
    freed_on->store(t_heap);
  }
};
using Item = std::unique_ptr<Block>;

const void* block_of(const Item& item) { return item.get(); }
std::uintptr_t heap_of(const void* block) { return static_cast<const Block*>(block)->heap; }
std::uintptr_t own_heap() { return t_heap; }

struct Tracked {
  std::atomic<int> frees{0};
  std::atomic<std::uintptr_t> freed_on{~std::uintptr_t{0}};
  Item make(std::uintptr_t heap) { return Item(new Block{heap, &frees, &freed_on}); }
};

void on_thread(std::uintptr_t heap, const std::function<void()>& work) {
  std::thread([&] {
    t_heap = heap;
    work();
  }).join();
}

TEST(HandBackTest, EachOwnerFreesItsOwnBlocksTheRestGoAtOnceOrAtTheEnd) {
  // Heaps: 1 is the giver's, 2 and 3 belong to other threads, 0 to none.
  const std::vector<std::uintptr_t> heaps{0, 1, 2, 3, 2, 0};
  std::vector<Tracked> tracked(heaps.size());
  {
    HandBack<Item> back(&block_of, &heap_of, &own_heap);
    on_thread(1, [&] {
      std::vector<Item> items;
      for (std::size_t i = 0; i < heaps.size(); ++i) items.push_back(tracked[i].make(heaps[i]));
      back.give(std::move(items));
    });
    for (std::size_t i : {0u, 1u, 5u}) {
      EXPECT_EQ(tracked[i].frees, 1) << i;
      EXPECT_EQ(tracked[i].freed_on, 1u) << i;
    }
    EXPECT_EQ(back.waiting(), 3u);

    on_thread(0, [&] { back.free_own(); });  // a thread with no heap of its own frees nothing
    on_thread(4, [&] { back.free_own(); });  // nor one whose heap holds none of them
    EXPECT_EQ(back.waiting(), 3u);

    on_thread(2, [&] { back.free_own(); });
    for (std::size_t i : {2u, 4u}) {
      EXPECT_EQ(tracked[i].frees, 1) << i;
      EXPECT_EQ(tracked[i].freed_on, 2u) << i;
    }
    EXPECT_EQ(tracked[3].frees, 0);
    EXPECT_EQ(back.waiting(), 1u);
  }
  EXPECT_EQ(tracked[3].frees, 1);  // its owner never came: freed with the hand-back
}

// Givers and owners at once: every block is freed exactly once, each by its
// owner or at the end, never by the giver unless it is its own.
TEST(HandBackTest, ConcurrentGiversAndOwnersFreeEveryBlockOnce) {
  constexpr std::uintptr_t kOwners = 4;
  constexpr std::size_t kRounds = 200;
  std::vector<Tracked> tracked(kRounds * kOwners);
  {
    HandBack<Item> back(&block_of, &heap_of, &own_heap);
    std::atomic<bool> done{false};
    std::vector<std::thread> owners;
    for (std::uintptr_t h = 1; h <= kOwners; ++h)
      owners.emplace_back([&, h] {
        t_heap = h;
        while (!done.load()) back.free_own();
        back.free_own();
      });
    std::thread giver([&] {
      t_heap = kOwners + 1;
      for (std::size_t r = 0; r < kRounds; ++r) {
        std::vector<Item> items;
        for (std::uintptr_t h = 1; h <= kOwners; ++h) items.push_back(tracked[r * kOwners + h - 1].make(h));
        back.give(std::move(items));
      }
    });
    giver.join();
    done.store(true);
    for (std::thread& t : owners) t.join();
    EXPECT_EQ(back.waiting(), 0u);
  }
  for (std::size_t i = 0; i < tracked.size(); ++i) {
    ASSERT_EQ(tracked[i].frees, 1) << i;
    ASSERT_EQ(tracked[i].freed_on, i % kOwners + 1) << i;
  }
}

}  // namespace
}  // namespace zandrel::hand_back
