// Resume points of a run and the comparison of two outputs: after an edit in
// a file that a unit includes, the unit's new run takes the previous output
// up to the root file's `include directive before the first changed file
// and runs on from there (`preprocess_from` in core.cpp).
#include <algorithm>

#include <fmt/core.h>

#include "base/panic.h"
#include "syntax/preproc/state.h"

namespace zandrel::preproc {

namespace {

template <class T>
void append_from(std::vector<T>& into, std::span<const T> from, std::size_t first) {
  if (first < from.size()) into.insert(into.end(), from.begin() + static_cast<std::ptrdiff_t>(first), from.end());
}

std::uint32_t shifted(std::uint32_t count, std::int64_t delta) {
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(count) + delta);
}

// Whether the run, in state `now` at a root include, is in the state the
// previous run was in at its point `then` (same root position): from here
// on it would make what that run made, its list indexes shifted.
bool same_state_as(const Preprocessor& pp, const ResumePoint& now, const ResumePoint& then,
                   const PreviousRun& previous) {
  if (now.position != then.position || now.macros.root != then.macros.root || now.macros.size != then.macros.size ||
      now.conditionals != then.conditionals || now.pending_inactive != then.pending_inactive ||
      now.counters != then.counters || now.files != then.files || now.indirect_names != then.indirect_names ||
      now.pending_marks.size() != then.pending_marks.size())
    return false;
  const std::int64_t token_delta = static_cast<std::int64_t>(now.tokens) - static_cast<std::int64_t>(then.tokens);
  for (std::size_t i = 0; i < now.pending_marks.size(); ++i)
    if (static_cast<std::int64_t>(now.pending_marks[i]) != static_cast<std::int64_t>(then.pending_marks[i]) + token_delta)
      return false;
  // The files read so far (which decide which later files are read for the
  // first time) and the indirect names found (which decide which later ones
  // are new).
  const Preprocessed& out = pp.output;
  if (then.files > previous.files.size() || then.indirect_names > previous.indirect_macro_names.size()) return false;
  return std::equal(out.files.begin(), out.files.end(), previous.files.begin()) &&
         std::equal(out.indirect_macro_names.begin(), out.indirect_macro_names.end(),
                    previous.indirect_macro_names.begin());
}

// Appends the previous run's output after its point `then` to the run (now
// at point `now`) and the previous run's later points; ends the run.
void take_previous_tail(Preprocessor& pp, const ResumePoint& now, std::size_t then_index) {
  const PreviousRun& previous = *pp.tail_source->run;
  const ResumePoints& all = previous.points;
  const ResumePoint& then = all.points[then_index];
  Preprocessed& out = pp.output;
  const std::int64_t tokens = static_cast<std::int64_t>(now.tokens) - then.tokens;
  const std::int64_t problems = static_cast<std::int64_t>(now.problems) - then.problems;
  const std::int64_t includes = static_cast<std::int64_t>(now.includes) - then.includes;
  const std::int64_t macro_uses = static_cast<std::int64_t>(now.macro_uses) - then.macro_uses;
  const std::int64_t defines = static_cast<std::int64_t>(now.defines) - then.defines;
  const std::int64_t macro_refs = static_cast<std::int64_t>(now.macro_refs) - then.macro_refs;
  const std::int64_t inactive = static_cast<std::int64_t>(now.inactive_ranges) - then.inactive_ranges;
  const std::int64_t protected_ranges = static_cast<std::int64_t>(now.protected_ranges) - then.protected_ranges;

  const std::size_t tail_tokens = previous.tokens.size() - then.tokens;
  append_from(out.tokens, previous.tokens, then.tokens);
  append_from(out.problems, previous.problems, then.problems);
  const std::size_t first_include = out.includes.size();
  append_from(out.includes, previous.includes, then.includes);
  // An include after a root include is made inside a file entered after it.
  for (std::size_t i = first_include; i < out.includes.size(); ++i)
    if (std::optional<std::uint32_t>& parent = out.includes[i].parent) {
      ZCHECK(*parent >= then.includes, "an include of the taken tail has its parent in the tail");
      *parent = shifted(*parent, includes);
    }
  append_from(out.macro_uses, previous.macro_uses, then.macro_uses);
  append_from(out.defines, previous.defines, then.defines);
  append_from(out.macro_refs, previous.macro_refs, then.macro_refs);
  append_from(out.indirect_macro_names, previous.indirect_macro_names, then.indirect_names);
  for (std::size_t i = then.files; i < previous.files.size(); ++i) {
    const FileId file = previous.files[i];
    out.files.push_back(file);
    out.file_starts.push_back(i < all.file_starts.size() ? shifted(all.file_starts[i], tokens) : 0);
    SharedText text = pp.file_source.shared_text(file);
    out.file_texts.emplace_back(file, text ? std::move(text) : std::make_shared<const std::string>());
  }
  append_from(out.inactive_ranges, previous.inactive_ranges, then.inactive_ranges);
  append_from(out.protected_ranges, std::span<const Span>(all.protected_ranges), then.protected_ranges);
  // Marks still to come were applied to the taken tokens by the previous
  // run; applying them again changes nothing.

  for (std::size_t i = then_index + 1; i < all.points.size(); ++i) {
    ResumePoint p = all.points[i];
    for (std::size_t& mark : p.pending_marks) mark = static_cast<std::size_t>(static_cast<std::int64_t>(mark) + tokens);
    p.tokens = shifted(p.tokens, tokens);
    p.problems = shifted(p.problems, problems);
    p.includes = shifted(p.includes, includes);
    p.macro_uses = shifted(p.macro_uses, macro_uses);
    p.defines = shifted(p.defines, defines);
    p.macro_refs = shifted(p.macro_refs, macro_refs);
    p.inactive_ranges = shifted(p.inactive_ranges, inactive);
    p.protected_ranges = shifted(p.protected_ranges, protected_ranges);
    pp.points->points.push_back(std::move(p));
  }
  pp.macros = all.end;
  out.previous_tail = static_cast<std::uint32_t>(tail_tokens);
  // The previous run closed the conditionals open here at its end.
  pp.conditionals.clear();
  pp.pending_inactive.reset();
  pp.sources.clear();
}

// Takes the previous run's tail at the point just recorded when the run is
// in step with it there.
bool try_take_tail(Preprocessor& pp) {
  Preprocessor::TailSource& source = *pp.tail_source;
  const PreviousRun& previous = *source.run;
  const std::vector<ResumePoint>& old = previous.points.points;
  const ResumePoint& now = pp.points->points.back();
  while (source.next_point < old.size() && old[source.next_point].position < now.position) ++source.next_point;
  if (source.next_point == old.size()) return false;
  const ResumePoint& then = old[source.next_point];
  if (then.includes < source.clean_from_include || then.tokens > previous.tokens.size() ||
      !same_state_as(pp, now, then, previous))
    return false;
  take_previous_tail(pp, now, source.next_point);
  return true;
}

}  // namespace

bool note_resume_point(Preprocessor& pp, const lexer::Token& directive) {
  if (pp.sources.size() != 1 || pp.sources.front().is_macro() || !pp.active() || pp.depth != 0 ||
      !pp.active_names.empty() || !pp.nested_macro_uses.empty() || !pp.nested_problems.empty())
    return false;
  if (directive_name(directive.view()) != DirectiveName::Include) return false;
  // Which files are refused again is not part of the recorded state.
  if (!pp.runaway_files.empty()) return false;
  // A based number written last may take its value from the included file:
  // the previous run's copy of it may not be the one written before then.
  std::vector<lexer::Token>& tokens = pp.output.tokens;
  if (!tokens.empty() && tokens.back().kind == lexer::TokenKind::Number) return false;
  const SourceFrame& root = pp.sources.front();
  if (root.position == 0) return false;

  ResumePoint& at = pp.points->points.emplace_back();
  at.position = root.position - 1;
  at.conditionals = pp.conditionals;
  at.pending_inactive = pp.pending_inactive;
  at.macros = pp.macros;
  at.counters = *pp.counters;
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
  return pp.tail_source && try_take_tail(pp);
}

std::optional<std::size_t> usable_resume_point(const ResumePoints& points, const MacroTable& macros,
                                               std::size_t unchanged_files) {
  if (points.start.root != macros.root || points.start.size != macros.size) return std::nullopt;
  // Points come in run order, so their file counts never decrease.
  const auto after = std::upper_bound(points.points.begin(), points.points.end(), unchanged_files,
                                      [](std::size_t n, const ResumePoint& p) { return n < p.files; });
  if (after == points.points.begin()) return std::nullopt;
  return static_cast<std::size_t>(after - points.points.begin()) - 1;
}

namespace {

bool same_definition(const MacroDefPtr& a, const MacroDefPtr& b) {
  if (!a || !b) return !a && !b;
  return defs_equal(*a, *b);
}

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
  const auto text = [](const std::pair<FileId, SharedText>& x, const std::pair<FileId, SharedText>& y) {
    return x.first == y.first && static_cast<bool>(x.second) == static_cast<bool>(y.second) &&
           (!x.second || *x.second == *y.second);
  };
  const std::span<const lexer::Token> ta = output_tokens(a);
  const std::span<const lexer::Token> tb = output_tokens(b);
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
