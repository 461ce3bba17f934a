/*
 * Builds the refusal texts and converts single JSON values for the record tables. Strict kinds
 * return the converted value or an Error worded by `invalid_type` or `invalid_value`, both of
 * which name the found value through `describe_json`; `param_uri` adds a text of its own for a
 * string that does not parse. Lenient kinds return an empty result where a strict one would
 * refuse. Nothing here keeps state, and results own their text, so they outlive the JSON value
 * they came from.
 */
#include "server/protocol/params_reader.h"

#include <fmt/format.h>

#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>
#include <limits>

namespace zandrel::server {

namespace {

// Text with a point or an exponent, such as "2.5" or "1e+30", holds a character outside the
// searched set and stays as it is.
std::string describe_double(double number) {
  std::string text = fmt::format("{}", number);
  // A whole number still reads as a floating-point one: "10.0", not "10".
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// Strings go through the JSON serializer, so quotes and control characters inside them come out
// escaped. Arrays and objects are named by kind alone, whatever they hold.
std::string describe_json(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return fmt::format("boolean `{}`", value.get_bool());
    case boost::json::kind::int64:
      return fmt::format("integer `{}`", value.get_int64());
    case boost::json::kind::uint64:
      return fmt::format("integer `{}`", value.get_uint64());
    case boost::json::kind::double_:
      return fmt::format("floating point `{}`", describe_double(value.get_double()));
    case boost::json::kind::string:
      return fmt::format("string {}", boost::json::serialize(value.get_string()));
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const boost::json::value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

std::string invalid_value(const boost::json::value& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json(found), expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

Result<std::string> param_text(const boost::json::value& value) {
  if (const auto* text = value.if_string()) return std::string(*text);
  return Error{invalid_type(value, "a string")};
}

// Nothing is converted: 0, 1 and "true" are refused as the wrong kind.
Result<bool> param_flag(const boost::json::value& value) {
  if (const auto* flag = value.if_bool()) return *flag;
  return Error{invalid_type(value, "a boolean")};
}

// The parser stores an integer as int64 whenever it fits, so 5 arrives in the first branch and
// 9223372036854775808 in the second; both are needed to cover the range. -1 is an invalid value,
// while 1.0 is a double and so an invalid type.
Result<std::uint64_t> param_u64(const boost::json::value& value) {
  if (const auto* n = value.if_int64()) {
    if (*n < 0) return Error{invalid_value(value, "u64")};
    return static_cast<std::uint64_t>(*n);
  }
  if (const auto* n = value.if_uint64()) return *n;
  return Error{invalid_type(value, "u64")};
}

Result<std::uint32_t> param_u32(const boost::json::value& value) {
  if (const auto* n = value.if_int64()) {
    // The limit is widened to int64 so that both sides compare as signed 64-bit numbers:
    // 4294967295 passes, 4294967296 is refused.
    if (*n < 0 || *n > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
      return Error{invalid_value(value, "u32")};
    return static_cast<std::uint32_t>(*n);
  }
  // A uint64 is always past INT64_MAX, so past 32 bits too.
  if (value.is_uint64()) return Error{invalid_value(value, "u32")};
  return Error{invalid_type(value, "u32")};
}

Result<std::int64_t> param_i64(const boost::json::value& value) {
  if (const auto* n = value.if_int64()) return *n;
  // The reader keeps integers past INT64_MAX as uint64.
  if (value.is_uint64()) return Error{invalid_value(value, "i64")};
  return Error{invalid_type(value, "i64")};
}

Result<std::string> param_uri(const boost::json::value& value) {
  const auto* text = value.if_string();
  if (text == nullptr) return Error{invalid_type(value, "a string")};
  // parse_uri wants a scheme and allows a fragment ("file:///a.sv#L3"), which
  // parse_absolute_uri would refuse.
  auto parsed = boost::urls::parse_uri(std::string_view(*text));
  if (!parsed)
    return Error{fmt::format("invalid URI {}: {}", boost::json::serialize(*text), parsed.error().message())};
  // The parse result serves only as a check; the text goes back exactly as received, with no
  // normalization.
  return std::string(*text);
}

std::optional<std::string> lenient_text(const boost::json::value& value) {
  if (const auto* text = value.if_string()) return std::string(*text);
  return std::nullopt;
}

// {"A": "1", "B": 2} gives an empty map, not one holding just "A".
std::map<std::string, std::string> lenient_text_map(const boost::json::value& value) {
  std::map<std::string, std::string> map;
  const auto* object = value.if_object();
  if (object == nullptr) return map;
  for (const auto& member : *object) {
    const auto* text = member.value().if_string();
    if (text == nullptr) return {};  // one value of another kind drops the whole map
    map.insert_or_assign(std::string(member.key()), std::string(*text));
  }
  return map;
}

// Zero comes back as a present 0, distinct from the absent result that -1, 1.5 or null gives.
std::optional<std::uint64_t> lenient_u64(const boost::json::value& value) {
  if (const auto* n = value.if_int64()) {
    if (*n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
  }
  if (const auto* n = value.if_uint64()) return *n;
  return std::nullopt;
}

}  // namespace zandrel::server
