// The write check: it plays an editor that asks the server for renames and
// quick fixes, applies the answered edits as a careful editor would, and
// checks that the project built from the edited documents is what a correct
// change gives.
//
// What stays true: `apply_workspace_edit` reads the open documents and never
// changes them; every case works on copies. The only lending of state is the
// incremental update of one edited document, which sets texts in the base
// World's own file store for the time of one update and always puts the
// store's texts back before it returns, also when the update throws.
//
// Layout: apply.cpp (applying a workspace edit, opening the changed
// files), build.cpp (the document-state build, the guarded rebuild and
// the incremental update of one edited document), sites.cpp (line
// endings, offsets through edits, site sets and their texts, inventory
// texts); the driver, the rename case and the check mode in their own files,
// the quick-fix checks in fixes.cpp (see the end of this header).
#ifndef ZANDREL_SERVER_CHECK_WRITES_WRITES_H
#define ZANDREL_SERVER_CHECK_WRITES_WRITES_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/actions.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "base/result.h"
#include "project/project.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::writes {

using SharedText = fuzz::SharedText;

inline constexpr std::string_view kLogTarget = "zandrel_server::writes";

// ---- Open documents and applied edits (apply.cpp) ----

// One document the simulated editor holds open.
struct OpenDocument {
  std::optional<std::int32_t> version;
  SharedText text;  // never null
};

// The documents the simulated editor holds open, by path; paths order
// component by component, as the platform compares them.
using OpenDocuments = std::map<std::string, OpenDocument, fuzz::PathLess>;

// One replacement in byte offsets of the text before the edit; `end` is
// exclusive.
struct OffsetEdit {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string new_text;

  friend bool operator==(const OffsetEdit&, const OffsetEdit&) = default;
};

// The outcome of the edits of one document.
struct ChangedFile {
  std::string path;
  std::string new_text;            // the whole text after the edits
  std::vector<OffsetEdit> edits;   // sorted by (start, end), given order among equals
  SharedText old_text;             // the text the edits were applied to; never null
};

// The changed files in the order of the edit's document changes, or the
// text of the refusal an editor would give. Unopened documents are read as
// the file store reads them (invalid UTF-8 replaced by U+FFFD; the empty
// text when the file cannot be read). `open` is only read.
[[nodiscard]] Result<std::vector<ChangedFile>> apply_workspace_edit(const ide::WorkspaceEdit& edit,
                                                                    const OpenDocuments& open);

// Each edit's range as byte offsets of `text` (the text `index` was made
// from), positions past a line's or the text's end clamped to that end; the
// given order kept.
std::vector<OffsetEdit> ranges_to_offsets(const span::LineIndex& index, std::string_view text,
                                          std::span<const ide::TextEdit> edits);

// The text after `sorted` (ordered by (start, end)) is applied from the last
// edit to the first, so insertions at one offset keep their order. Refuses
// with "{path}: overlapping edits" when an edit starts before the previous
// one ends, and "{path}: edit outside the text" when an edit starts after its
// end, ends past the text or has an end inside a multi-byte character.
[[nodiscard]] Result<std::string> apply_offset_edits(std::string_view path, std::string_view text,
                                                     std::span<const OffsetEdit> sorted);

// A copy of `open` in which every changed file is open with its new text:
// version v + 1 when it was open with version v, else version 1.
OpenDocuments open_changed_files(const OpenDocuments& open, std::span<const ChangedFile> changed);

// "None", or "Some(n)".
std::string version_form(std::optional<std::int32_t> version);

// ---- Worlds of an editor state (build.cpp) ----

// A full build of the project as an editor with exactly these documents open
// would analyse it: a fresh file store holding the documents' texts and
// versions, the build, and the ad-hoc units of the open documents that no
// build unit reads. Nothing can cancel it; a cancelled answer is a panic.
world::World build_documents(std::shared_ptr<const world::LoadedProject> project, const OpenDocuments& open);

// The build `rebuild_world` runs; tests pass one that fails.
using DocumentBuild =
    std::function<world::World(std::shared_ptr<const world::LoadedProject> project, const OpenDocuments& open)>;

// The labels the write check gives its guarded builds.
inline constexpr std::string_view kBuildAfterRename = "build after rename";
inline constexpr std::string_view kBuildLabel = "build";

// `build_documents` (or `build` when given) under a panic guard: a failure
// becomes "internal error in {label}: {message}".
[[nodiscard]] Result<world::World> rebuild_world(std::string_view label,
                                                 std::shared_ptr<const world::LoadedProject> project,
                                                 const OpenDocuments& open, const DocumentBuild& build = {});

// The incremental update `update_edited_document` runs; none means cancelled.
using DocumentUpdate = std::function<std::optional<world::World>(const world::World& old,
                                                                 std::span<const FileId> changed,
                                                                 project::BuildProgress& progress)>;

// The server's update after typing: the edited documents' texts and
// versions are set in the base World's own store, a copy of the base World
// is updated for `file` and its open documents' ad-hoc units are synced.
// The store's texts are then put back to those of `run_open` (the edited
// path closed when `run_open` lacks it), also when the update throws, so the
// base World still reads the texts it was built with. `update` replaces
// `world::update` when given.
world::World update_edited_document(const world::World& base, const OpenDocuments& run_open,
                                    const OpenDocuments& edited, FileId file, const DocumentUpdate& update = {});

// ---- Sites, line endings and inventory texts (sites.cpp) ----

// (CR LF pairs, LF not after CR, CR not before LF).
struct LineEndingCounts {
  std::size_t crlf = 0;
  std::size_t lf = 0;
  std::size_t cr = 0;

  friend bool operator==(const LineEndingCounts&, const LineEndingCounts&) = default;
};

LineEndingCounts line_ending_counts(std::string_view text);

// Where the byte at `offset` of the old text of `path` sits in its new text
// after the changed files' edits; the offset unchanged when no changed file
// has that path. An offset where an edit spells out an implicit connection
// ("{old_name}(...") maps inside its parentheses.
std::uint32_t map_offset_through_edits(std::span<const ChangedFile> changed, std::string_view old_name,
                                       std::string_view path, std::uint32_t offset);

// A place in a file.
struct Site {
  std::string path;
  std::uint32_t offset = 0;

  friend bool operator==(const Site&, const Site&) = default;
};

// Path first (component-wise), then offset.
struct SiteLess {
  bool operator()(const Site& a, const Site& b) const;
};
using SiteSet = std::set<Site, SiteLess>;

// The sites of `a` that `b` lacks, in set order.
SiteSet site_difference(const SiteSet& a, const SiteSet& b);

// "{path}@{offset}", the path relative to `root` with "/" separators.
std::string site_text(std::string_view root, const Site& site);

// The first `kSiteListLimit` sites, each quoted: ["a.sv@3", "b.sv@9"]; "[]"
// when empty.
inline constexpr std::size_t kSiteListLimit = 4;
std::string site_list(std::string_view root, const SiteSet& sites);

// A key of a problem inventory: a file, the 0-based line of a problem's
// start, and its code.
struct InventoryKey {
  std::string path;
  std::uint32_t line = 0;
  std::string code;

  friend bool operator==(const InventoryKey&, const InventoryKey&) = default;
};

// Path first (component-wise), then line, then code.
struct InventoryLess {
  bool operator()(const InventoryKey& a, const InventoryKey& b) const;
};

// How many problems each key counts.
using ProblemInventory = std::map<InventoryKey, std::size_t, InventoryLess>;

// "{path}:{line + 1} {code}", the path relative to `root` with "/" separators.
std::string inventory_text(std::string_view root, const InventoryKey& key);

// ---- The driver, the rename case and the check mode ----
// check.cpp (the run: its start, candidate files, site pools, draws
// and the rename phase), rename.cpp (one rename case and its
// verification). The check command's mode is `check::run_write_check`.

// What the command line asks of a run.
struct WriteCheckOptions {
  std::uint64_t count = 0;  // renames asked for, and half as many quick fixes; the run does nothing at 0
  std::uint64_t seed = 1;   // fixes every draw of the run
  bool verbose = false;     // each case's label reaches the progress sink before its result
};

// What a run answers.
struct WriteCheckResult {
  std::vector<std::string> findings;  // in the order found
  std::vector<std::string> notes;     // in the order found
  std::uint64_t renames = 0;          // rename attempts the rename feature answered with an edit
  std::uint64_t refused = 0;          // rename attempts it refused for an accepted reason
  std::uint64_t quick_fixes = 0;      // times the quick-fix feature was asked
  bool nothing_to_edit = false;       // the build compiles no file of the project folder
  std::vector<std::string> unedited;  // with nothing_to_edit: "{path}: {why}" per compiled file, in path order
};

// The kinds of place a rename is tried at.
inline constexpr std::string_view kMacroSite = "macro";
inline constexpr std::string_view kMacroArgumentSite = "macro argument";
inline constexpr std::string_view kHeaderSite = "header";
inline constexpr std::string_view kAnySite = "any";

struct RenameSite {
  FileId file = 0;
  std::uint32_t offset = 0;
  std::string_view kind = kAnySite;  // one of the four kinds above
};

// The editor features and builds a run calls; tests replace them with
// doubles. Every member starts as the real call.
struct WriteCalls {
  using Rename =
      std::function<Result<ide::WorkspaceEdit>(const world::World&, FileId, std::uint32_t, std::string_view)>;
  using QuickFixes =
      std::function<std::vector<actions::QuickFix>(const world::World&, FileId, std::uint32_t, std::uint32_t)>;

  Rename rename = nav::rename;
  QuickFixes quick_fixes = actions::quick_fixes;
  DocumentBuild build = build_documents;  // the builds after a change (`rebuild_world`)
  DocumentUpdate update = world::update;  // the update after typing (`update_edited_document`)
};

// A place in a file as the pools hold it.
struct FileOffset {
  FileId file = 0;
  std::uint32_t offset = 0;
  friend bool operator==(const FileOffset&, const FileOffset&) = default;
  friend auto operator<=>(const FileOffset&, const FileOffset&) = default;
};

// Where the draws of the rename phase pick from.
struct SitePools {
  std::vector<FileOffset> macros;           // macro names at uses, definitions and directives; sorted, each once
  std::vector<FileOffset> macro_arguments;  // the middles of macro uses' argument texts; sorted, each once
  std::vector<FileId> headers;              // candidate files that no unit has as its root, in candidate order
};

// The state of one run. It lives on the thread that runs it; the base World,
// the open documents and the baseline are made once and never changed by a
// case, which works on copies.
struct WriteRun {
  std::string folder;  // the project folder
  std::shared_ptr<const world::LoadedProject> project;
  world::World base;
  OpenDocuments open;
  ProblemInventory baseline;  // `problem_inventory` of `base`
  fuzz::LineSink progress;
  bool verbose = false;
  fuzz::FuzzRng rng{1};
  WriteCheckResult result;
  std::vector<FileId> candidates;  // `candidate_files` of `base`
  SitePools pools;
  SiteSet renamed;  // declarations (their name's path and offset) renamed already
  WriteCalls calls;

  // "write check: FINDING: {}" to the progress sink, then kept.
  void record_finding(std::string text);
  // "write check: note: {}" to the progress sink when verbose; always kept.
  void record_note(std::string text);
};

// Renames at seeded places of the project, then misspellings and removed
// imports repaired by quick fixes, each applied as an editor applies it and
// verified. Never fails: every problem of a case is a finding or a
// note. `progress` receives the findings as they come and, when verbose, the
// labels and notes.
WriteCheckResult write_check(std::shared_ptr<const world::LoadedProject> project, const WriteCheckOptions& options,
                             const fuzz::LineSink& progress, const WriteCalls& calls = {});

// The run before its phases: a first World without open documents, up to
// four of its candidate files (drawn from their path order) opened with the
// versions 10, 11, ..., the base World of those documents, its baseline,
// candidates and pools.
WriteRun start_run(std::shared_ptr<const world::LoadedProject> project, const WriteCheckOptions& options,
                   const fuzz::LineSink& progress, const WriteCalls& calls = {});

// Compiled files under `folder` (component-wise) and outside the built-in
// folder, in `world::compiled_files` order.
std::vector<FileId> candidate_files(const world::World& world, std::string_view folder);

// The pools of the units other than the built-in one, in unit order, kept to
// the candidate files.
SitePools site_pools(const world::World& world, std::span<const FileId> candidates);

// (path, 0-based line of the start, code) → count over the first
// `fuzz::kMaxProblemRecords` problems of every compiled file outside the
// built-in folder; the line is 0 when the file's text cannot be found.
ProblemInventory problem_inventory(const world::World& world);

// The (start, end) of every identifier token of the text, in text order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> lex_text(FileId file, std::string_view text);

// "{path}:{line}:{column}" of the offset, the path relative to `folder`.
std::string location_text(std::string_view folder, const world::World& world, FileId file, std::uint32_t offset);

// Attempts renames until `count` of them were answered or refused, or
// `count` × `kRenameAttemptsPerCase` attempts were made.
inline constexpr std::uint64_t kRenameAttemptsPerCase = 40;
void rename_phase(WriteRun& run, std::uint64_t count);

// The site of attempt `attempt` (from 1): its kind by the attempt number,
// then the draws of that kind; none when the attempt ends early.
std::optional<RenameSite> choose_rename_site(WriteRun& run, std::uint64_t attempt);

// One rename case at the site: the declaration and new name, the rename, the
// edit applied, the rebuild and the comparisons; at most one finding or note.
// A failure inside it is the finding "rename at {}: internal error".
void rename_case(WriteRun& run, const RenameSite& site);

// ---- Quick-fix checks (fixes.cpp) ----
// After the renames, a run misspells names and removes wildcard imports, and
// expects the offered quick fix to repair each: "Did you mean" must bring the
// text back byte for byte, "Import package" must leave the file with the
// problems it had and its line endings unmixed.

// A wildcard package import that fills a whole line ("import p::*;" with
// blanks around it).
struct ImportLine {
  std::uint32_t start = 0;  // the line's first byte
  std::uint32_t end = 0;    // after its LF, or the end of a last line without one
  FileId file = 0;
  std::string package;  // ASCII letters, digits, "_" and "$"; may be empty

  friend bool operator==(const ImportLine&, const ImportLine&) = default;
};

// The import lines of the text, in text order.
std::vector<ImportLine> import_lines(std::string_view text, FileId file);

// The first problem that starts exactly at `offset` and is an undeclared
// identifier or a type that does not exist.
std::optional<Problem> is_name_problem(std::span<const Problem> problems, std::uint32_t offset);

// Problem codes of a file and how often each occurs.
using ProblemCounts = std::map<std::string, std::size_t, std::less<>>;

// The first `fuzz::kMaxProblemRecords` problems of the file at `path`,
// counted by code; empty when the World's store does not know the path.
ProblemCounts file_problems(std::string_view path, const world::World& world);

// {"CODE": n, ...} in code order; "{}" when empty.
std::string problem_counts_text(const ProblemCounts& counts);

// The titles of the fixes in their order, each quoted: ["a", "b"].
std::string offered_titles(std::span<const actions::QuickFix> fixes);

// The name without its byte at `k` + 1: the first byte always stays.
std::string misspelled_name(std::string_view name, std::uint64_t k);

// Quick-fix cases a run asks for: half its count, at least 1.
std::uint64_t quick_fix_target(std::uint64_t count);
inline constexpr std::uint64_t kMisspellAttemptsPerCase = 40;
inline constexpr std::uint64_t kImportAttemptsPerCase = 10;

// What a quick-fix phase did.
struct PhaseCounts {
  std::uint64_t attempts = 0;
  std::uint64_t counted = 0;
};

// Misspells drawn identifiers until `target` cases counted or `target` ×
// `kMisspellAttemptsPerCase` attempts were made.
PhaseCounts misspelling_phase(WriteRun& run, std::uint64_t target);

// One misspelling of the identifier [start, end) of `file`, the incremental
// update, and the "Did you mean" fix applied; whether the case counts. A
// failure inside it is the finding "quick fix at {}: internal error" and
// counts.
bool misspelling_case(WriteRun& run, FileId file, std::uint32_t start, std::uint32_t end);

// Removes drawn import lines until `target` cases counted, `target` ×
// `kImportAttemptsPerCase` attempts were made or no line is left.
PhaseCounts import_phase(WriteRun& run, std::uint64_t target);

// The line removed, a full build, and the "Import package" fix applied and
// built; whether the case counts. A failed build is recorded as
// "{label}: {error}"; a failure inside it as "quick fix at {}: internal
// error", which counts.
bool import_case(WriteRun& run, const ImportLine& line);

}  // namespace zandrel::writes

#endif  // ZANDREL_SERVER_CHECK_WRITES_WRITES_H
