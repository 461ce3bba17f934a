// Small operations that several UVM lint rules share, each over the linted
// file of one `LintContext`: the calls of UVM library methods in the file,
// the recorded name reference at a span, the value of a string literal, the
// arguments of a call and one argument by name or position, the class that
// declares a method, and whether a declaration belongs to the UVM library.
//
// None of them reports findings or counts steps; the rules that call them
// do both. Token indexes refer to the linted file's lint facts `tokens`.
#ifndef ZANDREL_ANALYSIS_LINT_RULES_UTIL_H
#define ZANDREL_ANALYSIS_LINT_RULES_UTIL_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "syntax/lexer.h"

namespace zandrel::util {

using facts::TokenRange;

// One call of a UVM library method in the linted file.
struct UvmMethodCall {
  std::size_t name_token = 0;
  ast::ReferenceId reference = 0;
  world::ItemRef declaration;
  std::optional<std::string> class_name;  // the class that declares the method
};

// The recorded reference segment at a span. `segment` is borrowed from the
// unit, valid while the world is held.
struct TokenReference {
  const ast::Segment* segment = nullptr;
  std::uint16_t segment_number = 0;
  ast::ReferenceId reference = 0;
  std::optional<world::ItemRef> target;  // the path resolved up to this segment
};

// The answer of `call_argument`.
struct ArgumentFound {
  TokenRange range;
  friend bool operator==(const ArgumentFound&, const ArgumentFound&) = default;
};
struct ArgumentAbsent {
  friend bool operator==(const ArgumentAbsent&, const ArgumentAbsent&) = default;
};
// The argument is named but its parentheses do not close before the tokens end.
struct ArgumentUnclosed {
  friend bool operator==(const ArgumentUnclosed&, const ArgumentUnclosed&) = default;
};
using ArgumentLookup = std::variant<ArgumentFound, ArgumentAbsent, ArgumentUnclosed>;

// The value of a string literal: a view of the token's own text when it
// holds no backslash, else the decoded bytes as an owned text.
using LiteralValue = std::variant<std::string_view, std::string>;

// The calls, in the linted file, of methods named `names` that resolve into
// the UVM library, in the order of the unit's occurrence list for the file.
std::vector<UvmMethodCall> uvm_method_calls(const lint::LintContext& context, std::span<const std::string_view> names);

// The reference segment recorded at exactly `span` in the context's unit.
std::optional<TokenReference> reference_at(const lint::LintContext& context, Span span);

// The value of a String token; none for any other token.
std::optional<LiteralValue> string_literal_value(const lexer::Token& token);
// The value as a view, whichever form it has.
inline std::string_view literal_text(const LiteralValue& value) {
  if (const auto* view = std::get_if<std::string_view>(&value)) return *view;
  return std::get<std::string>(value);
}

// The name of the class that declares the method: its parent class, else
// the class named by the prefix of an out-of-block body.
std::optional<std::string> method_class_name(const lint::LintContext& context, world::UnitId unit, ast::ItemId item);

// Whether the item is declared in a file of the UVM library.
bool in_uvm_library(const lint::LintContext& context, world::UnitId unit, ast::ItemId item);

// The argument ranges of the call whose "(" is at `open`; none when `open`
// is no "(" or the list does not close.
std::optional<std::vector<TokenRange>> call_arguments(std::span<const lexer::Token> tokens, std::size_t open);

// The argument named `name` (".name(...)"), else the positional argument at
// `position`.
ArgumentLookup call_argument(std::span<const lexer::Token> tokens, std::span<const TokenRange> arguments,
                             std::size_t position, std::string_view name);

// Whether the text of a Number token is zero: 1 when it is (0, 0.0, 'b0,
// 4'h0_0), 0 when it is not (10, 1.5, 'h1, 1e3), 2 when it cannot be told
// (x, z or ? digits, a base without digits).
int zero_literal(std::string_view text);

// +1 for "(", "[", "{"; -1 for ")", "]", "}"; 0 for any other token. The
// three shapes share one depth: callers count nesting, not matching pairs.
int bracket_step(const lexer::Token& token);

}  // namespace zandrel::util

#endif  // ZANDREL_ANALYSIS_LINT_RULES_UTIL_H
