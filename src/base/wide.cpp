#include "base/wide.h"

#include <algorithm>

namespace zandrel::wide {

std::optional<U128> checked_add(U128 a, U128 b) {
  U128 out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<U128> checked_mul(U128 a, U128 b) {
  U128 out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<U128> checked_sub(U128 a, U128 b) {
  if (b > a) return std::nullopt;
  return a - b;
}

U128 low_bits(U128 value, unsigned __int128 bits) {
  if (bits >= 128) return value;
  if (bits == 0) return 0;
  return value & ((U128{1} << static_cast<unsigned>(bits)) - 1);
}

std::string hex_text(U128 value) {
  std::string digits;
  do {
    digits += "0123456789abcdef"[static_cast<unsigned>(value & 0xf)];
    value >>= 4;
  } while (value != 0);
  std::reverse(digits.begin(), digits.end());
  return "0x" + digits;
}

// The decimal digits of `value`, lowest first, appended to `out`.
static void wide_append_reversed_digits(std::string& out, U128 value) {
  do {
    out += static_cast<char>('0' + static_cast<unsigned>(value % 10));
    value /= 10;
  } while (value != 0);
}

std::string decimal_text(U128 value) {
  std::string digits;
  wide_append_reversed_digits(digits, value);
  std::reverse(digits.begin(), digits.end());
  return digits;
}

std::string signed_decimal_text(__int128 value) {
  if (value >= 0) return decimal_text(static_cast<U128>(value));
  // The magnitude without overflow for the most negative value; the sign is
  // appended after the reversed digits, so no text is shifted to make room.
  std::string text;
  wide_append_reversed_digits(text, static_cast<U128>(-(value + 1)) + 1);
  text += '-';
  std::reverse(text.begin(), text.end());
  return text;
}

}  // namespace zandrel::wide
