// Inlay hints: short labels the editor shows inline before a piece of code.
// This file holds the name hints of values written by position in a call or
// an instantiation: "WIDTH:" before the 8 of fifo #(8) u1 (...), "a:" before
// the x of f(x, y). The scan reads a file's tokens, recognising instantiated
// design elements and called functions through the unit's reference sites.
#ifndef ZANDREL_ANALYSIS_IDE_HINTS_H
#define ZANDREL_ANALYSIS_IDE_HINTS_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/brackets.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::hints {

// One hint: `label` shown at byte `offset` of the file.
struct Hint {
  std::uint32_t offset = 0;
  std::string label;
  friend bool operator==(const Hint&, const Hint&) = default;
};

// Labels each value of one call or instantiation written without a name
// with "name:" of the formal it binds, at the value's first token, when that
// token starts within [range_start, range_end] (both ends included). The
// whole call gets no hint when a value holds a directive or macro use, or
// when any value starts with "." or ".*" (named or wildcard binding). Values
// and names pair in order, up to the shorter list; an empty value, an empty
// name and a value that is the formal's own name alone are skipped. The
// values are token ranges of `tokens`.
void positional_hints(std::span<const lexer::Token> tokens, std::uint32_t range_start, std::uint32_t range_end,
                      std::span<const ide::ArgumentRange> values, std::span<const std::string_view> names,
                      std::vector<Hint>& out);

// Which of the three kinds of hint to give; each on unless the editor's
// settings switch it off.
struct HintSettings {
  bool ports = true;       // port connections of an instance
  bool parameters = true;  // parameter values after "#"
  bool arguments = true;   // arguments of a function or task call
  friend bool operator==(const HintSettings&, const HintSettings&) = default;
};

// Tokens scanned before the first token of the range, so that an
// instantiation starting far above a small visible range still labels its
// values inside it.
inline constexpr std::size_t kHintLookBack = 20000;
// The cancel flag is read before every token whose index is a multiple of this.
inline constexpr std::size_t kHintCancelStride = 4096;

// The hints of `file` whose values start within [start, end] (byte offsets,
// both ends included), sorted by offset, each once. Calls get hints only
// with two arguments or more. Empty when every kind is off, when the file
// has no tokens or no unit reads it, and when the snapshot's cancel flag is
// seen set (never a partial list).
std::vector<Hint> inlay_hints(const world::World& world, FileId file, std::uint32_t start, std::uint32_t end,
                              const HintSettings& settings);

}  // namespace zandrel::hints

#endif  // ZANDREL_ANALYSIS_IDE_HINTS_H
