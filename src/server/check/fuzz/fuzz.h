// The update fuzzer's shared pieces: the seeded generator, the text
// operations that the fuzzer and the write check share, the records of one
// fuzzed edit, the printing of a reproducer with its line differences, the
// editor state an edit is applied to, and the comparison of its incremental
// world with a full build.
//
// Layout: text.cpp (text operations), edits.cpp and
// snippets.cpp (random edits), diff.cpp (line differences and the
// reproducer), state.cpp (the state and applying an edit),
// compare.cpp (difference texts, position sampling, world comparison),
// replay.cpp (replay, shrinking and reading a reproducer file),
// reproducer.cpp (the reproducer file's document), turn.cpp (the
// changes of one driver turn), reduce.cpp (reduction of a finding),
// report.cpp (its report and file), driver.cpp (the run).
#ifndef ZANDREL_SERVER_CHECK_FUZZ_FUZZ_H
#define ZANDREL_SERVER_CHECK_FUZZ_FUZZ_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/fwd.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "base/result.h"
#include "project/project.h"
#include "syntax/lexer.h"

namespace zandrel::fuzz {

// ---- Seeded generator ----

// SplitMix64 over one 64-bit state that starts at the seed. Every caller's
// order of draws is part of its contract: a seed and the project's texts fix
// a whole run.
class FuzzRng {
 public:
  explicit FuzzRng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // The next output modulo `m` (the plain remainder; `m` is not 0).
  std::uint64_t below(std::uint64_t m) { return next() % m; }
  std::uint64_t roll() { return below(100); }
  std::size_t index(std::size_t n) { return static_cast<std::size_t>(below(n)); }
  bool coin() { return (next() & 1) != 0; }
  std::uint64_t low2() { return next() & 3; }
  std::uint64_t low3() { return next() & 7; }

  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// Where the edit generator takes its draws: the run's `FuzzRng`, or a
// scripted list in tests.
class DrawSource {
 public:
  virtual ~DrawSource() = default;
  virtual std::uint64_t next() = 0;
  // The next output modulo `m` (the plain remainder; `m` is not 0).
  std::uint64_t below(std::uint64_t m) { return next() % m; }
  std::size_t index(std::size_t n) { return static_cast<std::size_t>(below(n)); }
  std::uint64_t roll() { return below(100); }
  bool coin() { return (next() & 1) != 0; }
  std::uint64_t low2() { return next() & 3; }
  std::uint64_t low3() { return next() & 7; }
};

// A `FuzzRng` seen as a draw source.
class RngDraws final : public DrawSource {
 public:
  explicit RngDraws(FuzzRng& rng) : rng_(rng) {}
  std::uint64_t next() override { return rng_.next(); }

 private:
  FuzzRng& rng_;
};

// ---- Text operations ----

using SharedText = std::shared_ptr<const std::string>;

// A text cut into lines, with what joins them back.
struct EditLines {
  std::vector<std::string> lines;  // without their terminators
  std::string line_ending = "\n";  // "\n" or "\r\n"
  bool ends_with_newline = false;
};

// CR LF when the pair appears anywhere, else LF; the empty text has no lines;
// one trailing CR is dropped from every piece.
EditLines split_lines(std::string_view text);
std::string join_lines(const EditLines& lines);

// Offsets of the whole-word occurrences of `name` (identifier bytes are
// A-Z, a-z, 0-9, '_' and '$'), at most `limit` of them. Occurrences never
// overlap: a rejected one still consumes its bytes.
std::vector<std::uint32_t> word_positions(std::string_view text, std::string_view name,
                                          std::uint32_t limit = std::numeric_limits<std::uint32_t>::max());

// Appends the identifier bytes at the start of `text` to `into`.
void identifier_prefix(std::string_view text, std::string& into);

// `path` relative to `root` when the root's components lead the path's,
// otherwise the whole path; as display text with every backslash turned "/".
std::string slash_path(std::string_view root, std::string_view path);

// The whole file as a shared text; the empty text when the file cannot be
// read or is not valid UTF-8.
SharedText read_shared_text(std::string_view path);

// The byte span (start, end) of one token, drawn among those the predicate
// accepts; none, and no draw taken, when it accepts none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pick_token_span(
    std::span<const Token> tokens, const std::function<bool(const Token&)>& predicate, FuzzRng& rng);
std::optional<std::pair<std::uint32_t, std::uint32_t>> pick_token_span(
    std::span<const Token> tokens, const std::function<bool(const Token&)>& predicate, DrawSource& draws);

// ---- Records of a fuzzed edit ----

// How a step reaches the analysis.
enum class FuzzChannel : std::uint8_t {
  Editor = 0,  // the editor sends the file's new text
  Disk = 1,    // the file changes on disk
  Close = 2,   // the editor closes the document
};

// "Editor", "Disk" or "Close": written into reproducers exactly so.
std::string_view channel_name(FuzzChannel channel);

// One change of one file.
struct FuzzStep {
  std::string path;
  std::string_view kind;  // what produced the step (a static text)
  FuzzChannel channel = FuzzChannel::Editor;
  SharedText before;  // only printed; may be empty
  SharedText after;
};

// Steps applied together and followed by one incremental update.
using FuzzEdit = std::vector<FuzzStep>;

// Appends to `into` the text between each two consecutive offsets (n offsets
// give n - 1 pieces). An offset outside the text, off a character boundary
// or not ascending is an internal error.
void split_at_offsets(std::string_view text, std::span<const std::uint32_t> offsets, std::vector<std::string>& into);

// ---- Random edits ----

// Names gathered from the project for the snippets; any list may be empty.
struct NamePools {
  std::vector<std::string> packages;
  std::vector<std::string> macros;
  std::vector<std::string> includes;  // as written between the quotes
  std::vector<std::string> classes;
};

// What one edit draws from: the run's generator, its name pools and its
// serial counter (the next number is the counter plus one).
struct EditContext {
  DrawSource& rng;
  const NamePools& pools;
  std::uint64_t& serial;
};

// One line (without terminator) for the insert-line edit; takes the next
// serial number, then one draw below 12, then a pool pick where the snippet
// names a project name.
std::string snippet_line(EditContext& context);
// A package or class name of the pools (one draw when the pool has names),
// else the fallback ("fuzz_missing_pkg", "int").
std::string pick_package(EditContext& context);
std::string pick_class(EditContext& context);

// The line index right after the header ";" of one of the keywords (drawn
// among their occurrences); none, and no draw, without such a keyword.
std::optional<std::size_t> line_after_header(std::string_view text, std::span<const std::string_view> keywords,
                                             DrawSource& draws);

// The fourteen kinds of random edit.
inline constexpr std::string_view kInsertBlankLine = "insert-blank-line";
inline constexpr std::string_view kInsertLine = "insert-line";
inline constexpr std::string_view kDeleteLine = "delete-line";
inline constexpr std::string_view kDuplicateLine = "duplicate-line";
inline constexpr std::string_view kRenameInFile = "rename-in-file";
inline constexpr std::string_view kChangeDefineValue = "change-define-value";
inline constexpr std::string_view kRenameDefine = "rename-define";
inline constexpr std::string_view kRemoveDirectiveOrImport = "remove-directive-or-import";
inline constexpr std::string_view kAddClassMember = "add-class-member";
inline constexpr std::string_view kAddElementItem = "add-element-item";
inline constexpr std::string_view kBreakSyntax = "break-syntax";
inline constexpr std::string_view kWrapInIfdef = "wrap-in-ifdef";
inline constexpr std::string_view kMoveLines = "move-lines";
inline constexpr std::string_view kPasteLines = "paste-lines";

struct MadeEdit {
  std::string_view kind;  // one of the fourteen kinds
  std::string text;       // the whole new text
};

// One random change of `text` (at most 8 attempts); none when every attempt
// failed. `paste_source` is only read.
std::optional<MadeEdit> make_edit(EditContext& context, std::string_view text,
                                  std::optional<std::string_view> paste_source);

// ---- Line differences and the reproducer ----

// One block of differing lines.
struct DiffHunk {
  std::vector<std::string> removed;
  std::size_t start = 0;  // index in the old lines of the block (or of the line the new lines precede)
  std::vector<std::string> added;

  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// Middles whose length product passes this become one hunk without a table.
inline constexpr std::uint64_t kMaxDiffTable = 4000000;

std::vector<DiffHunk> line_diff(std::span<const std::string> old_lines, std::span<const std::string> new_lines);

// Appends the hunks of the two texts' lines, at most 12 lines per side, and
// "(line endings changed)" when the endings or the final newline differ.
void print_text_diff(std::string_view old_text, std::string_view new_text, std::string& out);

// Start texts ordered as paths compare, component by component.
struct PathLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using OpenTexts = std::map<std::string, SharedText, PathLess>;

// The whole reproducer of a finding as plain text.
std::string print_reproducer(std::string_view root, std::uint64_t seed, std::uint64_t turn, const OpenTexts& start,
                             std::span<const FuzzEdit> edits, std::span<const std::string> differences);

// ---- Fuzz state ----

// One problem as the comparison sees it. The field order is the sort order;
// texts order byte by byte, a prefix first.
struct ProblemRecord {
  // Editor positions of the problem's span; all 0 when it has no range.
  std::uint32_t start_line = 0;
  std::uint32_t start_character = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_character = 0;
  Severity severity = Severity::Error;
  std::string code;
  std::string message;

  friend bool operator==(const ProblemRecord&, const ProblemRecord&) = default;
  friend auto operator<=>(const ProblemRecord&, const ProblemRecord&) = default;
};

// A file's path → its sorted records; a file without problems has no entry.
using ProblemsByFile = std::map<std::string, std::vector<ProblemRecord>, PathLess>;

// A file contributes at most this many problems (its first ones) to a table.
inline constexpr std::size_t kMaxProblemRecords = 500;

// The problem records of files of one snapshot, computed once each: the
// republishing step and the comparison ask for the same files of the same
// snapshot. Entries of another snapshot are dropped on first use.
struct SnapshotProblems {
  std::uint64_t snapshot = 0;  // the `World::id` the entries belong to
  std::map<FileId, std::vector<ProblemRecord>> records;
};

// What a language server would hold after a sequence of editor and disk
// events. Owned by one thread; changed only by `apply_step`.
struct FuzzState {
  world::World world;  // the incremental snapshot
  std::shared_ptr<const world::LoadedProject> project;
  std::shared_ptr<vfs::Vfs> store;
  // Receives the same texts, opens and closes as `store` and serves the full
  // builds, which thus never see the incremental side's caches.
  std::shared_ptr<vfs::Vfs> reference_store;
  OpenTexts open;            // the documents open in the editor
  ProblemsByFile published;  // the problems the editor shows
  // The records computed from `world` so far (a cache: `world` is never
  // changed in place, only replaced by a snapshot with a new id).
  mutable SnapshotProblems computed;
};

// Two fresh stores holding the open texts, a full build over the first, and
// the problems it publishes.
FuzzState start_state(std::shared_ptr<const world::LoadedProject> project, const OpenTexts& open);

// A full build of everything the store holds, with ad-hoc units for the open
// files that no build unit reads. A cancelled build or sync is an internal
// error.
world::World full_build(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const world::LoadedProject> project,
                        const OpenTexts& open);

// The ids of the open paths, interned in the store, ascending.
std::vector<FileId> open_file_ids(vfs::Vfs& store, const OpenTexts& open);

// The update operation and the republishing step of `apply_step`; tests
// replace them to show that the comparison notices a faulty one.
struct ApplyHooks {
  using Update = std::function<std::optional<world::World>(const world::World& old, std::span<const FileId> changed,
                                                           project::BuildProgress& progress)>;
  using Republish = std::function<void(FuzzState& state, world::World next, std::span<const FileId> changed)>;
  Update update;        // null: `world::update`
  Republish republish;  // null: `republish_problems`
};

// Applies the steps to both stores and `open`, then runs one incremental
// update of the files they changed (each once, in first-appearance order),
// syncs the open files' ad-hoc units and refreshes `published`. An edit that
// changes no file runs nothing. With `write_disk` a Disk step writes the
// file; without, it acts as an Editor step.
void apply_step(FuzzState& state, const FuzzEdit& edit, bool write_disk, const ApplyHooks& hooks = {});

// Installs `next` (the synced result of an update of `changed`) and refreshes
// the published problems: all of them when declarations changed, else those
// of the changed, rebuilt, open and design-element files.
void republish_problems(FuzzState& state, world::World next, std::span<const FileId> changed);

// The problems of the compiled files and of the open files the world's store
// knows; built-in files never appear. With `computed`, records of `world`
// found there are taken and those computed are added.
ProblemsByFile problems_by_file(const world::World& world, const OpenTexts& open,
                                SnapshotProblems* computed = nullptr);

// The sorted records of the file's first `kMaxProblemRecords` problems.
std::vector<ProblemRecord> problem_records(const world::World& world, FileId file);
// The same, taken from `computed` when it holds them for `world`.
const std::vector<ProblemRecord>& problem_records(const world::World& world, FileId file, SnapshotProblems& computed);

// Path → the number of units that read the file.
using UnitCounts = std::map<std::string, std::size_t, PathLess>;

// The candidates, in order, that the world's store knows and that are the
// root file of no unit, each with its entry of `counts` (a missing entry is
// an internal error).
std::vector<std::pair<std::string, std::size_t>> included_only_files(std::span<const std::string> candidates,
                                                                     const world::World& world,
                                                                     const UnitCounts& counts);

// ---- Difference texts ----

// "{path}:{line}:{column}" of a byte offset, the path relative to `root`;
// line and column 1 when the offset has no range.
std::string location_text(const world::World& world, FileId file, std::uint32_t offset, std::string_view root,
                          std::string_view path);
// "{file}:{l}:{c}-{l}:{c}" per location: a file URI's path relative to
// `root`, any other URI whole.
std::vector<std::string> location_texts(std::vector<ide::Location> locations, std::string_view root);
// "{line}:{column} {code} {message}", counted from 1.
std::string problem_line(const ProblemRecord& record);
// Element-wise equality of two lists of the same length.
bool records_equal(std::span<const ProblemRecord> a, std::span<const ProblemRecord> b);
bool find_record(std::span<const ProblemRecord> list, const ProblemRecord& record);
// Two definition answers (location texts) agree when they list the same
// texts in the same order: the editor jumps to the first.
bool definitions_agree(std::span<const std::string> incremental, std::span<const std::string> full);
// Two reference answers agree when they hold the same texts, each as often,
// in any order.
bool references_agree(std::vector<std::string> incremental, std::vector<std::string> full);

// ---- Position sampling ----

struct SamplePosition {
  std::string path;
  std::uint32_t offset = 0;
  friend bool operator==(const SamplePosition&, const SamplePosition&) = default;
};

// Draws min(candidates, samples) middles of the identifiers and directives
// of the file's text (lexed afresh) and appends them under `focus_path`.
void focus_positions(const world::World& world, FileId file, std::string_view focus_path, FuzzRng& rng,
                     std::uint64_t samples, std::vector<SamplePosition>& out);

// Draws min(candidates, samples) whole-word occurrences of `names` (at most 8
// per name and file) in the compiled files other than built-in and focus
// files; the scan stops after the file that passes 400 candidates.
void name_positions(const world::World& world, vfs::Vfs& store, std::span<const std::string> focus,
                    std::span<const std::string> names, FuzzRng& rng, std::uint64_t samples,
                    std::vector<SamplePosition>& out);

// ---- World comparison ----

struct CompareParams {
  std::vector<std::string> focus;  // outlines compared, positions sampled
  std::vector<std::string> names;  // names whose occurrences are sampled
  std::string root;                // paths are shown relative to it
  std::uint64_t seed = 0;
  std::uint64_t samples = 0;  // positions drawn per focus file, and from the names
};

// The differences between the state's incremental world and `full`, a full
// build of the same texts; empty when they agree.
std::vector<std::string> compare_worlds(const FuzzState& state, const world::World& full, const CompareParams& params);
// The same, with the full build's problems (`problems_by_file` of `full`)
// computed by the caller, which times them with the full build.
std::vector<std::string> compare_worlds(const FuzzState& state, const world::World& full,
                                        const ProblemsByFile& full_problems, const CompareParams& params);

// ---- Replay and shrinking (replay.cpp) ----

// The seam of the replay, the shrinking and the reproducer reader: the hooks
// that every edit of a replay is applied with. Callers that do not test a
// faulty update path pass this, the real operations.
const ApplyHooks& real_operations();

// Plays the edits from scratch: a fresh state opened with `start`, every edit
// through `apply_step` without writing to disk (a Disk step becomes an
// editor text), then a full build of the same texts compared with the
// incremental world. Empty when they agree. A failure anywhere inside is the
// one difference "internal error in replay: {message}".
std::vector<std::string> replay_steps(std::shared_ptr<const world::LoadedProject> project, const OpenTexts& start,
                                      std::span<const FuzzEdit> edits, const CompareParams& params,
                                      const ApplyHooks& hooks = real_operations());

// A shortened description that still shows a difference from scratch.
struct ShrunkReproducer {
  std::vector<FuzzEdit> tail;  // the kept edits, the last ones of the run
  OpenTexts start_texts;       // the documents open before the first of them
  std::vector<std::string> differences;  // of the last replay that showed one
  bool stopped_early = false;  // the reduction's time ran out before it was done
};

// When a reduction must give up and answer what it has; none: never.
using ReduceDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Whether the deadline has passed.
bool deadline_passed(const ReduceDeadline& deadline);

// The start texts with the edits applied the way an editor holds them
// afterwards: a closed document leaves, any other step opens its text.
void fold_edits(OpenTexts& start, std::span<const FuzzEdit> edits);

// The longest tail tried by `shrink_reproducer`.
inline constexpr std::size_t kMaxShrinkTail = 12;

// The shortest tail of `edits` (at most `kMaxShrinkTail` of them, the earlier
// edits folded into the start texts) that still shows a difference, then
// without every start text the difference does not need. None when no such
// tail shows one.
std::optional<ShrunkReproducer> shrink_reproducer(std::shared_ptr<const world::LoadedProject> project,
                                                  const OpenTexts& start, std::span<const FuzzEdit> edits,
                                                  const CompareParams& params,
                                                  const ApplyHooks& hooks = real_operations(),
                                                  const ReduceDeadline& deadline = std::nullopt);

// The reproducer with the texts of its steps made smaller while a replay
// still shows a difference: whole hunks of a step (against the text before
// it) taken back, then single added lines dropped, then runs of characters
// cut from the added lines, until nothing more goes or the deadline passes
// (`stopped_early` is set then).
ShrunkReproducer shrink_texts(std::shared_ptr<const world::LoadedProject> project, ShrunkReproducer found,
                              const CompareParams& params, const ApplyHooks& hooks = real_operations(),
                              const ReduceDeadline& deadline = std::nullopt);

// ---- Reproducer file (reproducer.cpp) ----

// The kind every step read back from a reproducer file carries.
inline constexpr std::string_view kReplayedKind = "replayed";
// The sample count of a reproducer file that gives none.
inline constexpr std::uint64_t kReproducerSamples = 6;

// Everything a replay needs apart from the project: the documents open at the
// start, the edits, and the comparison's parameters (its root folder is the
// loaded project's).
struct ReproducerFile {
  OpenTexts start_texts;
  std::vector<FuzzEdit> edits;
  std::vector<std::string> focus;
  std::vector<std::string> names;
  std::uint64_t samples = kReproducerSamples;
  std::uint64_t seed = 0;
};

// The step object: "path", "kind", "channel" (the display name) and
// "after" (a missing text is written as "").
boost::json::object step_to_json(const FuzzStep& step);
// Per edit, the array of its step objects.
boost::json::array steps_to_json(std::span<const FuzzEdit> edits);
// The whole document, its keys in byte order at every level.
boost::json::value reproducer_to_json(const ReproducerFile& file);
// The file's content: the document as pretty text, two spaces per level, with
// no line break after the closing brace.
std::string reproducer_text(const ReproducerFile& file);

// Reads a reproducer document. Only text that is not JSON is an error (the
// parser's message with the line and column where it stopped); every key
// that is missing or of another type takes its default, and every step read
// back has the kind `kReplayedKind` and an empty `before`.
Result<ReproducerFile> parse_reproducer(std::string_view text);

// Reads the reproducer file at `path` and replays it against the project
// (the comparison's root folder is the project's): its differences, empty
// when it shows none. An unreadable file, one that is not UTF-8 and text that
// is not JSON are errors "{path}: {reason}"; a failure inside the replay is
// one of its differences (replay.cpp).
Result<std::vector<std::string>> read_reproducer(std::shared_ptr<const world::LoadedProject> project,
                                                 std::string_view path, const ApplyHooks& hooks = real_operations());

// ---- Driver records ----

// What a fuzz run is told by the command line.
struct FuzzOptions {
  std::uint64_t edits = 0;     // the run stops at the first turn that starts with this many steps made
  std::uint64_t seed = 1;      // the generator's seed; also names the scratch file and saved files
  std::uint64_t samples = 6;   // positions sampled per comparison
  std::uint64_t findings = 5;  // the run stops once it holds this many (0 counts as 1)
  bool verbose = false;        // print every step with its text difference
  bool disk = false;           // Disk steps write project files (and never restore them)
  std::optional<std::string> save;  // folder for reproducer files
  // CPU time (of the whole process) one turn's update and comparison may
  // take; more is a finding. A turn still running at `kHangFactor` times
  // the budget ends the run: its reproducer is printed (and saved) first.
  std::uint64_t step_budget_ms = 5000;
  // Wall time the reduction of one finding may take (0: no limit).
  std::uint64_t reduce_limit_ms = 180000;
};

// A turn still running at this many times its budget is taken to hang.
inline constexpr std::uint64_t kHangFactor = 12;

// The CPU time of one kind of step over a run.
struct StepTimes {
  std::uint64_t count = 0;
  double total_s = 0;
  double max_s = 0;
};

// A turn whose incremental world differed from the full build.
struct FuzzFinding {
  std::vector<std::string> differences;
  std::string report;
  std::uint64_t turn = 0;
};

// What a run answers.
struct FuzzSummary {
  std::vector<FuzzFinding> findings;
  std::uint64_t steps = 0;  // turns that made at least one step
  std::uint64_t edits = 0;  // steps made
  std::map<std::string, std::uint64_t> kinds;
  // Per step kind, the CPU time of the turns that made it (a turn's time
  // shared out among its steps); "full build" for the reference builds.
  std::map<std::string, StepTimes> times;
  bool nothing_to_edit = false;  // no compiled file could be edited: the run tested nothing
};

// The lines that list the files a self-test could not edit ("{path}: {why}"
// each), indented by two spaces: at most kUneditedShown, then how many more.
inline constexpr std::size_t kUneditedShown = 10;
std::vector<std::string> unedited_lines(std::span<const std::string> left_out);

// "kind N steps X.X s (max Y.YY s)" per kind, joined by "; ".
std::string step_times_text(const FuzzSummary& summary);

// ---- Changes of one turn (turn.cpp) ----

// Step kinds the driver makes itself, besides the generated edit kinds.
inline constexpr std::string_view kUndoKind = "undo";
inline constexpr std::string_view kUndoSeveralKind = "undo-several";
inline constexpr std::string_view kCloseKind = "close";
inline constexpr std::string_view kOpenScratchKind = "open-scratch-file";
inline constexpr std::string_view kTypeKind = "type";

// Whether `path` names a regular file itself (a symbolic link does not).
bool is_regular_file(const std::string& path);

// Undo histories keep this many texts (typed lines may pass it).
inline constexpr std::size_t kMaxUndoTexts = 50;

// A typed line whose later pieces are still to come, one per turn.
struct PendingTyping {
  std::string path;
  std::vector<std::string> pieces;  // in typing order
  std::uint32_t offset = 0;         // where the next piece goes
};

// The editor habits a run remembers from turn to turn.
struct TurnMemory {
  std::vector<std::string> recent;  // recently chosen files, oldest first
  std::map<std::string, std::vector<SharedText>, PathLess> undo;  // newest last
  std::optional<std::string> scratch;       // the open scratch document
  std::optional<std::string> pending_undo;  // the file of the last break-syntax edit
  std::optional<PendingTyping> typing;
};

// What the turns of a run choose from; fixed for the run.
struct TurnSetup {
  std::string root;
  std::uint64_t seed = 1;
  bool disk = false;
  std::vector<std::string> editable;      // path order
  std::vector<std::string> header_files;  // most-read first
  NamePools pools;
};

// Draws one turn's changes: its size (unless typing is pending), then up to
// that many attempts of at most one step each. `open` is only read; the
// steps are the turn's edit, to be applied by the caller.
FuzzEdit make_turn(const TurnSetup& setup, const OpenTexts& open, TurnMemory& memory, DrawSource& draws,
                   std::uint64_t& serial);

// ---- Report and saving of a finding (report.cpp) ----

// The line that ends the report of a finding no replay showed again.
inline constexpr std::string_view kUnreducedNote =
    "  (seen only with the exact sequence above, applied in this order)\n";

// The line that ends the report of a finding whose reduction ran out of time.
inline constexpr std::string_view kStoppedEarlyNote =
    "  (the reduction stopped at its time limit: the smallest reproducer found so far)\n";

// The report of a finding at `turn`: the reduced reproducer when there is
// one, else the start texts, the whole history and the turn's own
// differences followed by `kUnreducedNote`.
std::string finding_report(std::string_view root, std::uint64_t seed, std::uint64_t turn, const OpenTexts& start_texts,
                           std::span<const FuzzEdit> history, std::span<const std::string> differences,
                           const std::optional<ShrunkReproducer>& outcome);

// The reproducer file of a finding by the same rule, with the turn's
// comparison parameters (its sampling seed, not the run's).
ReproducerFile finding_file(const OpenTexts& start_texts, std::span<const FuzzEdit> history,
                            const CompareParams& params, const std::optional<ShrunkReproducer>& outcome);

// Writes `file` as "{dir}/fuzz-{run_seed}-{turn}.json", making missing
// folders; answers the line to show: where it was saved, or "fuzz: cannot
// save {path}: {reason}" (nothing written then).
std::string save_finding(std::string_view dir, std::uint64_t run_seed, std::uint64_t turn, const ReproducerFile& file);

// ---- Reduction of a finding (reduce.cpp) ----

// Replays allowed to the delta debugging of one finding.
inline constexpr std::size_t kDeltaBudget = 400;

struct DeltaResult {
  std::vector<FuzzEdit> edits;
  std::size_t replays = 0;
};

// Removes chunks of whole edits while `shows_difference` still holds for
// what is left, at most `budget` calls and none after the deadline; lists
// under 2 edits are kept as they are without a call.
DeltaResult delta_debug_edits(std::vector<FuzzEdit> edits,
                              const std::function<bool(std::span<const FuzzEdit>)>& shows_difference,
                              std::size_t budget = kDeltaBudget, const ReduceDeadline& deadline = std::nullopt);

// The edits with every step's `before` taken afresh from the texts the
// earlier steps leave (the start texts, else the disk).
std::vector<FuzzEdit> recompute_befores(const OpenTexts& start, std::vector<FuzzEdit> edits);

// A short description that shows the finding again from scratch: the tail
// search, else delta debugging then the tail search again, else the reduced
// list replayed once; then its texts made smaller. None when nothing
// reproduces it. Past the deadline every stage stops and the smallest
// reproducer found so far is answered, marked `stopped_early`.
std::optional<ShrunkReproducer> reduce_finding(std::shared_ptr<const world::LoadedProject> project,
                                               const OpenTexts& start, std::span<const FuzzEdit> history,
                                               const CompareParams& params,
                                               const ApplyHooks& hooks = real_operations(),
                                               const ReduceDeadline& deadline = std::nullopt);

// ---- The run (driver.cpp) ----

// Takes one text and shows it as one line.
using LineSink = std::function<void(std::string_view)>;

// Compiled files larger than this are never edited.
inline constexpr std::size_t kMaxEditableBytes = 400000;
// At most this many class names are gathered for the snippets.
inline constexpr std::size_t kMaxPoolClasses = 500;

// One fuzz run over the project: picks the editable files, then makes turns
// of changes, each applied through one incremental update and compared with a
// full build, until `options.edits` steps are made or `options.findings`
// findings are held. Every message goes through `sink`; `hooks` replace the
// update path (tests show with them that a faulty one is caught, reduced and
// saved).
FuzzSummary fuzz_main(std::shared_ptr<const world::LoadedProject> project, const FuzzOptions& options,
                      const LineSink& sink, const ApplyHooks& hooks = real_operations());

}  // namespace zandrel::fuzz

#endif  // ZANDREL_SERVER_CHECK_FUZZ_FUZZ_H
