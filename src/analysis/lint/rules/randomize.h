// The rules that guard the result of randomize(): a call whose result is
// thrown away (randomize-result-discarded) and a call inside an immediate
// assert or assume (randomize-in-assert), with the token-level recognition
// of a randomize call that they and randomize-void-cast share, the decision
// whether a call reaches the built-in method, and the shaping of a fix's
// replacement statement, which cast-as-task uses too.
//
// Token indexes refer to the `tokens` of the linted file's lint facts. The
// two rules here count `end - first + 1` steps per body before reading it and
// stop at once when the budget is spent or the run is cancelled.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_RANDOMIZE_H
#define ZANDREL_ANALYSIS_LINT_RULES_RANDOMIZE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/lint/lint.h"
#include "syntax/lexer.h"

namespace zandrel::randomize {

enum class RandomizeReceiver : std::uint8_t {
  Bare = 0,         // randomize(...)
  Std = 1,          // std::randomize(...)
  ThisOrSuper = 2,  // this.… or super.…
  Object = 3,       // any other receiver: obj.randomize, a.b[i].randomize
};

enum class RandomizeTarget : std::uint8_t {
  Other = 0,       // a user's randomize, or a receiver that is no class object
  Builtin = 1,     // the built-in method
  Unresolved = 2,  // the receiver or its type does not resolve
};

// A statement that is one call of randomize and nothing else.
struct RandomizeCall {
  std::size_t name_token = 0;  // the "randomize" token, in the examined slice
  RandomizeReceiver receiver = RandomizeReceiver::Bare;
  bool through_macro = false;  // a macro use stands in the receiver
  friend bool operator==(const RandomizeCall&, const RandomizeCall&) = default;
};

// Reasons under which the randomize rules count places they cannot decide.
inline constexpr std::string_view kReasonRepeatedInclusion = "repeated inclusion";
inline constexpr std::string_view kReasonStatementStructure = "statement structure";
inline constexpr std::string_view kReasonMacro = "macro";
inline constexpr std::string_view kReasonUnresolvedReceiver = "unresolved receiver";

// The index just past the bracket that closes the one at `open`; none when
// the slice ends first. Only one-character punctuation counts, and "(", "["
// and "{" share one depth (their kinds are not matched).
std::optional<std::size_t> skip_bracketed(std::span<const lexer::Token> tokens, std::size_t open);

// Whether the whole slice is one call of randomize: an optional receiver of
// names, "." and "::", this, super, std, selects and macro uses; an optional
// argument list; an optional `with` clause. Candidates at bracket depth 0 are
// tried from the last to the first.
std::optional<RandomizeCall> bare_randomize_call(std::span<const lexer::Token> tokens);

// Whether the call named at `name` reaches the built-in randomize.
RandomizeTarget randomize_target(const lint::LintContext& context, Span name, RandomizeReceiver receiver);

// Whether tokens [first, end) hold a keyword assert or assume and an
// identifier randomize, anywhere.
bool assertion_with_randomize(std::span<const lexer::Token> tokens, std::size_t first, std::size_t end);

// The replacement for the statement at `span`: `text` as it is where the
// statement stands directly in a statement list (after begin, fork, a join,
// end, ";" or a label that follows one of those), else "begin <text> end".
std::string replacement_statement(const lint::LintContext& context, Span span, std::string_view text);

// The call text of a one-line statement ending in ";" for a fix that checks
// its result: the statement's text without the ";" and trailing white space.
// None when the file has no text, the span does not fall on character
// boundaries inside it, the statement spans lines or does not end with ";".
std::optional<std::string> fix_call_text(const lint::LintContext& context, Span span);

// Whether the compilation unit leaves the `uvm_fatal macro defined.
bool unit_defines_uvm_fatal(const lint::LintContext& context);

void check_randomize_result_discarded(lint::LintContext& context);
void check_randomize_in_assert(lint::LintContext& context);

}  // namespace zandrel::randomize

#endif  // ZANDREL_ANALYSIS_LINT_RULES_RANDOMIZE_H
