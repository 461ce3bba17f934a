// Random edits of one source file for the update fuzzer: what a person does
// while typing, and what breaks a file for a moment. Every draw is part of
// the generator's contract: the same state, serial counter, pools and texts
// give the same edit.
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "base/utf8.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

namespace {

// Makes one random change to a text, by whole lines or at a single token. An attempt splits the
// text, draws a position and a kind, and returns either a new text or nothing when the kind does
// not fit; make_edit repeats attempts until one really changes the text. The generator and the
// serial counter live in the caller's context and are not wound back after a failed attempt.
// Adding, dropping or reordering a draw therefore changes every later edit of a seed.
constexpr int kEditAttempts = 8;

// Length of the leading white space of `line` (Unicode White_Space).
std::size_t edits_leading_space(std::string_view line) {
  // Counts bytes but moves by whole code points, so the result can be used to cut the line. A
  // blank line gives its full size, which edits_has_content relies on.
  std::size_t at = 0;
  while (at < line.size()) {
    auto decoded = utf8::decode_at(line, at);
    if (!utf8::is_white_space(decoded.code_point)) break;
    at += decoded.length;
  }
  return at;
}

// `line` without its trailing white space.
std::string_view edits_trim_end(std::string_view line) {
  // Decoding runs forward only, so the end is moved up after each code point that is not white
  // space. "a b  " ends at 3, and a line of white space alone at 0.
  std::size_t end = 0;
  std::size_t at = 0;
  while (at < line.size()) {
    auto decoded = utf8::decode_at(line, at);
    at += decoded.length;
    if (!utf8::is_white_space(decoded.code_point)) end = at;
  }
  return line.substr(0, end);
}

std::string_view edits_trim_start(std::string_view line) { return line.substr(edits_leading_space(line)); }

bool edits_has_content(std::string_view line) { return edits_leading_space(line) < line.size(); }

// End (exclusive) of the continuation block that starts at line `i`.
std::size_t edits_block_end(const std::vector<std::string>& lines, std::size_t i) {
  std::size_t j = i + 1;
  while (j < lines.size()) {
    auto trimmed = edits_trim_end(lines[j - 1]);
    if (trimmed.empty() || trimmed.back() != '\\') break;
    ++j;
  }
  return j;
}

// i must be the index of an existing line; the erased range then holds at least that line.
void edits_remove_block(std::vector<std::string>& lines, std::size_t i) {
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i),
              lines.begin() + static_cast<std::ptrdiff_t>(edits_block_end(lines, i)));
}

std::vector<std::size_t> edits_lines_starting_with(const std::vector<std::string>& lines,
                                                    std::span<const std::string_view> prefixes) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto rest = edits_trim_start(lines[i]);
    for (auto prefix : prefixes)
      if (rest.starts_with(prefix)) {
        // Leaving the inner loop at the first match lists a line once even if several prefixes
        // fit, so no line gets a double chance in the draw.
        out.push_back(i);
        break;
      }
  }
  return out;
}

// The line comes by value, so a caller may pass an element of the same vector: the copy exists
// before the insertion moves anything. An index equal to the size appends.
void edits_insert(std::vector<std::string>& lines, std::size_t at, std::string line) {
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

// Expects a roll from 0 to 99. The bounds are inclusive and cumulative, so a kind's share is the
// gap to the bound before it: insert-line has rolls 6 to 17, 12 in 100, and paste-lines the 14
// from 86 up. Changing one bound shifts the share of its neighbour too.
std::string_view edits_kind_of_roll(std::uint64_t roll) {
  if (roll <= 5) return kInsertBlankLine;
  if (roll <= 17) return kInsertLine;
  if (roll <= 25) return kDeleteLine;
  if (roll <= 29) return kDuplicateLine;
  if (roll <= 39) return kRenameInFile;
  if (roll <= 44) return kChangeDefineValue;  // or rename-define: a second draw decides
  if (roll <= 49) return kRemoveDirectiveOrImport;
  if (roll <= 57) return kAddClassMember;
  if (roll <= 62) return kAddElementItem;
  if (roll <= 74) return kBreakSyntax;
  if (roll <= 79) return kWrapInIfdef;
  if (roll <= 85) return kMoveLines;
  return kPasteLines;
}

bool edits_is_block_keyword(std::string_view text) {
  static constexpr std::string_view kWords[] = {"end",         "begin",      "endtask",     "endcase",
                                                "endclass",    "endmodule",  "endpackage",  "endfunction",
                                                "endgenerate", "endinterface"};
  for (auto word : kWords)
    if (text == word) return true;
  return false;
}

// One attempt's outcome: the kind (rename-define is only known after its
// draw) and the new text, or none when the kind does not apply.
struct EditAttempt {
  std::string_view kind;
  std::optional<std::string> text;
};

std::optional<std::string> edits_rename_in_file(EditContext& context, std::string_view text) {
  auto tokens = lexer::lex(text, 0);
  std::vector<std::string_view> names;
  for (const auto& token : tokens)
    if (token.kind == TokenKind::Ident) names.push_back(token.view());
  if (names.empty()) return std::nullopt;
  std::string name(names[context.rng.index(names.size())]);
  // The serial makes the new name differ from those of earlier renames: with serial 3, "clk =
  // clk;" becomes "clk_fz3 = clk_fz3;".
  std::uint64_t n = ++context.serial;
  std::string renamed = fmt::format("{}_fz{}", name, n);
  auto positions = word_positions(text, name);
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t at = 0;
  // Copies the gaps between the positions, which must be ascending and not overlap, or position -
  // at would wrap.
  for (auto position : positions) {
    out.append(text.substr(at, position - at));
    out += renamed;
    at = position + name.size();
  }
  out.append(text.substr(at));
  return out;
}

std::optional<std::string> edits_break_syntax(EditContext& context, std::string_view text) {
  auto tokens = lexer::lex(text, 0);
  // The kind of damage is drawn before the token because it decides which tokens qualify. If the
  // text has none of them, the attempt yields nothing.
  std::uint64_t damage = context.rng.below(6);
  std::function<bool(const Token&)> passes;
  switch (damage) {
    case 0:
      passes = [](const Token& t) { return t.kind == TokenKind::Punct && t.view() == ";"; };
      break;
    case 1:
      passes = [](const Token& t) { return t.kind == TokenKind::Keyword && edits_is_block_keyword(t.view()); };
      break;
    case 2:
      passes = [](const Token& t) { return t.kind == TokenKind::Ident; };
      break;
    case 4:
      passes = [](const Token& t) { return t.kind == TokenKind::Punct && t.view() == ")"; };
      break;
    default:  // 3 and 5: every token but the end of input
      passes = [](const Token& t) { return t.kind != TokenKind::Eof; };
      break;
  }
  auto span = pick_token_span(tokens, passes, context.rng);
  if (!span) return std::nullopt;
  auto [start, end] = *span;
  std::string out(text);
  switch (damage) {
    case 0:
    case 1:
    case 4:
      out.erase(start, end - start);
      break;
    case 2:
      out.insert(start, "begin ");
      break;
    case 3:
      out.insert(start, "( ");
      break;
    default: {
      // Cuts from the token to the end of its line and keeps the line feed, so the next line is
      // not pulled up.
      std::size_t lf = text.find('\n', start);
      out.erase(start, (lf == std::string_view::npos ? text.size() : lf) - start);
      break;
    }
  }
  return out;
}

EditAttempt edits_attempt(EditContext& context, std::string_view text, std::optional<std::string_view> paste_source) {
  EditLines split = split_lines(text);
  auto& lines = split.lines;
  std::size_t n = lines.size();
  // Drawn before the kind and for every kind, though only the two insertions and paste-lines use
  // it. n + 1 choices include the place after the last line.
  std::size_t p = context.rng.index(n + 1);
  std::string_view kind = edits_kind_of_roll(context.rng.below(100));
  // Captures split by reference, so it joins the lines as they are when it is called, after the
  // change.
  auto joined = [&] { return join_lines(split); };

  if (kind == kInsertBlankLine) {
    edits_insert(lines, p, "");
    return {kind, joined()};
  }
  if (kind == kInsertLine) {
    edits_insert(lines, p, snippet_line(context));
    return {kind, joined()};
  }
  if (kind == kDeleteLine) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < n; ++i)
      if (edits_has_content(lines[i])) candidates.push_back(i);
    if (candidates.empty()) return {kind, std::nullopt};
    // Only lines with content are candidates, but the continuation lines after the chosen one go
    // with it.
    edits_remove_block(lines, candidates[context.rng.index(candidates.size())]);
    return {kind, joined()};
  }
  if (kind == kDuplicateLine) {
    // The draw comes before the test for an empty text, so that case uses up a draw too; the 1
    // keeps the range from being zero.
    std::size_t k = context.rng.index(n == 0 ? 1 : n);
    if (n == 0) return {kind, std::nullopt};
    edits_insert(lines, k, lines[k]);
    return {kind, joined()};
  }
  if (kind == kRenameInFile) return {kind, edits_rename_in_file(context, text)};
  if (kind == kChangeDefineValue) {
    static constexpr std::string_view kDefine[] = {"`define"};
    auto candidates = edits_lines_starting_with(lines, kDefine);
    if (candidates.empty()) return {kind, std::nullopt};
    std::size_t i = candidates[context.rng.index(candidates.size())];
    if (context.rng.below(100) < 50) {
      auto trimmed = edits_trim_end(lines[i]);
      // Text added behind a trailing backslash would end the continuation and cut the macro's body
      // off, so such a line is left alone.
      if (!trimmed.empty() && trimmed.back() == '\\') return {kChangeDefineValue, std::nullopt};
      // "`define W 8" becomes "`define W 8 + 1". trimmed points into this line, which is replaced
      // only after the new string is complete.
      lines[i] = fmt::format("{} + 1", trimmed);
      return {kChangeDefineValue, joined()};
    }
    std::string_view rest = edits_trim_start(lines[i]);
    while (rest.starts_with("`define")) rest.remove_prefix(7);
    rest = edits_trim_start(rest);
    std::string name;
    identifier_prefix(rest, name);
    if (name.empty()) return {kRenameDefine, std::nullopt};
    // Taken only once a name was found, so a define without one leaves the counter as it was.
    std::uint64_t serial = ++context.serial;
    std::size_t at = lines[i].find(name);
    lines[i].replace(at, name.size(), fmt::format("{}_FZ{}", name, serial));
    return {kRenameDefine, joined()};
  }
  if (kind == kRemoveDirectiveOrImport) {
    static constexpr std::string_view kPrefixes[] = {"`include", "import ", "`define"};
    auto candidates = edits_lines_starting_with(lines, kPrefixes);
    if (candidates.empty()) return {kind, std::nullopt};
    edits_remove_block(lines, candidates[context.rng.index(candidates.size())]);
    return {kind, joined()};
  }
  if (kind == kAddClassMember) {
    static constexpr std::string_view kClass[] = {"class"};
    auto at = line_after_header(text, kClass, context.rng);
    if (!at) return {kind, std::nullopt};
    // Taken before the member is chosen, so each of the five forms uses up one number and the
    // added names do not collide.
    std::uint64_t serial = ++context.serial;
    std::string member;
    switch (context.rng.below(5)) {
      case 0:
        member = fmt::format("  int fuzz_m{};", serial);
        break;
      case 1:
        member = fmt::format("  rand bit [3:0] fuzz_r{};", serial);
        break;
      case 2:
        member = fmt::format("  function void fuzz_f{}(); endfunction", serial);
        break;
      case 3:
        member = fmt::format("  typedef int fuzz_t{};", serial);
        break;
      default:
        member = fmt::format("  {} fuzz_c{};", pick_class(context), serial);
        break;
    }
    // The index was worked out from the text and not from this vector, so it is capped at the end
    // of the lines.
    edits_insert(lines, std::min(*at, lines.size()), std::move(member));
    return {kind, joined()};
  }
  if (kind == kAddElementItem) {
    static constexpr std::string_view kElements[] = {"module", "package", "interface", "program"};
    auto at = line_after_header(text, kElements, context.rng);
    if (!at) return {kind, std::nullopt};
    // The import form uses up a number as well, although its text does not show it.
    std::uint64_t serial = ++context.serial;
    std::string item;
    switch (context.rng.low2()) {
      case 0:
        item = fmt::format("  import {}::*;", pick_package(context));
        break;
      case 1:
        item = fmt::format("  logic fuzz_s{};", serial);
        break;
      case 2:
        item = fmt::format("  parameter int FUZZ_P{} = {};", serial, serial);
        break;
      default:
        // The serial is also the upper bound of the range, so the types differ in width: serial 7
        // gives "logic [7:0]", 8 bits.
        item = fmt::format("  typedef logic [{}:0] fuzz_w{}_t;", serial, serial);
        break;
    }
    edits_insert(lines, std::min(*at, lines.size()), std::move(item));
    return {kind, joined()};
  }
  if (kind == kBreakSyntax) return {kind, edits_break_syntax(context, text)};
  if (kind == kWrapInIfdef) {
    if (n == 0) return {kind, std::nullopt};
    std::size_t start = context.rng.index(n);
    // One to six lines, cut at the end of the text: with n = 10, start = 8 and a draw of 3, the
    // length is min(2, 4) = 2.
    std::size_t length = std::min<std::size_t>(n - start, context.rng.index(6) + 1);
    std::uint64_t serial = ++context.serial;
    // With the name undefined, the first form hides the wrapped lines and the second keeps them,
    // so both outcomes get tested.
    std::string opening = context.rng.below(100) < 50 ? fmt::format("`ifdef FUZZ_OFF{}", serial)
                                                      : fmt::format("`ifndef FUZZ_OFF{}", serial);
    // The closing line goes in first; inserting the opening one before it would shift the end of
    // the range by one.
    edits_insert(lines, start + length, "`endif");
    edits_insert(lines, start, std::move(opening));
    return {kind, joined()};
  }
  if (kind == kMoveLines) {
    if (n < 2) return {kind, std::nullopt};
    std::size_t start = context.rng.index(n);
    std::size_t count = static_cast<std::size_t>(context.rng.low3()) + 1;
    std::size_t k = std::min(n - start, count);
    auto first = lines.begin() + static_cast<std::ptrdiff_t>(start);
    std::vector<std::string> taken(std::make_move_iterator(first),
                                   std::make_move_iterator(first + static_cast<std::ptrdiff_t>(k)));
    lines.erase(first, first + static_cast<std::ptrdiff_t>(k));
    // Counts places among the lines left after the removal. With n = 5 and k = 2 there are 3 lines
    // and 4 places, the end included.
    std::size_t dest = context.rng.index(n - k + 1);
    // This place would restore the old order. Moving all lines ends here as well, since 0 is then
    // the only place.
    if (dest == start) return {kind, std::nullopt};
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(dest), std::make_move_iterator(taken.begin()),
                 std::make_move_iterator(taken.end()));
    return {kind, joined()};
  }
  // paste-lines
  if (!paste_source) return {kind, std::nullopt};
  EditLines source = split_lines(*paste_source);
  std::size_t m = source.lines.size();
  if (m == 0) return {kind, std::nullopt};
  std::size_t start = context.rng.index(m);
  std::size_t count = context.rng.index(10) + 1;
  std::size_t take = std::min(m - start, count);
  // source holds its own strings, so pasting a text into itself works. p still fits because
  // nothing has changed lines before this point.
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(p),
               source.lines.begin() + static_cast<std::ptrdiff_t>(start),
               source.lines.begin() + static_cast<std::ptrdiff_t>(start + take));
  return {kind, joined()};
}

}  // namespace

std::optional<MadeEdit> make_edit(EditContext& context, std::string_view text,
                                  std::optional<std::string_view> paste_source) {
  for (int attempt = 0; attempt < kEditAttempts; ++attempt) {
    EditAttempt made = edits_attempt(context, text, paste_source);
    // A kind can apply and still change nothing, such as moving one of two equal neighbouring
    // lines; that counts as a failed attempt too. After the last one the caller gets no edit.
    if (made.text && *made.text != text) return MadeEdit{made.kind, std::move(*made.text)};
  }
  return std::nullopt;
}

}  // namespace zandrel::fuzz
