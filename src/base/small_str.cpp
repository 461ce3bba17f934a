#include "base/small_str.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace zandrel {

// The record of one pool's views of lent characters: their count, and the
// owner that keeps the characters while the count is above zero.
struct SmallStr::Lender : SmallStr::Header {
  std::shared_ptr<const void> owner;
  std::uint32_t slot = 0;
};

namespace {

// Where a view finds its record: slot i is entry i % kChunkSlots of chunk
// i / kChunkSlots. Chunks are made as slots are first needed and never
// freed, so a slot is read without a lock; a slot is taken and given back
// under one. The chunk table is constant-initialised and trivially
// destroyed, so views let go of while the program exits still find it.
constexpr std::size_t kChunkSlots = 4096;
constexpr std::size_t kSlots = std::size_t{1} << 24;
constinit std::atomic<std::atomic<void*>*> g_view_chunks[kSlots / kChunkSlots]{};

struct ViewSlots {
  std::mutex lock;
  std::vector<std::uint32_t> free;
  std::uint32_t next = 0;
};

// Never destroyed, for the same reason.
ViewSlots& view_slots() {
  static ViewSlots* slots = new ViewSlots;
  return *slots;
}

bool take_view_slot(void* record, std::uint32_t& slot) {
  ViewSlots& slots = view_slots();
  std::lock_guard hold(slots.lock);
  if (!slots.free.empty()) {
    slot = slots.free.back();
    slots.free.pop_back();
  } else {
    if (slots.next == kSlots) return false;
    slot = slots.next++;
    std::atomic<std::atomic<void*>*>& chunk = g_view_chunks[slot / kChunkSlots];
    if (!chunk.load(std::memory_order_relaxed)) chunk.store(new std::atomic<void*>[kChunkSlots](), std::memory_order_release);
  }
  g_view_chunks[slot / kChunkSlots].load(std::memory_order_acquire)[slot % kChunkSlots].store(record, std::memory_order_release);
  return true;
}

void give_back_view_slot(std::uint32_t slot) {
  ViewSlots& slots = view_slots();
  std::lock_guard hold(slots.lock);
  g_view_chunks[slot / kChunkSlots].load(std::memory_order_acquire)[slot % kChunkSlots].store(nullptr, std::memory_order_release);
  slots.free.push_back(slot);
}

}  // namespace

SmallStr SmallStr::shared(std::string_view text) {
  SmallStr s(Raw{});
  s.init_shared(text);
  return s;
}

void SmallStr::init_shared(std::string_view text) {
  // Longer texts do not fit the length field (no source text is that long).
  if (text.size() > kSizeMask) std::abort();
  void* block = ::operator new(sizeof(Header) + text.size());
  auto* h = new (block) Header{};
  h->refs.store(1, std::memory_order_relaxed);
  char* chars = static_cast<char*>(block) + sizeof(Header);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  set_pointer(chars, text.size(), kSharedTag);
}

void SmallStr::free_block(Header* h, unsigned tag) noexcept {
  if (tag == kViewTag) {
    auto* record = static_cast<Lender*>(h);
    give_back_view_slot(record->slot);
    delete record;
    return;
  }
  h->~Header();
  ::operator delete(static_cast<void*>(h));
}

SmallStr::Header* SmallStr::view_header(std::uint32_t slot) noexcept {
  std::atomic<void*>* chunk = g_view_chunks[slot / kChunkSlots].load(std::memory_order_acquire);
  return static_cast<Lender*>(chunk[slot % kChunkSlots].load(std::memory_order_acquire));
}

void SmallStr::Pool::next_block(std::size_t need) {
  retire();
  while (next_size_ < sizeof(Header) + need && next_size_ < kLastBlockBytes) next_size_ *= 2;
  size_ = std::max(next_size_, sizeof(Header) + need);
  if (next_size_ < kLastBlockBytes) next_size_ *= 2;
  block_ = static_cast<char*>(::operator new(size_));
  auto* h = new (block_) Header{};
  h->refs.store(kPoolHold, std::memory_order_relaxed);
  used_ = sizeof(Header);
  handed_ = 0;
}

void SmallStr::Pool::retire() noexcept {
  if (!block_) return;
  auto* h = reinterpret_cast<Header*>(block_);
  if (h->refs.fetch_sub(kPoolHold - handed_, std::memory_order_acq_rel) == kPoolHold - handed_)
    free_block(h, kPooledTag);
  block_ = nullptr;
  used_ = size_ = 0;
  handed_ = 0;
}

void SmallStr::Pool::lend(std::shared_ptr<const void> owner, std::string_view chars) noexcept {
  retire_lender();
  owner_ = std::move(owner);
  if (owner_ && chars.size() <= kSizeMask) {
    lent_begin_ = reinterpret_cast<std::uintptr_t>(chars.data());
    lent_end_ = lent_begin_ + chars.size();
  } else {
    lent_begin_ = 1;
    lent_end_ = 0;
  }
}

bool SmallStr::Pool::start_lender() noexcept {
  auto* record = new (std::nothrow) Lender;
  if (record) {
    record->refs.store(kPoolHold, std::memory_order_relaxed);
    record->owner = owner_;
    if (take_view_slot(record, record->slot)) {
      lender_ = record;
      lender_slot_ = record->slot;
      lender_handed_ = 0;
      return true;
    }
    delete record;
  }
  // No record to be had: the texts are copied from now on.
  lent_begin_ = 1;
  lent_end_ = 0;
  return false;
}

void SmallStr::Pool::retire_lender() noexcept {
  if (!lender_) return;
  const std::uint64_t surplus = kPoolHold - lender_handed_;
  if (lender_->refs.fetch_sub(surplus, std::memory_order_acq_rel) == surplus) free_block(lender_, kViewTag);
  lender_ = nullptr;
  lender_handed_ = 0;
}

}  // namespace zandrel
