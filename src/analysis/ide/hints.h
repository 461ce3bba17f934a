// Inlay hints: short labels the editor shows inline before a piece of code.
// This file holds the name hints of values written by position in a call or
// an instantiation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/brackets.h"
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

}  // namespace zandrel::hints
