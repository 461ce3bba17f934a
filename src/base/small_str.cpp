#include "base/small_str.h"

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

void SmallStr::free_block() noexcept {
  Header* h = header();
  h->~Header();
  ::operator delete(static_cast<void*>(h));
}

}  // namespace zandrel
