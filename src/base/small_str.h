// SmallStr: an immutable, cheaply copied string of 24 bytes.
//
// Three representations, chosen at construction:
//  - inline: texts of up to 23 bytes live inside the object (no allocation);
//  - static: a view of text with static storage duration (operator and keyword
//    tables), copied as a pointer and a length;
//  - shared: one heap block with an atomic reference count, shared by all
//    copies (long identifiers, string literals).
// Equality, ordering and hashing look at the characters only, so equal texts
// compare equal whatever their representation.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace zandrel {

class SmallStr {
 public:
  static constexpr std::size_t kInlineCapacity = 23;

  SmallStr() noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
  }
  // Inline when the text fits, otherwise a new shared block.
  explicit SmallStr(std::string_view text) {
    if (text.size() <= kInlineCapacity)
      set_inline(text.data(), text.size());
    else
      init_shared(text);
  }
  // Inline copy of a text known to fit (at most kInlineCapacity bytes).
  static SmallStr inline_copy(const char* data, std::size_t size) noexcept {
    SmallStr s(Raw{});
    s.set_inline(data, size);
    return s;
  }
  // A view of text that outlives every copy (string literals, static tables).
  static SmallStr from_static(std::string_view text) noexcept {
    SmallStr s(Raw{});
    s.set_pointer(text.data(), text.size(), kStaticTag);
    return s;
  }
  // Always a new shared block, even for a short text.
  static SmallStr shared(std::string_view text);

  SmallStr(const SmallStr& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    if (tag() == kSharedTag) header()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SmallStr(SmallStr&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.bytes_[kTagByte] = 0;
  }
  SmallStr& operator=(const SmallStr& other) noexcept {
    if (this != &other) {
      SmallStr copy(other);
      swap(copy);
    }
    return *this;
  }
  SmallStr& operator=(SmallStr&& other) noexcept {
    if (this != &other) {
      release();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.bytes_[kTagByte] = 0;
    }
    return *this;
  }
  ~SmallStr() { release(); }

  void swap(SmallStr& other) noexcept {
    unsigned char tmp[sizeof bytes_];
    std::memcpy(tmp, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, tmp, sizeof bytes_);
  }

  const char* data() const noexcept {
    return tag() <= kInlineCapacity ? reinterpret_cast<const char*>(bytes_) : pointer();
  }
  std::size_t size() const noexcept { return tag() <= kInlineCapacity ? tag() : length(); }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }

  bool is_inline() const noexcept { return tag() <= kInlineCapacity; }
  bool is_static() const noexcept { return tag() == kStaticTag; }
  bool is_shared() const noexcept { return tag() == kSharedTag; }
  // True when both strings use the same heap block (copies of one shared text).
  bool same_block(const SmallStr& other) const noexcept {
    return is_shared() && other.is_shared() && pointer() == other.pointer();
  }
  // Number of owners of the shared block; 0 for inline and static texts.
  std::size_t use_count() const noexcept {
    return is_shared() ? header()->refs.load(std::memory_order_relaxed) : 0;
  }

  friend bool operator==(const SmallStr& a, const SmallStr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SmallStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SmallStr& a, const SmallStr& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SmallStr& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  struct Raw {};
  explicit SmallStr(Raw) noexcept {}

  struct Header {
    std::atomic<std::uint64_t> refs;
  };
  static constexpr std::size_t kTagByte = 23;
  static constexpr unsigned char kStaticTag = 24;
  static constexpr unsigned char kSharedTag = 25;

  unsigned char tag() const noexcept { return bytes_[kTagByte]; }
  const char* pointer() const noexcept {
    const char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  std::size_t length() const noexcept {
    std::size_t n;
    std::memcpy(&n, bytes_ + 8, sizeof n);
    return n;
  }
  Header* header() const noexcept {
    return reinterpret_cast<Header*>(const_cast<char*>(pointer()) - sizeof(Header));
  }
  void set_inline(const char* data, std::size_t size) noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    if (size) std::memcpy(bytes_, data, size);
    bytes_[kTagByte] = static_cast<unsigned char>(size);
  }
  void set_pointer(const char* data, std::size_t size, unsigned char tag) noexcept {
    std::memcpy(bytes_, &data, sizeof data);
    std::memcpy(bytes_ + 8, &size, sizeof size);
    std::memset(bytes_ + 16, 0, 8);
    bytes_[kTagByte] = tag;
  }
  void init_shared(std::string_view text);
  void release() noexcept {
    if (tag() == kSharedTag && header()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block();
  }
  void free_block() noexcept;

  alignas(8) unsigned char bytes_[24];
};

static_assert(sizeof(SmallStr) == 24);

}  // namespace zandrel

template <>
struct std::hash<zandrel::SmallStr> {
  std::size_t operator()(const zandrel::SmallStr& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};

template <>
struct fmt::formatter<zandrel::SmallStr> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zandrel::SmallStr& s, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(s.view(), ctx);
  }
};
