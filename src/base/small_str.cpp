/*
 * Manages the counted storage behind SmallStr and TokenText. A shared text gets a block of its
 * own, while a Pool's blocks and lender records start with a surplus count that is settled when
 * the pool moves on; whoever brings such a count to zero frees the storage through free_block.
 * Views find their record through one slot table, written under a lock and read without it.
 * TokenText::init packs a SmallStr into one word and small() unpacks it, moving or adding counts
 * as needed.
 */
#include "base/small_str.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace zandrel {

std::atomic<std::atomic<void*>*> SmallStr::view_chunks_[SmallStr::kSlots / SmallStr::kChunkSlots]{};

namespace {

// A slot of the view table is taken and given back under one lock.
struct ViewSlots {
  std::mutex lock;
  std::vector<std::uint32_t> free;
  std::uint32_t next = 0;
};

// Never destroyed, as the table is not.
ViewSlots& view_slots() {
  static ViewSlots* slots = new ViewSlots;
  return *slots;
}

}  // namespace

bool SmallStr::take_view_slot(void* record, std::uint32_t& slot) {
  ViewSlots& slots = view_slots();
  std::lock_guard hold(slots.lock);
  if (!slots.free.empty()) {
    slot = slots.free.back();
    slots.free.pop_back();
  } else {
    if (slots.next == kSlots) return false;
    slot = slots.next++;
    std::atomic<std::atomic<void*>*>& chunk = SmallStr::view_chunks_[slot / kChunkSlots];
    // The lock already orders the writers, so a relaxed load will do; the release store pairs with
    // the lock-free acquire in lender_at. Slot 5000 is entry 904 of chunk 1.
    if (!chunk.load(std::memory_order_relaxed)) chunk.store(new std::atomic<void*>[kChunkSlots](), std::memory_order_release);
  }
  SmallStr::view_chunks_[slot / kChunkSlots].load(std::memory_order_acquire)[slot % kChunkSlots].store(record, std::memory_order_release);
  return true;
}

void SmallStr::give_back_view_slot(std::uint32_t slot) {
  ViewSlots& slots = view_slots();
  std::lock_guard hold(slots.lock);
  SmallStr::view_chunks_[slot / kChunkSlots].load(std::memory_order_acquire)[slot % kChunkSlots].store(nullptr, std::memory_order_release);
  slots.free.push_back(slot);
}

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
    // The slot is read from the record and given back before the record is deleted; otherwise the
    // table would point at freed memory.
    give_back_view_slot(record->slot);
    delete record;
    return;
  }
  h->~Header();
  ::operator delete(static_cast<void*>(h));
}

// With 256 as the next size and a need of 600, the size doubles to 1024, since the header must fit
// too, and the block after that gets 2048.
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
  // The count began at kPoolHold and changes with each copy or release. With 3 texts made and 1
  // let go, taking off kPoolHold - 3 leaves 2 owners; if all 3 are gone, the old count equals the
  // surplus and the block is freed here.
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
    // No address is both at least 1 and at most 0, so lent() fails and texts are copied.
    lent_begin_ = 1;
    lent_end_ = 0;
  }
}

bool SmallStr::Pool::start_lender(const char* base) noexcept {
  auto* record = new (std::nothrow) Lender;
  if (record) {
    record->refs.store(kPoolHold, std::memory_order_relaxed);
    record->owner = owner_;
    record->base = base;
    if (take_view_slot(record, record->slot)) {
      lender_ = record;
      lender_base_ = base;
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

// Callers must check counted() first, since count() treats every form it does not list as a box.
void TokenText::release() noexcept {
  Header* h = count();
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  switch (form()) {
    case kShared: SmallStr::free_block(h, SmallStr::kSharedTag); break;
    case kPooled: SmallStr::free_block(h, SmallStr::kPooledTag); break;
    case kView: SmallStr::free_block(h, SmallStr::kViewTag); break;
    default: delete box(); break;
  }
}

void TokenText::init(const SmallStr& s, bool copy) {
  const std::size_t size = s.size();
  w_ = 0;
  if (s.is_inline()) {
    if (size <= kInlineCapacity) {
      // Up to 7 bytes lie in word 0 with its top byte zero, which takes the length: "wire" becomes
      // 0x0400000065726977.
      w_ = s.w_[0] | (static_cast<std::uint64_t>(size) << 56);
      return;
    }
    // Too long to stay inline here: a block of its own.
    SmallStr block = SmallStr::shared(s.view());
    // take_word empties the temporary, whose destructor would otherwise drop the count being moved
    // into w_.
    w_ = pointed(block.pointer(), size, kShared).take_word();
    block.clear_words();  // its count is ours now
    return;
  }
  // A packed word is never 0: every form but inline sets its top bits.
  std::uint64_t packed = 0;
  if (s.is_static() && size <= kMaxPointedBytes) {
    packed = pointed(s.pointer(), size, kStatic).take_word();
  } else if ((s.is_shared() || s.is_pooled()) && size <= kMaxPointedBytes) {
    packed = pointed(s.pointer(), size, s.is_shared() ? kShared : kPooled).take_word();
  } else if (s.is_view() && size <= kMaxViewBytes) {
    const auto slot = static_cast<std::uint32_t>((s.w_[1] >> SmallStr::kSlotShift) & SmallStr::kSlotMask);
    const SmallStr::Lender* record = SmallStr::lender_at(slot);
    const char* chars = s.pointer();
    // Slot and offset must fit their 20-bit and 24-bit fields; a view that misses either is boxed
    // below.
    if (slot < kMaxSlots && chars >= record->base &&
        static_cast<std::size_t>(chars - record->base) + size <= SmallStr::kLenderSpan)
      packed = viewing(slot, static_cast<std::size_t>(chars - record->base), size).take_word();
  }
  if (packed != 0) {
    w_ = packed;
    if (s.counted()) {
      if (copy)
        s.counted_header()->refs.fetch_add(1, std::memory_order_relaxed);
      else
        const_cast<SmallStr&>(s).clear_words();  // its count is ours now
    }
    return;
  }
  auto* b = new Box{};
  b->refs.store(1, std::memory_order_relaxed);
  b->text = copy ? SmallStr(s) : std::move(const_cast<SmallStr&>(s));
  w_ = pointer_word(b) | (std::uint64_t{kBoxed} << kFormShift);
}

SmallStr TokenText::small() const {
  const std::size_t size = this->size();
  switch (form()) {
    case kInline: return SmallStr::inline_copy(data(), size);
    case kStatic: return SmallStr::from_static(view());
    case kBoxed: return box()->text;
    default: break;
  }
  // A text of 8 to 15 bytes goes inline, so the result does not keep a pool block or a lent text
  // alive.
  if (size <= SmallStr::kInlineCapacity) return SmallStr::inline_copy(data(), size);
  SmallStr s(SmallStr::Raw{});
  switch (form()) {
    case kShared: s.set_pointer(pointer(), size, SmallStr::kSharedTag); break;
    case kPooled: s.set_pointer(pointer(), size, SmallStr::kPooledTag); break;
    default: s.set_pointer(data(), size, SmallStr::kViewTag, slot()); break;
  }
  // The new SmallStr points at the same characters and so at the same count; without this, its
  // destructor would drop a hold that belongs to this token.
  add_ref();
  return s;
}

}  // namespace zandrel
