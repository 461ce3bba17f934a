#include "base/small_str.h"

#include <algorithm>
#include <new>

namespace zandrel {

SmallStr SmallStr::shared(std::string_view text) {
  SmallStr s(Raw{});
  s.init_shared(text);
  return s;
}

void SmallStr::init_shared(std::string_view text) {
  void* block = ::operator new(sizeof(Header) + text.size());
  auto* h = new (block) Header{};
  h->refs.store(1, std::memory_order_relaxed);
  char* chars = static_cast<char*>(block) + sizeof(Header);
  if (!text.empty()) std::memcpy(chars, text.data(), text.size());
  set_pointer(chars, text.size(), kSharedTag);
}

void SmallStr::free_block(Header* h) noexcept {
  h->~Header();
  ::operator delete(static_cast<void*>(h));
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
  if (h->refs.fetch_sub(kPoolHold - handed_, std::memory_order_acq_rel) == kPoolHold - handed_) free_block(h);
  block_ = nullptr;
  used_ = size_ = 0;
  handed_ = 0;
}

}  // namespace zandrel
