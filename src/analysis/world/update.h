// The incremental update of a snapshot after edits, the macro environments
// that later units of an invocation keep across such an update, and the
// comparison of the new snapshot with the old one (which files to publish
// again, whether anything visible to other units changed).
//
// An update redoes only the units that read a changed file, plus the later
// units of an invocation while their starting macro table differs in content
// from the one they were built with. Units whose starting table differs only
// by definitions that were replaced by equal new objects (a define that
// merely moved) are not preprocessed again: their tables are rewritten to hold
// the new objects and their macro uses are pointed at them ("rebasing").
#ifndef ZANDREL_ANALYSIS_WORLD_UPDATE_H
#define ZANDREL_ANALYSIS_WORLD_UPDATE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/world/world.h"
#include "project/project.h"

namespace zandrel::parser {
struct TableRoom;
}

namespace zandrel::world {

// ---- The update ----

// `build_unit` with the room to reserve in the tree's tables (a unit made
// again after an edit: the counts of its previous tree) and, when given, the
// unit's previous build, whose tree is taken up to where the new tokens
// first differ from the ones it was parsed from (the first `known_equal`
// tokens are known to agree with those) and again from where they agree
// again. Without `edits_follow` the unit keeps no tokens and checkpoints for a
// resumed parse, whatever its size.
Unit build_unit_with_room(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
                          std::int64_t invocation, preproc::Preprocessed preprocessed, MacroTable incoming,
                          const parser::TableRoom& room, const Unit* previous = nullptr,
                          std::size_t known_equal = 0, bool edits_follow = true);

// The version of a file's text as a snapshot records it: the editor's
// version when `text` is the very editor text (of `overlay` when given, else
// of the store), none otherwise.
std::optional<std::int32_t> version_for(vfs::Vfs& store, const vfs::TextOverlay* overlay, FileId file,
                                        const vfs::SharedText& text);

// A new snapshot after the listed files changed (any order, duplicates
// allowed); none when `progress.cancelled` was set (the old snapshot is never
// changed). Unit ids stay as they were; the library pass may add units at the
// end or empty slots.
std::optional<World> update(const World& old, std::span<const FileId> changed, project::BuildProgress& progress);

// A unit to be parsed again, with the preprocessor output it is rebuilt from
// and the table that output was made from.
struct RebuildEntry {
  UnitId unit = 0;
  preproc::Preprocessed preprocessed;
  MacroTable incoming;
  // How many leading tokens of the new output are known to be those the
  // unit was parsed from before.
  std::size_t known_equal = 0;
};

// How many leading tokens a unit's new preprocessor output, made from the
// very macro table of its previous build, shares for certain with the list
// its previous tree was parsed from: everything before the first token of the
// first changed file it read (less one), or none when a changed file is one
// it did not read (a new file may now be found by one of its includes).
std::size_t unchanged_token_prefix(const Unit& before, std::span<const FileId> changed);

// The parallel job of the first phase: the unit of the old snapshot
// preprocessed again from its stored incoming table (the output before its
// first changed file taken from its previous run when it can be); none when
// cancelled.
std::optional<std::pair<UnitId, preproc::Preprocessed>> job_preprocess_again(const World& old, UnitId id,
                                                                             std::span<const FileId> changed,
                                                                             const project::BuildProgress& progress);
// The parallel job of the last phase: the entry's unit built again; none when
// cancelled.
std::optional<Unit> job_rebuild_unit(const World& old, RebuildEntry entry, const project::BuildProgress& progress);

// Whether two path texts name the same file: equal bytes, equal components,
// or equal once lower-cased.
bool same_path_ignoring_case(std::string_view a, std::string_view b);

// The preprocessing settings of an invocation; the first entry for an index
// outside the list (the built-in unit).
const PreprocessSettings& settings_of(const LoadedProject& project, std::int64_t invocation);

// ---- Macro environments across an update ----

// One recorded replacement: the old definition's name, its identity and
// whether it had no replacement before (`def`/`flag` of the table's entry
// type: the log is handed to `macro_table::replace_defs` as it stands).
using ReplacementLogEntry = macro_table::ReplacementEntry;

// The substitution of one table: `output` is the table with every replaced
// definition exchanged (present only when at least one was), `count` how many
// it holds, `log_position` how much of the log it reflects.
struct SubstitutionRecord {
  std::optional<MacroTable> output;
  std::uint64_t count = 0;
  std::uint64_t log_position = 0;
  MacroTable input;
};

struct NodeIdentityHash {
  std::size_t operator()(const macro_table::Node* node) const noexcept {
    return std::hash<const void*>{}(node);
  }
};

// Per build invocation during one update: which old definitions were
// replaced by equal new ones, and the substitutions made so far.
struct RebaseState {
  std::optional<std::pair<MacroTable, MacroTable>> last_pair;  // (old, new) outgoing tables
  std::optional<SubstitutionRecord> last_record;
  std::vector<ReplacementLogEntry> log;
  macro_table::ReplacementMap replacements;  // old definition (identity) → new
  // Keyed by the table's root node (null: the empty table); each record holds
  // its input, so the key's node stays alive while the memo does.
  boost::unordered_flat_map<const macro_table::Node*, SubstitutionRecord, NodeIdentityHash> memo;
};

// Maps `old_def` to `new_def` and logs it, unless it already maps to that very object.
void record_replacement(RebaseState& state, const MacroDefPtr& old_def, const MacroDefPtr& new_def);
// The table with every replaced definition exchanged, reusing earlier results.
SubstitutionRecord substitute_table(RebaseState& state, const MacroTable& table);
// The record brought up to the current end of the log.
SubstitutionRecord refresh_record(const RebaseState& state, SubstitutionRecord record);
// Substitutes both tables in place; true when either changed.
bool rebase_tables(RebaseState& state, MacroTable& incoming, MacroTable& outgoing);
// Points every macro use and definition-naming record at the replacement of
// the definition it holds.
void redirect_definitions(std::vector<preproc::MacroUse>& uses, std::vector<preproc::MacroRef>& refs,
                          const macro_table::ReplacementMap& replacements);
// Records the definitions of `old_outgoing` that `new_outgoing` (the unit's
// table after preprocessing again) replaced by equal ones; sets the last pair.
void record_unit_replacements(RebaseState& state, const MacroTable& old_outgoing, const MacroTable& new_outgoing);
// The unit with its tables substituted and its references redirected; null
// when nothing it holds was replaced (the shared unit stays).
SharedUnit rebase_unit(RebaseState& state, const Unit& unit);

// ---- Comparing two snapshots ----

// Every file read by a unit whose syntax tree changed (new and old reading
// lists), each once.
std::vector<FileId> changed_files(const World& now, const World& before);

// Whether units were added or removed, or a unit's declarations or outgoing
// macro table changed.
bool declarations_changed(const World& now, const World& before);

// Both snapshots and both versions of one unit (either may be absent).
struct DigestContext {
  const World& now;
  const World& before;
  const Unit* new_unit = nullptr;
  const Unit* old_unit = nullptr;
};

// A hash of what a unit declares, free of positions. Kept in the unit
// (`Unit::declaration_digest`) when it was worked out from the unit alone.
std::uint64_t declaration_digest(const Unit& unit, const DigestContext& context);

// Whether the design-element name has two or more declarations in an
// auto-configured project (new index first, then old).
bool is_ambiguous_design_element(const DigestContext& context, std::string_view name);

// Before `now` is published: when the old snapshot's skipped-region table
// was computed and no rebuilt unit's inactive ranges changed, its lists of
// the files that did not change are carried over for the new table to reuse.
void carry_skipped_regions(World& now, const World& before);

}  // namespace zandrel::world

#endif  // ZANDREL_ANALYSIS_WORLD_UPDATE_H
