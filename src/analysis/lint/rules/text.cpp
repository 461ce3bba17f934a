// The text and layout rules: trailing whitespace, characters outside ASCII,
// the final newline, line length, labels on the end keywords of named
// blocks, comments after `end` and the form of TODO notes; and the lines
// that this product's formatter would change, for projects that use it.
//
// Lines are the pieces of the text between line feeds; a carriage return just
// before a line feed belongs to the break, not to the line.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "analysis/disk_fs.h"
#include "analysis/ide/ide.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/json.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/world/world.h"
#include "syntax/format/format.h"

namespace zandrel::rules {

namespace {

using lexer::Token;
using lexer::TokenKind;

// The snapshot's text of the linted file; none when it has no text.
std::optional<std::string_view> text_rule_source(const lint::LintContext& context,
                                                 world::SharedSourceFile& keep) {
  // The returned view points into the string that `keep` holds, so a caller has to hold `keep` for
  // as long as it uses the text.
  keep = world::source_file(*context.world, context.file);
  if (!keep || !keep->text) return std::nullopt;
  return std::string_view(*keep->text);
}

// Calls `each(start, end)` for every line, `end` before the carriage return
// of a CR LF break, including a last line without a line feed; stops when it
// answers false.
template <typename Each>
void text_rule_lines(std::string_view text, Each&& each) {
  std::size_t start = 0;
  // The comparison lets an empty text through once, so it yields the single empty line (0, 0).
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
    std::size_t end = stop;
    // The carriage return is cut only where a line feed follows; one at the very end of the text
    // stays in the last line. For "a\r\n" the line feed is at 2 and `end` drops to 1. `end >
    // start` keeps the test from reading the byte before an empty line.
    if (lf != std::string_view::npos && end > start && text[end - 1] == '\r') --end;
    if (!each(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end))) return;
    if (lf == std::string_view::npos) return;
    start = lf + 1;
    // Without this return, "a\n" would yield a second, empty line at (2, 2).
    if (start == text.size()) return;  // the text ends with its line feed
  }
}

// The length of the UTF-8 sequence a lead byte starts (1 for a stray byte).
std::size_t text_rule_seq_length(unsigned char lead) {
  // Bytes from 0xF8 up fail this test and come out of the next one as 1. Continuation bytes, 0x80
  // to 0xBF, reach the last return, also 1.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The code point at `at` and its byte count; an invalid sequence gives one
// byte and U+FFFD.
std::pair<std::uint32_t, std::size_t> text_rule_decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  const std::size_t n = text_rule_seq_length(lead);
  // A stray byte, or a sequence cut off by the end of the text, consumes one byte. The count is at
  // least 1 in every case, which is what keeps the callers' loops moving.
  if (n == 1 || at + n > text.size()) return {0xFFFD, 1};
  // The mask removes the length bits of the lead byte, and each continuation byte then adds six
  // bits. For E2 82 AC: 0xE2 & 0x0F is 0x2, with 0x02 it becomes 0x82, and with 0x2C it becomes
  // 0x20AC.
  std::uint32_t cp = lead & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(text[at + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

bool text_rule_word_char(char c) {
  // Bytes of non-ASCII characters fail all the ranges, so such a letter next to a word counts as a
  // boundary.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool text_rule_owner_char(char c) { return text_rule_word_char(c) || c == '-' || c == '.'; }

// Whether `rest` (starting at "TODO") reads TODO:<owner>:<P1|P2|P3>: <text>.
bool text_rule_todo_well_formed(std::string_view rest) {
  if (!rest.starts_with("TODO:")) return false;
  rest.remove_prefix(5);
  const std::size_t owner_end = rest.find(':');
  if (owner_end == std::string_view::npos || owner_end == 0) return false;
  if (!std::all_of(rest.begin(), rest.begin() + owner_end, text_rule_owner_char)) return false;
  rest.remove_prefix(owner_end + 1);
  const std::size_t priority_end = rest.find(':');
  if (priority_end == std::string_view::npos) return false;
  const std::string_view priority = rest.substr(0, priority_end);
  if (priority != "P1" && priority != "P2" && priority != "P3") return false;
  rest.remove_prefix(priority_end + 1);
  if (!rest.starts_with(' ')) return false;
  rest.remove_prefix(1);
  // One space after the last colon is required but not enough: something other than blanks must
  // follow. `rest` runs to the end of the comment, so text on a later line of a block comment
  // counts too.
  return std::any_of(rest.begin(), rest.end(), [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
}

Span text_rule_span(const lint::LintContext& context, std::size_t start, std::size_t end) {
  // Spans hold 32-bit offsets, so positions computed as `std::size_t` are narrowed in this one
  // place.
  return Span{context.file, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

}  // namespace

// Walks the lines and the string tokens side by side. Both come in text order, so one cursor into
// `strings` that moves forward is enough, with no search for each line.
void TrailingWhitespaceRule::check(lint::LintContext& context) const {
  world::SharedSourceFile keep;
  const auto text = text_rule_source(context, keep);
  if (!text) return;
  std::vector<Span> strings;
  for (const Token& t : context.facts->tokens)
    if (t.kind == TokenKind::String) strings.push_back(t.span);
  std::size_t next_string = 0;
  text_rule_lines(*text, [&](std::uint32_t start, std::uint32_t end) {
    if (!context.step()) return false;
    // `f` moves back to the first blank of the run that ends the line; the finding covers `f` to
    // `end`, without the line break.
    std::uint32_t f = end;
    while (f > start && ((*text)[f - 1] == ' ' || (*text)[f - 1] == '\t')) --f;
    if (f == end) return true;
    while (next_string < strings.size() && strings[next_string].end <= f) ++next_string;
    // Blanks inside a string literal that runs over a line break are part of its value, so they
    // are not reported. With a string at 10 to 30 and blanks at 18 to 20, `f` is 18 and lies
    // inside it. A string that ends at 18 has already been passed by the loop above, and the
    // blanks are reported.
    if (next_string < strings.size() && strings[next_string].start <= f) return true;
    report(context, std::nullopt, text_rule_span(context, f, end), "Trailing whitespace");
    return true;
  });
}

void AsciiOnlyRule::check(lint::LintContext& context) const {
  world::SharedSourceFile keep;
  const auto text = text_rule_source(context, keep);
  if (!text) return;
  // Limits the rule to one finding for a line, at its first character outside ASCII; the line feed
  // branch resets it.
  bool line_reported = false;
  for (std::size_t at = 0; at < text->size();) {
    if ((*text)[at] == '\n') {
      line_reported = false;
      ++at;
      continue;
    }
    const auto [cp, n] = text_rule_decode(*text, at);
    // Bytes that are not valid UTF-8 decode to U+FFFD, which is above 127, so they are reported as
    // well, under that code point.
    if (cp >= 128 && !line_reported) {
      if (!context.step()) return;
      line_reported = true;
      report_with(context, std::nullopt, text_rule_span(context, at, at + n),
                  fmt::format("Character U+{:04X} is not ASCII", cp));
    }
    at += n;
  }
}

void FinalNewlineRule::check(lint::LintContext& context) const {
  world::SharedSourceFile keep;
  const auto source = text_rule_source(context, keep);
  // An empty file has no last line to end, so it passes. The check also has to come before
  // `text.back()`, which needs at least one character.
  if (!source || source->empty()) return;
  const std::string_view text = *source;
  if (text.back() != '\n') {
    // The span is empty and sits at the end of the text, where the newline belongs.
    report(context, std::nullopt, text_rule_span(context, text.size(), text.size()),
           "The file does not end with a newline");
    return;
  }
  // A file that consists of one line feed passes, and so does one that is a lone CR LF, through
  // the test below.
  if (text == "\n") return;
  // The file ends with a blank line when its last break directly follows another one, in either
  // break style. A last line that holds spaces does not match here; TrailingWhitespaceRule reports
  // it.
  if (!text.ends_with("\n\n") && !(text.size() >= 3 && text.ends_with("\n\r\n"))) return;
  // Walks back over all the final breaks, so the span also includes the break of the last line
  // with content. For "a\n\n\n" it is 1 to 4.
  std::size_t from = text.size();
  while (from > 0 && (text[from - 1] == '\n' || text[from - 1] == '\r')) --from;
  report(context, std::nullopt, text_rule_span(context, from, text.size()), "The file ends with blank lines");
}

void LineLengthRule::check(lint::LintContext& context) const {
  world::SharedSourceFile keep;
  const auto text = text_rule_source(context, keep);
  if (!text) return;
  const std::int64_t limit = param(context, "max");
  // `param` answers 0 for a parameter it does not find; the lower bound of 1 keeps the division
  // below from dividing by zero.
  const std::int64_t tab = std::max<std::int64_t>(1, param(context, "tab-width"));
  text_rule_lines(*text, [&](std::uint32_t start, std::uint32_t end) {
    if (!context.step()) return false;
    std::int64_t width = 0;
    for (std::size_t at = start; at < end;) {
      if ((*text)[at] == '\t') {
        // A tab advances to the next multiple of `tab`, and by a full step when the width is
        // already on one. With a tab width of 4, width 5 becomes 8 and width 4 also becomes 8.
        width = tab * (width / tab + 1);
        ++at;
        continue;
      }
      // The width counts code points, not bytes, so a three-byte character adds 1. Each invalid
      // byte also adds 1.
      at += text_rule_decode(*text, at).second;
      ++width;
    }
    // A line exactly as long as the limit passes. The finding spans the whole line, not just the
    // excess.
    if (width > limit)
      report_with(context, std::nullopt, text_rule_span(context, start, end),
                  fmt::format("This line is {} characters long (the limit is {})", width, limit));
    return true;
  });
}

void EndLabelRule::check(lint::LintContext& context) const {
  // Plain `end` is not in this list, so blocks closed by it need no label under this rule.
  static constexpr std::string_view kLabelled[] = {"endclass",     "endfunction", "endtask",     "endmodule",
                                                   "endinterface", "endpackage",  "endgroup",    "endproperty",
                                                   "endsequence",  "endclocking"};
  const std::vector<Token>& tokens = context.facts->tokens;
  // These ranges count tokens, not bytes, and are compared with the index `i`. They have to be in
  // ascending order, since `next_define` moves only forward.
  const std::vector<facts::TokenRange>& defines = context.facts->defines;
  std::size_t next_define = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Keyword) continue;
    if (std::find(std::begin(kLabelled), std::end(kLabelled), t.view()) == std::end(kLabelled)) continue;
    while (next_define < defines.size() && defines[next_define].end <= i) ++next_define;
    // End keywords inside a macro definition are left alone. With a range of 10 to 20, token 12 is
    // skipped, while token 20 is checked because the end is exclusive.
    if (next_define < defines.size() && defines[next_define].start <= i) continue;
    if (!context.step()) return;
    // The colon alone satisfies the rule; the name after it is not compared with the block's. A
    // keyword that is the last token of the file has no colon and is reported.
    if (i + 1 < tokens.size() && tokens[i + 1].is(TokenKind::Punct, ":")) continue;
    report_with(context, std::nullopt, t.span,
                fmt::format("`{}` has no label: write `{} : <name>`", t.view(), t.view()));
  }
}

void EndCommentRule::check(lint::LintContext& context) const {
  world::SharedSourceFile keep;
  const auto text = text_rule_source(context, keep);
  if (!text) return;
  const std::vector<Token>& tokens = context.facts->tokens;
  for (const waivers::SourceComment& comment : context.facts->comments) {
    // `next_token` is the index of the token that follows the comment, so the one before it is at
    // `next_token - 1`. Zero means that no token precedes the comment.
    if (comment.next_token == 0 || comment.next_token > tokens.size()) continue;
    const std::size_t at = comment.next_token - 1;
    const Token& t = tokens[at];
    const bool bare_end = t.is(TokenKind::Keyword, "end");
    // In `end : name` the token before the comment is the name, so the two tokens before that must
    // be the colon and `end`. `at >= 2` keeps those look-backs inside the list.
    const bool labelled_end = t.kind == TokenKind::Ident && at >= 2 && tokens[at - 1].is(TokenKind::Punct, ":") &&
                              tokens[at - 2].is(TokenKind::Keyword, "end");
    if (!bare_end && !labelled_end) continue;
    // Both conditions must hold for the `substr` below: the start must not lie past the text, and
    // the length must not wrap around below zero.
    if (t.span.end > comment.span.start || comment.span.start > text->size()) continue;
    // A line feed between the token and the comment means the comment stands on a later line and
    // does not belong to the `end`.
    if (text->substr(t.span.end, comment.span.start - t.span.end).find('\n') != std::string_view::npos) continue;
    report_with(context, std::nullopt, comment.span,
                fmt::format("A comment after `{}`: remove it (end comments go stale)", t.view()));
  }
}

void TodoFormatRule::check(lint::LintContext& context) const {
  world::SharedSourceFile keep;
  const auto text = text_rule_source(context, keep);
  if (!text) return;
  for (const waivers::SourceComment& comment : context.facts->comments) {
    // A span that does not fit the text is skipped, since `substr` throws for a start past the
    // end.
    if (comment.span.end > text->size() || comment.span.start > comment.span.end) continue;
    const std::string_view body = text->substr(comment.span.start, comment.span.length());
    for (std::size_t at = body.find("TODO"); at != std::string_view::npos; at = body.find("TODO", at + 1)) {
      if (at > 0 && text_rule_word_char(body[at - 1])) continue;
      if (at + 4 < body.size() && text_rule_word_char(body[at + 4])) continue;
      if (text_rule_todo_well_formed(body.substr(at))) continue;
      const std::size_t start = comment.span.start + at;
      report(context, std::nullopt, text_rule_span(context, start, start + 4),
             "Write TODOs as `TODO:<owner>:<P1|P2|P3>: <text>`");
    }
  }
}

// ---------------------------------------------------------------------------
// Formatter drift

namespace {

// A whole number from `lo` to `hi` written as one: digits only, so that
// negative numbers, fractions and exponents are refused.
std::optional<std::uint64_t> drift_whole_number(std::string_view json_text, const json::JsonValue& v,
                                                std::uint64_t lo, std::uint64_t hi) {
  // `v.start` and `v.end` are offsets into the text that was parsed, so `json_text` must be that
  // same text.
  if (v.kind != json::JsonKind::Number || v.end > json_text.size() || v.start >= v.end) return std::nullopt;
  const std::string_view written = json_text.substr(v.start, v.end - v.start);
  // The spelling is checked because the parsed number no longer shows it: "2.0" and "2e0" both
  // give 2 but are refused.
  if (!std::all_of(written.begin(), written.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // The range is tested on the double, before the cast, because converting a double too large for
  // the integer type is undefined behaviour.
  if (v.number < static_cast<double>(lo) || v.number > static_cast<double>(hi)) return std::nullopt;
  return static_cast<std::uint64_t>(v.number);
}

std::optional<bool> drift_flag(const json::JsonValue& v) {
  if (v.kind != json::JsonKind::Bool) return std::nullopt;
  return v.boolean;
}

// Applies the members of a settings object in order (of a repeated key the
// last counts); a value its key does not accept leaves the setting as it
// was; "enable" sets `enable` when it is true or false.
void drift_apply_settings(std::string_view json_text, const json::JsonValue& object, format::FormatOptions& o,
                          bool& enable) {
  for (const json::JsonMember& member : object.members) {
    const std::string_view key = member.key;
    const json::JsonValue& v = member.value;
    if (key == "indentSize") {
      if (auto n = drift_whole_number(json_text, v, 1, 16)) o.indent_size = *n;
    } else if (key == "useTabs") {
      if (auto b = drift_flag(v)) o.use_tabs = *b;
    } else if (key == "listIndent") {
      // Every value other than the string "align", of whatever type, selects Indent. A later
      // `listIndent` can therefore undo an earlier "align".
      const bool align = v.kind == json::JsonKind::String && v.text == "align";
      o.list_indent = align ? format::ListIndent::Align : format::ListIndent::Indent;
    } else if (key == "maxBlankLines") {
      if (auto n = drift_whole_number(json_text, v, 0, 100)) o.max_blank_lines = *n;
    } else if (key == "indentCaseItems") {
      if (auto b = drift_flag(v)) o.indent_case_items = *b;
    } else if (key == "continuationIndent") {
      if (auto n = drift_whole_number(json_text, v, 0, 4)) o.continuation_indent = *n;
    } else if (key == "preprocessorIndent") {
      // A value that is not a string is treated as an empty name and, like an unknown name,
      // selects Keep.
      const std::string_view named = v.kind == json::JsonKind::String ? std::string_view(v.text) : "";
      o.preprocessor_indent = named == "indent"    ? format::PreprocessorIndent::Indent
                              : named == "column0" ? format::PreprocessorIndent::Column0
                                                   : format::PreprocessorIndent::Keep;
    } else if (key == "trimTrailingWhitespace") {
      if (auto b = drift_flag(v)) o.trim_trailing_whitespace = *b;
    } else if (key == "enable") {
      // Switching off does not end the loop, so a later "enable" can still change the result.
      if (auto b = drift_flag(v)) enable = *b;
    }
  }
}

// The formatter settings for a file: the rule's defaults, changed by the
// file's settings file when there is one that reads as a JSON object. None
// when that file switches formatting off.
std::optional<format::FormatOptions> drift_options(std::string_view file_path) {
  // The rule's own defaults, spelled out so that they do not follow a change
  // of the formatter's.
  format::FormatOptions options;
  options.indent_size = 2;
  options.use_tabs = false;
  options.list_indent = format::ListIndent::Indent;
  options.max_blank_lines = 0;
  options.indent_case_items = true;
  options.continuation_indent = 1;
  options.preprocessor_indent = format::PreprocessorIndent::Keep;
  options.trim_trailing_whitespace = true;
  if (file_path.empty()) return options;
  const std::optional<std::string> settings_path = ide::format_settings_file(file_path);
  if (!settings_path) return options;
  const std::optional<std::string> text = disk_fs::read_utf8_text(*settings_path);
  // Format Document does not read a file that starts with a byte-order mark
  // as JSON either: both fall back to defaults.
  if (!text || text->starts_with("\xEF\xBB\xBF")) return options;
  const json::Document document = json::parse_document(*text, true);
  // A failed parse leaves no JsonValue in the variant, so the pointer is null and the defaults
  // apply.
  const json::JsonValue* value = std::get_if<json::JsonValue>(&document);
  if (!value || value->kind != json::JsonKind::Object) return options;
  bool enable = true;
  drift_apply_settings(*text, *value, options, enable);
  // None differs from the defaults: the caller then reports nothing for the file, whereas defaults
  // still lead to a comparison.
  if (!enable) return std::nullopt;
  return options;
}

}  // namespace

void FormatterDriftRule::check(lint::LintContext& context) const {
  if (!context.own_formatter) return;
  const world::SharedSourceFile source = world::source_file(*context.world, context.file);
  if (!source || !source->text) return;
  const std::string_view text = *source->text;
  const std::vector<std::uint32_t>& starts = world::init_line_index(*source).line_starts;

  const std::optional<format::FormatOptions> options = drift_options(world::store_path(*context.world, context.file));
  if (!options) return;
  // An empty list means the file is already formatted and gives no finding; no list at all means
  // the formatter gave up, which is counted as undecided.
  const std::optional<std::vector<format::LineEdit>> edits = format::format_text(text, *options);
  if (!edits) {
    count_unknown(context, "the formatter cannot format this file");
    return;
  }

  // Lines past the last one map to the end of the text, and starts are clamped to it, so the spans
  // built from them stay within the text.
  auto line_start = [&](std::size_t line) -> std::size_t {
    return line < starts.size() ? std::min<std::size_t>(starts[line], text.size()) : text.size();
  };
  for (std::size_t i = 0; i < edits->size();) {
    const std::size_t first = (*edits)[i].line;
    std::size_t last = first;
    for (++i; i < edits->size() && (*edits)[i].line == last + 1; ++i) last = (*edits)[i].line;
    if (!context.step()) return;
    const std::size_t start = line_start(first);
    const std::size_t end = last + 1 < starts.size() ? std::max(start, line_start(last + 1) - 1) : text.size();
    const std::string lines =
        first == last ? fmt::format("Line {} is", first + 1) : fmt::format("Lines {}-{} are", first + 1, last + 1);
    report_with(context, std::nullopt, text_rule_span(context, start, std::max(start, end)),
                lines + " not as the formatter makes them: format the file (Format Document)");
  }
}

}  // namespace zandrel::rules
