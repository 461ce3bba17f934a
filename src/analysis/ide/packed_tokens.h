// Semantic-token lists as they are kept between requests: the protocol's
// flat list (five integers a token, in the order of `EncodedToken`'s
// fields) with each integer an unsigned LEB128 varint, seven bits a byte,
// low bits first, the high bit set on every byte of an integer but its last.
// Nearly all the integers are below 128, so a token takes about five bytes
// instead of twenty.
//
// A list is immutable once built and holds whole tokens only. The encoding
// is canonical (an integer has one form), so two lists agree on a token
// exactly when they agree on its bytes; and an integer's last byte is its
// only one below 0x80, so integers, and tokens, are counted from either end.
#ifndef ZANDREL_ANALYSIS_IDE_PACKED_TOKENS_H
#define ZANDREL_ANALYSIS_IDE_PACKED_TOKENS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

namespace zandrel::ide {

class PackedTokens {
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };

 public:
  // Integers a token: delta line, delta start, length, type, modifiers.
  static constexpr std::size_t kWidth = 5;

  PackedTokens() = default;
  // The whole tokens of a flat list; integers after the last are left out.
  static PackedTokens from_flat(std::span<const std::uint32_t> flat);

  std::size_t size() const { return tokens_; }  // in tokens
  bool empty() const { return tokens_ == 0; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }
  // The flat list back.
  std::vector<std::uint32_t> flat() const;

  friend bool operator==(const PackedTokens& a, const PackedTokens& b);

  // Reads encoded integers in order. Meant for the bytes of whole integers
  // (a list's, or a run of its tokens).
  class Reader {
   public:
    explicit Reader(std::span<const std::uint8_t> bytes) : at_(bytes.data()), end_(bytes.data() + bytes.size()) {}
    bool done() const { return at_ == end_; }
    std::uint32_t next() {
      std::uint32_t value = 0;
      for (unsigned shift = 0; at_ != end_; shift += 7) {
        const std::uint8_t byte = *at_++;
        value |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
        if (byte < 0x80) break;
      }
      return value;
    }

   private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
  };

  // Builds a list a token at a time. The room grows through `realloc`,
  // which moves a large block's pages rather than copying them, and
  // `finish` gives the room past the last byte back: a list of a large file
  // takes about its own size while it is built, never twice that.
  class Builder {
   public:
    // Room for `tokens` tokens of a few bytes. Room that a large list never
    // writes is mapped but never touched, and costs no memory.
    void reserve(std::size_t tokens);
    void add(std::uint32_t delta_line, std::uint32_t delta_start, std::uint32_t length, std::uint32_t type,
             std::uint32_t modifiers) {
      if (capacity_ - size_ < kWidth * kMaxVarint) grow(size_ + kWidth * kMaxVarint);
      std::uint8_t* out = bytes_.get() + size_;
      for (const std::uint32_t n : {delta_line, delta_start, length, type, modifiers}) out = put(out, n);
      size_ = static_cast<std::size_t>(out - bytes_.get());
      ++tokens_;
    }
    // Drops the tokens added; the room stays.
    void clear() {
      size_ = 0;
      tokens_ = 0;
    }
    PackedTokens finish() &&;

   private:
    static constexpr std::size_t kMaxVarint = 5;  // bytes of a 32-bit integer at most
    static std::uint8_t* put(std::uint8_t* out, std::uint32_t n) {
      while (n >= 0x80) {
        *out++ = static_cast<std::uint8_t>(n | 0x80);
        n >>= 7;
      }
      *out++ = static_cast<std::uint8_t>(n);
      return out;
    }
    void grow(std::size_t at_least);

    std::unique_ptr<std::uint8_t, Free> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t tokens_ = 0;
  };

 private:
  std::unique_ptr<std::uint8_t, Free> bytes_;
  std::size_t size_ = 0;  // in bytes
  std::size_t tokens_ = 0;
};

// What two lists share at their ends: the tokens equal at the start, the
// tokens equal at the end clear of those in both lists, and the bytes of
// `next`'s tokens in between (for `PackedTokens::Reader`).
struct CommonEnds {
  std::size_t leading = 0;
  std::size_t trailing = 0;
  std::span<const std::uint8_t> between;
};
CommonEnds common_ends(const PackedTokens& previous, const PackedTokens& next);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_PACKED_TOKENS_H
