// Constant integer arithmetic over the tokens of a loop header, the reader
// of number literals for it, and token-slice helpers. The loop iteration
// counts of the UVM views and the register model stand on these; values are
// signed 64-bit integers and every operation checks for overflow, so any
// overflow, a division by zero or a name without a value makes the
// evaluation fail instead of answering a wrong count.
#ifndef ZANDREL_ANALYSIS_IDE_LOOPS_LOOPS_H
#define ZANDREL_ANALYSIS_IDE_LOOPS_LOOPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::loops {

// The caller's way of giving the tokens of a file (for example a memo that
// outlives one count); a null list when the file has none.
using TokenSource = std::function<vfs::TokenList(FileId)>;

struct LoopExpression;

// The value of an identifier or a macro use met by the evaluation; none
// when it has no constant value. `eval_tokens` wires in `value_of_name`;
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

// ---- Iteration counts ----
// The counts below look names up themselves: a macro without arguments, a
// localparam, or a parameter of a package or of the compilation unit has a
// value, read from its declaration's tokens; nothing else does. Name values
// nest at most kMaxNameLevel deep, and each top-level evaluation (a repeat
// header, a for loop's start or bound, one foreach dimension) may look up at
// most kMaxNameLookups names. The lookup count is kept per thread, so
// concurrent counts on different threads do not interfere.

inline constexpr unsigned kMaxNameLevel = 4;
inline constexpr std::uint64_t kMaxNameLookups = 10'000;
// The largest count answered; a loop that runs more often has no count.
inline constexpr std::uint64_t kMaxIterationCount = std::uint64_t{1} << 20;

// A token source over `world::file_tokens`, for callers that keep no memo.
// The world must outlive it.
TokenSource file_token_source(const world::World& world);

// How often a loop runs: `keyword` is "for", "foreach" or "repeat" and
// `header` the tokens between the parentheses after it. None when the count
// is not a constant this evaluation can tell, when it is above
// kMaxIterationCount, and for every other keyword ("while" included).
std::optional<std::uint64_t> iteration_count(const world::World& world, std::string_view keyword,
                                             std::span<const Token> header, world::UnitId unit,
                                             const TokenSource& source);

// The whole run as one integer expression, its names valued by
// `value_of_name` at `level`. None for an empty run, a level above
// kMaxNameLevel, a failed evaluation or tokens left over. At level 0 the
// thread's name-lookup count starts again from 0.
std::optional<std::int64_t> eval_tokens(const world::World& world, std::span<const Token> tokens,
                                        world::UnitId unit, unsigned level, const TokenSource& source);

// The value of an identifier or macro use met at `level` (one lookup of the
// thread's count); its definition is evaluated at `level` + 1. A macro's
// definitions must all be without arguments, non-empty and agree on the
// value.
std::optional<std::int64_t> value_of_name(const world::World& world, const Token& name, world::UnitId unit,
                                          unsigned level, const TokenSource& source);

// The constant value of the parameter, localparam or macro that the name
// denotes as seen from `unit`, looked up as a top-level name of its own
// (a fresh lookup count, the world's own file tokens). None for any other
// name, a name without a recorded reference at its span, or a value that
// cannot be computed.
std::optional<std::int64_t> constant_of_name(const world::World& world, const Token& name, world::UnitId unit);

}  // namespace zandrel::loops

#endif  // ZANDREL_ANALYSIS_IDE_LOOPS_LOOPS_H
