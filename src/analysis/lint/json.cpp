/*
 * Recursive-descent reader that turns a JSON text into a tree of JsonValue. parse_document finds
 * the first value, parse_value picks a parser from its first character, and the array and object
 * parsers call parse_value again one level deeper. They share one JsonReader, whose position moves
 * forward as text is consumed. An empty optional means success; an error is handed up unchanged,
 * so the first one ends the read. The string, array and object parsers step over their opening
 * character without checking it, so the caller must have looked at it first.
 */
#include "analysis/lint/json.h"

#include <charconv>
#include <limits>
#include <unordered_set>

#include "base/utf8.h"

namespace zandrel::json {

namespace {

bool json_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void json_skip_space(JsonReader& reader) {
  while (reader.pos < reader.text.size() && json_is_space(reader.text[reader.pos])) ++reader.pos;
}

bool json_at_end(const JsonReader& reader) { return reader.pos >= reader.text.size(); }

// No bounds check here: callers must have ruled out json_at_end.
char json_peek(const JsonReader& reader) { return reader.text[reader.pos]; }

bool json_is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit, which parse_hex4 turns into
// an error.
int json_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Surrogates are not checked here; parse_string has joined or refused them before it calls. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void json_append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

JsonValue json_bool_value(bool truth) {
  JsonValue value;
  value.kind = JsonKind::Bool;
  value.boolean = truth;
  return value;
}

// Shared by the two places where a slash is recognised as a comment attempt: where a key is due
// and where a value is due.
constexpr std::string_view kJsonCommentMessage = "comments are not allowed in JSON (use a \"comment\" field)";

// Whether a number text whose conversion ran out of range is too large (as
// opposed to too small): the decimal exponent of its first significant digit.
bool json_number_overflows(std::string_view number) {
  // Expects text that json_parse_number has already matched against the grammar. The sum of
  // magnitude and exponent is the power of ten of the leading digit: 1e400 gives 0 + 400, too
  // large, and 0.001e-400 gives -3 - 400, too small.
  std::size_t i = 0;
  if (i < number.size() && number[i] == '-') ++i;
  std::int64_t magnitude = 0;
  bool found = false;
  std::size_t int_begin = i;
  while (i < number.size() && json_is_digit(number[i])) ++i;
  std::size_t int_end = i;
  for (std::size_t k = int_begin; k < int_end && !found; ++k) {
    if (number[k] != '0') {
      // Digits to the right of the first nonzero one: in 0 for "7", in 2 for "700".
      magnitude = static_cast<std::int64_t>(int_end - k) - 1;
      found = true;
    }
  }
  if (i < number.size() && number[i] == '.') {
    ++i;
    std::int64_t place = 0;
    while (i < number.size() && json_is_digit(number[i])) {
      --place;
      if (!found && number[i] != '0') {
        // The first nonzero digit after the point has a negative power, so 0.001 gives -3. Integer
        // digits, if they held one, have already set found.
        magnitude = place;
        found = true;
      }
      ++i;
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    while (i < number.size() && json_is_digit(number[i])) {
      // Growth stops once the exponent has reached a thousand million, so a very long run of
      // digits cannot overflow the 64-bit integer; the sign of the sum is what matters here.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
      ++i;
    }
    if (negative) exponent = -exponent;
  }
  return found && magnitude + exponent > 0;
}

// Walks the grammar by hand first, because from_chars accepts forms that JSON does not, such as
// "1." or "inf". Must be called with the reader on a minus sign or a digit.
std::optional<JsonError> json_parse_number(JsonReader& reader, JsonValue& out) {
  std::string_view text = reader.text;
  std::size_t start = reader.pos;
  // Consumes a run of digits and answers whether there was at least one, which is how "-", "1."
  // and "1e" are refused.
  auto digits = [&]() {
    std::size_t from = reader.pos;
    while (reader.pos < text.size() && json_is_digit(text[reader.pos])) ++reader.pos;
    return reader.pos > from;
  };
  if (text[reader.pos] == '-') ++reader.pos;
  // A leading zero stands alone. For "01" the number ends after the 0, and the caller then refuses
  // the 1 as unexpected text.
  if (reader.pos < text.size() && text[reader.pos] == '0') {
    ++reader.pos;
  } else if (!digits()) {
    return error_at(reader, "not a number");
  }
  if (reader.pos < text.size() && text[reader.pos] == '.') {
    ++reader.pos;
    if (!digits()) return error_at(reader, "not a number");
  }
  if (reader.pos < text.size() && (text[reader.pos] == 'e' || text[reader.pos] == 'E')) {
    ++reader.pos;
    if (reader.pos < text.size() && (text[reader.pos] == '+' || text[reader.pos] == '-')) ++reader.pos;
    if (!digits()) return error_at(reader, "not a number");
  }
  std::string_view number = text.substr(start, reader.pos - start);
  double value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // from_chars reports too large and too small with the same code and leaves value untouched, so
  // the text itself decides between infinity and zero. The sign is kept: -1e400 becomes minus
  // infinity and -1e-400 becomes -0.0.
  if (ec == std::errc::result_out_of_range) {
    bool negative = number.front() == '-';
    double magnitude = json_number_overflows(number) ? std::numeric_limits<double>::infinity() : 0.0;
    value = negative ? -magnitude : magnitude;
  } else if (ec != std::errc() || ptr != number.data() + number.size()) {
    return error_at(reader, "not a number");
  }
  out.kind = JsonKind::Number;
  out.number = value;
  return std::nullopt;
}

// Appends to out.elements, so out must be a fresh value. On an error the elements read so far stay
// in it, and the caller drops them.
std::optional<JsonError> json_parse_array(JsonReader& reader, int depth, JsonValue& out) {
  out.kind = JsonKind::Array;
  ++reader.pos;
  json_skip_space(reader);
  if (!json_at_end(reader) && json_peek(reader) == ']') {
    ++reader.pos;
    return std::nullopt;
  }
  while (true) {
    json_skip_space(reader);
    JsonValue element;
    if (auto error = parse_value(reader, depth + 1, element)) return error;
    out.elements.push_back(std::move(element));
    json_skip_space(reader);
    if (json_at_end(reader)) return error_at(reader, "expected , or ]");
    char c = json_peek(reader);
    if (c == ',') {
      ++reader.pos;
      json_skip_space(reader);
      // Looked for here so that "[1,]" gets its own message; otherwise parse_value would meet the
      // bracket and call it "not a JSON value".
      if (!json_at_end(reader) && json_peek(reader) == ']') {
        return error_at(reader, "a trailing comma is not allowed in JSON");
      }
      continue;
    }
    if (c == ']') {
      ++reader.pos;
      return std::nullopt;
    }
    return error_at(reader, "expected , or ]");
  }
}

std::optional<JsonError> json_parse_object(JsonReader& reader, int depth, JsonValue& out) {
  out.kind = JsonKind::Object;
  ++reader.pos;
  json_skip_space(reader);
  if (!json_at_end(reader) && json_peek(reader) == '}') {
    ++reader.pos;
    return std::nullopt;
  }
  // Small objects are searched directly; larger ones keep a set of their keys.
  constexpr std::size_t kLinearKeys = 16;
  // Stays empty until 16 members are stored. The 17th key then copies the earlier keys in, and
  // from there each new key costs one hash lookup instead of a scan.
  std::unordered_set<std::string> keys;
  while (true) {
    json_skip_space(reader);
    if (json_at_end(reader)) return error_at(reader, "expected a key in double quotes");
    if (json_peek(reader) == '/') return error_at(reader, kJsonCommentMessage);
    if (json_peek(reader) != '"') return error_at(reader, "expected a key in double quotes");
    JsonMember member;
    // Both offsets cover the quotes, and they are taken around parse_string because the decoded
    // key may differ in length from its source text.
    member.key_start = static_cast<std::uint32_t>(reader.pos);
    if (auto error = parse_string(reader, member.key)) return error;
    member.key_end = static_cast<std::uint32_t>(reader.pos);
    bool repeated = false;
    if (reader.keep_duplicate_keys) {
      // Left to the caller.
    } else if (out.members.size() < kLinearKeys) {
      for (const JsonMember& earlier : out.members) {
        if (earlier.key == member.key) repeated = true;
      }
    } else {
      if (keys.empty()) {
        for (const JsonMember& earlier : out.members) keys.insert(earlier.key);
      }
      repeated = !keys.insert(member.key).second;
    }
    if (repeated) {
      // The reader is already past the key, so a second reader placed on its opening quote makes
      // the error point at the repeated key.
      JsonReader at{reader.text, member.key_start, reader.keep_duplicate_keys};
      return error_at(at, "\"" + member.key + "\" is given twice");
    }
    json_skip_space(reader);
    if (json_at_end(reader) || json_peek(reader) != ':') return error_at(reader, "expected :");
    ++reader.pos;
    json_skip_space(reader);
    if (auto error = parse_value(reader, depth + 1, member.value)) return error;
    out.members.push_back(std::move(member));
    json_skip_space(reader);
    if (json_at_end(reader)) return error_at(reader, "expected , or }");
    char c = json_peek(reader);
    if (c == ',') {
      ++reader.pos;
      json_skip_space(reader);
      if (json_at_end(reader)) return error_at(reader, "expected a key in double quotes");
      if (json_peek(reader) == '}') return error_at(reader, "a trailing comma is not allowed in JSON");
      continue;
    }
    if (c == '}') {
      ++reader.pos;
      return std::nullopt;
    }
    return error_at(reader, "expected , or }");
  }
}

}  // namespace

// Scans in document order, so the first of several equal keys wins when duplicates were kept. The
// pointer goes stale once members is changed or destroyed.
const JsonMember* JsonValue::find(std::string_view key) const {
  for (const JsonMember& member : members) {
    if (member.key == key) return &member;
  }
  return nullptr;
}

JsonError error_at(const JsonReader& reader, std::string_view message) {
  std::size_t pos = std::min(reader.pos, reader.text.size());
  // Bytes 0x80 to 0xBF continue a UTF-8 character, so the loop backs up to its lead byte: for a
  // three-byte character at 5 to 7, position 7 becomes 5. At the end of the text nothing moves.
  while (pos > 0 && pos < reader.text.size()) {
    auto byte = static_cast<unsigned char>(reader.text[pos]);
    if (byte < 0x80 || byte > 0xBF) break;
    --pos;
  }
  return JsonError{std::string(message), static_cast<std::uint32_t>(pos)};
}

std::optional<JsonError> parse_hex4(JsonReader& reader, std::uint16_t& out) {
  // The position is clamped before the subtraction so that the unsigned difference cannot wrap.
  if (reader.text.size() - std::min(reader.pos, reader.text.size()) < 4) return error_at(reader, "a bad \\u escape");
  unsigned code = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    int digit = json_hex_digit(reader.text[reader.pos + i]);
    if (digit < 0) return error_at(reader, "a bad \\u escape");
    code = code * 16 + static_cast<unsigned>(digit);
  }
  // Advances after all four digits are accepted, so an error above points at the first digit of
  // the escape.
  reader.pos += 4;
  out = static_cast<std::uint16_t>(code);
  return std::nullopt;
}

// Replaces whatever out held. If an error is returned, out may hold the part decoded so far.
std::optional<JsonError> parse_string(JsonReader& reader, std::string& out) {
  std::string_view text = reader.text;
  ++reader.pos;
  out.clear();
  while (true) {
    if (json_at_end(reader)) return error_at(reader, "a string is not closed");
    auto byte = static_cast<unsigned char>(text[reader.pos]);
    if (byte == '"') {
      ++reader.pos;
      return std::nullopt;
    }
    if (byte < 0x20) return error_at(reader, "a control character in a string (write it as an escape)");
    if (byte == '\\') {
      if (reader.pos + 1 >= text.size()) {
        reader.pos = text.size();
        return error_at(reader, "a string is not closed");
      }
      char escape = text[reader.pos + 1];
      reader.pos += 2;
      switch (escape) {
        case '"': out.push_back('"'); continue;
        case '/': out.push_back('/'); continue;
        case '\\': out.push_back('\\'); continue;
        case 'b': out.push_back('\b'); continue;
        case 'f': out.push_back('\f'); continue;
        case 'n': out.push_back('\n'); continue;
        case 'r': out.push_back('\r'); continue;
        case 't': out.push_back('\t'); continue;
        case 'u': break;
        default: return error_at(reader, "an unknown escape in a string");
      }
      std::uint16_t code = 0;
      if (auto error = parse_hex4(reader, code)) return error;
      char32_t cp = code;
      if (code >= 0xD800 && code <= 0xDBFF) {
        if (reader.pos + 1 >= text.size() || text[reader.pos] != '\\' || text[reader.pos + 1] != 'u') {
          return error_at(reader, "an unpaired surrogate in a string");
        }
        reader.pos += 2;
        std::uint16_t low = 0;
        if (auto error = parse_hex4(reader, low)) return error;
        if (low < 0xDC00 || low > 0xDFFF) return error_at(reader, "an unpaired surrogate in a string");
        cp = 0x10000 + (static_cast<char32_t>(code) - 0xD800) * 1024 + (static_cast<char32_t>(low) - 0xDC00);
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return error_at(reader, "an unpaired surrogate in a string");
      }
      json_append_utf8(out, cp);
      continue;
    }
    std::size_t length = 1;
    // At least one byte is taken so the loop moves on whatever decode_at answers, and the next
    // line keeps the step inside the text. The bytes are copied as they stand.
    if (byte >= 0x80) length = std::max<std::size_t>(1, utf8::decode_at(text, reader.pos).length);
    length = std::min(length, text.size() - reader.pos);
    out.append(text.substr(reader.pos, length));
    reader.pos += length;
  }
}

std::optional<JsonError> parse_literal(JsonReader& reader, std::string_view word, const JsonValue& value,
                                       JsonValue& out) {
  // Clamping the start keeps substr from throwing when the position lies past the end. This is a
  // prefix test: "nullx" passes here and the caller refuses the x.
  if (reader.text.substr(std::min(reader.pos, reader.text.size())).substr(0, word.size()) != word) {
    return error_at(reader, "not a JSON value");
  }
  reader.pos += word.size();
  // Kind and boolean are all that true, false and null need; parse_value fills in the byte range.
  out.kind = value.kind;
  out.boolean = value.boolean;
  return std::nullopt;
}

std::optional<JsonError> parse_value(JsonReader& reader, int depth, JsonValue& out) {
  // The document's value has depth 0, so depth 64 is read and 65 refused. This also bounds the
  // recursion, and with it the stack that hostile or broken nesting could use.
  if (depth > kMaxDepth) return error_at(reader, "values nested too deeply");
  if (json_at_end(reader)) return error_at(reader, "a value is missing");
  std::size_t start = reader.pos;
  char c = json_peek(reader);
  std::optional<JsonError> error;
  if (c == '"') {
    out.kind = JsonKind::String;
    error = parse_string(reader, out.text);
  } else if (c == '-' || json_is_digit(c)) {
    error = json_parse_number(reader, out);
  } else if (c == '[') {
    error = json_parse_array(reader, depth, out);
  } else if (c == '{') {
    error = json_parse_object(reader, depth, out);
  } else if (c == 't') {
    error = parse_literal(reader, "true", json_bool_value(true), out);
  } else if (c == 'f') {
    error = parse_literal(reader, "false", json_bool_value(false), out);
  } else if (c == 'n') {
    error = parse_literal(reader, "null", JsonValue{}, out);
  } else if (c == '/') {
    return error_at(reader, kJsonCommentMessage);
  } else {
    return error_at(reader, "not a JSON value");
  }
  if (error) return error;
  // The range is set after success, so a failed value keeps its default offsets.
  out.start = static_cast<std::uint32_t>(start);
  out.end = static_cast<std::uint32_t>(reader.pos);
  return std::nullopt;
}

Document parse_document(std::string_view text, bool keep_duplicate_keys) {
  JsonReader reader{text, 0, keep_duplicate_keys};
  // Moves the position past the byte-order mark instead of cutting it off, so that offsets still
  // refer to the text as given.
  if (text.starts_with("\xEF\xBB\xBF")) reader.pos = 3;
  json_skip_space(reader);
  JsonValue value;
  if (auto error = parse_value(reader, 0, value)) return *error;
  json_skip_space(reader);
  // Refuses a second value as well as leftovers of the first, such as the 1 in "01" or the x in
  // "nullx".
  if (!json_at_end(reader)) return error_at(reader, "unexpected text after the value");
  return value;
}

}  // namespace zandrel::json
