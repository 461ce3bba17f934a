#include "analysis/ide/packed_tokens.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zandrel::ide {

namespace {

// Room reserved per token: most take five bytes, a few more.
constexpr std::size_t kReservedBytes = 8;
// Bytes compared, or counted, per block before a block is searched byte by byte.
constexpr std::size_t kBlock = 256;

// How many integers end in the `n` bytes from `p`: the bytes with the high
// bit clear, eight at a time, each word's counts summed in its eight byte
// lanes (up to 255 words, so that no lane overflows).
std::size_t integer_ends(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t kLowBits = 0x0101010101010101u;
  constexpr std::uint64_t kEvenLanes = 0x00ff00ff00ff00ffu;
  std::size_t count = 0;
  std::size_t k = 0;
  while (k + 8 <= n) {
    std::uint64_t lanes = 0;
    for (const std::size_t stop = std::min(n - n % 8, k + 8 * 255); k < stop; k += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + k, sizeof word);
      lanes += (~word >> 7) & kLowBits;
    }
    const std::uint64_t pairs = (lanes & kEvenLanes) + ((lanes >> 8) & kEvenLanes);
    count += static_cast<std::size_t>((pairs * 0x0001000100010001u) >> 48);
  }
  for (; k < n; ++k) count += p[k] < 0x80 ? 1 : 0;
  return count;
}

// The bytes the first `k` integers from `p` take; at least `k` end in the
// `n` bytes from `p`.
std::size_t bytes_of_first_integers(const std::uint8_t* p, std::size_t n, std::size_t k) {
  if (k == 0) return 0;
  std::size_t at = 0;
  for (; at + kBlock <= n; at += kBlock) {
    const std::size_t ends = integer_ends(p + at, kBlock);
    if (ends >= k) break;
    k -= ends;
  }
  for (;; ++at)
    if (p[at] < 0x80 && --k == 0) return at + 1;
}

// The bytes the last `k` integers before `end` take; more than `k` end in
// the `n` bytes before `end`, so the integer before them ends there too.
std::size_t bytes_of_last_integers(const std::uint8_t* end, std::size_t n, std::size_t k) {
  ++k;
  std::size_t back = 0;
  for (; back + kBlock <= n; back += kBlock) {
    const std::size_t ends = integer_ends(end - back - kBlock, kBlock);
    if (ends >= k) break;
    k -= ends;
  }
  for (;; ++back)
    if (end[-1 - static_cast<std::ptrdiff_t>(back)] < 0x80 && --k == 0) return back;
}

}  // namespace

PackedTokens PackedTokens::from_flat(std::span<const std::uint32_t> flat) {
  Builder builder;
  builder.reserve(flat.size() / kWidth);
  for (std::size_t i = 0; i + kWidth <= flat.size(); i += kWidth)
    builder.add(flat[i], flat[i + 1], flat[i + 2], flat[i + 3], flat[i + 4]);
  return std::move(builder).finish();
}

std::vector<std::uint32_t> PackedTokens::flat() const {
  std::vector<std::uint32_t> out;
  out.reserve(kWidth * tokens_);
  for (Reader reader(bytes()); !reader.done();) out.push_back(reader.next());
  return out;
}

bool operator==(const PackedTokens& a, const PackedTokens& b) {
  return a.tokens_ == b.tokens_ && std::ranges::equal(a.bytes(), b.bytes());
}

void PackedTokens::Builder::reserve(std::size_t tokens) {
  if (tokens * kReservedBytes > capacity_) grow(tokens * kReservedBytes);
}

void PackedTokens::Builder::grow(std::size_t at_least) {
  const std::size_t capacity = std::max({at_least, 2 * capacity_, std::size_t{256}});
  void* moved = std::realloc(bytes_.get(), capacity);
  if (moved == nullptr) throw std::bad_alloc();
  (void)bytes_.release();
  bytes_.reset(static_cast<std::uint8_t*>(moved));
  capacity_ = capacity;
}

PackedTokens PackedTokens::Builder::finish() && {
  if (size_ == 0) {
    bytes_.reset();
  } else if (size_ < capacity_) {
    // Shrinking in place; should the C library not, the room stays.
    if (void* kept = std::realloc(bytes_.get(), size_)) {
      (void)bytes_.release();
      bytes_.reset(static_cast<std::uint8_t*>(kept));
    }
  }
  PackedTokens out;
  out.bytes_ = std::move(bytes_);
  out.size_ = size_;
  out.tokens_ = tokens_;
  size_ = capacity_ = tokens_ = 0;
  return out;
}

CommonEnds common_ends(const PackedTokens& previous, const PackedTokens& next) {
  constexpr std::size_t kWidth = PackedTokens::kWidth;
  const std::span<const std::uint8_t> a = previous.bytes();
  const std::span<const std::uint8_t> b = next.bytes();
  CommonEnds out;

  // Equal bytes from the start; the whole tokens among them are equal, at
  // the same offsets in both.
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same + kBlock <= shorter && std::memcmp(a.data() + same, b.data() + same, kBlock) == 0) same += kBlock;
  while (same < shorter && a[same] == b[same]) ++same;
  if (same == a.size() && same == b.size()) {
    out.leading = next.size();
    return out;
  }
  out.leading = integer_ends(a.data(), same) / kWidth;
  const std::size_t leading_bytes = bytes_of_first_integers(a.data(), same, kWidth * out.leading);

  // Equal bytes from the end, clear of the leading tokens in both.
  const std::uint8_t* a_end = a.data() + a.size();
  const std::uint8_t* b_end = b.data() + b.size();
  const std::size_t room = shorter - leading_bytes;
  std::size_t tail = 0;
  while (tail + kBlock <= room && std::memcmp(a_end - tail - kBlock, b_end - tail - kBlock, kBlock) == 0)
    tail += kBlock;
  while (tail < room && a_end[-1 - static_cast<std::ptrdiff_t>(tail)] == b_end[-1 - static_cast<std::ptrdiff_t>(tail)])
    ++tail;
  // The integers ending in the run are the last ones of both lists. Where
  // they make whole tokens, the first of those starts where the run does
  // only if an integer ends just before the run in both lists (or a list
  // starts there); otherwise its first integer began earlier, and differs.
  const std::size_t ends = integer_ends(a_end - tail, tail);
  out.trailing = ends / kWidth;
  const auto starts_token = [tail](std::span<const std::uint8_t> bytes) {
    return bytes.size() == tail || bytes[bytes.size() - tail - 1] < 0x80;
  };
  if (out.trailing != 0 && ends % kWidth == 0 && !(starts_token(a) && starts_token(b))) --out.trailing;
  const std::size_t trailing_bytes =
      kWidth * out.trailing == ends ? tail : bytes_of_last_integers(b_end, tail, kWidth * out.trailing);
  out.between = b.subspan(leading_bytes, b.size() - leading_bytes - trailing_bytes);
  return out;
}

}  // namespace zandrel::ide
