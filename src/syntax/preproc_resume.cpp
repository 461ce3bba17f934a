// Resume points of a run and the comparison of two outputs: after an edit in
// a file that a unit includes, the unit's new run takes the previous output
// up to the root file's `include directive before the first changed file
// and runs on from there (`preprocess_from` in preproc_core.cpp).
#include <algorithm>

#include <fmt/core.h>

#include "syntax/preproc_state.h"

namespace zandrel::preproc {

// Saves a point only in states that a `ResumePoint` can describe; otherwise it returns and records
// nothing. `pp.points` must be non-null when a point is added.
void note_resume_point(Preprocessor& pp, const lexer::Token& directive) {
  // A point has no room for the source stack, active macro names or nested lists, so these must be
  // in their plain root state. The size test comes first because `front()` needs a frame.
  if (pp.sources.size() != 1 || pp.sources.front().is_macro() || !pp.active() || pp.depth != 0 ||
      !pp.active_names.empty() || !pp.nested_macro_uses.empty() || !pp.nested_problems.empty())
    return;
  if (directive_name(directive.view()) != DirectiveName::Include) return;
  // A based number written last may take its value from the included file:
  // the previous run's copy of it may not be the one written before then.
  std::vector<lexer::Token>& tokens = pp.output.tokens;
  if (!tokens.empty() && tokens.back().kind == lexer::TokenKind::Number) return;
  const SourceFrame& root = pp.sources.front();
  if (root.position == 0) return;

  ResumePoint& at = pp.points->points.emplace_back();
  // The directive has already been read: after token 5 the position is 6, and 5 is stored. The
  // check for 0 above keeps this from wrapping.
  at.position = root.position - 1;
  at.conditionals = pp.conditionals;
  at.pending_inactive = pp.pending_inactive;
  at.macros = pp.macros;
  // Copied by value, because the shared counters go on counting after this point.
  at.counters = *pp.counters;
  // With 10 tokens written, mark 10 is for the next token and is carried over; mark 9 belongs to a
  // token already in the list.
  for (std::size_t mark : pp.output.marked_tokens)
    if (mark >= tokens.size()) at.pending_marks.push_back(mark);
  const Preprocessed& out = pp.output;
  at.tokens = static_cast<std::uint32_t>(out.tokens.size());
  at.problems = static_cast<std::uint32_t>(out.problems.size());
  at.includes = static_cast<std::uint32_t>(out.includes.size());
  at.macro_uses = static_cast<std::uint32_t>(out.macro_uses.size());
  at.defines = static_cast<std::uint32_t>(out.defines.size());
  at.macro_refs = static_cast<std::uint32_t>(out.macro_refs.size());
  at.indirect_names = static_cast<std::uint32_t>(out.indirect_macro_names.size());
  at.files = static_cast<std::uint32_t>(out.files.size());
  at.inactive_ranges = static_cast<std::uint32_t>(out.inactive_ranges.size());
  at.protected_ranges = static_cast<std::uint32_t>(out.protected_ranges.size());
}

// Answers the index of the last point whose file count is at most `unchanged_files`, which keeps
// the most output. With counts 1, 3, 3, 5 and a limit of 3, the search stops at index 3 and the
// answer is 2.
std::optional<std::size_t> usable_resume_point(const ResumePoints& points, const MacroTable& macros,
                                               std::size_t unchanged_files) {
  // Points recorded from another starting table are all refused, since their output may depend on
  // macros this run does not start with.
  if (points.start.root != macros.root || points.start.size != macros.size) return std::nullopt;
  // Points come in run order, so their file counts never decrease.
  const auto after = std::upper_bound(points.points.begin(), points.points.end(), unchanged_files,
                                      [](std::size_t n, const ResumePoint& p) { return n < p.files; });
  // Also covers an empty list of points; without it the subtraction below would wrap.
  if (after == points.points.begin()) return std::nullopt;
  return static_cast<std::size_t>(after - points.points.begin()) - 1;
}

namespace {

// Two null definitions are the same, one null is a difference, and otherwise the contents decide.
bool same_definition(const MacroDefPtr& a, const MacroDefPtr& b) {
  if (!a || !b) return !a && !b;
  return defs_equal(*a, *b);
}

// Checks the common front part before the lengths, so a changed entry is reported in preference to
// a count: lists of 3 and 5 that first differ at index 1 give `entry 1`. `difference` may be null.
template <class T, class Same>
bool same_list(const char* name, const std::vector<T>& a, const std::vector<T>& b, Same same,
               std::string* difference) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (same(a[i], b[i])) continue;
    if (difference) *difference = fmt::format("{} entry {}", name, i);
    return false;
  }
  if (a.size() == b.size()) return true;
  if (difference) *difference = fmt::format("{}: {} entries / {}", name, a.size(), b.size());
  return false;
}

}  // namespace

// Stops at the first mismatch and leaves `difference` untouched when the outputs agree.
bool same_output(const Preprocessed& a, const Preprocessed& b, std::string* difference) {
  const auto equal = [](const auto& x, const auto& y) { return x == y; };
  const auto include = [](const Include& x, const Include& y) {
    return x.name == y.name && x.file == y.file && x.parent == y.parent && x.found_via == y.found_via &&
           x.span == y.span && x.entered == y.entered;
  };
  const auto use = [](const MacroUse& x, const MacroUse& y) {
    return x.name == y.name && x.span == y.span && x.use_span == y.use_span && same_definition(x.definition, y.definition);
  };
  const auto ref = [](const MacroRef& x, const MacroRef& y) {
    return x.name == y.name && x.span == y.span && same_definition(x.definition, y.definition);
  };
  // Texts are compared by content, and their null states must match before either is dereferenced.
  const auto text = [](const std::pair<FileId, SharedText>& x, const std::pair<FileId, SharedText>& y) {
    return x.first == y.first && static_cast<bool>(x.second) == static_cast<bool>(y.second) &&
           (!x.second || *x.second == *y.second);
  };
  const std::span<const lexer::Token> ta = output_tokens(a);
  const std::span<const lexer::Token> tb = output_tokens(b);
  // This form of `std::equal` takes both ends, so streams of different lengths compare unequal.
  if (!std::equal(ta.begin(), ta.end(), tb.begin(), tb.end())) {
    if (difference) *difference = "tokens";
    return false;
  }
  if (!same_list("problems", a.problems, b.problems, equal, difference) ||
      !same_list("includes", a.includes, b.includes, include, difference) ||
      !same_list("macro uses", a.macro_uses, b.macro_uses, use, difference) ||
      !same_list("defines", a.defines, b.defines, same_definition, difference) ||
      !same_list("macro refs", a.macro_refs, b.macro_refs, ref, difference) ||
      !same_list("indirect names", a.indirect_macro_names, b.indirect_macro_names, equal, difference) ||
      !same_list("files", a.files, b.files, equal, difference) ||
      !same_list("file starts", a.file_starts, b.file_starts, equal, difference) ||
      !same_list("inactive ranges", a.inactive_ranges, b.inactive_ranges, equal, difference) ||
      !same_list("protected ranges", a.protected_ranges, b.protected_ranges, equal, difference) ||
      !same_list("file texts", a.file_texts, b.file_texts, text, difference))
    return false;
  MacroTable ma = a.macro_table;
  MacroTable mb = b.macro_table;
  macro_table::EqMemo memo;
  if (!macro_table::eq(ma, mb, memo)) {
    if (difference) *difference = "macro table";
    return false;
  }
  return true;
}

}  // namespace zandrel::preproc
