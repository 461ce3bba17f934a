// Semantic tokens as the editor places them: absolute (line, UTF-16
// character) records, each within one line, since the protocol's tokens
// cannot cross a line end. The relative encoding of the answer is applied
// later, over a whole file's sorted records.
#ifndef ZANDREL_ANALYSIS_IDE_TOKEN_PIECES_H
#define ZANDREL_ANALYSIS_IDE_TOKEN_PIECES_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "syntax/span.h"

namespace zandrel::ide {

// One semantic token before the protocol's relative encoding. `line` counts
// from 0; `character` and `length` are UTF-16 code units.
struct AbsoluteToken {
  std::uint32_t line = 0;
  std::uint32_t character = 0;
  std::uint32_t length = 0;
  std::uint32_t type = 0;
  std::uint32_t modifiers = 0;
  friend bool operator==(const AbsoluteToken&, const AbsoluteToken&) = default;
};

// Appends the records of the byte range [start, end) of `text` (the text
// `index` was built from), each carrying `type` and `modifiers`. A range on
// one line gives one record; a range over several lines gives one record
// per line: the first from `start` to its line's end, the middle ones
// whole, the last from its line's start to `end`. A line's piece stops
// before its "\n" (a "\r" before it is covered). Pieces empty in characters
// are dropped; an end before the start gives nothing.
void token_pieces(const span::LineIndex& index, std::string_view text, std::uint32_t start, std::uint32_t end,
                  std::uint32_t type, std::uint32_t modifiers, std::vector<AbsoluteToken>& out);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_TOKEN_PIECES_H
