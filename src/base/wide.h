// Unsigned 128-bit integers: the one alias the code base uses for them, the
// arithmetic that reports overflow instead of wrapping, and their texts.
// Pure functions; nothing here allocates except the texts.
#ifndef ZANDREL_BASE_WIDE_H
#define ZANDREL_BASE_WIDE_H

#include <optional>
#include <string>

namespace zandrel::wide {

using U128 = unsigned __int128;

inline constexpr U128 kAllOnes = ~U128{0};

// a + b, a * b and a - b; none on overflow, and none for a - b when b > a.
std::optional<U128> checked_add(U128 a, U128 b);
std::optional<U128> checked_mul(U128 a, U128 b);
std::optional<U128> checked_sub(U128 a, U128 b);

// The low `bits` bits of the value; 128 bits or more keep it whole.
U128 low_bits(U128 value, unsigned __int128 bits);

// Lower-case hexadecimal with the prefix "0x", as fmt's "{:#x}" writes it:
// 255 is "0xff", 0 is "0x0".
std::string hex_text(U128 value);

// The value in decimal, without sign or separators.
std::string decimal_text(U128 value);
// A signed value in decimal, with "-" before a negative one.
std::string signed_decimal_text(__int128 value);

}  // namespace zandrel::wide

#endif  // ZANDREL_BASE_WIDE_H
