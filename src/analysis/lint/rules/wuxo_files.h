// The token tests of the time-unit rules and the check of delay-without-unit:
// whether a number carries a time unit, whether a delay's value is a plain
// non-zero number, whether a token starts a delay or time value, and whether
// a macro's body (directly or through the macros it uses) holds one.
//
// The tests read a token list of a file's lint facts or of a macro body; an
// index past the end answers false. A "#" right after an identifier, "::" or
// one of the keywords class, module, program, extends and interface opens a
// parameter value list and is no delay.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_WUXO_FILES_H
#define ZANDREL_ANALYSIS_LINT_RULES_WUXO_FILES_H

#include <cstddef>
#include <span>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "syntax/lexer.h"
#include "syntax/macro_table.h"

namespace zandrel::wuxo_files {

// Macros are followed through the bodies of others up to this depth.
inline constexpr unsigned kMaxMacroDelayDepth = 15;

// The memory of `macro_uses_delays` for one run of timeunit-first: the
// unit's definitions by name (a later definition of a name replaces an
// earlier one) and each definition's answer once known. Borrows the unit's
// definitions; lives no longer than the world that holds them.
struct DelayMemo {
  boost::unordered_flat_map<std::string_view, const macro_table::MacroDef*> macros;
  boost::unordered_flat_map<const macro_table::MacroDef*, bool> results;
};

// Whether the token index lies in one of the facts' define directives
// (bisection over `defines`, which are sorted by start).
bool in_define(const facts::LintFacts& facts, std::size_t index);

// Fills `macros` from the definitions in their order.
DelayMemo delay_memo(std::span<const macro_table::MacroDefPtr> definitions);

// The token is a number with a time unit: 10ns, 1.5us, 1step, or a number
// followed by a unit identifier with nothing at all between them.
bool time_literal_at(std::span<const lexer::Token> tokens, std::size_t index);

// The delay value that begins at the index (the token after a "#") is a
// number, or a parenthesised min:typ:max list of numbers, without a time
// unit and certainly not zero: #10, #(10), #(1:2:3); not #0, #(0), #10ns,
// #'hx, #d or #(d+1).
bool unitless_delay_at(std::span<const lexer::Token> tokens, std::size_t index);

// The token starts a delay (#d, #10, #(...)) or is a time literal.
bool time_value_at(std::span<const lexer::Token> tokens, std::size_t index);

// Whether the definition's body holds a delay or time value, directly or in
// a macro it uses (followed while `depth` is at most kMaxMacroDelayDepth). A
// definition met again while its own answer is pending counts as false.
bool macro_uses_delays(DelayMemo& memo, const macro_table::MacroDef& definition, unsigned depth);

void check_delay_without_unit(lint::LintContext& context);

}  // namespace zandrel::wuxo_files

#endif  // ZANDREL_ANALYSIS_LINT_RULES_WUXO_FILES_H
