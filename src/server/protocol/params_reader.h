// The table-driven reader behind the parameter records: a record is a table
// of fields (key, value kind, need, whether the array form may leave it off)
// plus its two texts ("struct X" and "struct X with N elements"), and one
// routine reads any such record from a parsed JSON value.
//
// Include this only where records are defined: it brings in Boost.JSON.
#ifndef ZANDREL_SERVER_PROTOCOL_PARAMS_READER_H
#define ZANDREL_SERVER_PROTOCOL_PARAMS_READER_H

#include <algorithm>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "base/result.h"

namespace zandrel::server {

// ---- Message frames ------------------------------------------------------------

// The value found, as refusals name it: "null", "boolean `true`", "integer
// `5`", "floating point `10.0`", "string \"x\"", "sequence", "map".
std::string describe_json(const boost::json::value& value);
// "invalid type: {found}, expected {expected}".
std::string invalid_type(const boost::json::value& found, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value(const boost::json::value& found, std::string_view expected);
// "invalid length {count}, expected {expected}".
std::string invalid_length(std::size_t count, std::string_view expected);
// "missing field `{key}`".
std::string missing_field(std::string_view key);

// The expected part for an array longer than the record.
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// ---- Value kinds of the strict records -----------------------------------------------
// Each reads one JSON value or refuses it with the frame that applies.

Result<std::string> param_text(const boost::json::value& value);  // a string
Result<bool> param_flag(const boost::json::value& value);         // a boolean; null is refused
// Integers within the width; a negative value, or one past the width, is an
// invalid value; a number with a fraction or exponent is of the wrong kind.
Result<std::uint64_t> param_u64(const boost::json::value& value);
Result<std::uint32_t> param_u32(const boost::json::value& value);
Result<std::int64_t> param_i64(const boost::json::value& value);
// A string that parses as a URL with a scheme (a fragment is allowed); the
// refusal carries the URL parser's message.
Result<std::string> param_uri(const boost::json::value& value);

// A JSON array whose every element reads as `Kind`; the first refused element
// refuses the list.
template <auto Kind>
auto param_list(const boost::json::value& value);

// ---- Value kinds of the lenient settings ----------------------------------------------
// These never refuse: a value of the wrong kind gives the default.

std::optional<std::string> lenient_text(const boost::json::value& value);
// An object all of whose values are strings; anything else gives an empty map.
std::map<std::string, std::string> lenient_text_map(const boost::json::value& value);
// A non-negative integer within 64 bits.
std::optional<std::uint64_t> lenient_u64(const boost::json::value& value);

// ---- Record tables ----------------------------------------------------------------

enum class Need : std::uint8_t {
  Required,   // missing is refused; null is of the wrong kind
  Optional,   // missing or null is absent
  Defaulted,  // missing keeps the record's default; null is of the wrong kind
  Lenient,    // the kind itself judges every value, null included; never refused
};

template <class R>
struct ParamField {
  std::string_view key;
  Need need;
  bool may_leave_off;  // the array form may end before this field
  // Reads `value` into the record; the refusal's text on failure.
  std::optional<std::string> (*read)(const boost::json::value& value, R& record);
};

template <class R>
struct ParamRecord {
  std::string_view name;        // "struct X": the expected kind of a wrong value
  std::string_view positional;  // "struct X with N elements": a short array
  std::span<const ParamField<R>> fields;
};

namespace params_detail {

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
struct ResultValue;
template <class T>
struct ResultValue<Result<T>> {
  using type = T;
};

template <auto Member, auto Kind>
std::optional<std::string> assign(const boost::json::value& value,
                                  typename MemberOf<decltype(Member)>::Record& record) {
  auto got = Kind(value);
  if constexpr (IsResult<decltype(got)>::value) {
    if (!got.ok()) return got.error();
    record.*Member = std::move(got).value();
  } else {
    record.*Member = std::move(got);
  }
  return std::nullopt;
}

}  // namespace params_detail

// One table row: the member `Member` of the record, read with `Kind` (a
// function from a JSON value to a Result, or to a plain value for lenient kinds).
template <auto Member, auto Kind>
constexpr ParamField<typename params_detail::MemberOf<decltype(Member)>::Record> param_field(
    std::string_view key, Need need, bool may_leave_off = false) {
  return {key, need, may_leave_off, &params_detail::assign<Member, Kind>};
}

namespace params_detail {

template <class R>
std::optional<std::string> read_field(const ParamField<R>& field, const boost::json::value& value,
                                      R& record) {
  if (field.need == Need::Optional && value.is_null()) return std::nullopt;  // absent
  return field.read(value, record);
}

}  // namespace params_detail

// Reads a record as its table says. Fields left unread keep the value the
// record's type starts with: absent for optional fields, the default for
// defaulted ones.
template <class R>
Result<R> read_record(const boost::json::value& value, const ParamRecord<R>& table) {
  const auto& fields = table.fields;
  ZCHECK(fields.size() <= 64, "record {} has {} fields", table.name, fields.size());
  R record{};
  if (const auto* object = value.if_object()) {
    // Members are judged in ascending byte order of their keys, whatever order
    // the editor wrote them in.
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(object->size());
    for (const auto& member : *object) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      return std::string_view(a->key()) < std::string_view(b->key());
    });
    std::uint64_t seen = 0;
    for (const auto* member : members) {
      const std::string_view key = member->key();
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].key != key) continue;
        if (auto refusal = params_detail::read_field(fields[i], member->value(), record))
          return Error{std::move(*refusal)};
        seen |= std::uint64_t{1} << i;
        break;
      }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].need == Need::Required && !(seen & (std::uint64_t{1} << i)))
        return Error{missing_field(fields[i].key)};
    }
    return record;
  }
  if (const auto* array = value.if_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < array->size()) {
        if (auto refusal = params_detail::read_field(fields[i], (*array)[i], record))
          return Error{std::move(*refusal)};
      } else if (!fields[i].may_leave_off) {
        return Error{invalid_length(array->size(), table.positional)};
      }
    }
    if (array->size() > fields.size()) return Error{invalid_length(array->size(), kFewerElements)};
    return record;
  }
  return Error{invalid_type(value, table.name)};
}

template <auto Kind>
auto param_list(const boost::json::value& value) {
  using Item = typename params_detail::ResultValue<decltype(Kind(value))>::type;
  using List = Result<std::vector<Item>>;
  const auto* array = value.if_array();
  if (array == nullptr) return List{Error{invalid_type(value, "a sequence")}};
  std::vector<Item> items;
  items.reserve(array->size());
  for (const auto& element : *array) {
    auto item = Kind(element);
    if (!item.ok()) return List{Error{item.error()}};
    items.push_back(std::move(item).value());
  }
  return List{std::move(items)};
}

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_PROTOCOL_PARAMS_READER_H
