// The write check's run: the editor state every case starts from, the files
// and pools the draws pick from, and the rename phase. Every draw comes from
// the run's one generator in a fixed order, so a seed and the project's texts
// fix the whole run.
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "base/paths.h"
#include "server/check/writes/writes.h"
#include "syntax/lexer.h"

namespace zandrel::writes {

namespace {

// Documents the start of a run opens at most, and the version of the first.
constexpr std::uint64_t kRunOpenedDocuments = 4;
constexpr std::int32_t kRunFirstVersion = 10;

// `std::unique` drops only neighbouring duplicates, so the sort has to come first. A place
// recorded by several units then counts once in a draw, and the order of the units does not affect
// which place an index picks.
void run_sort_unique(std::vector<FileOffset>& pool) {
  std::sort(pool.begin(), pool.end());
  pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
}

// `count` × `kRenameAttemptsPerCase`, the largest number when that overflows.
std::uint64_t run_attempt_limit(std::uint64_t count) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing the maximum first detects the overflow without performing the multiplication.
  return count > kMax / kRenameAttemptsPerCase ? kMax : count * kRenameAttemptsPerCase;
}

// The kind of attempt `attempt`: it cycles macro argument, header, any,
// macro; a kind without places becomes "any".
std::string_view run_site_kind(const SitePools& pools, std::uint64_t attempt) {
  // `rename_phase` counts attempts from 1, so a run starts with a macro argument, and attempt 4 is
  // the first to reach the default case.
  switch (attempt % 4) {
    case 1:
      return pools.macro_arguments.empty() ? kAnySite : kMacroArgumentSite;
    case 2:
      return pools.headers.empty() ? kAnySite : kHeaderSite;
    case 3:
      return kAnySite;
    default:
      return pools.macros.empty() ? kAnySite : kMacroSite;
  }
}

// A drawn identifier of the file's text in the base World; none (after the
// file's draw only) when the text is missing or holds no identifier.
std::optional<RenameSite> run_identifier_in(WriteRun& run, FileId file, std::string_view kind) {
  const world::SharedSourceFile source = world::source_file(run.base, file);
  if (!source || !source->text) return std::nullopt;
  const auto identifiers = lex_text(file, *source->text);
  if (identifiers.empty()) return std::nullopt;
  // The draw is over occurrences, not distinct names, so a name that appears often is picked more
  // often. The empty list was turned away above, so there is at least one index to draw.
  const std::size_t chosen = run.rng.index(identifiers.size());
  return RenameSite{file, identifiers[chosen].first, kind};
}

}  // namespace

void WriteRun::record_finding(std::string text) {
  // The sink may be unset, and the line must be formatted before the text is moved into the
  // result.
  if (progress) progress(fmt::format("write check: FINDING: {}", text));
  result.findings.push_back(std::move(text));
}

void WriteRun::record_note(std::string text) {
  // `verbose` decides only whether the note is shown as the run goes; the result keeps it in
  // either case.
  if (verbose && progress) progress(fmt::format("write check: note: {}", text));
  result.notes.push_back(std::move(text));
}

std::vector<FileId> candidate_files(const world::World& world, std::string_view folder) {
  std::vector<FileId> out;
  for (const FileId file : world::compiled_files(world)) {
    const std::string path = world::store_path(world, file);
    if (world::is_builtin_path(path) || !paths::starts_with(path, folder)) continue;
    out.push_back(file);
  }
  return out;
}

// Collects the places to rename from what the preprocessor recorded in each unit, limited to files
// among the candidates. Candidates that are no unit's root form the header pool.
SitePools site_pools(const world::World& world, std::span<const FileId> candidates) {
  const boost::unordered_flat_set<FileId> allowed(candidates.begin(), candidates.end());
  SitePools pools;
  boost::unordered_flat_set<FileId> roots;
  for (const world::SharedUnit& unit : world.units) {
    if (!unit) continue;
    // The root is noted before built-in units are skipped, so a built-in unit's root is not taken
    // for a header either.
    roots.insert(unit->root);
    if (unit->kind == world::UnitKind::BuiltIn) continue;
    const auto add = [&](std::vector<FileOffset>& pool, FileId file, std::uint32_t offset) {
      if (allowed.contains(file)) pool.push_back(FileOffset{file, offset});
    };
    for (const preproc::MacroUse& use : unit->macro_uses) {
      // The name span starts at the backquote.
      add(pools.macros, use.span.file, use.span.start + 1);
      const std::uint32_t name_end = use.span.end;
      const std::uint32_t use_end = use.use_span.end;
      // Aims at the middle of the text after the opening parenthesis. For `FOO(a, b) with its
      // backquote at 0, the name ends at 4 and the use at 10, which gives 5 + 5 / 2 = 7, the space
      // before b; `choose_rename_site` then moves on to b at 8. The condition leaves out a use
      // that ends with its name and keeps the unsigned subtraction from wrapping.
      if (name_end + 1 < use_end)
        add(pools.macro_arguments, use.span.file, name_end + 1 + (use_end - name_end - 1) / 2);
    }
    for (const MacroDefPtr& definition : unit->macro_defs)
      if (definition) add(pools.macros, definition->site.file, definition->site.start);
    for (const preproc::MacroRef& named : unit->definition_refs) add(pools.macros, named.span.file, named.span.start);
  }
  run_sort_unique(pools.macros);
  run_sort_unique(pools.macro_arguments);
  for (const FileId file : candidates)
    if (!roots.contains(file)) pools.headers.push_back(file);
  return pools;
}

// Counts the problems by path, line and code; column and message are not part of the key, so two
// problems with the same code on one line give a count of 2.
ProblemInventory problem_inventory(const world::World& world) {
  std::vector<FileId> files;
  for (const FileId file : world::compiled_files(world))
    if (!world::is_builtin_path(world::store_path(world, file))) files.push_back(file);

  // The problem lists come from the pool; they are counted in file order.
  std::vector<std::vector<Problem>> lists(files.size());
  // Each task writes only its own element of `lists`, so no lock is needed. The shared map is
  // filled afterwards, on one thread.
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    lists[i] = diagnostics::file_problems(world, files[i], false);
    if (lists[i].size() > fuzz::kMaxProblemRecords) lists[i].resize(fuzz::kMaxProblemRecords);
  });

  ProblemInventory inventory;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = world::store_path(world, files[i]);
    const world::SharedSourceFile source = world::source_file(world, files[i]);
    for (const Problem& problem : lists[i]) {
      std::uint32_t line = 0;
      if (source && source->text)
        line = span::position_at(world::init_line_index(*source), *source->text, problem.span.start).line;
      ++inventory[InventoryKey{path, line, std::string(problem.code)}];
    }
  }
  return inventory;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> lex_text(FileId file, std::string_view text) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const lexer::Token& token : lexer::lex(text, file))
    if (token.kind == lexer::TokenKind::Ident) out.emplace_back(token.span.start, token.span.end);
  return out;
}

std::string location_text(std::string_view folder, const world::World& world, FileId file, std::uint32_t offset) {
  return fuzz::location_text(world, file, offset, folder, world::store_path(world, file));
}

// Builds two Worlds. The first only serves to choose the open documents, which are remembered by
// path because the second has a file store of its own; the baseline, candidates and pools all come
// from the second, the state each case starts from.
WriteRun start_run(std::shared_ptr<const world::LoadedProject> project, const WriteCheckOptions& options,
                   const fuzz::LineSink& progress, const WriteCalls& calls) {
  WriteRun run;
  run.folder = project->root;
  run.project = project;
  run.progress = progress;
  run.verbose = options.verbose;
  run.rng = fuzz::FuzzRng(options.seed);
  run.calls = calls;

  // A first World without open documents; its candidates, in path order,
  // only serve to choose the documents the editor holds open.
  const world::World first = build_documents(project, OpenDocuments{});
  std::vector<std::pair<std::string, FileId>> sorted;
  for (const FileId file : candidate_files(first, run.folder)) sorted.emplace_back(world::store_path(first, file), file);
  // Drawing from a list in path order makes the choice independent of the order in which the World
  // lists its files.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return fuzz::PathLess{}(a.first, b.first); });
  const std::uint64_t opened = std::min<std::uint64_t>(sorted.size(), kRunOpenedDocuments);
  for (std::uint64_t i = 0; i < opened; ++i) {
    // The same file can be drawn again, so fewer than four documents may end up open. One drawn at
    // i = 0 and again at i = 2 is held once, with version 12. With no candidates the loop does not
    // run, and nothing is drawn from an empty list.
    const auto& [path, file] = sorted[run.rng.index(sorted.size())];
    // A file that cannot be read still spends its draw.
    const auto text = first.vfs->load_text(file, true);
    if (!text || !text->first) continue;
    run.open.insert_or_assign(path, OpenDocument{kRunFirstVersion + static_cast<std::int32_t>(i), text->first});
  }

  run.base = build_documents(project, run.open);
  run.baseline = problem_inventory(run.base);
  run.candidates = candidate_files(run.base, run.folder);
  if (!run.candidates.empty()) run.pools = site_pools(run.base, run.candidates);
  return run;
}

// Needs at least one candidate, which `write_check` ensures before the phases start. The other
// pools need no test here, because `run_site_kind` names a pool only when it has entries.
std::optional<RenameSite> choose_rename_site(WriteRun& run, std::uint64_t attempt) {
  const std::string_view kind = run_site_kind(run.pools, attempt);
  if (kind == kMacroSite) {
    const FileOffset& at = run.pools.macros[run.rng.index(run.pools.macros.size())];
    return RenameSite{at.file, at.offset, kind};
  }
  if (kind == kMacroArgumentSite) {
    const FileOffset& at = run.pools.macro_arguments[run.rng.index(run.pools.macro_arguments.size())];
    const world::SharedSourceFile source = world::source_file(run.base, at.file);
    if (!source || !source->text) return std::nullopt;
    // The identifier holding the middle of the arguments, else the next one.
    std::optional<std::uint32_t> after;
    for (const auto& [start, end] : lex_text(at.file, *source->text)) {
      if (start <= at.offset && at.offset < end) return RenameSite{at.file, start, kind};
      // Identifiers come in text order, so the first one starting at or after the offset is the
      // nearest, and later ones must not replace it.
      if (!after && start >= at.offset) after = start;
    }
    if (!after) return std::nullopt;
    return RenameSite{at.file, *after, kind};
  }
  if (kind == kHeaderSite) return run_identifier_in(run, run.pools.headers[run.rng.index(run.pools.headers.size())], kind);
  return run_identifier_in(run, run.candidates[run.rng.index(run.candidates.size())], kind);
}

// Stops once renames and refusals together reach `count`, or when the attempts run out. An attempt
// that finds no site still uses one up, so a project with few usable places cannot keep the loop
// going.
void rename_phase(WriteRun& run, std::uint64_t count) {
  const std::uint64_t limit = run_attempt_limit(count);
  std::uint64_t attempts = 0;
  while (attempts < limit && run.result.renames + run.result.refused < count) {
    ++attempts;
    const std::optional<RenameSite> site = choose_rename_site(run, attempts);
    if (site) rename_case(run, *site);
  }
}

WriteCheckResult write_check(std::shared_ptr<const world::LoadedProject> project, const WriteCheckOptions& options,
                             const fuzz::LineSink& progress, const WriteCalls& calls) {
  // Returns before any World is built, as a run without cases needs none.
  if (options.count == 0) return {};
  WriteRun run = start_run(std::move(project), options, progress, calls);
  if (run.candidates.empty()) {
    WriteCheckResult nothing;
    nothing.nothing_to_edit = true;
    for (const FileId file : world::compiled_files(run.base)) {
      const std::string path = world::store_path(run.base, file);
      // `candidate_files` leaves out only built-in files and files outside the folder. As it found
      // none, each file listed here must be outside.
      if (!world::is_builtin_path(path)) nothing.unedited.push_back(fmt::format("{}: outside the project folder", path));
    }
    std::sort(nothing.unedited.begin(), nothing.unedited.end(), fuzz::PathLess{});
    return nothing;
  }
  // The phases share the run and its generator, so changing their order would change what a given
  // seed tests.
  rename_phase(run, options.count);
  const std::uint64_t target = quick_fix_target(options.count);
  misspelling_phase(run, target);
  import_phase(run, target);
  // `result` is a member of a local object, so without the explicit move it would be copied.
  return std::move(run.result);
}

}  // namespace zandrel::writes
