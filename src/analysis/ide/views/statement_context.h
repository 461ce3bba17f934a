// The statements that enclose a finding in a method body (if branches, case
// items, loops, or a body whose structure was not recognised), and the
// comparison of condition lists that the UVM model merges creations,
// sequence starts and connections by. Lists run outermost first; an empty
// list means unconditional.
#ifndef ZANDREL_ANALYSIS_IDE_VIEWS_STATEMENT_CONTEXT_H
#define ZANDREL_ANALYSIS_IDE_VIEWS_STATEMENT_CONTEXT_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::views {

struct IfContext {
  std::string condition;  // display text of the condition
  bool in_else = false;
  friend bool operator==(const IfContext&, const IfContext&) = default;
};
struct CaseContext {
  std::string text;  // "selector: label", "selector: default"
  friend bool operator==(const CaseContext&, const CaseContext&) = default;
};
struct LoopContext {
  std::vector<lexer::Token> header;  // an own copy, for counting the loop later
  std::string_view keyword;          // static text: "for", "foreach", "while", "repeat", "forever", "do"
  world::UnitId unit = 0;            // where names of the header resolve
  bool exits_early = false;          // break, continue or return in the body: may end early
  bool variable_assigned = false;    // a for loop's variable changes in the body: count not trusted
  friend bool operator==(const LoopContext&, const LoopContext&) = default;
};
struct UnstructuredContext {
  friend bool operator==(const UnstructuredContext&, const UnstructuredContext&) = default;
};
using StatementContext = std::variant<IfContext, CaseContext, LoopContext, UnstructuredContext>;

// The enclosing statements of one path to a finding, outermost first.
using CreationSite = std::vector<StatementContext>;

// Whether the first `count` records of both lists are equal: same kind;
// if: else flag and text; case: text; loop: both flags, keyword, unit and
// header tokens by flags, kind, text and span. The caller makes sure both
// lists hold `count` records.
bool node_keys_equal(std::span<const StatementContext> a, std::span<const StatementContext> b, std::size_t count);

// Whether the list starts with `prefix` (is at least as long and agrees on
// the prefix's records).
bool starts_with_conditions(std::span<const StatementContext> list, std::span<const StatementContext> prefix);

// Appends a copy of one record to a list the caller reserved.
void clone_condition(CreationSite& list, const StatementContext& record);

}  // namespace zandrel::views

#endif  // ZANDREL_ANALYSIS_IDE_VIEWS_STATEMENT_CONTEXT_H
