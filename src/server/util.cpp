#include "server/util.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace zandrel::util {

namespace {

// Offsets at which the lines of `text` begin, 0 first, then one after each
// line feed (the line starts of the text's `LineIndex`), up to the start of
// line `last` at most: a change needs no line below its own. Found with
// memchr, which matters on every keystroke in a large document.
std::vector<std::uint32_t> line_starts_of(std::string_view text, std::uint32_t last) {
  std::vector<std::uint32_t> starts;
  starts.push_back(0);
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; at < end && starts.size() <= last;) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    at = static_cast<const char*>(found) + 1;
    starts.push_back(static_cast<std::uint32_t>(at - begin));
  }
  return starts;
}

}  // namespace

std::uint32_t position_offset(std::string_view text, std::span<const std::uint32_t> line_starts, std::uint32_t line,
                              std::uint32_t character) {
  const auto length = static_cast<std::uint32_t>(text.size());
  if (line >= line_starts.size()) return length;
  std::size_t at = std::min(line_starts[line], length);
  std::uint64_t units = 0;
  while (at < text.size()) {
    if (units >= character) return static_cast<std::uint32_t>(at);
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') return static_cast<std::uint32_t>(at);
    if (byte < 0x80) {
      units += 1;
      at += 1;
      continue;
    }
    const utf8::Decoded decoded = utf8::decode_at(text, at);
    units += decoded.code_point > 0xFFFF ? 2 : 1;
    at += std::max<std::size_t>(decoded.length, 1);
  }
  return length;
}

std::string apply_content_changes(std::string_view text, std::vector<ContentChange> changes) {
  // Room for typed text, so that a keystroke copies the document once.
  std::string current;
  current.reserve(text.size() + 256);
  current.append(text);
  // Line starts of `current` as it was when they were found, through the
  // last line a change needed (or every line, when the text has fewer); still
  // right for every line up to `reuse_limit`, the start line of the last
  // ranged change, since a change alters nothing before its own start.
  std::optional<std::vector<std::uint32_t>> index;
  std::uint32_t reuse_limit = 0;
  for (ContentChange& change : changes) {
    if (!change.range) {
      current = std::move(change.text);
      index.reset();
      continue;
    }
    const ChangeRange& range = *change.range;
    // Both ends must lie on lines the held starts still know: a change that
    // appended lines at the end leaves them out.
    const std::uint32_t last_line = std::max(range.start.line, range.end.line);
    if (!index || last_line > reuse_limit || reuse_limit >= index->size()) index = line_starts_of(current, last_line);
    const auto length = static_cast<std::uint32_t>(current.size());
    std::uint32_t start =
        std::min(position_offset(current, *index, range.start.line, range.start.character), length);
    std::uint32_t end =
        std::min(position_offset(current, *index, range.end.line, range.end.character), length);
    end = std::max(end, start);
    current.replace(start, end - start, change.text);
    reuse_limit = range.start.line;
  }
  return current;
}

}  // namespace zandrel::util
