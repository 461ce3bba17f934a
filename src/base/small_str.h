// SmallStr: an immutable, cheaply copied string of 16 bytes.
//
// Five representations, chosen at construction:
//  - inline: texts of up to 15 bytes live inside the object (no allocation);
//  - static: a view of text with static storage duration (operator and keyword
//    tables), copied as a pointer and a length;
//  - shared: one heap block with an atomic reference count, shared by all
//    copies (long identifiers, string literals);
//  - pooled: text in a block of many texts made by one `SmallStr::Pool`,
//    whose count holds the copies of all of them (the long names a lexer
//    makes by the million in a netlist: one block each would cost about
//    twice their bytes);
//  - view: characters of a larger text that a `SmallStr::Pool` was lent,
//    counted by a record of that pool's, which keeps the text (the names a
//    lexer's run finds in a text that stays in memory anyway: no copy at
//    all).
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
#include <memory>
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

  class Pool;

  SmallStr(const SmallStr& other) noexcept : w_{other.w_[0], other.w_[1]} {
    if (counted()) counted_header()->refs.fetch_add(1, std::memory_order_relaxed);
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
  bool is_pooled() const noexcept { return tag() == kPooledTag; }
  bool is_view() const noexcept { return tag() == kViewTag; }
  // True when both strings use the same heap text (copies of one shared,
  // pooled or viewed text).
  bool same_block(const SmallStr& other) const noexcept {
    return counted() && other.counted() && pointer() == other.pointer();
  }
  // Number of owners of the shared block; 0 for inline and static texts. For
  // a pooled text, the owners of every text of its pool block while the pool
  // no longer makes texts in it; for a view, those of every view its record
  // counts.
  std::size_t use_count() const noexcept {
    return counted() ? static_cast<std::size_t>(counted_header()->refs.load(std::memory_order_relaxed)) : 0;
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
  struct Lender;
  static constexpr unsigned kStaticTag = 16;
  static constexpr unsigned kSharedTag = 17;
  static constexpr unsigned kPooledTag = 18;
  static constexpr unsigned kViewTag = 19;
  // A text that is not inline is at most 4 GiB long (the low 32 bits of
  // word 1); a view keeps its record's slot in the next 24.
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << 32) - 1;
  static constexpr unsigned kSlotShift = 32;
  static constexpr std::uint64_t kSlotMask = (std::uint64_t{1} << 24) - 1;

  void clear_words() noexcept { w_[0] = w_[1] = 0; }
  unsigned tag() const noexcept { return static_cast<unsigned>(w_[1] >> 56); }
  const char* pointer() const noexcept { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(w_[0])); }
  Header* header() const noexcept {
    return reinterpret_cast<Header*>(const_cast<char*>(pointer()) - sizeof(Header));
  }
  bool counted() const noexcept { return tag() >= kSharedTag; }
  // The count of a shared text's block, of a pooled text's pool block or of
  // a view's record: a pooled text follows two bytes that give its distance
  // from that block's start, a view's record is found by its slot.
  Header* counted_header() const noexcept {
    if (tag() == kSharedTag) return header();
    if (tag() == kViewTag) return view_header(static_cast<std::uint32_t>((w_[1] >> kSlotShift) & kSlotMask));
    std::uint16_t back;
    std::memcpy(&back, pointer() - sizeof back, sizeof back);
    return reinterpret_cast<Header*>(const_cast<char*>(pointer()) - back);
  }
  void set_inline(const char* data, std::size_t size) noexcept {
    unsigned char bytes[16] = {};
    if (size) std::memcpy(bytes, data, size);
    std::memcpy(w_, bytes, sizeof w_);
    w_[1] |= static_cast<std::uint64_t>(size) << 56;
  }
  void set_pointer(const char* data, std::size_t size, unsigned tag, std::uint32_t slot = 0) noexcept {
    w_[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    w_[1] = (static_cast<std::uint64_t>(size) & kSizeMask) | (static_cast<std::uint64_t>(slot) << kSlotShift) |
            (static_cast<std::uint64_t>(tag) << 56);
  }
  void init_shared(std::string_view text);
  void release() noexcept {
    if (counted()) {
      Header* h = counted_header();
      if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_block(h, tag());
    }
  }
  static void free_block(Header* h, unsigned tag) noexcept;
  static Header* view_header(std::uint32_t slot) noexcept;

  // Inline: bytes 0..14 hold the text, byte 15 (the top byte of word 1) its
  // length. Otherwise word 0 is the character pointer, the low 32 bits of
  // word 1 the length, the next 24 a view's slot and its top byte the tag.
  std::uint64_t w_[2];
};

static_assert(sizeof(SmallStr) == 16);

// Makes texts as `SmallStr(text)` does, but puts the long ones side by side
// in blocks of a few kilobytes, each freed once none of its texts is held:
// a long text costs its bytes and two more, where a block of its own costs
// a header and the C library's rounding. For one thread that makes many
// long texts (a lexer's run); a text that outlives the others of its block
// keeps the whole block.
class SmallStr::Pool {
 public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    retire();
    retire_lender();
  }

  // From now on the long texts made of characters within `chars` view them
  // instead of copying them; `owner` keeps `chars` and is held while any
  // such view is. For a run over a text that stays in memory as long as
  // what is made of it (a view keeps the whole text, however short it is).
  void lend(std::shared_ptr<const void> owner, std::string_view chars) noexcept;

  SmallStr make(std::string_view text) {
    if (text.size() <= kInlineCapacity) return SmallStr::inline_copy(text.data(), text.size());
    if (lent(text) && (lender_ || start_lender())) {
      ++lender_handed_;
      SmallStr s(Raw{});
      s.set_pointer(text.data(), text.size(), kViewTag, lender_slot_);
      return s;
    }
    if (text.size() > kMaxPooledBytes) return SmallStr(text);
    const std::size_t need = text.size() + sizeof(std::uint16_t);
    if (used_ + need > size_) next_block(need);
    const auto back = static_cast<std::uint16_t>(used_ + sizeof(std::uint16_t));
    std::memcpy(block_ + used_, &back, sizeof back);
    char* chars = block_ + used_ + sizeof back;
    std::memcpy(chars, text.data(), text.size());
    used_ += need;
    ++handed_;
    SmallStr s(Raw{});
    s.set_pointer(chars, text.size(), kPooledTag);
    return s;
  }

 private:
  // Texts longer than this get blocks of their own.
  static constexpr std::size_t kMaxPooledBytes = 1024;
  // Blocks double from the first size to the last: a run that makes a few
  // texts holds little.
  static constexpr std::size_t kFirstBlockBytes = 256;
  static constexpr std::size_t kLastBlockBytes = 16384;
  // While the pool makes texts in a block, the block's count holds this
  // many more than its texts' owners, so that it cannot reach zero when
  // every text made so far is let go; the surplus less the texts made is
  // taken off when the pool moves on.
  static constexpr std::uint64_t kPoolHold = std::uint64_t{1} << 40;

  void next_block(std::size_t need);
  void retire() noexcept;
  bool lent(std::string_view text) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(text.data());
    return at >= lent_begin_ && at <= lent_end_ && text.size() <= lent_end_ - at;
  }
  // A record for the views to come, false when none can be had (the views
  // are copies then).
  bool start_lender() noexcept;
  void retire_lender() noexcept;

  char* block_ = nullptr;
  std::size_t used_ = 0;
  std::size_t size_ = 0;
  std::size_t next_size_ = kFirstBlockBytes;
  std::uint64_t handed_ = 0;

  // The lent characters (an empty range when none are), their owner and
  // the record that counts the views made of them, held as a block is.
  std::uintptr_t lent_begin_ = 1;
  std::uintptr_t lent_end_ = 0;
  std::shared_ptr<const void> owner_;
  Lender* lender_ = nullptr;
  std::uint32_t lender_slot_ = 0;  // the record's, read here where its type is not complete
  std::uint64_t lender_handed_ = 0;
};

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
