// The functional-coverage rule coverage-weight-goal and the operations it is
// built from: the value of a number token, the target of an `option.`
// assignment (a coverpoint, a cross or a covergroup, reached through a
// handle or by walking back over the covergroup's tokens) and whether a
// coverpoint is listed by a cross.
//
// Token ranges are half-open index ranges of one file's lint facts tokens;
// a covergroup's range runs from its first token to the first token at or
// after its end.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_COVERAGE_H
#define ZANDREL_ANALYSIS_LINT_RULES_COVERAGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/rules/util.h"
#include "syntax/lexer.h"

namespace zandrel::coverage {

// The list is exactly one Number token whose value equals n. Sizes below 64
// bits keep only that many low bits (6'd100 is 36); x and z digits, points,
// exponents and values past 64 bits answer false.
bool number_equals(std::span<const lexer::Token> tokens, std::uint64_t n);

// The recorded reference at the token's span.
std::optional<util::TokenReference> handle_reference(const lint::LintContext& context, std::size_t index);

// The item, or for a typedef the declaration it leads to (none when it
// leads nowhere).
std::optional<world::ItemRef> through_typedef(const world::World& world, world::UnitId unit, ast::ItemId item);

// The name of `coverpoint a {` or `coverpoint a iff`, the keyword at k.
std::optional<std::string_view> single_name_expression(std::span<const lexer::Token> tokens, std::size_t k);

// The label when there is one, else the expression's name.
std::optional<std::string_view> label_or_expression(std::optional<std::string_view> label,
                                                    std::optional<std::string_view> expression);

// Some `cross` in the range lists the name before its ";" or "{".
bool crossed_in_range(std::span<const lexer::Token> tokens, facts::TokenRange range, std::string_view name);

// `crossed_in_range` holds in some covergroup range that holds the index.
bool crossed_in_covergroup(std::span<const facts::TokenRange> covergroups, std::size_t index,
                           std::span<const lexer::Token> tokens, std::string_view name);

// `crossed_in_range` over the covergroup item's tokens in its own file.
bool crossed_in_parent(const world::World& world, world::UnitId unit, std::string_view name, ast::ItemId covergroup);

void check_coverage_weight_goal(lint::LintContext& context);

}  // namespace zandrel::coverage

#endif  // ZANDREL_ANALYSIS_LINT_RULES_COVERAGE_H
