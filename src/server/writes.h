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
// Layout: writes_apply.cpp (applying a workspace edit, opening the changed
// files), writes_build.cpp (the document-state build, the guarded rebuild and
// the incremental update of one edited document), writes_sites.cpp (line
// endings, offsets through edits, site sets and their texts, inventory
// texts); the driver, the rename case and the check mode in their own files
// (see the end of this header).
#pragma once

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

#include "analysis/ide/ide.h"
#include "analysis/world.h"
#include "base/result.h"
#include "project/project.h"
#include "server/fuzz.h"

namespace zandrel::writes {

using SharedText = fuzz::SharedText;

inline constexpr std::string_view kLogTarget = "zandrel_server::writes";

// ---- Open documents and applied edits (writes_apply.cpp) ----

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

// ---- Worlds of an editor state (writes_build.cpp) ----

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

// ---- Sites, line endings and inventory texts (writes_sites.cpp) ----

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

}  // namespace zandrel::writes
