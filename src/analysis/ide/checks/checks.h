// The budgeted reference search that the signal queries share: every place in
// a snapshot where one declaration is named, across all units. The caller owns
// the budget counter and shares it among all searches of one query; a search
// that passes the limit or sees the cancel flag stops and answers what it found
// with the reason. Runs inside the caller's resolve session.
#ifndef ZANDREL_ANALYSIS_IDE_CHECKS_CHECKS_H
#define ZANDREL_ANALYSIS_IDE_CHECKS_CHECKS_H

#include <cstdint>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "analysis/ide/brackets.h"
#include "analysis/resolve/session.h"
#include "analysis/world/world.h"

namespace zandrel::checks {

// The reference budget of one whole query (candidates examined).
inline constexpr std::uint64_t kReferenceBudget = 200000;
// A source position that missed the target this many times in other units is
// not resolved again.
inline constexpr std::uint8_t kSpanTries = 3;
// The cancel flag is polled at every unit and whenever the counter reaches a
// multiple of this.
inline constexpr std::uint64_t kCancelPollEvery = 1024;

// One place where the declaration is named: segment `segment` of row `path`
// of `unit`'s reference table, resolved in that unit.
struct ReferenceHit {
  world::UnitId unit = 0;
  std::uint32_t path = 0;
  Span span;
  std::uint16_t segment = 0;
  bool from_macro = false;
  friend bool operator==(const ReferenceHit&, const ReferenceHit&) = default;
};

struct ReferenceSearch {
  std::vector<ReferenceHit> hits;
  // "cancelled" or "candidates"; none when the search ran to its end.
  std::optional<std::string_view> stop;
};

inline constexpr std::string_view kStopCancelled = "cancelled";
inline constexpr std::string_view kStopCandidates = "candidates";

// The key that identifies a declaration across units: that of its prototype
// (an out-of-block method body and its prototype share one).
resolve::DeclarationKey declaration_key(const world::World& world, world::UnitId unit, ast::ItemId item);

// Every reference to the declaration (`unit`, `item`). Units that read the
// declaration's file come first, then the rest, each group by unit id; the
// built-in unit is never searched. A reference in a file that several units
// read is reported once, from the first unit in which it resolves to the
// target; macro-made references are reported per unit. Each examined
// candidate adds one to `budget`; the one that would take it past `limit` is
// not examined and the search stops with "candidates" (the counter stays past
// the limit, so later searches of the query stop at their first candidate).
ReferenceSearch find_references(const world::World& world, world::UnitId unit, ast::ItemId item,
                                std::uint64_t& budget, std::uint64_t limit);

// The name each argument or port declaration of a list declares, one text
// per range: the last identifier at "[" "]" depth 0 before any "=" at that
// depth ("input logic [7:0] a" gives a, "b = 1" gives b). Parentheses do
// not count for depth. A range that is empty, holds no such identifier, or
// starts with "." or "{" (a named or concatenated entry) gives "".
std::vector<std::string> argument_names(std::span<const lexer::Token> tokens,
                                        std::span<const ide::ArgumentRange> ranges);

// The first of the items whose name is exactly `name`.
std::optional<ast::ItemId> child_named(const world::Unit& unit, std::span<const ast::ItemId> items,
                                       std::string_view name);

}  // namespace zandrel::checks

#endif  // ZANDREL_ANALYSIS_IDE_CHECKS_CHECKS_H
