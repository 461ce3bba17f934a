// The quick-fix checks of the write check: a misspelled name must be repaired
// by "Did you mean" to exactly the text it was, and a removed wildcard import
// by "Import package" without leaving new problems or mixed line endings.
// Each case records at most one finding or note, led by its label.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "server/check/forms.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {

namespace {

// ASCII only, whatever the locale: letters, digits, underscore and dollar. import_lines uses it to
// reject text between head and tail that holds anything else, such as a comma or a space.
bool fixes_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool fixes_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// `target` × `per_case`, the largest number when that overflows.
std::uint64_t fixes_attempt_limit(std::uint64_t target, std::uint64_t per_case) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The test divides because multiplying first could already wrap. If the largest number were 255
  // and per_case 20, 255 / 20 gives 12, so a target of 12 yields 240 and 13 yields 255. per_case
  // must not be zero.
  return target > kMax / per_case ? kMax : target * per_case;
}

// The file's first problems, as many as the checks look at.
std::vector<Problem> fixes_problems(const world::World& world, FileId file) {
  std::vector<Problem> problems = diagnostics::file_problems(world, file, false);
  // Problems past this cap are invisible to every check here, including the counts that
  // file_problems compares before and after a fix.
  if (problems.size() > fuzz::kMaxProblemRecords) problems.resize(fuzz::kMaxProblemRecords);
  return problems;
}

// Both cases look for these two codes: one after spoiling a name, the other after taking away the
// import that may have supplied it.
bool fixes_is_name_code(std::string_view code) {
  return code == diagnostics::UNDECLARED_IDENTIFIER || code == diagnostics::NON_EXISTING_TYPE;
}

// A copy of the run's documents in which `path` holds `text`, one version on.
OpenDocuments fixes_edited_documents(const OpenDocuments& open, const std::string& path, std::string text) {
  // The run's own documents stay untouched, so the next case starts again from the same texts.
  OpenDocuments edited = open;
  const auto was = open.find(path);
  // A document at version 4 becomes version 5; one that is not open, or is open without a version,
  // starts at 1.
  const std::int32_t version = was != open.end() && was->second.version ? *was->second.version + 1 : 1;
  edited.insert_or_assign(path, OpenDocument{version, std::make_shared<const std::string>(std::move(text))});
  return edited;
}

// The first fix with exactly this title.
const actions::QuickFix* fixes_titled(std::span<const actions::QuickFix> fixes, std::string_view title) {
  // The whole title must match, so a suggestion of some other name does not pass for the expected
  // one.
  const auto found =
      std::find_if(fixes.begin(), fixes.end(), [&](const actions::QuickFix& fix) { return fix.title == title; });
  // The pointer leads into the caller's list, which must outlive it.
  return found == fixes.end() ? nullptr : &*found;
}

std::optional<ide::WorkspaceEdit> fixes_workspace_edit(const world::World& world, const actions::QuickFix& fix) {
  std::vector<ide::SpanEdit> edits;
  edits.reserve(fix.edits.size());
  for (const instances::SourceEdit& edit : fix.edits) edits.emplace_back(edit.span, edit.new_text);
  return ide::workspace_edit(world, std::move(edits));
}

// Whether the edit's text keeps the line endings of the text it goes into:
// no bare LF where CR LF is used, no CR where it is not.
bool fixes_same_line_endings(std::string_view old_text, std::string_view inserted) {
  // A single CR LF in the old text is enough to treat the file as a CR LF file; without one, any
  // CR in the inserted text fails.
  if (old_text.find("\r\n") == std::string_view::npos) return inserted.find('\r') == std::string_view::npos;
  std::string rest;
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    // Complete CR LF pairs are dropped, so an LF that remains in `rest` had no CR before it.
    // Inserting "a\r\nb\n" leaves "ab\n" and fails; "a\r\nb\r\n" leaves "ab" and passes.
    if (inserted[i] == '\r' && i + 1 < inserted.size() && inserted[i + 1] == '\n') {
      ++i;
      continue;
    }
    rest += inserted[i];
  }
  return rest.find('\n') == std::string::npos;
}

// Returns true once a quick fix was asked for, whatever came of it, and false when the place was
// unsuitable. misspelling_phase counts only the true results towards its target.
bool misspelling_case_unguarded(WriteRun& run, FileId file, std::uint32_t start, std::uint32_t end) {
  const world::World copy = world::plain_copy(run.base);
  const std::string path = world::store_path(copy, file);
  const world::SharedSourceFile source = world::source_file(copy, file);
  // The range is checked before substr and the later slicing, which rely on start <= end <= size.
  if (!source || !source->text || start > end || end > source->text->size()) return false;
  const std::string& text = *source->text;
  const std::string name = text.substr(start, end - start);
  // A name without a definition is skipped, since only a name that resolves gives a known right
  // answer to restore. The length test also keeps `name.size() - 1` below from reaching zero.
  if (name.size() < 4 || nav::definition(copy, file, start).empty()) return false;

  const std::string misspelled = misspelled_name(name, run.rng.below(name.size() - 1));
  const std::string label =
      fmt::format("misspell '{}' as '{}' at {}", name, misspelled, location_text(run.folder, copy, file, start));
  if (run.verbose && run.progress) run.progress(fmt::format("write check: {}", label));
  // The text before `start` is unchanged, so the misspelled name still begins at `start` and its
  // problem can be looked up by that offset.
  const OpenDocuments edited =
      fixes_edited_documents(run.open, path, text.substr(0, start) + misspelled + text.substr(end));

  // The server's road after typing: the incremental update.
  const world::World updated = update_edited_document(run.base, run.open, edited, file, run.calls.update);
  const std::vector<Problem> problems = fixes_problems(updated, file);
  const std::optional<Problem> problem = is_name_problem(problems, start);
  // No name problem at that place means the shorter spelling was not reported as unknown there, so
  // there is nothing to repair and the case does not count.
  if (!problem) return false;

  const std::vector<actions::QuickFix> fixes =
      run.calls.quick_fixes(updated, file, problem->span.start, problem->span.end);
  ++run.result.quick_fixes;
  const actions::QuickFix* fix = fixes_titled(fixes, fmt::format("Did you mean '{}'?", name));
  if (fix == nullptr) {
    // A missing suggestion is only a note, with the offered titles listed; a suggestion that is
    // offered but does the wrong thing is a finding.
    run.record_note(fmt::format("{}: no 'Did you mean' for it (offered: {})", label, offered_titles(fixes)));
    return true;
  }
  const std::optional<ide::WorkspaceEdit> edit = fixes_workspace_edit(updated, *fix);
  if (!edit) {
    run.record_finding(fmt::format("{}: the fix has no workspace edit", label));
    return true;
  }
  // The edit is applied to `edited`, not to run.open, because its offsets refer to the misspelled
  // text.
  const Result<std::vector<ChangedFile>> changed = apply_workspace_edit(*edit, edited);
  if (!changed) {
    run.record_finding(fmt::format("{}: the editor would refuse the fix: {}", label, changed.error()));
    return true;
  }
  const fuzz::PathLess less;
  // Two paths are the same when neither sorts before the other under PathLess. The fix must change
  // just this one file and give back its text byte for byte.
  const bool restored = changed->size() == 1 && !less(changed->front().path, path) &&
                        !less(path, changed->front().path) && changed->front().new_text == text;
  if (!restored)
    run.record_finding(
        fmt::format("{}: 'Did you mean' does not restore the text ({} files changed)", label, changed->size()));
  return true;
}

// Follows the same true and false convention as the misspelling case, but builds the project anew
// after the removal and again after the fix, then compares the file's problems with those it had
// at the start.
bool import_case_unguarded(WriteRun& run, const ImportLine& line) {
  const world::World copy = world::plain_copy(run.base);
  const std::string path = world::store_path(copy, line.file);
  const world::SharedSourceFile source = world::source_file(copy, line.file);
  if (!source || !source->text || line.start > line.end || line.end > source->text->size()) return false;
  const std::string& text = *source->text;
  const std::string label = fmt::format("remove 'import {}::*' at {}", line.package,
                                        location_text(run.folder, copy, line.file, line.start));
  if (run.verbose && run.progress) run.progress(fmt::format("write check: {}", label));
  // The cut takes the line's own line feed with it, so no empty line stays behind and later lines
  // move up by one.
  const OpenDocuments edited =
      fixes_edited_documents(run.open, path, text.substr(0, line.start) + text.substr(line.end));

  // A failed build is recorded rather than passed over, so that a broken
  // build cannot hide behind a quiet case.
  const Result<world::World> removed = rebuild_world(kBuildLabel, run.project, edited, run.calls.build);
  if (!removed) {
    run.record_finding(fmt::format("{}: {}", label, removed.error()));
    return false;
  }
  // The file is looked up again by path, because the rebuilt world is a separate one from `copy`.
  const std::optional<FileId> file = removed->vfs->lookup(path);
  if (!file) return false;
  const std::vector<Problem> problems = fixes_problems(*removed, *file);
  const auto problem =
      std::find_if(problems.begin(), problems.end(), [](const Problem& p) { return fixes_is_name_code(p.code); });
  // Without a name problem the removal left nothing for the fix to act on, so the case does not
  // count.
  if (problem == problems.end()) return false;

  const std::vector<actions::QuickFix> fixes =
      run.calls.quick_fixes(*removed, *file, problem->span.start, problem->span.end);
  ++run.result.quick_fixes;
  // For package `p` the title is "Import package 'p' (p::*)"; the wording must match the offered
  // title exactly.
  const std::string title = fmt::format("Import package '{0}' ({0}::*)", line.package);
  const actions::QuickFix* fix = fixes_titled(fixes, title);
  if (fix == nullptr) {
    run.record_note(fmt::format("{}: no '{}' for {} at {} (offered: {})", label, title, problem->message,
                                location_text(run.folder, *removed, *file, problem->span.start),
                                offered_titles(fixes)));
    return true;
  }
  const std::optional<ide::WorkspaceEdit> edit = fixes_workspace_edit(*removed, *fix);
  if (!edit) {
    run.record_finding(fmt::format("{}: the fix has no workspace edit", label));
    return true;
  }
  const Result<std::vector<ChangedFile>> changed = apply_workspace_edit(*edit, edited);
  if (!changed) {
    run.record_finding(fmt::format("{}: the editor would refuse the fix: {}", label, changed.error()));
    return true;
  }

  // Mismatches are gathered here and joined at the end, so that one case gives one finding even
  // when both line endings and problems differ.
  std::vector<std::string> texts;
  for (const ChangedFile& changed_file : *changed)
    for (const OffsetEdit& offset_edit : changed_file.edits)
      if (!fixes_same_line_endings(*changed_file.old_text, offset_edit.new_text))
        texts.push_back(
            fmt::format("{}: inserted text with other line endings", fuzz::slash_path(run.folder, changed_file.path)));

  const Result<world::World> fixed =
      rebuild_world(kBuildLabel, run.project, open_changed_files(edited, *changed), run.calls.build);
  if (!fixed) {
    run.record_finding(fmt::format("{}: {}", label, fixed.error()));
    return true;
  }
  // Only the number of problems per code is compared, not their positions, so the fix may put the
  // import on another line than the one it was removed from.
  const ProblemCounts before = file_problems(path, copy);
  const ProblemCounts after = file_problems(path, *fixed);
  if (before != after)
    texts.push_back(fmt::format("problems with the import {}, after the fix {}", problem_counts_text(before),
                                problem_counts_text(after)));
  if (!texts.empty()) {
    std::string joined;
    for (const std::string& t : texts) {
      if (!joined.empty()) joined += "; ";
      joined += t;
    }
    run.record_finding(fmt::format("{}: {}", label, joined));
  }
  return true;
}

}  // namespace

// Finds wildcard imports that fill a line by themselves, apart from blanks. A trailing comment or
// a second package in the list keeps a line out, so cutting the whole range removes nothing but
// the import.
std::vector<ImportLine> import_lines(std::string_view text, FileId file) {
  constexpr std::string_view kHead = "import ";
  constexpr std::string_view kTail = "::*;";
  std::vector<ImportLine> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    // The range includes the line feed, and a last line without one ends at the end of the text.
    // If "  import p::*;" and its line feed begin at offset 10, the range is 10 to 25.
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(start, end - start);
    while (!line.empty() && fixes_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && fixes_blank(line.back())) line.remove_suffix(1);
    // The size test keeps the subtraction for the package's length from wrapping below zero. For
    // "import p::*;" it is 12 - 7 - 4 = 1.
    if (line.size() >= kHead.size() + kTail.size() && line.starts_with(kHead) && line.ends_with(kTail)) {
      const std::string_view package = line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
      if (std::all_of(package.begin(), package.end(), fixes_name_byte))
        out.push_back(ImportLine{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end), file,
                                 std::string(package)});
    }
    start = end;
  }
  return out;
}

std::optional<Problem> is_name_problem(std::span<const Problem> problems, std::uint32_t offset) {
  for (const Problem& problem : problems)
    if (problem.span.start == offset && fixes_is_name_code(problem.code)) return problem;
  return std::nullopt;
}

ProblemCounts file_problems(std::string_view path, const world::World& world) {
  ProblemCounts counts;
  // A world without files, or one that does not know the path, gives empty counts, which compare
  // equal to those of a file without problems.
  if (!world.vfs) return counts;
  const std::optional<FileId> file = world.vfs->lookup(path);
  if (!file) return counts;
  for (const Problem& problem : fixes_problems(world, *file)) ++counts[std::string(problem.code)];
  return counts;
}

std::string problem_counts_text(const ProblemCounts& counts) {
  std::string out = "{";
  for (const auto& [code, count] : counts) {
    // The opening brace is already there, so a length above one means an earlier entry needs a
    // comma after it.
    if (out.size() > 1) out += ", ";
    check::append_quoted(out, code);
    fmt::format_to(std::back_inserter(out), ": {}", count);
  }
  out += "}";
  return out;
}

std::string offered_titles(std::span<const actions::QuickFix> fixes) {
  std::vector<std::string_view> titles;
  titles.reserve(fixes.size());
  for (const actions::QuickFix& fix : fixes) titles.push_back(fix.title);
  return check::list_form(titles);
}

// Drops the character after position `k`, so the first one always stays: "count" with k = 1
// becomes "cont". When `k` is the last position or beyond, the name comes back unchanged.
std::string misspelled_name(std::string_view name, std::uint64_t k) {
  std::string out(name);
  if (k + 1 < out.size()) out.erase(static_cast<std::size_t>(k + 1), 1);
  return out;
}

// Half the count, rounded down but at least one: 7 gives 3, and both 0 and 1 give 1.
std::uint64_t quick_fix_target(std::uint64_t count) { return std::max<std::uint64_t>(count / 2, 1); }

bool misspelling_case(WriteRun& run, FileId file, std::uint32_t start, std::uint32_t end) {
  try {
    return misspelling_case_unguarded(run, file, start, end);
  } catch (...) {
    // The place is described from run.base, as the case's own copy is gone once the exception has
    // left it.
    run.record_finding(
        fmt::format("quick fix at {}: internal error", location_text(run.folder, run.base, file, start)));
    return true;
  }
}

bool import_case(WriteRun& run, const ImportLine& line) {
  try {
    return import_case_unguarded(run, line);
  } catch (...) {
    run.record_finding(
        fmt::format("quick fix at {}: internal error", location_text(run.folder, run.base, line.file, line.start)));
    return true;
  }
}

PhaseCounts misspelling_phase(WriteRun& run, std::uint64_t target) {
  const std::uint64_t limit = fixes_attempt_limit(target, kMisspellAttemptsPerCase);
  PhaseCounts done;
  // Choosing an index needs at least one candidate.
  if (run.candidates.empty()) return done;
  while (done.counted < target && done.attempts < limit) {
    const FileId file = run.candidates[run.rng.index(run.candidates.size())];
    // The attempt is counted before the skips below, so files without text or identifiers still
    // use up the limit and the loop ends.
    ++done.attempts;
    const world::SharedSourceFile source = world::source_file(run.base, file);
    if (!source || !source->text) continue;
    const auto identifiers = lex_text(file, *source->text);
    if (identifiers.empty()) continue;
    const auto [start, end] = identifiers[run.rng.index(identifiers.size())];
    if (misspelling_case(run, file, start, end)) ++done.counted;
  }
  return done;
}

// Collects the import lines of the candidates first and then draws from them without putting any
// back, so a line is tried at most once. misspelling_phase, by contrast, may draw the same place
// again.
PhaseCounts import_phase(WriteRun& run, std::uint64_t target) {
  std::vector<ImportLine> lines;
  for (const FileId file : run.candidates) {
    const world::SharedSourceFile source = world::source_file(run.base, file);
    if (!source || !source->text) continue;
    std::vector<ImportLine> found = import_lines(*source->text, file);
    lines.insert(lines.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }
  const std::uint64_t limit = fixes_attempt_limit(target, kImportAttemptsPerCase);
  PhaseCounts done;
  while (!lines.empty()) {
    const std::size_t chosen = run.rng.index(lines.size());
    // The last line takes the chosen one's place.
    const ImportLine line = std::move(lines[chosen]);
    if (chosen + 1 < lines.size()) lines[chosen] = std::move(lines.back());
    lines.pop_back();
    ++done.attempts;
    if (import_case(run, line)) ++done.counted;
    // Checked after the case, so when there are import lines at least one is tried, even for a
    // target of zero.
    if (done.counted >= target || done.attempts >= limit) break;
  }
  return done;
}

}  // namespace zandrel::writes
