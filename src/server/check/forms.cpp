/*
 * Turns values into the text pieces that the check output is put together from. Quoting has one
 * implementation, append_quoted, which quoted_form and the text overloads of optional_form go
 * through, so an escape changed there changes in each of them. Kind names come from fixed tables
 * through one shared lookup, and location texts take their path from url_path. The functions share
 * no mutable state, so they can be called in any order.
 */
#include "server/check/forms.h"

#include <fmt/core.h>

#include <iterator>

#include "analysis/ide/ide.h"
#include "base/printable.h"
#include "base/utf8.h"

namespace zandrel::check {

namespace {

// The protocol's completion item kind names, for the kinds 1 to 25.
constexpr std::string_view kCompletionKindNames[] = {
    "TEXT",      "METHOD",   "FUNCTION", "CONSTRUCTOR", "FIELD",    "VARIABLE",    "CLASS",
    "INTERFACE", "MODULE",   "PROPERTY", "UNIT",        "VALUE",    "ENUM",        "KEYWORD",
    "SNIPPET",   "COLOR",    "FILE",     "REFERENCE",   "FOLDER",   "ENUM_MEMBER", "CONSTANT",
    "STRUCT",    "EVENT",    "OPERATOR", "TYPE_PARAMETER",
};

// The protocol's symbol kind names, for the kinds 1 to 26.
constexpr std::string_view kSymbolKindNames[] = {
    "FILE",     "MODULE",   "NAMESPACE", "PACKAGE", "CLASS",    "METHOD",      "PROPERTY",
    "FIELD",    "CONSTRUCTOR", "ENUM",   "INTERFACE", "FUNCTION", "VARIABLE",  "CONSTANT",
    "STRING",   "NUMBER",   "BOOLEAN",   "ARRAY",   "OBJECT",   "KEY",         "NULL",
    "ENUM_MEMBER", "STRUCT", "EVENT",    "OPERATOR", "TYPE_PARAMETER",
};

// N is deduced from the table, so the upper bound follows the table's length. The test against 1
// comes before the cast, which would turn a negative kind into a huge unsigned number. With 25
// names, kind 25 reads names[24], while 0 and 26 fall through to the family form with the number
// in parentheses.
template <std::size_t N>
std::string forms_kind_name(const std::string_view (&names)[N], std::string_view family, std::int64_t kind) {
  if (kind >= 1 && static_cast<std::uint64_t>(kind) <= N) return std::string(names[kind - 1]);
  return fmt::format("{}({})", family, kind);
}

}  // namespace

std::string plain_form(std::string_view text) { return utf8::lossy(text); }

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    switch (d.code_point) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (!printable::is_printable(d.code_point))
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
        else if (d.code_point == 0xFFFD)
          out += utf8::kReplacement;  // also what an invalid part reads as
        else
          out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  out += '"';
}

std::string quoted_form(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string optional_form(std::optional<std::uint64_t> value) {
  return value ? fmt::format("Some({})", *value) : std::string("None");
}

std::string optional_form(const std::optional<std::string_view>& value) {
  if (!value) return "None";
  std::string out = "Some(";
  append_quoted(out, *value);
  out += ')';
  return out;
}

// The view points into `value`, which outlives the call, so the text is not copied before it is
// quoted. An empty string gives Some("") and stays distinct from None.
std::string optional_form(const std::optional<std::string>& value) {
  return optional_form(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::string completion_kind_name(std::int64_t kind) {
  return forms_kind_name(kCompletionKindNames, "CompletionItemKind", kind);
}

std::string symbol_kind_name(std::int64_t kind) { return forms_kind_name(kSymbolKindNames, "SymbolKind", kind); }

std::string_view url_path(std::string_view url) {
  if (const std::size_t colon = url.find(':'); colon != std::string_view::npos) url.remove_prefix(colon + 1);
  if (url.starts_with("//")) {
    const std::size_t slash = url.find('/', 2);
    url = slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
  }
  return url;
}

std::string_view url_file_name(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

std::string location_text(const ide::Location& location) {
  return fmt::format("{}:{}:{}", url_path(location.uri), location.range.start.line + 1,
                     location.range.start.character + 1);
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  // A negative count has to stop here, because the cast to unsigned below would wrap it to a huge
  // number. The duration cast truncates, so 1.9 ms gives 1.
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return whole_ms(std::chrono::steady_clock::now() - start);
}

}  // namespace zandrel::check
