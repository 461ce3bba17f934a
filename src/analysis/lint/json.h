// A strict JSON reader for the lint configuration. It accepts exactly the
// JSON grammar (no comments, no trailing commas, one value per document, no
// duplicate keys, no raw control characters or lone surrogates in strings),
// keeps the byte range of every value and key so that configuration problems
// can point at the text they are about, and stops at the first error with one
// message and one byte position.
//
// Offsets count bytes of the whole text passed in, a leading byte-order mark
// included. Values own their texts and lists.
#ifndef ZANDREL_ANALYSIS_LINT_JSON_H
#define ZANDREL_ANALYSIS_LINT_JSON_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zandrel::json {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct JsonMember;

struct JsonValue {
  JsonKind kind = JsonKind::Null;
  bool boolean = false;               // Bool
  double number = 0;                  // Number
  std::string text;                   // String, decoded, UTF-8
  std::vector<JsonValue> elements;    // Array, in document order
  std::vector<JsonMember> members;    // Object, in document order
  std::uint32_t start = 0;            // first byte
  std::uint32_t end = 0;              // just after the last byte

  // The member of an object with this key; null for none or a non-object.
  const JsonMember* find(std::string_view key) const;
};

struct JsonMember {
  std::string key;  // decoded
  JsonValue value;
  std::uint32_t key_start = 0;  // the key's opening quote
  std::uint32_t key_end = 0;    // just after its closing quote
};

struct JsonError {
  std::string message;
  std::uint32_t position = 0;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The text being read and the byte position in it.
struct JsonReader {
  std::string_view text;
  std::size_t pos = 0;
  // Objects keep a repeated key as one more member instead of refusing it,
  // for readers that report repeated keys in their own words.
  bool keep_duplicate_keys = false;
};

// Containers nest at most this deep below the document's value.
inline constexpr int kMaxDepth = 64;

using Document = std::variant<JsonValue, JsonError>;

// Reads one UTF-8 document: its value or the first error.
Document parse_document(std::string_view text, bool keep_duplicate_keys = false);

// Reads one value at the reader's position (white space already skipped) at
// the given nesting depth into `out`, leaving the reader just after it.
std::optional<JsonError> parse_value(JsonReader& reader, int depth, JsonValue& out);

// With the reader on an opening quote, reads the string into `out` (decoded)
// and leaves the reader after the closing quote.
std::optional<JsonError> parse_string(JsonReader& reader, std::string& out);

// Succeeds with `value` stored in `out` when the text at the reader starts
// with `word`, stepping past it; otherwise "not a JSON value" at the reader.
std::optional<JsonError> parse_literal(JsonReader& reader, std::string_view word, const JsonValue& value,
                                       JsonValue& out);

// Reads the four hexadecimal digits of a \u escape (the reader on the first).
std::optional<JsonError> parse_hex4(JsonReader& reader, std::uint16_t& out);

// An error at the reader's position, limited to the text's length and moved
// back to the first byte of the character that holds it.
JsonError error_at(const JsonReader& reader, std::string_view message);

}  // namespace zandrel::json

#endif  // ZANDREL_ANALYSIS_LINT_JSON_H
