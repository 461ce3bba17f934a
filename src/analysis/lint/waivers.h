// Waiver and suppression comments of a source file. A waiver,
// "// <ID>[, <ID>...] waived: <reason>", records why rules do not apply to
// the statement or declaration right after it; a suppression,
// "// zandrel-lint: disable=<IDs> <reason>" (or "enable=", "disable-file="),
// switches rules off for a region or the whole file. IDs are rule IDs or
// style-guide references such as "FMT-2".
//
// The lint facts scan a file's comments once per unit and file and keep the
// results; the lint run marks the findings they cover; the waiver rules
// report comments that are malformed, name no rule or cover nothing.
#ifndef ZANDREL_ANALYSIS_LINT_WAIVERS_H
#define ZANDREL_ANALYSIS_LINT_WAIVERS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/world/world.h"
#include "syntax/lexer.h"
#include "syntax/span.h"

namespace zandrel::facts {
struct LintFacts;
}
namespace zandrel::lint {
struct Finding;
}

namespace zandrel::waivers {

// One comment of the file, found between active tokens.
struct SourceComment {
  // Index in the file's active tokens of the first token after the comment;
  // the number of tokens when none follows.
  std::uint64_t next_token = 0;
  // From the first "/" to the comment's end: a line comment ends before its
  // line break (and before a carriage return just before it), a block
  // comment after its "*/".
  Span span;
  bool line = false;  // "//" rather than "/*"
  friend bool operator==(const SourceComment&, const SourceComment&) = default;
};

enum class LintCommentKind : std::uint8_t { Waive = 0, Disable = 1, Enable = 2, DisableFile = 3 };

// One recognised lint comment: a waiver (kind `Waive`) or a suppression.
struct LintComment {
  std::vector<std::string> ids;  // in comment order, each trimmed
  std::string reason;            // trimmed; may be empty
  bool attached = false;         // waivers: the comment covers a statement or declaration
  std::uint32_t covered_start = 0;  // waivers when attached: the covered bytes, end exclusive
  std::uint32_t covered_end = 0;
  Span span;
  LintCommentKind kind = LintCommentKind::Waive;
  friend bool operator==(const LintComment&, const LintComment&) = default;
};

// A region end that reaches the end of the file.
inline constexpr std::uint32_t kToEndOfFile = 0xFFFFFFFFu;

// Where one suppression holds: bytes [start, end) for one ID.
struct SuppressionRegion {
  std::string id;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t comment = 0;  // index of the opening comment in `lint_comments`
  friend bool operator==(const SuppressionRegion&, const SuppressionRegion&) = default;
};

// An "enable=" of an ID that no open "disable=" matched.
struct UnmatchedEnable {
  Span span;  // the enable comment
  std::string id;
  friend bool operator==(const UnmatchedEnable&, const UnmatchedEnable&) = default;
};

// The lint comments of one file.
struct WaiverScan {
  std::vector<LintComment> lint_comments;  // in file order
  // Closed regions in closing order, then the ones still open at the end of
  // the file by opening comment.
  std::vector<SuppressionRegion> regions;
  std::vector<UnmatchedEnable> unmatched_enables;  // in file order
  friend bool operator==(const WaiverScan&, const WaiverScan&) = default;
};

// The comments between the file's active tokens (`tokens`, the lint facts'
// list) outside the code inactive in every inclusion, in text order. Empty
// when the snapshot has no text for the file.
std::vector<SourceComment> attach_waivers(const world::World& world, world::UnitId unit, FileId file,
                                          std::span<const lexer::Token> tokens);

// Reads the lint comments among the line comments, attaches each waiver to
// what follows it and builds the suppression regions.
WaiverScan collect_waivers(const world::World& world, FileId file, std::span<const lexer::Token> tokens,
                           std::span<const SourceComment> comments);

// The lint comment a line comment's text (after "//") makes; none when it
// follows neither syntax exactly. The result is not attached yet.
std::optional<LintComment> parse_lint_comment(std::string_view text);

// The bytes [start, end) that the statement or declaration beginning at
// token `index` spans, as a waiver before it covers them; none when nothing
// there can be covered (a closing keyword, a conditional directive, the end
// of the tokens).
std::optional<std::pair<std::uint32_t, std::uint32_t>> statement_end(std::span<const lexer::Token> tokens,
                                                                     std::size_t index);

// The first keyword token with the text in [start, end).
std::optional<std::size_t> find_keyword(std::span<const lexer::Token> tokens, std::size_t start, std::size_t end,
                                        std::string_view text);

bool is_semicolon(const lexer::Token& token);

// The start of the offset's line when only blanks precede the offset on it;
// the offset otherwise.
std::uint32_t line_start_if_blank(std::string_view text, std::uint32_t offset);

// An empty reason, "tbd" or "todo" in any letter case, or exactly "<reason>".
bool is_placeholder_reason(std::string_view reason);

// Marks the findings that a waiver or suppression covers with the covering
// comment rendered back as text. Findings of the rules about lint comments
// are never marked, and no finding is removed.
void apply_suppressions(const WaiverScan& scan, std::vector<lint::Finding>& findings);

// Where a waiver comment for a finding at `offset` goes: the start of the
// offset's line, and whether a waiver placed there would cover the offset.
std::pair<bool, std::uint32_t> waiver_line(std::string_view text, const facts::LintFacts& facts, std::uint32_t offset);

}  // namespace zandrel::waivers

#endif  // ZANDREL_ANALYSIS_LINT_WAIVERS_H
