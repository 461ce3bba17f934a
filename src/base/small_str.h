// SmallStr: an immutable, cheaply copied string of 16 bytes.
//
// Three representations, chosen at construction:
//  - inline: texts of up to 15 bytes live inside the object (no allocation);
//  - static: a view of text with static storage duration (operator and keyword
//    tables), copied as a pointer and a length;
//  - shared: one heap block with an atomic reference count, shared by all
//    copies (long identifiers, string literals).
// Equality, ordering and hashing look at the characters only, so equal texts
// compare equal whatever their representation.
#ifndef ZANDREL_BASE_SMALL_STR_H
#define ZANDREL_BASE_SMALL_STR_H

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace zandrel {

static_assert(std::endian::native == std::endian::little, "SmallStr keeps its tag in the last byte of word 1");

class SmallStr {
 public:
  static constexpr std::size_t kInlineCapacity = 15;

  SmallStr() noexcept : w_{0, 0} {}
  // Inline when the text fits, otherwise a new shared block.
  explicit SmallStr(std::string_view text) {
    if (text.size() <= kInlineCapacity)
      set_inline(text.data(), text.size());
    else
      init_shared(text);
  }
  // Inline copy of a text known to fit (at most kInlineCapacity bytes).
  static SmallStr inline_copy(const char* data, std::size_t size) noexcept {
    SmallStr s;
    s.set_inline(data, size);
    return s;
  }
  // Inline text from the first `size` bytes (at most kInlineCapacity) of two
  // little-endian words whose bytes past `size` are zero.
  static SmallStr from_words(std::uint64_t w0, std::uint64_t w1, std::size_t size) noexcept {
    SmallStr s(Raw{});
    s.w_[0] = w0;
    s.w_[1] = w1 | (static_cast<std::uint64_t>(size) << 56);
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

  SmallStr(const SmallStr& other) noexcept : w_{other.w_[0], other.w_[1]} {
    if (tag() == kSharedTag) header()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SmallStr(SmallStr&& other) noexcept : w_{other.w_[0], other.w_[1]} { other.clear_words(); }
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
      w_[0] = other.w_[0];
      w_[1] = other.w_[1];
      other.clear_words();
    }
    return *this;
  }
  ~SmallStr() { release(); }

  void swap(SmallStr& other) noexcept {
    std::swap(w_[0], other.w_[0]);
    std::swap(w_[1], other.w_[1]);
  }

  const char* data() const noexcept {
    return tag() <= kInlineCapacity ? reinterpret_cast<const char*>(w_) : pointer();
  }
  std::size_t size() const noexcept {
    return tag() <= kInlineCapacity ? tag() : static_cast<std::size_t>(w_[1] & kSizeMask);
  }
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
    return is_shared() ? static_cast<std::size_t>(header()->refs.load(std::memory_order_relaxed)) : 0;
  }

  friend bool operator==(const SmallStr& a, const SmallStr& b) noexcept {
    // Two inline texts are equal exactly when their words are (unused bytes
    // are zero); otherwise compare the characters.
    if (a.is_inline() && b.is_inline())
      return a.w_[0] == b.w_[0] && a.w_[1] == b.w_[1];
    return a.view() == b.view();
  }
  friend bool operator==(const SmallStr& a, std::string_view b) noexcept { return a.view() == b; }
  // Found by boost::hash, so a SmallStr can key boost::unordered_flat_map.
  friend std::size_t hash_value(const SmallStr& s) noexcept { return std::hash<std::string_view>{}(s.view()); }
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
  static constexpr unsigned kStaticTag = 16;
  static constexpr unsigned kSharedTag = 17;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 56) - 1;

  void clear_words() noexcept { w_[0] = w_[1] = 0; }
  unsigned tag() const noexcept { return static_cast<unsigned>(w_[1] >> 56); }
  const char* pointer() const noexcept { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(w_[0])); }
  Header* header() const noexcept {
    return reinterpret_cast<Header*>(const_cast<char*>(pointer()) - sizeof(Header));
  }
  void set_inline(const char* data, std::size_t size) noexcept {
    unsigned char bytes[16] = {};
    if (size) std::memcpy(bytes, data, size);
    std::memcpy(w_, bytes, sizeof w_);
    w_[1] |= static_cast<std::uint64_t>(size) << 56;
  }
  void set_pointer(const char* data, std::size_t size, unsigned tag) noexcept {
    w_[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    w_[1] = static_cast<std::uint64_t>(size) | (static_cast<std::uint64_t>(tag) << 56);
  }
  void init_shared(std::string_view text);
  void release() noexcept {
    if (tag() == kSharedTag && header()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block();
  }
  void free_block() noexcept;

  // Inline: bytes 0..14 hold the text, byte 15 (the top byte of word 1) its
  // length. Otherwise word 0 is the character pointer, the low 56 bits of
  // word 1 the length and its top byte the tag.
  std::uint64_t w_[2];
};

static_assert(sizeof(SmallStr) == 16);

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

#endif  // ZANDREL_BASE_SMALL_STR_H
