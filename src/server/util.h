// Editor edits applied to a document text: the content changes of
// `textDocument/didChange` (editor positions: zero-based line, UTF-16 code
// units) turned into byte ranges of the UTF-8 text and spliced in.
#ifndef ZANDREL_SERVER_UTIL_H
#define ZANDREL_SERVER_UTIL_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/protocol/params.h"

namespace zandrel::util {

// The range of one content change, as the editor sends it.
struct ChangeRange {
  server::Position start;
  server::Position end;
  bool operator==(const ChangeRange&) const = default;
};

// One content change: without a range the whole text is replaced. The
// protocol's range length is not kept: it is never consulted.
struct ContentChange {
  std::optional<ChangeRange> range;
  std::string text;
  bool operator==(const ContentChange&) const = default;
};

// The text after applying `changes` in order, each to the text the ones
// before it left. Positions never fail: a line past the end gives the text's
// end, a character past its line's end gives that line's end (before its line
// feed), and an end before the start gives an empty range at the start.
std::string apply_content_changes(std::string_view text, std::vector<ContentChange> changes);

// The byte offset of (line, character) in `text`, whose lines begin at
// `line_starts` up to at least `line`. The line is walked in the text itself,
// from its start to its line feed, so entries past `line` are never read.
// A character count inside a surrogate pair lands after that character.
std::uint32_t position_offset(std::string_view text, std::span<const std::uint32_t> line_starts, std::uint32_t line,
                              std::uint32_t character);

}  // namespace zandrel::util

#endif  // ZANDREL_SERVER_UTIL_H
