// The reproducer file of the update fuzzer: the JSON document that holds the
// start texts, the edits and the comparison's parameters of a finding, as
// written after the finding is shown and read back for a replay.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "server/check/fuzz/fuzz.h"
#include "server/reports/reports.h"

namespace zandrel::fuzz {

namespace json = boost::json;

namespace {

// Deeper documents are refused by the parser; a reproducer needs four levels.
constexpr std::size_t kReproducerMaxDepth = 128;

// Passing the length keeps a text with zero bytes whole.
json::string reproducer_string(std::string_view text) { return json::string(text.data(), text.size()); }

json::array reproducer_texts_array(const std::vector<std::string>& texts) {
  json::array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.emplace_back(reproducer_string(text));
  return out;
}

SharedText reproducer_shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Any value but a string reads as the empty text.
std::string reproducer_text_of(const json::value& value) {
  const json::string* text = value.if_string();
  return text != nullptr ? std::string(text->data(), text->size()) : std::string();
}

// Accepts a null object, so a document whose top value is not an object reads as one with every
// member absent. The pointer returned points into the object and lasts no longer than it does.
const json::value* reproducer_member(const json::object* object, std::string_view key) {
  return object != nullptr ? object->if_contains(json::string_view(key.data(), key.size())) : nullptr;
}

// A count: a non-negative integer, whether Boost.JSON holds it as `int64` or
// `uint64`; fractions, exponents (parsed as `double`), texts and the rest
// take the fallback.
std::uint64_t reproducer_count(const json::value* value, std::uint64_t fallback) {
  if (value == nullptr) return fallback;
  // The parser holds integers as `int64` where they fit and as `uint64` above that, so large seeds
  // arrive here and small ones on the next line. For example, 5 gives 5, while -1 and 5.0 give the
  // fallback.
  if (const std::uint64_t* number = value->if_uint64()) return *number;
  if (const std::int64_t* number = value->if_int64()) return *number >= 0 ? static_cast<std::uint64_t>(*number) : fallback;
  return fallback;
}

// The string elements of an array member, in order; other elements are
// skipped.
std::vector<std::string> reproducer_string_list(const json::value* value) {
  std::vector<std::string> out;
  const json::array* array = value != nullptr ? value->if_array() : nullptr;
  if (array == nullptr) return out;
  for (const json::value& element : *array)
    if (const json::string* text = element.if_string()) out.emplace_back(text->data(), text->size());
  return out;
}

// Matching is exact, so "disk" reads as Editor, as does a missing or unknown name. The names
// tested here must stay the same as those channel_name gives when the file is written.
FuzzChannel reproducer_channel(const json::value* value) {
  const json::string* text = value != nullptr ? value->if_string() : nullptr;
  if (text == nullptr) return FuzzChannel::Editor;
  if (*text == "Disk") return FuzzChannel::Disk;
  if (*text == "Close") return FuzzChannel::Close;
  return FuzzChannel::Editor;
}

// One step read back; anything but an object gives the empty Editor step.
FuzzStep reproducer_step(const json::value& value, const SharedText& empty) {
  const json::object* object = value.if_object();
  FuzzStep step;
  // The kind written in the file is not read back; each step read gets this one instead.
  step.kind = kReplayedKind;
  // The file holds no `before`, so it stays empty here. Both texts point to the shared empty
  // string, so neither is null even when the step is malformed.
  step.before = empty;
  step.after = empty;
  if (object == nullptr) return step;
  if (const json::value* path = reproducer_member(object, "path")) step.path = reproducer_text_of(*path);
  step.channel = reproducer_channel(reproducer_member(object, "channel"));
  // An `after` that is missing or not a string leaves the empty text in place.
  if (const json::value* after = reproducer_member(object, "after"); after != nullptr && after->is_string())
    step.after = reproducer_shared(reproducer_text_of(*after));
  return step;
}

// Line and column (both from 1, the column in characters) of a byte offset.
std::pair<std::size_t, std::size_t> reproducer_line_column(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  const std::size_t newline = before.rfind('\n');
  const std::string_view last = newline == std::string_view::npos ? before : before.substr(newline + 1);
  const std::size_t column = static_cast<std::size_t>(std::count_if(last.begin(), last.end(), [](char c) {
                               // UTF-8 continuation bytes have the top bits 10 and are not
                               // counted, so a two-byte letter such as é adds one column, not two.
                               return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
                             })) +
                             1;
  return {line, column};
}

}  // namespace

// The step's `before` is left out. A null `after` is written as an empty string, which reads back
// as an empty text.
json::object step_to_json(const FuzzStep& step) {
  json::object out;
  out.emplace("path", reproducer_string(step.path));
  out.emplace("kind", reproducer_string(step.kind));
  out.emplace("channel", reproducer_string(channel_name(step.channel)));
  out.emplace("after", step.after ? reproducer_string(*step.after) : json::string());
  return out;
}

// Each edit becomes an inner array of its own, even when it has no steps, so the grouping of steps
// into edits survives writing and reading.
json::array steps_to_json(std::span<const FuzzEdit> edits) {
  json::array out;
  out.reserve(edits.size());
  for (const FuzzEdit& edit : edits) {
    json::array steps;
    steps.reserve(edit.size());
    for (const FuzzStep& step : edit) steps.emplace_back(step_to_json(step));
    out.emplace_back(std::move(steps));
  }
  return out;
}

json::value reproducer_to_json(const ReproducerFile& file) {
  json::object base;
  for (const auto& [path, text] : file.start_texts)
    base.emplace(json::string_view(path.data(), path.size()), text ? reproducer_string(*text) : json::string());
  json::object document;
  document.emplace("base", std::move(base));
  document.emplace("steps", steps_to_json(file.edits));
  document.emplace("focus", reproducer_texts_array(file.focus));
  document.emplace("names", reproducer_texts_array(file.names));
  document.emplace("samples", file.samples);
  document.emplace("seed", file.seed);
  json::value value(std::move(document));
  // Boost.JSON objects keep the order of insertion, so the order of the lines above does not set
  // the order in the file.
  server::sort_json_keys(value);
  return value;
}

std::string reproducer_text(const ReproducerFile& file) {
  reports::TextWriter writer;
  reports::write_value(writer, reproducer_to_json(file));
  return writer.take();
}

// Only malformed JSON is an error; members that are missing or of the wrong type fall back to
// defaults. The text [] therefore gives no start texts and no edits, kReproducerSamples samples
// and seed 0.
Result<ReproducerFile> parse_reproducer(std::string_view text) {
  json::parse_options options;
  options.max_depth = kReproducerMaxDepth;
  json::parser parser(json::storage_ptr(), options);
  boost::system::error_code ec;
  // The text must be one complete document: an unfinished one or extra characters after it set
  // `ec`. The count returned is how far the parser got, which places the error.
  const std::size_t used = parser.write(text.data(), text.size(), ec);
  if (ec) {
    const auto [line, column] = reproducer_line_column(text, used);
    return make_error(fmt::format("{} at line {}, column {}", ec.message(), line, column));
  }
  // `top` and the member pointers below point into this value, so it must outlive them; the texts
  // put into `file` are copies.
  const json::value document = parser.release();
  const json::object* top = document.if_object();

  ReproducerFile file;
  // One empty string is shared by the start texts and steps that have no text of their own.
  const SharedText empty = reproducer_shared(std::string());
  if (const json::value* base = reproducer_member(top, "base"); base != nullptr && base->is_object()) {
    for (const json::key_value_pair& member : base->get_object()) {
      const json::string_view key = member.key();
      const json::string* value = member.value().if_string();
      // A member whose value is not a string still opens its path, with an empty text. Where two
      // keys count as the same path, emplace keeps the first.
      file.start_texts.emplace(std::string(key.data(), key.size()),
                               value != nullptr ? reproducer_shared(std::string(value->data(), value->size())) : empty);
    }
  }
  if (const json::value* steps = reproducer_member(top, "steps"); steps != nullptr && steps->is_array()) {
    for (const json::value& element : steps->get_array()) {
      // The edit is added before the element's type is checked, so an element that is not an array
      // still takes its place as an edit without steps.
      FuzzEdit& edit = file.edits.emplace_back();
      if (const json::array* inner = element.if_array()) {
        edit.reserve(inner->size());
        for (const json::value& step : *inner) edit.push_back(reproducer_step(step, empty));
      }
    }
  }
  file.focus = reproducer_string_list(reproducer_member(top, "focus"));
  file.names = reproducer_string_list(reproducer_member(top, "names"));
  file.samples = reproducer_count(reproducer_member(top, "samples"), kReproducerSamples);
  file.seed = reproducer_count(reproducer_member(top, "seed"), 0);
  return file;
}

}  // namespace zandrel::fuzz
