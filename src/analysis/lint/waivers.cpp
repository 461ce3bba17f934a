/*
 * Finds the comments of a source file, reads waivers and suppressions out of them and marks the
 * lint findings they cover. Three calls form the path: attach_waivers scans the text between the
 * active tokens, collect_waivers parses the line comments and works out which bytes each one
 * governs, and apply_suppressions writes the outcome into the findings. The first two need the
 * same token list, because a comment names the token after it by index. statement_end decides how
 * far a waiver reaches, and waiver_line uses it to predict whether a waiver not yet written would
 * cover an offset. Positions are byte offsets into the file's text, and nothing is kept between
 * calls.
 */
#include "analysis/lint/waivers.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "analysis/ide/stmt.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "base/utf8.h"

namespace zandrel::waivers {

namespace {

// A comment that starts with this prefix is committed to the suppression syntax: if that parse
// fails, the waiver syntax is not tried.
constexpr std::string_view kWaiverSuppressionPrefix = "zandrel-lint:";

// Keywords that close or continue a construct: a waiver before them covers nothing.
constexpr std::array<std::string_view, 20> kWaiverClosingKeywords = {
    "end",         "else",        "join",        "join_any",    "join_none",   "endcase",    "endtask",
    "endclass",    "endgroup",    "endmodule",   "endpackage",  "endprogram",  "endchecker", "endspecify",
    "endfunction", "endproperty", "endsequence", "endgenerate", "endclocking", "endinterface"};
// Directives a waiver cannot cover: conditional compilation.
constexpr std::array<std::string_view, 5> kWaiverUncoverableDirectives = {"else", "ifdef", "ifndef", "elsif",
                                                                          "endif"};
// Words that may stand before `function` or `task`. statement_end steps over them to find the
// keyword, and notes `pure` and `extern` because such a prototype has no body and so no closing
// keyword to search for.
constexpr std::array<std::string_view, 7> kWaiverQualifierWords = {"pure",    "local",     "static",   "extern",
                                                                   "virtual", "protected", "automatic"};
// First words after which the recogniser's answer is not the covered statement.
constexpr std::array<std::string_view, 14> kWaiverDeclarationWords = {
    "task",    "pure",    "class",   "local",    "module",    "static",    "extern",
    "virtual", "package", "program", "function", "interface", "protected", "covergroup"};

template <std::size_t N>
bool waivers_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

bool waivers_punct(const lexer::Token& t, std::string_view text) {
  return t.kind == lexer::TokenKind::Punct && t.text == text;
}

// +1 for an opening bracket, -1 for a closing one, 0 otherwise.
int waivers_depth_change(const lexer::Token& t) {
  // Only one-character tokens count, so an attribute mark such as "(*" leaves the depth alone.
  if (t.kind != lexer::TokenKind::Punct || t.text.size() != 1) return 0;
  const char c = t.view()[0];
  if (c == '(' || c == '[' || c == '{') return 1;
  if (c == ')' || c == ']' || c == '}') return -1;
  return 0;
}

// The hyphen admits style-guide references such as "FMT-2". Blanks are refused, which is what
// keeps ordinary prose from being read as a list of IDs.
bool waivers_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Empty items are kept, so the result has at least one element: "A, B" gives "A" and "B", "A,,B"
// has an empty string in the middle, and an empty list gives one empty string. Callers that care
// must test for empty IDs themselves.
std::vector<std::string> waivers_split_ids(std::string_view list) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = list.find(',', from);
    out.emplace_back(utf8::trim_white_space(list.substr(from, comma == std::string_view::npos ? comma : comma - from)));
    if (comma == std::string_view::npos) return out;
    from = comma + 1;
  }
}

// The byte offset of the first Unicode white-space character, or the size.
std::size_t waivers_first_white_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto [cp, length] = utf8::decode_at(text, i);
    if (utf8::is_white_space(cp)) return i;
    // Steps at least one byte even if the decoder reports a length of zero, so the loop ends on
    // any input.
    i += std::max<std::size_t>(length, 1);
  }
  return text.size();
}

// Takes the text after the prefix. Unlike the waiver parser it does not check the characters of
// the IDs, so empty or odd IDs are passed on in the result.
std::optional<LintComment> waivers_parse_suppression(std::string_view rest) {
  rest = utf8::trim_white_space(rest);
  LintComment c;
  std::string_view after;
  if (rest.starts_with("disable-file=")) {
    c.kind = LintCommentKind::DisableFile;
    // The offsets 13, 8 and 7 are the lengths of the matched words including "=", and must change
    // together with them.
    after = rest.substr(13);
  } else if (rest.starts_with("disable=")) {
    c.kind = LintCommentKind::Disable;
    after = rest.substr(8);
  } else if (rest.starts_with("enable=")) {
    c.kind = LintCommentKind::Enable;
    after = rest.substr(7);
  } else {
    return std::nullopt;
  }
  // The first white space ends the ID list and starts the reason: "disable=A,B slow path" gives
  // the IDs "A" and "B" and the reason "slow path". Without white space the reason is empty.
  const std::size_t blank = waivers_first_white_space(after);
  c.ids = waivers_split_ids(after.substr(0, blank));
  c.reason = std::string(utf8::trim_white_space(after.substr(blank)));
  return c;
}

// The leading space in the marker means at least one character must precede it, as the caller has
// trimmed the text. For "FMT-2 waived: legacy" the marker is found at 5, the ID is "FMT-2", and
// the reason is read from 5 + 8 = 13 and trimmed to "legacy".
std::optional<LintComment> waivers_parse_waiver(std::string_view text) {
  std::size_t at = text.find(" waived:");
  std::size_t marker = 8;
  if (at == std::string_view::npos) {
    at = text.find(" waived :");
    marker = 9;
  }
  if (at == std::string_view::npos) return std::nullopt;
  LintComment c;
  c.kind = LintCommentKind::Waive;
  c.ids = waivers_split_ids(text.substr(0, at));
  // One bad ID rejects the whole comment, so a sentence like "see notes waived: x" is no waiver.
  // The separate empty test is needed because all_of is true for an empty string.
  for (const std::string& id : c.ids)
    if (id.empty() || !std::all_of(id.begin(), id.end(), waivers_id_char)) return std::nullopt;
  c.reason = std::string(utf8::trim_white_space(text.substr(at + marker)));
  return c;
}

// The bytes of [from, to) outside the inactive ranges, as sub-ranges in order.
void waivers_scan_gap(std::string_view text, std::uint32_t from, std::uint32_t to, std::uint64_t next_token,
                      FileId file, std::vector<SourceComment>& out) {
  std::uint32_t i = from;
  // An opener needs two bytes, so the last byte of the range alone cannot start a comment.
  while (i + 1 < to) {
    if (text[i] != '/' || (text[i + 1] != '*' && text[i + 1] != '/')) {
      ++i;
      continue;
    }
    // A comment with no terminator inside the range runs to the end of the range.
    std::uint32_t end = to;
    const bool line = text[i + 1] == '/';
    if (line) {
      // Cutting the text at `to` rather than taking a slice from `i` keeps the results as file
      // offsets while still hiding terminators beyond the range.
      const std::size_t lf = text.substr(0, to).find('\n', i + 2);
      if (lf != std::string_view::npos) end = static_cast<std::uint32_t>(lf);
      if (end > i && text[end - 1] == '\r') --end;
    } else {
      const std::size_t close = text.substr(0, to).find("*/", i + 2);
      if (close != std::string_view::npos) end = static_cast<std::uint32_t>(close + 2);
    }
    out.push_back({next_token, {file, i, end}, line});
    // Resuming at the comment's end keeps a "//" inside a block comment from being reported as a
    // second comment.
    i = end;
  }
}

// The first token of the scan that `statement_end` asks for: past attributes.
std::optional<std::size_t> waivers_skip_attributes(std::span<const lexer::Token> tokens, std::size_t i) {
  // Several attribute groups may follow one another, so the loop runs until a token other than
  // "(*" stands at `i`.
  while (i < tokens.size() && waivers_punct(tokens[i], "(*")) {
    std::size_t k = i + 1;
    while (k < tokens.size() && !waivers_punct(tokens[k], "*)")) ++k;
    // Gives up both when the group is never closed and when its "*)" is the last token, since no
    // statement follows in either case.
    if (k + 1 >= tokens.size()) return std::nullopt;
    i = k + 1;
  }
  return i;
}

// Step 8 of the statement's end: the bracket-depth scan for a plain or macro
// statement.
std::uint32_t waivers_scan_end(std::span<const lexer::Token> tokens, std::size_t start, bool macro) {
  // `tokens` must not be empty and `start` must lie inside it. For a macro there are three ways to
  // end: a directive token with no argument list ends at the next line break, an argument list
  // ends at its closing bracket, and a semicolon ends either form.
  int depth = 0;
  for (std::size_t t = start; t < tokens.size(); ++t) {
    const lexer::Token& tok = tokens[t];
    if (macro && t > start && depth == 0 && tokens[t - 1].kind == lexer::TokenKind::Directive &&
        !waivers_punct(tok, "(") && (tok.flags & lexer::NEWLINE_BEFORE) != 0)
      return tokens[t - 1].span.end;
    // Accepting a negative depth lets the scan stop at a semicolon even after a stray closing
    // bracket.
    if (is_semicolon(tok) && depth <= 0) return tok.span.end;
    // When a semicolon directly follows the closing bracket of a macro call, the return is held
    // back so that the next turn includes the semicolon in the cover.
    const int change = waivers_depth_change(tok);
    depth += change;
    if (macro && change < 0 && depth == 0 && t != start && !(t + 1 < tokens.size() && is_semicolon(tokens[t + 1])))
      return tok.span.end;
  }
  // No end was found, so the cover runs through the last token of the file.
  return tokens.back().span.end;
}

// Step 9: a label or case item before the statement extends the cover through
// the statement after its ":".
std::uint32_t waivers_label_extension(std::span<const lexer::Token> tokens, std::size_t asked, std::uint32_t end) {
  // Starts at the token first asked for, before attributes are skipped, and looks for a ":"
  // outside brackets that comes before the first semicolon. In "A, B: x = 1;" the cover grows
  // through "x = 1;".
  int depth = 0;
  for (std::size_t t = asked; t < tokens.size(); ++t) {
    const lexer::Token& tok = tokens[t];
    if (tok.kind != lexer::TokenKind::Punct) continue;
    if (tok.text == ";" && depth <= 0) break;
    if (tok.text == ":" && depth == 0) {
      // `k` is one past the statement's last token, hence the `- 1`. Taking the larger end means
      // the extension can lengthen the cover but not shorten it, so the ":" of a conditional
      // expression does no harm.
      if (auto k = stmt::statement_end(tokens, t + 1); k && *k > t + 1) end = std::max(end, tokens[*k - 1].span.end);
      break;
    }
    depth += waivers_depth_change(tok);
  }
  return end;
}

// The start of the line after the one holding `offset`; the text's size on
// the last line.
std::uint32_t waivers_next_line(std::string_view text, std::uint32_t offset) {
  const std::size_t lf = text.find('\n', std::min<std::size_t>(offset, text.size()));
  return static_cast<std::uint32_t>(lf == std::string_view::npos ? text.size() : lf + 1);
}

// The start of the line holding `offset`.
std::uint32_t waivers_line_start(std::string_view text, std::uint32_t offset) {
  const std::size_t lf = text.substr(0, std::min<std::size_t>(offset, text.size())).rfind('\n');
  return static_cast<std::uint32_t>(lf == std::string_view::npos ? 0 : lf + 1);
}

// Whether the line starting at `line_start` holds only blanks and comments,
// of which the first starts on it (not inside a block comment begun above).
bool waivers_comment_line(std::string_view text, std::span<const SourceComment> comments, std::uint32_t line_start) {
  // The binary search needs the comments in text order without overlaps, as attach_waivers yields
  // them. On an empty line the comment found lies further down, and the line feed in the text
  // before it makes the final test fail.
  const auto first = std::partition_point(comments.begin(), comments.end(),
                                          [&](const SourceComment& c) { return c.span.end <= line_start; });
  if (first == comments.end() || first->span.start < line_start) return false;
  const std::string_view before = text.substr(line_start, first->span.start - line_start);
  return std::all_of(before.begin(), before.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// An ID matches either the rule's own name or one of the guide references in its metadata. With no
// metadata only the exact name can match.
bool waivers_names_rule(const std::vector<std::string>& ids, std::string_view rule, const rules::RuleMeta* meta) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
    if (id == rule) return true;
    return meta != nullptr && std::find(meta->guide.begin(), meta->guide.end(), id) != meta->guide.end();
  });
}

}  // namespace

// Each stretch between two tokens is scanned separately, so comment marks inside a token such as a
// string literal are not mistaken for comments.
std::vector<SourceComment> attach_waivers(const world::World& world, world::UnitId unit, FileId file,
                                          std::span<const lexer::Token> tokens) {
  std::vector<SourceComment> out;
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return out;
  const std::string_view text = *source->text;
  const auto length = static_cast<std::uint32_t>(text.size());
  const std::vector<Span> inactive = facts::inactive_ranges(world, unit, file);
  std::size_t r = 0;
  // Scans [from, to) around the inactive ranges; the ranges and the gaps
  // both ascend, so one cursor serves every gap.
  const auto scan = [&](std::uint32_t from, std::uint32_t to, std::uint64_t next) {
    while (from < to) {
      while (r < inactive.size() && inactive[r].end <= from) ++r;
      if (r < inactive.size() && inactive[r].start <= from) {
        from = inactive[r].end;
        continue;
      }
      // Stops at the next inactive range and resumes after it: a gap [10, 50) with [20, 30)
      // inactive is scanned as [10, 20) and [30, 50).
      const std::uint32_t stop = r < inactive.size() ? std::min(to, inactive[r].start) : to;
      waivers_scan_gap(text, from, stop, next, file, out);
      from = stop;
    }
  };
  std::uint32_t gap_start = 0;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    // The token's own index is recorded as the one following the comments in this gap. The clamp
    // keeps a token that starts past the text from pushing the scan out of bounds.
    scan(gap_start, std::min(tokens[k].span.start, length), k);
    // Taking the maximum keeps the gaps ascending even if a token ends before an earlier one,
    // which the shared cursor `r` relies on.
    gap_start = std::max(gap_start, tokens[k].span.end);
  }
  scan(gap_start, length, tokens.size());
  return out;
}

std::optional<LintComment> parse_lint_comment(std::string_view text) {
  const std::string_view trimmed = utf8::trim_white_space(text);
  if (trimmed.starts_with(kWaiverSuppressionPrefix))
    return waivers_parse_suppression(trimmed.substr(kWaiverSuppressionPrefix.size()));
  return waivers_parse_waiver(trimmed);
}

WaiverScan collect_waivers(const world::World& world, FileId file, std::span<const lexer::Token> tokens,
                           std::span<const SourceComment> comments) {
  WaiverScan scan;
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return scan;
  const std::string_view text = *source->text;

  // Runs parallel to `scan.lint_comments`, so the two must be appended to together.
  std::vector<std::uint64_t> next_of;  // per lint comment, its next token
  for (const SourceComment& c : comments) {
    // Block comments are never lint comments. The bounds are tested first because the next line
    // drops the two slashes and slices the text by the span.
    if (!c.line || c.span.end > text.size() || c.span.start + 2 > c.span.end) continue;
    std::optional<LintComment> lc = parse_lint_comment(text.substr(c.span.start + 2, c.span.end - c.span.start - 2));
    if (!lc) continue;
    lc->span = c.span;
    scan.lint_comments.push_back(std::move(*lc));
    next_of.push_back(c.next_token);
  }

  // Waivers before one token share its cover, computed once.
  struct Cover {
    // The initial value is no token index, so the first waiver always computes its cover.
    std::uint64_t token = ~std::uint64_t{0};
    bool attached = false;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
  } cover;
  for (std::size_t i = 0; i < scan.lint_comments.size(); ++i) {
    LintComment& lc = scan.lint_comments[i];
    if (lc.kind != LintCommentKind::Waive) continue;
    if (cover.token != next_of[i]) {
      cover = Cover{};
      cover.token = next_of[i];
      if (const auto span = statement_end(tokens, static_cast<std::size_t>(next_of[i]))) {
        cover.attached = true;
        // Includes the indentation, so a finding that starts on the blanks before the statement is
        // covered as well.
        cover.start = line_start_if_blank(text, span->first);
        cover.end = span->second;
      }
    }
    // When nothing could be covered, `cover` was reset and these fields are false and zero.
    lc.attached = cover.attached;
    lc.covered_start = cover.start;
    lc.covered_end = cover.end;
    // Comment lines between the waiver and the statement's line are covered
    // too (a TODO, a long comment line).
    if (cover.attached) {
      // Done on the waiver and not on the shared `cover`, because stacked waivers end on different
      // lines. If the waiver's next line starts at 21 and the statement's line at 41, the cover
      // starts at 21; if both are 21, nothing changes. The token index is valid here, since
      // statement_end yields nothing for an index past the end.
      const std::uint32_t after = waivers_next_line(text, lc.span.end);
      if (after < waivers_line_start(text, tokens[next_of[i]].span.start)) lc.covered_start = after;
    }
  }

  // A "disable=" still waiting for its "enable=": where its region starts and which lint comment
  // opened it.
  struct Open {
    std::uint32_t offset;
    std::uint32_t comment;
  };
  std::vector<std::pair<std::string, Open>> open;  // in opening order
  for (std::uint32_t i = 0; i < scan.lint_comments.size(); ++i) {
    const LintComment& lc = scan.lint_comments[i];
    for (const std::string& id : lc.ids) {
      auto it = std::find_if(open.begin(), open.end(), [&](const auto& o) { return o.first == id; });
      switch (lc.kind) {
        case LintCommentKind::Disable:
          // Repeating "disable=" for an ID that is already open has no effect, so the first
          // comment's position and reason stay in force and one "enable=" closes it.
          if (it == open.end()) open.push_back({id, {lc.span.end, i}});
          break;
        case LintCommentKind::Enable:
          if (it != open.end()) {
            // The region lies between the two comments: it starts where the opening one ends and
            // stops where the closing one starts. Erasing the entry lets a later "disable=" open a
            // new region for the same ID.
            scan.regions.push_back({id, it->second.offset, lc.span.start, it->second.comment});
            open.erase(it);
          } else {
            scan.unmatched_enables.push_back({lc.span, id});
          }
          break;
        case LintCommentKind::DisableFile:
          // Starts at 0, so it also covers the text above the comment. It does not enter `open`,
          // so an "enable=" cannot end it and is listed as unmatched unless a plain "disable=" is
          // open too.
          scan.regions.push_back({id, 0, kToEndOfFile, i});
          break;
        case LintCommentKind::Waive:
          break;
      }
    }
  }
  // IDs listed in one comment tie on both keys, and the stable sort keeps them in the order they
  // were written.
  std::stable_sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
    return a.second.comment != b.second.comment ? a.second.comment < b.second.comment
                                                : a.second.offset < b.second.offset;
  });
  for (const auto& [id, o] : open) scan.regions.push_back({id, o.offset, kToEndOfFile, o.comment});
  return scan;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> statement_end(std::span<const lexer::Token> tokens,
                                                                     std::size_t index) {
  const std::size_t asked = index;
  const std::optional<std::size_t> first = waivers_skip_attributes(tokens, index);
  if (!first || *first >= tokens.size()) return std::nullopt;
  const std::size_t i = *first;
  const lexer::Token& head = tokens[i];
  // Tested after attributes are skipped, so a closing keyword behind an attribute is refused too.
  if (head.kind == lexer::TokenKind::Keyword && waivers_one_of(head.view(), kWaiverClosingKeywords)) return std::nullopt;
  bool macro = false;
  if (head.kind == lexer::TokenKind::Directive) {
    if (waivers_one_of(head.view(), kWaiverUncoverableDirectives)) return std::nullopt;
    macro = true;
  }
  const std::uint32_t start = head.span.start;
  // An `include covers its own line: the directive and the file name.
  if (macro && head.text == "include") {
    // Ends at the last token before a line break, since an include has no semicolon to search for.
    std::size_t last = i;
    while (last + 1 < tokens.size() && (tokens[last + 1].flags & lexer::NEWLINE_BEFORE) == 0) ++last;
    return std::pair{start, tokens[last].span.end};
  }

  std::size_t j = i;
  bool prototype = false;
  while (j < tokens.size() && waivers_one_of(tokens[j].view(), kWaiverQualifierWords)) {
    prototype = prototype || tokens[j].text == "pure" || tokens[j].text == "extern";
    ++j;
  }
  // The end comes from one of three sources: a function or task with a body runs to its closing
  // keyword, an ordinary statement takes the recogniser's answer, and the rest, including the
  // declaration words, uses the bracket scan. For "class c extends d;" that scan stops at the
  // semicolon, so a waiver there covers the class header and not its body.
  std::optional<std::uint32_t> end;
  if (j < tokens.size() && tokens[j].kind == lexer::TokenKind::Keyword &&
      (tokens[j].text == "function" || tokens[j].text == "task") && !prototype) {
    const std::optional<std::size_t> close =
        find_keyword(tokens, j, tokens.size(), tokens[j].text == "function" ? "endfunction" : "endtask");
    // A body without its closing keyword has no known end, so it is not covered at all.
    if (!close) return std::nullopt;
    end = tokens[*close].span.end;
  } else if (const std::optional<std::size_t> k = stmt::statement_end(tokens, i);
             k && *k > i && !waivers_one_of(head.view(), kWaiverDeclarationWords)) {
    end = tokens[*k - 1].span.end;
  } else {
    end = waivers_scan_end(tokens, i, macro);
  }
  // A macro call without a semicolon can end before the next statement begins. Looking for a ":"
  // from there would run on into that statement and wrongly take in its label.
  if (tokens[asked].kind != lexer::TokenKind::Directive) end = waivers_label_extension(tokens, asked, *end);
  return std::pair{start, *end};
}

std::optional<std::size_t> find_keyword(std::span<const lexer::Token> tokens, std::size_t start, std::size_t end,
                                        std::string_view text) {
  // Clamping `end` lets callers pass a bound beyond the tokens; an empty or reversed range finds
  // nothing.
  for (std::size_t i = start; i < std::min(end, tokens.size()); ++i)
    if (tokens[i].kind == lexer::TokenKind::Keyword && tokens[i].text == text) return i;
  return std::nullopt;
}

bool is_semicolon(const lexer::Token& token) { return waivers_punct(token, ";"); }

std::uint32_t line_start_if_blank(std::string_view text, std::uint32_t offset) {
  // In "  x = 1;" offset 2 becomes 0. In "a; x" offset 3 stays 3, because the walk back stops at
  // the semicolon and not at a line start.
  std::uint32_t p = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
  while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t' || text[p - 1] == '\f' || text[p - 1] == '\v')) --p;
  return p == 0 || text[p - 1] == '\n' ? p : offset;
}

bool is_placeholder_reason(std::string_view reason) {
  const std::string_view r = utf8::trim_white_space(reason);
  if (r.empty() || r == "<reason>") return true;
  // Only the reason is folded to lower case, so `word` must be passed in lower case.
  const auto equals_ignoring_case = [&](std::string_view word) {
    return r.size() == word.size() && std::equal(r.begin(), r.end(), word.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  };
  return equals_ignoring_case("tbd") || equals_ignoring_case("todo");
}

void apply_suppressions(const WaiverScan& scan, std::vector<lint::Finding>& findings) {
  if (scan.lint_comments.empty() || findings.empty()) return;
  for (lint::Finding& finding : findings) {
    // Without this a waiver could silence the report about itself.
    if (finding.rule.starts_with("waiver-") || finding.rule.starts_with("suppression-")) continue;
    const rules::RuleMeta* meta = rules::find_rule(finding.rule);
    const std::uint32_t at = finding.span.start;
    // Only the finding's first byte is tested, against a half-open range. If several waivers cover
    // it, the first in file order supplies the text, and a waiver takes precedence over a
    // suppression region.
    const auto waiver = std::find_if(scan.lint_comments.begin(), scan.lint_comments.end(), [&](const LintComment& c) {
      return c.kind == LintCommentKind::Waive && c.attached && c.covered_start <= at && at < c.covered_end &&
             waivers_names_rule(c.ids, finding.rule, meta);
    });
    if (waiver != scan.lint_comments.end()) {
      finding.suppressed = fmt::format("{} waived: {}", fmt::join(waiver->ids, ", "), waiver->reason);
      continue;
    }
    for (const SuppressionRegion& region : scan.regions) {
      // The end marker is checked by name so that it counts as unbounded and not as an ordinary
      // offset.
      if (region.start > at || (region.end != kToEndOfFile && at >= region.end)) continue;
      if (!waivers_names_rule({region.id}, finding.rule, meta)) continue;
      // `region.comment` indexes this scan's own list, so regions must not be mixed with the lint
      // comments of another scan; at() throws on an index out of range.
      const LintComment& opening = scan.lint_comments.at(region.comment);
      // Shows only the ID that matched, even if the comment listed several. An empty reason leaves
      // a blank at the end, which the loop below removes.
      std::string text = fmt::format("zandrel-lint: {}={} {}",
                                     opening.kind == LintCommentKind::DisableFile ? "disable-file" : "disable",
                                     region.id, opening.reason);
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
      finding.suppressed = std::move(text);
      break;
    }
  }
}

// The line start is returned in the failing cases too; the flag alone says whether a waiver there
// would work.
std::pair<bool, std::uint32_t> waiver_line(std::string_view text, const facts::LintFacts& facts, std::uint32_t offset) {
  const std::size_t clamped = std::min<std::size_t>(offset, text.size());
  const std::size_t lf = text.substr(0, clamped).rfind('\n');
  const auto line_start = static_cast<std::uint32_t>(lf == std::string_view::npos ? 0 : lf + 1);
  if (line_start > 0) {
    std::size_t p = line_start - 1;  // the line feed ending the line before
    while (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t' || text[p - 1] == '\r')) --p;
    // A backslash at the end of the line before joins the two lines, so a comment inserted between
    // them would land inside the continued text.
    if (p > 0 && text[p - 1] == '\\') return {false, line_start};
  }
  // `k` is the token that a waiver on the line before would attach to, so the checks below are
  // made on it and not on the token at the offset.
  const std::size_t k = facts::first_token_at(facts.tokens, line_start);
  if (k >= facts.tokens.size() || facts.tokens[k].span.start > text.size()) return {false, line_start};
  // The line starts with code, or is a comment line before it: a waiver on
  // the line before covers both.
  const std::string_view before = text.substr(line_start, facts.tokens[k].span.start - line_start);
  if (!std::all_of(before.begin(), before.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; }) &&
      !waivers_comment_line(text, facts.comments, line_start))
    return {false, line_start};
  // Refuses a place whose token belongs to a macro definition.
  if (std::any_of(facts.defines.begin(), facts.defines.end(),
                  [&](const facts::TokenRange& d) { return d.start <= k && k < d.end; }))
    return {false, line_start};
  const auto covered = statement_end(facts.tokens, k);
  if (!covered) return {false, line_start};
  // As `collect_waivers` extends the cover over comment lines before the
  // statement's line.
  const std::uint32_t from = waivers_line_start(text, facts.tokens[k].span.start) > line_start
                                 ? line_start
                                 : line_start_if_blank(text, covered->first);
  // The start alone does not settle it: the line may hold a second statement after the covered
  // one, and an offset there is outside the cover.
  return {from <= offset && offset < covered->second, line_start};
}

}  // namespace zandrel::waivers
