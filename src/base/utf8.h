// UTF-8 validation and lossy conversion (invalid parts become U+FFFD).
#ifndef ZANDREL_BASE_UTF8_H
#define ZANDREL_BASE_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zandrel::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at text[i], or 0 when the bytes there
// do not start one. The returned count, when 0, still lets `invalid_length`
// tell how many bytes form one maximal invalid part.
std::size_t valid_sequence_length(std::string_view text, std::size_t i);

bool is_valid(std::string_view text);

// The text with every maximal invalid part replaced by one U+FFFD (the same
// replacement that common UTF-8 decoders perform).
std::string lossy(std::string_view text);

}  // namespace zandrel::utf8

namespace zandrel::utf8 {
// Full Unicode lower-casing of a UTF-8 text (invalid parts become U+FFFD),
// each character mapped on its own: a capital sigma always becomes σ.
std::string to_lower(std::string_view text);
// The same lower-casing read as one string: a capital sigma that follows a
// cased letter (case-ignorable characters between them passed over) and is
// followed by no cased letter (likewise) becomes the final form ς.
std::string to_lower_text(std::string_view text);
}  // namespace zandrel::utf8

namespace zandrel::utf8 {
// The code point at text[i] (i < size) and the bytes it takes; a maximal
// invalid part reads as one U+FFFD over its length.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};
Decoded decode_at(std::string_view text, std::size_t i);

// Unicode's White_Space property.
bool is_white_space(char32_t cp);
// Unicode letters and numbers (the C library's UTF-8 character classes).
bool is_alphanumeric(char32_t cp);

// The text without leading and trailing White_Space code points.
std::string_view trim_white_space(std::string_view text);
}  // namespace zandrel::utf8

#endif  // ZANDREL_BASE_UTF8_H
