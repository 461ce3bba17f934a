// Constant integer arithmetic over the tokens of a loop header, the reader
// of number literals for it, and token-slice helpers. The loop iteration
// counts of the UVM views and the register model stand on these; values are
// signed 64-bit integers and every operation checks for overflow, so any
// overflow, a division by zero or a name without a value makes the
// evaluation fail instead of answering a wrong count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/vfs.h"
#include "analysis/world.h"
#include "syntax/lexer.h"

namespace zandrel::loops {

// The caller's way of giving the tokens of a file (for example a memo that
// outlives one count); a null list when the file has none.
using TokenSource = std::function<vfs::TokenList(FileId)>;

struct LoopExpression;

// The value of an identifier or a macro use met by the evaluation; none
// when it has no constant value. The loop counts wire in `name_value`;
// tests pass their own.
using NameValue = std::function<std::optional<std::int64_t>(const LoopExpression&, const Token&)>;

// The state of one evaluation over a token slice.
struct LoopExpression {
  const world::World* world = nullptr;  // for resolving names
  std::span<const Token> tokens;
  std::size_t position = 0;  // next token to read
  // How many names are being evaluated around this one: 0 for a loop
  // header, one more for the value expression of a name.
  unsigned name_level = 0;
  unsigned depth = 0;  // unary operators and parentheses now open
  world::UnitId unit = 0;  // where names are resolved
  TokenSource token_source;
  NameValue name_value;  // null: no name has a value
};

inline constexpr unsigned kMaxLoopExpressionDepth = 64;

// The longest sum at `position`; `position` is left after it. Callers that
// need the whole slice to be one expression compare it with the size.
std::optional<std::int64_t> eval_sum(LoopExpression& state);
std::optional<std::int64_t> eval_product(LoopExpression& state);
std::optional<std::int64_t> eval_unary(LoopExpression& state);

// A number literal: decimal, or sized or based with sizes 1 to 62 masked
// (sign-extended when signed); 63 bits and more only unsigned and
// non-negative. None for text it does not read.
std::optional<std::int64_t> parse_integer(std::string_view text);

// The variable that a for header's first clause initialises.
std::optional<std::string> loop_variable(std::span<const Token> header);

// Whether the token is a number literal of value 1.
bool is_one(const Token& token);

// The index just past the closer that ends the bracket group opened at
// `index`, counting "(", "[" and "{" together against ")", "]" and "}";
// none when the index is past the end, holds no opener or the group is
// not closed.
std::optional<std::size_t> group_end(std::span<const Token> tokens, std::size_t index);

// The slices between the punctuation tokens `separator` that stand outside
// brackets; at least one, the last running to the end.
std::vector<std::span<const Token>> split_top_level(std::span<const Token> tokens, std::string_view separator);

}  // namespace zandrel::loops
