// The formatter's edits: from indentation decisions to one edit per line,
// their application, and the check that a result keeps every lexeme and
// token of its input.
#include <algorithm>

#include <fmt/format.h>

#include "syntax/format/format.h"
#include "syntax/format/internal.h"
#include "syntax/lexer.h"

namespace zandrel::format {

// Turns the engine's decisions into edits, appended in ascending line order, which apply_edits
// relies on. A line whose indentation and line end already suit the options gets no entry, so an
// empty result means there is nothing to change.
std::vector<LineEdit> line_edits(std::string_view text, const FormatOptions& options) {
  std::vector<Lexeme> lx = lexemes(text);
  std::vector<FormatLine> lines = split_lines(text);
  mark_lines(text, lx, lines);

  std::vector<std::uint8_t> mask(lines.size(), 0);
  IndentResult result;
  // A run may report conditional regions whose branches end in different states. Their lines
  // become the next run's mask, and that run builds later levels on the indentation those lines
  // already have. The loop stops when the mask repeats, or after the fifth run, so a mask that
  // keeps alternating still ends.
  for (int run = 1;; ++run) {
    result = indent_lines(text, lx, lines, options, mask);
    if (run == 5) break;
    std::vector<std::uint8_t> fresh(lines.size(), 0);
    for (const auto& [a, b] : result.held)
      for (std::size_t l = a; l <= b && l < fresh.size(); ++l) fresh[l] = 1;
    if (fresh == mask) break;
    mask = std::move(fresh);
  }

  const std::uint64_t ts = std::max<std::uint64_t>(options.indent_size, 1);
  std::vector<LineEdit> edits;
  std::uint64_t blanks = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const FormatLine& line = lines[li];
    if (line.frozen) {
      blanks = 0;
      continue;
    }
    if (line.blank()) {
      ++blanks;
      // With a limit of 1, the first of three blank lines stays and the next two are deleted; a
      // limit of 0 turns deletion off. The last line of the text is exempt even when blank.
      if (options.max_blank_lines != 0 && blanks > options.max_blank_lines && li + 1 < lines.size()) {
        edits.push_back({static_cast<std::uint32_t>(li), LineEdit::Action::Delete, {}, 0, 0});
      } else if (options.trim_trailing_whitespace && line.end > line.start) {
        edits.push_back({static_cast<std::uint32_t>(li), LineEdit::Action::Trim, {}, 0, 0});
      }
      continue;
    }
    blanks = 0;
    const IndentDecision& d = result.decisions[li];
    std::optional<std::string> indent;
    if (d.kind != IndentDecision::Kind::Keep) {
      std::uint64_t width = d.kind == IndentDecision::Kind::Levels ? d.value * ts : d.value;
      // Levels above 512 are pushed past the limit tested below, because the product with the
      // indent size could wrap round to a small width. Such a line keeps its indentation but may
      // still be trimmed.
      if (d.kind == IndentDecision::Kind::Levels && d.value > 512) width = 513;
      if (width <= 512) {
        std::string s;
        // With tabs, a decision in columns becomes whole tabs followed by spaces: 10 columns at an
        // indent size of 4 give two tabs and two spaces.
        if (!options.use_tabs)
          s.assign(width, ' ');
        else if (d.kind == IndentDecision::Kind::Levels)
          s.assign(d.value, '\t');
        else
          s = std::string(width / ts, '\t') + std::string(width % ts, ' ');
        if (s != text.substr(line.start, line.indent_end - line.start)) indent = std::move(s);
      }
    }
    bool trim = options.trim_trailing_whitespace && !line.keeps_trailing && line.content_end < line.end;
    // Both values count bytes from the start of the original line, not of the re-indented one,
    // because apply_edits cuts its pieces out of the original body.
    const std::uint32_t old_len = line.indent_end - line.start;
    const std::uint32_t offset = line.content_end - line.start;
    if (indent && trim)
      edits.push_back({static_cast<std::uint32_t>(li), LineEdit::Action::ReIndentTrim, std::move(*indent), old_len, offset});
    else if (indent)
      edits.push_back({static_cast<std::uint32_t>(li), LineEdit::Action::ReIndent, std::move(*indent), old_len, 0});
    else if (trim)
      edits.push_back({static_cast<std::uint32_t>(li), LineEdit::Action::Trim, {}, 0, offset});
  }
  return edits;
}

// Walks lines and edits in step, so the edits must be sorted by line; of two edits for one line
// the first wins. The range counts lines from zero and excludes its end, and edits outside it are
// ignored.
std::string apply_edits(std::string_view text, const std::vector<LineEdit>& edits, std::optional<LineRange> range) {
  std::vector<FormatLine> lines = split_lines(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::size_t e = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const FormatLine& line = lines[li];
    std::string_view body = text.substr(line.start, line.end - line.start);
    // The line break is taken apart from the body, so trimming cannot remove it and its bytes are
    // copied unchanged. A Delete drops both.
    std::size_t ending_end = li + 1 < lines.size() ? lines[li + 1].start : text.size();
    std::string_view ending = text.substr(line.end, ending_end - line.end);
    while (e < edits.size() && edits[e].line < li) ++e;
    const LineEdit* edit = e < edits.size() && edits[e].line == li ? &edits[e] : nullptr;
    if (edit && range && (li < range->first || li >= range->end)) edit = nullptr;
    if (!edit) {
      out += body;
      out += ending;
      continue;
    }
    // Clamping keeps substr from throwing when an edit's lengths exceed the line it is applied to.
    std::size_t old_len = std::min<std::size_t>(edit->old_len, body.size());
    std::size_t offset = std::min<std::size_t>(edit->offset, body.size());
    switch (edit->action) {
      case LineEdit::Action::ReIndent:
        out += edit->text;
        out += body.substr(old_len);
        out += ending;
        break;
      case LineEdit::Action::Trim:
        out += body.substr(0, offset);
        out += ending;
        break;
      case LineEdit::Action::ReIndentTrim:
        out += edit->text;
        if (offset > old_len) out += body.substr(old_len, offset - old_len);
        out += ending;
        break;
      case LineEdit::Action::Delete:
        break;
    }
  }
  return out;
}

// Returns nothing when the texts agree, else a message about the first difference found. The
// common prefix is compared before the counts, so the message names the lexeme that changed and
// not just a wrong total.
std::optional<std::string> verify(std::string_view input, std::string_view formatted, bool lines_may_change) {
  std::vector<Lexeme> a = lexemes(input);
  std::vector<Lexeme> b = lexemes(formatted);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    std::string_view ta = a[i].text(input);
    std::string_view tb = b[i].text(formatted);
    bool same = a[i].kind == b[i].kind;
    if (same) {
      if (a[i].kind == LexemeKind::LineComment)
        same = detail::rtrim(ta) == detail::rtrim(tb);
      else
        same = ta == tb;
    }
    if (!same)
      return fmt::format("lexeme {}: {} {} became {} {}", i, kind_name(a[i].kind), ta, kind_name(b[i].kind), tb);
  }
  if (a.size() != b.size()) return fmt::format("{} lexemes became {}", a.size(), b.size());
  if (!lines_may_change && std::count(input.begin(), input.end(), '\n') != std::count(formatted.begin(), formatted.end(), '\n'))
    return std::string("the number of lines changed");

  std::vector<lexer::Token> ta = lexer::lex(input, 0);
  std::vector<lexer::Token> tb = lexer::lex(formatted, 0);
  // After a newline, SPACE_BEFORE only tells whether the line is indented, which formatting may
  // change, so it is masked out there. A space gained or lost within a line still counts as a
  // difference.
  auto flags_of = [](const lexer::Token& t) -> unsigned {
    unsigned f = t.flags;
    if (f & lexer::NEWLINE_BEFORE) f &= ~static_cast<unsigned>(lexer::SPACE_BEFORE);
    return f;
  };
  const std::size_t m = std::min(ta.size(), tb.size());
  for (std::size_t i = 0; i < m; ++i) {
    const lexer::Token& x = ta[i];
    const lexer::Token& y = tb[i];
    if (x.kind != y.kind || x.view() != y.view() || flags_of(x) != flags_of(y))
      return fmt::format("token {}: {} {} {} became {} {} {}", i, lexer::kind_name(x.kind), x.view(), x.flags,
                         lexer::kind_name(y.kind), y.view(), y.flags);
  }
  if (ta.size() != tb.size()) return fmt::format("{} tokens became {}", ta.size(), tb.size());
  return std::nullopt;
}

// An engaged result from verify means failure, so the edits are withheld as a whole. Line counts
// may differ only when blank lines can be deleted.
std::optional<std::vector<LineEdit>> format_text(std::string_view text, const FormatOptions& options) {
  if (text.size() > kMaxFormatBytes) return std::nullopt;
  std::vector<LineEdit> edits = line_edits(text, options);
  std::string out = apply_edits(text, edits);
  if (verify(text, out, options.max_blank_lines != 0)) return std::nullopt;
  return edits;
}

}  // namespace zandrel::format
