// Pretty JSON text of the records that the command-line tools print, and the
// key sort that gives protocol answers and sorted reports their order.
#include <algorithm>
#include <charconv>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serializer.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/context/context.h"
#include "server/reports/reports.h"

namespace zandrel::server {

namespace json = boost::json;

// Works depth first: nested values are put in order before the object that holds them. Array
// elements keep their positions and scalars are left as they are. The recursion goes as deep as
// the value nests.
void sort_json_keys(json::value& value) {
  if (json::array* array = value.if_array()) {
    for (json::value& element : *array) sort_json_keys(element);
    return;
  }
  json::object* object = value.if_object();
  if (object == nullptr) return;
  for (json::key_value_pair& member : *object) sort_json_keys(member.value());
  // An object built in ascending order, such as the one from `status_to_json`, stops here and is
  // not rebuilt.
  const bool sorted = std::is_sorted(object->begin(), object->end(),
                                     [](const json::key_value_pair& a, const json::key_value_pair& b) {
                                       return a.key() < b.key();
                                     });
  if (sorted) return;
  // Sorts pointers rather than members. They stay valid because the object is not changed until
  // the final assignment, and keys are unique within an object, so no ties arise.
  std::vector<json::key_value_pair*> order;
  order.reserve(object->size());
  for (json::key_value_pair& member : *object) order.push_back(&member);
  // Byte order: string_view compares as unsigned bytes.
  std::sort(order.begin(), order.end(),
            [](const json::key_value_pair* a, const json::key_value_pair* b) { return a->key() < b->key(); });
  // Uses the same storage as the original, so that the values and then the whole object can be
  // moved; with different storage Boost.JSON would copy them instead.
  json::object out(object->size(), object->storage());
  for (json::key_value_pair* member : order) out.emplace(member->key(), std::move(member->value()));
  *object = std::move(out);
}

}  // namespace zandrel::server

namespace zandrel::reports {

namespace json = boost::json;

namespace {

// Appends what the serializer, already reset, writes.
void text_drain(std::string& out, json::serializer& serializer) {
  // A text longer than the buffer comes out in several pieces, each appended before the next read
  // overwrites it.
  char buffer[4096];
  while (!serializer.done()) {
    const json::string_view piece = serializer.read(buffer, sizeof buffer);
    out.append(piece.data(), piece.size());
  }
}

template <class Integer>
void text_append_integer(std::string& out, Integer number) {
  // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so the conversion cannot run out of room and its error code is not consulted. No terminator is
  // written; `end.ptr` gives the length.
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, end.ptr);
}

}  // namespace

void TextWriter::open(char bracket) {
  out_ += bracket;
  open_.push_back(true);
}

void TextWriter::close(char bracket) {
  // With nothing open, this counts as empty and only the bracket is written.
  const bool empty = open_.empty() || open_.back();
  // Popped before the indentation is computed, so the bracket lines up with the enclosing level:
  // closing a non-empty container at level 2 leaves one open and indents by two spaces.
  if (!open_.empty()) open_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * open_.size(), ' ');
  }
  out_ += bracket;
}

// Writes the separator that belongs before a member or element, so no comma can trail the last
// one. At level 2 the first entry gets a line feed and four spaces, the second a comma, a line
// feed and four spaces. At level 0 nothing is written.
void TextWriter::next_line() {
  if (open_.empty()) return;
  if (open_.back()) {
    out_ += '\n';
    open_.back() = false;
  } else {
    out_ += ",\n";
  }
  out_.append(2 * open_.size(), ' ');
}

void TextWriter::open_object() { open('{'); }
void TextWriter::close_object() { close('}'); }
void TextWriter::open_array() { open('['); }
void TextWriter::close_array() { close(']'); }

void TextWriter::key(std::string_view key) {
  next_line();
  // The key goes through the same escaping as a string value.
  string(key);
  out_ += ": ";
}

void TextWriter::element() { next_line(); }

void TextWriter::string(std::string_view text) {
  json::serializer serializer;
  serializer.reset(json::string_view(text.data(), text.size()));
  text_drain(out_, serializer);
}

void TextWriter::real(double number) {
  // The serializer keeps only a pointer to this value, so it has to live until the drain is
  // finished.
  const json::value held(number);
  json::serializer serializer;
  serializer.reset(&held);
  text_drain(out_, serializer);
}

void TextWriter::null() { out_ += "null"; }

void TextWriter::boolean(bool flag) { out_ += flag ? "true" : "false"; }

void TextWriter::integer(std::uint64_t number) { text_append_integer(out_, number); }

void TextWriter::integer(std::int64_t number) { text_append_integer(out_, number); }

void TextWriter::text_member(std::string_view key, std::string_view text) {
  this->key(key);
  string(text);
}

void TextWriter::optional_text_member(std::string_view key, const std::optional<std::string>& text) {
  // The view borrows the caller's string, which outlives this call, so no text is copied.
  optional_fixed_text_member(key, text ? std::optional<std::string_view>(*text) : std::nullopt);
}

void TextWriter::optional_fixed_text_member(std::string_view key, std::optional<std::string_view> text) {
  this->key(key);
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void TextWriter::count_member(std::string_view key, std::uint64_t count) {
  this->key(key);
  integer(count);
}

void TextWriter::number_member(std::string_view key, std::uint32_t number) {
  this->key(key);
  // Widened explicitly because a 32-bit argument would be ambiguous between the two `integer`
  // overloads.
  integer(std::uint64_t{number});
}

void TextWriter::optional_number_member(std::string_view key, std::optional<std::uint32_t> number) {
  this->key(key);
  if (number) {
    integer(std::uint64_t{*number});
  } else {
    null();
  }
}

void TextWriter::flag_member(std::string_view key, bool flag) {
  this->key(key);
  boolean(flag);
}

void TextWriter::texts_member(std::string_view key, const std::vector<std::string>& texts) {
  this->key(key);
  open_array();
  for (const std::string& text : texts) {
    element();
    string(text);
  }
  close_array();
}

void TextWriter::places_member(std::string_view key, const std::vector<context::LineLocation>& places) {
  this->key(key);
  open_array();
  for (const context::LineLocation& place : places) {
    element();
    // `element` has already placed the separator and indentation, so the brace starts its own line
    // and the members go one level deeper.
    open_object();
    text_member("uri", place.uri);
    number_member("line", place.line);
    close_object();
  }
  close_array();
}

// In an object at level 1, number 3 and text "x" give the key and "[" on one line, then 3 and "x"
// on lines indented by four spaces, then "]" indented by two.
void TextWriter::pair_member(std::string_view key, std::uint64_t number, std::string_view text) {
  this->key(key);
  open_array();
  element();
  integer(number);
  element();
  string(text);
  close_array();
}

// `key` or `element` first sets the place, then the recursive call writes the value there, so a
// nested container opens on the line of its key. Call depth follows the nesting of the value.
void write_value(TextWriter& writer, const json::value& value) {
  switch (value.kind()) {
    case json::kind::object:
      writer.open_object();
      for (const json::key_value_pair& member : value.get_object()) {
        writer.key(std::string_view(member.key().data(), member.key().size()));
        write_value(writer, member.value());
      }
      writer.close_object();
      return;
    case json::kind::array:
      writer.open_array();
      for (const json::value& element : value.get_array()) {
        writer.element();
        write_value(writer, element);
      }
      writer.close_array();
      return;
    case json::kind::string: {
      const json::string& text = value.get_string();
      writer.string(std::string_view(text.data(), text.size()));
      return;
    }
    // Boost.JSON keeps signed and unsigned integers as separate kinds; each goes to its matching
    // overload, so values above the signed range keep their digits.
    case json::kind::uint64:
      writer.integer(value.get_uint64());
      return;
    case json::kind::int64:
      writer.integer(value.get_int64());
      return;
    case json::kind::bool_:
      writer.boolean(value.get_bool());
      return;
    case json::kind::null:
      writer.null();
      return;
    case json::kind::double_:
      writer.real(value.get_double());
      return;
  }
}

std::string value_text(const json::value& value) {
  TextWriter writer;
  write_value(writer, value);
  return writer.take();
}

std::string sorted_text(const json::value& value) {
  // Sorting works in place, so it is done on a copy and the caller's value keeps its own key
  // order.
  json::value sorted = value;
  server::sort_json_keys(sorted);
  return value_text(sorted);
}

}  // namespace zandrel::reports
