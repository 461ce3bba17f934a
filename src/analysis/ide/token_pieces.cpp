/*
 * Cuts a byte range into token records by turning its two ends into line and character positions,
 * then adding the first, middle and last lines in order.
 */
#include "analysis/ide/token_pieces.h"

#include <algorithm>

namespace zandrel::ide {

void token_pieces(const span::LineIndex& index, std::string_view text, std::uint32_t start, std::uint32_t end,
                  std::uint32_t type, std::uint32_t modifiers, std::vector<AbsoluteToken>& out) {
  const auto size = static_cast<std::uint32_t>(text.size());
  // A range wholly past the text shrinks to an empty one, which "add" drops.
  start = std::min(start, size);
  end = std::min(end, size);
  const span::Position from = span::position_at(index, text, start);
  const span::Position to = span::position_at(index, text, end);
  if (from.line > to.line) return;
  const auto add = [&](std::uint32_t line, std::uint32_t first, std::uint32_t last) {
    // The test also keeps the unsigned length from wrapping when the end precedes the start on one
    // line.
    if (last > first) out.push_back({line, first, last - first, type, modifiers});
  };
  if (from.line == to.line) {
    add(from.line, from.character, to.character);
    return;
  }
  // Where the piece of a line before the last stops: at its "\n", one byte
  // before the next line's first.
  const auto line_stop = [&](std::uint32_t line) { return index.line_starts[line + 1] - 1; };
  const std::uint32_t first_stop = line_stop(from.line);
  if (start < first_stop) add(from.line, from.character, span::position_at(index, text, first_stop).character);
  for (std::uint32_t line = from.line + 1; line < to.line; ++line)
    add(line, 0, span::position_at(index, text, line_stop(line)).character);
  // A range ending just after a "\n" has character 0 here and adds nothing for its last line.
  add(to.line, 0, to.character);
}

}  // namespace zandrel::ide
