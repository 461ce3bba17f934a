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
#include <utility>

#include <fmt/core.h>

namespace zandrel {

static_assert(std::endian::native == std::endian::little, "SmallStr keeps its tag in the last byte of word 1");

class SmallStr {
 public:
  static constexpr std::size_t kInlineCapacity = 15;
  // The views counted by one record of a pool lie within this many bytes
  // of the record's first character; a run past that starts a new record.
  static constexpr std::size_t kLenderSpan = std::size_t{1} << 24;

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
  friend class TokenText;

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
  Header* header() const noexcept { return shared_header(pointer()); }
  bool counted() const noexcept { return tag() >= kSharedTag; }
  // The count of a shared text's block, of a pooled text's pool block or of
  // a view's record: a pooled text follows two bytes that give its distance
  // from that block's start, a view's record is found by its slot.
  Header* counted_header() const noexcept {
    if (tag() == kSharedTag) return header();
    if (tag() == kViewTag) return view_header(static_cast<std::uint32_t>((w_[1] >> kSlotShift) & kSlotMask));
    return pooled_header(pointer());
  }
  // The block of a shared text, and the pool block of a pooled one, whose
  // characters start at `chars`.
  static Header* shared_header(const char* chars) noexcept {
    return reinterpret_cast<Header*>(const_cast<char*>(chars) - sizeof(Header));
  }
  static Header* pooled_header(const char* chars) noexcept {
    std::uint16_t back;
    std::memcpy(&back, chars - sizeof back, sizeof back);
    return reinterpret_cast<Header*>(const_cast<char*>(chars) - back);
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
  // Where a view finds its record: slot i is entry i % kChunkSlots of chunk
  // i / kChunkSlots. Chunks are made as slots are first needed and never
  // freed, so a slot is read without a lock. The table is constant-
  // initialised and trivially destroyed, so views let go of while the
  // program exits still find it.
  static constexpr std::size_t kChunkSlots = 4096;
  static constexpr std::size_t kSlots = std::size_t{1} << 24;
  static std::atomic<std::atomic<void*>*> view_chunks_[kSlots / kChunkSlots];
  static Lender* lender_at(std::uint32_t slot) noexcept;
  // A slot for a new record; false when every slot is taken.
  static bool take_view_slot(void* record, std::uint32_t& slot);
  static void give_back_view_slot(std::uint32_t slot);
  static Header* view_header(std::uint32_t slot) noexcept;

  // Inline: bytes 0..14 hold the text, byte 15 (the top byte of word 1) its
  // length. Otherwise word 0 is the character pointer, the low 32 bits of
  // word 1 the length, the next 24 a view's slot and its top byte the tag.
  std::uint64_t w_[2];
};

static_assert(sizeof(SmallStr) == 16);

// The record of one pool's views of lent characters: their count, the owner
// that keeps the characters while the count is above zero, and the first
// character its views may start at.
struct SmallStr::Lender : SmallStr::Header {
  std::shared_ptr<const void> owner;
  const char* base = nullptr;
  std::uint32_t slot = 0;
};

inline SmallStr::Lender* SmallStr::lender_at(std::uint32_t slot) noexcept {
  std::atomic<void*>* chunk = view_chunks_[slot / kChunkSlots].load(std::memory_order_acquire);
  return static_cast<Lender*>(chunk[slot % kChunkSlots].load(std::memory_order_acquire));
}
inline SmallStr::Header* SmallStr::view_header(std::uint32_t slot) noexcept { return lender_at(slot); }


// TokenText: the text of a lexical token in one word, so that a token takes
// 24 bytes (a netlist's tokens number in the tens of millions).
//
// The forms follow SmallStr's, packed: texts of up to 7 bytes inline; a
// static, shared or pooled SmallStr text of up to 4095 bytes as its pointer
// and length; a view as its record's slot, its offset from the record's
// base and its length; anything else (long texts, slots or offsets out of
// range) boxed in a counted block that holds a SmallStr. Copies count as
// SmallStr copies do. Converting to a SmallStr copies a text of up to 15
// bytes inline and shares the longer ones.
class TokenText {
 public:
  static constexpr std::size_t kInlineCapacity = 7;
  static constexpr std::size_t kMaxPointedBytes = 4095;
  static constexpr std::size_t kMaxViewBytes = 65535;
  static constexpr std::uint32_t kMaxSlots = std::uint32_t{1} << 20;

  TokenText() noexcept : w_(0) {}
  explicit TokenText(std::string_view text) : w_(0) { init(SmallStr(text), false); }
  TokenText(const SmallStr& s) { init(s, true); }  // NOLINT: a token is made of a name
  TokenText(SmallStr&& s) { init(s, false); }      // NOLINT: takes over the name's count
  static TokenText inline_copy(const char* data, std::size_t size) noexcept {
    TokenText t;
    if (size) std::memcpy(&t.w_, data, size);
    t.w_ |= static_cast<std::uint64_t>(size) << 56;
    return t;
  }
  // Inline text from the first `size` bytes (at most 7) of a little-endian
  // word whose bytes past `size` are zero.
  static TokenText from_word(std::uint64_t w, std::size_t size) noexcept {
    TokenText t;
    t.w_ = w | (static_cast<std::uint64_t>(size) << 56);
    return t;
  }
  static TokenText from_static(std::string_view text) {
    if (text.size() <= kInlineCapacity) return inline_copy(text.data(), text.size());
    if (text.size() <= kMaxPointedBytes) return static_text(text);
    return TokenText(SmallStr::from_static(text));
  }
  // A static text of 8 to kMaxPointedBytes bytes (a keyword), pointed at.
  static TokenText static_text(std::string_view text) noexcept { return pointed(text.data(), text.size(), kStatic); }

  TokenText(const TokenText& other) noexcept : w_(other.w_) { add_ref(); }
  TokenText(TokenText&& other) noexcept : w_(other.w_) { other.w_ = 0; }
  TokenText& operator=(const TokenText& other) noexcept {
    if (this != &other) {
      TokenText copy(other);
      std::swap(w_, copy.w_);
    }
    return *this;
  }
  TokenText& operator=(TokenText&& other) noexcept {
    if (this != &other) {
      if (counted()) release();
      w_ = other.w_;
      other.w_ = 0;
    }
    return *this;
  }
  ~TokenText() {
    if (counted()) release();
  }

  const char* data() const noexcept {
    switch (form()) {
      case kInline: return reinterpret_cast<const char*>(&w_);
      case kView: return SmallStr::lender_at(slot())->base + (w_ & kOffsetMask);
      case kBoxed: return box()->text.data();
      default: return pointer();
    }
  }
  std::size_t size() const noexcept {
    switch (form()) {
      case kInline: return static_cast<std::size_t>(w_ >> 56);
      case kView: return static_cast<std::size_t>((w_ >> kViewSizeShift) & kViewSizeMask);
      case kBoxed: return box()->text.size();
      default: return static_cast<std::size_t>((w_ >> kPointedSizeShift) & kPointedSizeMask);
    }
  }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return {data(), size()}; }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  bool starts_with(std::string_view p) const noexcept { return view().starts_with(p); }

  // The text as a SmallStr: inline up to 15 bytes, else sharing this text.
  SmallStr small() const;
  operator SmallStr() const { return small(); }  // NOLINT: names are taken from tokens

  bool is_inline() const noexcept { return form() == kInline; }
  bool is_static() const noexcept { return form() == kStatic; }
  bool is_shared() const noexcept { return form() == kShared; }
  bool is_pooled() const noexcept { return form() == kPooled; }
  bool is_view() const noexcept { return form() == kView; }
  bool is_boxed() const noexcept { return form() == kBoxed; }
  // True when both texts are counted by one block or record and start at
  // the same character (copies of one text).
  bool same_block(const TokenText& other) const noexcept {
    return counted() && other.counted() && count() == other.count() && data() == other.data();
  }
  bool same_block(const SmallStr& other) const noexcept {
    return counted() && other.counted() && (form() == kBoxed ? box()->text.same_block(other)
                                                            : count() == other.counted_header() && data() == other.data());
  }
  // The owners of the block or record that counts this text; 0 for inline
  // and static texts.
  std::size_t use_count() const noexcept {
    return counted() ? static_cast<std::size_t>(count()->refs.load(std::memory_order_relaxed)) : 0;
  }

  friend bool operator==(const TokenText& a, const TokenText& b) noexcept {
    if (a.is_inline() && b.is_inline()) return a.w_ == b.w_;
    return a.view() == b.view();
  }
  friend bool operator==(const TokenText& a, const SmallStr& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const TokenText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const TokenText& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend std::size_t hash_value(const TokenText& s) noexcept { return std::hash<std::string_view>{}(s.view()); }
  friend std::strong_ordering operator<=>(const TokenText& a, const TokenText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const TokenText& a, const SmallStr& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const TokenText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  friend class SmallStr::Pool;
  using Header = SmallStr::Header;
  struct Box : Header {
    SmallStr text;
  };
  // The form sits in the top four bits; an inline text's length (at most 7)
  // in the top byte leaves them zero.
  enum Form : unsigned { kInline = 0, kStatic = 1, kShared = 2, kPooled = 3, kView = 4, kBoxed = 5 };
  static constexpr unsigned kFormShift = 60;
  static constexpr std::uint64_t kPointerMask = (std::uint64_t{1} << 48) - 1;
  static constexpr unsigned kPointedSizeShift = 48;
  static constexpr std::uint64_t kPointedSizeMask = 0xFFF;
  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << 24) - 1;
  static constexpr unsigned kViewSizeShift = 24;
  static constexpr std::uint64_t kViewSizeMask = 0xFFFF;
  static constexpr unsigned kSlotShift = 40;
  static constexpr std::uint64_t kSlotMask = kMaxSlots - 1;
  static_assert(SmallStr::kLenderSpan == kOffsetMask + 1);

  unsigned form() const noexcept { return static_cast<unsigned>(w_ >> kFormShift); }
  bool counted() const noexcept { return form() >= kShared; }
  std::uint32_t slot() const noexcept { return static_cast<std::uint32_t>((w_ >> kSlotShift) & kSlotMask); }
  const char* pointer() const noexcept { return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(w_ & kPointerMask)); }
  Box* box() const noexcept { return reinterpret_cast<Box*>(static_cast<std::uintptr_t>(w_ & kPointerMask)); }
  static std::uint64_t pointer_word(const void* p) noexcept {
    const auto at = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    if (at > kPointerMask) std::abort();  // user-space addresses take 47 bits
    return at;
  }
  static TokenText pointed(const char* chars, std::size_t size, Form form) noexcept {
    TokenText t;
    t.w_ = pointer_word(chars) | (static_cast<std::uint64_t>(size) << kPointedSizeShift) |
           (static_cast<std::uint64_t>(form) << kFormShift);
    return t;
  }
  static TokenText viewing(std::uint32_t slot, std::size_t offset, std::size_t size) noexcept {
    TokenText t;
    t.w_ = static_cast<std::uint64_t>(offset) | (static_cast<std::uint64_t>(size) << kViewSizeShift) |
           (static_cast<std::uint64_t>(slot) << kSlotShift) | (std::uint64_t{kView} << kFormShift);
    return t;
  }
  // The count of a shared text's block, a pooled text's pool block, a
  // view's record or a box.
  Header* count() const noexcept {
    switch (form()) {
      case kShared: return SmallStr::shared_header(pointer());
      case kPooled: return SmallStr::pooled_header(pointer());
      case kView: return SmallStr::lender_at(slot());
      default: return box();
    }
  }
  void add_ref() const noexcept {
    if (counted()) count()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  // Lets go of a counted text's hold.
  void release() noexcept;
  // Takes `s`'s text, with a count of its own when `copy` and `s`'s count
  // otherwise (then `s` is left empty).
  void init(const SmallStr& s, bool copy);
  std::uint64_t take_word() noexcept { return std::exchange(w_, 0); }

  std::uint64_t w_;
};

static_assert(sizeof(TokenText) == 8);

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
    if (lent(text) && lender_for(text)) {
      ++lender_handed_;
      SmallStr s(Raw{});
      s.set_pointer(text.data(), text.size(), kViewTag, lender_slot_);
      return s;
    }
    if (text.size() > kMaxPooledBytes) return SmallStr(text);
    SmallStr s(Raw{});
    s.set_pointer(pooled_copy(text), text.size(), kPooledTag);
    return s;
  }

  // The same for a token's text: inline up to 7 bytes, a view of lent
  // characters, else a pooled copy (the names of 8 to 15 bytes that a
  // SmallStr keeps inline too).
  TokenText make_token(std::string_view text) {
    if (text.size() <= TokenText::kInlineCapacity) return TokenText::inline_copy(text.data(), text.size());
    if (lent(text) && text.size() <= TokenText::kMaxViewBytes && lender_for(text) &&
        lender_slot_ < TokenText::kMaxSlots) {
      ++lender_handed_;
      return TokenText::viewing(lender_slot_, static_cast<std::size_t>(text.data() - lender_base_), text.size());
    }
    if (text.size() > kMaxPooledBytes) return TokenText(SmallStr(text));
    return TokenText::pointed(pooled_copy(text), text.size(), TokenText::kPooled);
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
  // A record for the views to come, whose views start at `base` or after;
  // false when none can be had (the views are copies then).
  bool start_lender(const char* base) noexcept;
  void retire_lender() noexcept;
  // Whether the record in use can count a view of `text`, after starting a
  // new one when it cannot.
  bool lender_for(std::string_view text) noexcept {
    if (lender_ && text.data() >= lender_base_ &&
        static_cast<std::size_t>(text.data() - lender_base_) + text.size() <= kLenderSpan)
      return true;
    retire_lender();
    return start_lender(text.data());
  }
  // A copy of `text` (at most kMaxPooledBytes) in the current block.
  char* pooled_copy(std::string_view text) {
    const std::size_t need = text.size() + sizeof(std::uint16_t);
    if (used_ + need > size_) next_block(need);
    const auto back = static_cast<std::uint16_t>(used_ + sizeof(std::uint16_t));
    std::memcpy(block_ + used_, &back, sizeof back);
    char* chars = block_ + used_ + sizeof back;
    std::memcpy(chars, text.data(), text.size());
    used_ += need;
    ++handed_;
    return chars;
  }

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
  const char* lender_base_ = nullptr;
  std::uint32_t lender_slot_ = 0;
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
