// Large blocks handed back to the thread whose heap holds them, to be freed
// there.
//
// Each pool thread allocates from a heap of its own. A block that another
// thread frees takes the lock of the owner's heap, and while the owner
// allocates from that heap (parsing a unit, say) one of the two may have to
// sleep on the lock and be woken by the other: two system calls and a
// stalled thread for each collision. Work that lets go of many blocks made
// on other threads (the preprocessing thread dropping the token lists that
// the reading threads made) gives them to a `HandBack` instead, and each
// owner frees its own when it next takes up work (`free_own`).
#ifndef ZANDREL_BASE_HAND_BACK_H
#define ZANDREL_BASE_HAND_BACK_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/allocator.h"

namespace zandrel::hand_back {

template <class T>
class HandBack {
 public:
  // The block an item holds (null: none).
  using BlockOf = const void* (*)(const T&);
  // The heap that holds a block, 0 for one no thread takes back.
  using HeapOf = std::uintptr_t (*)(const void*);
  // The calling thread's heap, 0 when it has none to take blocks back to.
  using OwnHeap = std::uintptr_t (*)();

  explicit HandBack(BlockOf block_of, HeapOf heap_of = &allocator::readied_heap_of,
                    OwnHeap own_heap = &allocator::calling_thread_heap)
      : block_of_(block_of), heap_of_(heap_of), own_heap_(own_heap) {}
  // Items still waiting are freed by the thread that ends the hand-back.
  ~HandBack() = default;
  HandBack(const HandBack&) = delete;
  HandBack& operator=(const HandBack&) = delete;

  // Takes `items`: those of the calling thread's heap, and of heaps no
  // thread takes back, are freed at once; the rest wait for their owner.
  void give(std::vector<T>&& items) {
    std::vector<T> now;  // freed on return, after the lock
    const std::uintptr_t own = own_heap_();
    std::lock_guard hold(lock_);
    for (T& item : items) {
      const void* block = block_of_(item);
      const std::uintptr_t heap = block ? heap_of_(block) : 0;
      if (heap == 0 || heap == own) now.push_back(std::move(item));
      else waiting_.push_back(Waiting{heap, std::move(item)});
    }
    count_.store(waiting_.size(), std::memory_order_release);
  }

  // Frees the waiting items whose blocks the calling thread's heap holds.
  // Cheap when none wait.
  void free_own() {
    if (count_.load(std::memory_order_acquire) == 0) return;
    const std::uintptr_t own = own_heap_();
    if (own == 0) return;
    std::vector<T> mine;  // freed on return, after the lock
    std::lock_guard hold(lock_);
    for (std::size_t i = 0; i < waiting_.size();) {
      if (waiting_[i].heap != own) {
        ++i;
        continue;
      }
      mine.push_back(std::move(waiting_[i].item));
      if (i + 1 != waiting_.size()) waiting_[i] = std::move(waiting_.back());
      waiting_.pop_back();
    }
    count_.store(waiting_.size(), std::memory_order_release);
  }

  // How many items wait for their owner.
  std::size_t waiting() const { return count_.load(std::memory_order_acquire); }

 private:
  struct Waiting {
    std::uintptr_t heap = 0;
    T item;
  };
  BlockOf block_of_;
  HeapOf heap_of_;
  OwnHeap own_heap_;
  std::mutex lock_;
  std::vector<Waiting> waiting_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace zandrel::hand_back

#endif  // ZANDREL_BASE_HAND_BACK_H
