// The display forms of the check command's text output, shared by every
// query, the write check and the update fuzzer: a text as it stands (plain),
// quoted with escapes, optional values, lists, protocol kind names, location
// texts and elapsed milliseconds. One rule per form: a query that prints one
// of these shapes calls the function here rather than formatting it itself.
#ifndef ZANDREL_SERVER_CHECK_FORMS_H
#define ZANDREL_SERVER_CHECK_FORMS_H

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel::ide {
struct Location;
}  // namespace zandrel::ide

namespace zandrel::check {

// The text with every invalid UTF-8 part replaced by U+FFFD.
std::string plain_form(std::string_view text);

// The text between double quotes: `\"`, `\\`, `\t`, `\r`, `\n` and `\0` for
// those characters, `\u{h}` (lower-case hexadecimal, no leading zeros) for
// every other character that `printable::is_printable` rejects. An invalid
// UTF-8 part reads as U+FFFD and is shown as that character.
std::string quoted_form(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// "None", or "Some(" the value's own form ")".
std::string optional_form(std::optional<std::uint64_t> value);
std::string optional_form(const std::optional<std::string>& value);        // the text quoted
std::string optional_form(const std::optional<std::string_view>& value);  // the text quoted

// "[" the texts, each quoted, separated by ", " "]"; "[]" when empty.
template <class Texts>
  requires requires(const Texts& t) {
    { *std::begin(t) } -> std::convertible_to<std::string_view>;
  }
std::string list_form(const Texts& texts) {
  std::string out = "[";
  bool first = true;
  for (const auto& text : texts) {
    if (!first) out += ", ";
    first = false;
    append_quoted(out, std::string_view(text));
  }
  out += "]";
  return out;
}

// The protocol's constant name of a completion item kind (1 "TEXT" to 25
// "TYPE_PARAMETER"); "CompletionItemKind(n)" for any other number.
std::string completion_kind_name(std::int64_t kind);
// The protocol's constant name of a symbol kind (1 "FILE" to 26
// "TYPE_PARAMETER"); "SymbolKind(n)" for any other number.
std::string symbol_kind_name(std::int64_t kind);

// The path component of a URL as written (percent escapes kept): what
// follows the scheme and, after "//", the authority.
std::string_view url_path(std::string_view url);

// The part of a URL after its last "/"; the whole URL when it has none.
std::string_view url_file_name(std::string_view url);

// "{path}:{line}:{character}" with the URL's path as written, the start line
// and the start character (UTF-16 code units) counted from 1.
std::string location_text(const ide::Location& location);

// Whole milliseconds of a duration: seconds times 1000 plus the whole
// milliseconds of the rest, the fraction dropped; 0 for a negative one.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d);

// Whole milliseconds from `start` to now on the monotonic clock.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace zandrel::check

#endif  // ZANDREL_SERVER_CHECK_FORMS_H
