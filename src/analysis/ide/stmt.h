// Statement recogniser: reads the tokens of procedural code and recognises
// its statement structure without a syntax tree (blocks, branches, case
// items, loops, immediate assertions with their action blocks, event and
// delay controls, labels, attributes, compiler directives and macro calls
// standing as statements).
//
// It works on any token slice, also on raw file tokens that still hold
// directives and macro calls, and never reports a problem: a statement it
// cannot recognise makes the whole entry call answer none, and nothing
// gathered before the failure is kept. Every entry call runs on a fresh
// `StatementParser`; one run makes at most `kMaxSteps` statement calls and
// nests them at most `kMaxDepth` deep, which bounds both time and stack.
//
// Token ranges are [start, end) indices into the slice the entry was given.
#ifndef ZANDREL_ANALYSIS_IDE_STMT_H
#define ZANDREL_ANALYSIS_IDE_STMT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "syntax/lexer.h"

namespace zandrel::stmt {

// "No record" in `StatementTable::owner`.
inline constexpr std::uint32_t kNoRecord = 0xFFFFFFFFu;
inline constexpr std::size_t kMaxSteps = 200000;
inline constexpr std::size_t kMaxDepth = 200;

struct TokenRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// One branch of an "if" or of an immediate assertion's action block. The
// "else" record carries the same condition range as its "if" record.
struct Branch {
  bool is_else = false;
  TokenRange condition;  // inside the condition's parentheses
  friend bool operator==(const Branch&, const Branch&) = default;
};

// One item of a "case", "casex", "casez" or "randcase". A "randcase"
// selector is the keyword itself; `labels` is none for "default".
struct CaseItem {
  TokenRange selector;
  std::optional<TokenRange> labels;
  friend bool operator==(const CaseItem&, const CaseItem&) = default;
};

// One loop. `keyword` is "for", "foreach", "while", "repeat", "forever" or
// "do". A "do" loop's header lies in its "while" parentheses and its body
// ends at that "while"; a "forever" header is empty at the body's start.
struct Loop {
  TokenRange header;
  TokenRange body;
  std::string_view keyword;  // static text
  friend bool operator==(const Loop&, const Loop&) = default;
};

struct StatementRecord {
  std::optional<std::uint32_t> parent;  // always a smaller index than the record's own
  std::variant<Branch, CaseItem, Loop> kind;
  friend bool operator==(const StatementRecord&, const StatementRecord&) = default;
};

enum class ExtentKind : std::uint8_t {
  Simple = 0,              // a statement ended by ";", without the ";"
  AssertionCondition = 1,  // inside an immediate assertion's parentheses
  MacroCall = 2,           // a macro call standing as a statement, without a following ";"
  Delay = 3,               // a "#" delay with its value and time unit
};

struct StatementExtent {
  ExtentKind kind = ExtentKind::Simple;
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const StatementExtent&, const StatementExtent&) = default;
};

struct StatementTable {
  std::vector<StatementRecord> records;  // in creation order
  // Per token of the slice: the innermost record whose branch, item or body
  // holds it, or kNoRecord.
  std::vector<std::uint32_t> owner;
};

// The state of one recognition run.
struct StatementParser {
  std::vector<StatementRecord> records;
  std::vector<std::uint32_t> owner;  // empty: no token is marked
  std::optional<std::vector<StatementExtent>> extents;
  std::span<const lexer::Token> tokens;
  std::size_t steps = 0;  // statement calls so far in this run
  std::size_t depth = 0;  // statement calls active now
};

// The statements of the body of the first function or task in `tokens`
// (from after its header's first top-level ";" to "endfunction" or
// "endtask"), with the control record owning each token.
std::optional<StatementTable> body_statements(std::span<const lexer::Token> tokens);

// The index just past the one statement that starts at `start`.
std::optional<std::size_t> statement_end(std::span<const lexer::Token> tokens, std::size_t start);

// The extents of the one statement at `start`, and the index just past it.
std::optional<std::pair<std::vector<StatementExtent>, std::size_t>> statement_records(
    std::span<const lexer::Token> tokens, std::size_t start);

// The extents of every statement of the first function or task body.
std::optional<std::vector<StatementExtent>> subroutine_statements(std::span<const lexer::Token> tokens);

// The records enclosing the token at `index`, outermost first; empty for a
// token no record owns (or an index past the table).
std::vector<std::uint32_t> parent_chain(const StatementTable& table, std::size_t index);

// "for", "foreach" and "repeat" as they stand; "while" for every other text.
std::string_view loop_keyword_name(std::string_view keyword);

// Recognises the statement at `start` whose enclosing record is `parent`
// (kNoRecord at the top level): the index just past it, or none.
std::optional<std::size_t> parse_statement(StatementParser& parser, std::size_t start, std::uint32_t parent);

}  // namespace zandrel::stmt

#endif  // ZANDREL_ANALYSIS_IDE_STMT_H
