// Small functions that the request handlers, the build worker, the event loop
// and the notification handling share: `file:` URIs as paths, document
// positions, semantic-token deltas, the inlay-hint switches, register
// addresses typed by the user, the environment and project load of a build,
// the cached register-view top, path comparisons, the staleness test and
// rewrite of workspace-edit results, and the document a request is about.
//
// Every function is a function of its arguments, except the register-view
// cache (shared between request jobs) and the path comparisons (which read
// the file system).
#ifndef ZANDREL_SERVER_SHARED_H
#define ZANDREL_SERVER_SHARED_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis/ide/packed_tokens.h"
#include "analysis/select.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "server/protocol/params.h"

namespace boost::json {
class value;
}
namespace zandrel::registers {
struct ModelField;
}

namespace zandrel::server {

// ---- URIs and documents ---------------------------------------------------------

// The path of a `file:` URI, with percent escapes decoded: "file:///p/a%20b.sv"
// gives "/p/a b.sv", "file:///C:/p/x.sv" gives "C:/p/x.sv" and
// "file://srv/share/x.sv" the network path "//srv/share/x.sv". None for
// another scheme, a text that does not parse as a URI, a relative path, and a
// decoded path that holds a NUL byte or is not UTF-8.
std::optional<std::string> uri_to_path(std::string_view uri);

// The file and byte offset of an editor position in a document of the
// snapshot. None only when the URI is not a `file:` URI, the store does not
// know the path (it is not added), or the snapshot has no text for the file;
// positions past a line's end or past the text clamp to that end.
std::optional<std::pair<FileId, std::uint32_t>> document_position(const world::World& world, std::string_view uri,
                                                                  std::uint32_t line, std::uint32_t character);

// The file a document URI names: its `file:` URI as a path the store
// already knows (nothing is added); the file need not have a text. None when
// the URI does not convert or the store does not know the path.
std::optional<FileId> document_file(const world::World& world, std::string_view uri);

// The document a request is about: the "uri" of the params' "textDocument",
// or, without that member, of its "item"; a top-level "uri" is never
// consulted. None when the params are not an object, the members are missing
// or of another kind, the URI does not convert, or the store does not know
// the path (it is not added).
std::optional<FileId> request_document(const world::World& world, const boost::json::value& params);

// A compile-context choice as the server keeps it, under the path of the
// document it is for: the context's root as a path, its invocation key, and
// its `nth` and `before`.
using ContextSelection = select::ContextRef;

// The choice that a context reference of the protocol names: its `root` URI
// made a path, the other members kept. None when the root is not a `file:`
// URI.
std::optional<ContextSelection> context_selection(const ContextRef& context);

// A new shared text of no bytes, for a document the store cannot read.
vfs::SharedText empty_text();

// ---- Semantic tokens ---------------------------------------------------------------

// Integers per semantic token: delta line, delta start, length, type, modifiers.
inline constexpr std::size_t kTokenWidth = ide::PackedTokens::kWidth;

// One edit of a semantic-token array; `start` and `delete_count` count
// integers, not tokens.
struct SemanticTokensEdit {
  std::uint32_t start = 0;
  std::uint32_t delete_count = 0;
  std::vector<std::uint32_t> data;
  friend bool operator==(const SemanticTokensEdit&, const SemanticTokensEdit&) = default;
};

// The edits that turn the previous tokens into the new ones: none when they
// are equal, else one edit replacing everything between the common leading
// and trailing tokens (`ide::common_ends`), in integers of the flat lists.
std::vector<SemanticTokensEdit> semantic_tokens_edits(const ide::PackedTokens& previous,
                                                      const ide::PackedTokens& next);

// ---- Inlay hints --------------------------------------------------------------------

// Which inlay hints the editor wants.
struct InlayHintOptions {
  bool ports = true;
  bool parameters = true;
  bool arguments = true;
  friend bool operator==(const InlayHintOptions&, const InlayHintOptions&) = default;
};

// The switches of the settings member "inlayHints": each of "ports",
// "parameters" and "arguments" is its boolean when it is one, else true.
InlayHintOptions inlay_hint_options(const boost::json::value& settings);

// ---- Register addresses ----------------------------------------------------------------

using RegisterAddress = unsigned __int128;

// An address as the user types it: trimmed of white space, "_" dropped,
// letters compared without case; "W'hDIGITS" (hex) or "W'dDIGITS" (decimal)
// with an optional decimal width W, "0xDIGITS", or bare hex digits (so "100"
// reads as 256). One "+" may precede the digits. None for any other base,
// character or sign, no digits, or a value beyond 128 bits.
std::optional<RegisterAddress> parse_register_address(std::string_view text);

// The text without its "_" characters; every other byte is kept, so
// multi-byte characters stay whole.
std::string strip_underscores(std::string_view text);

// One object per field, in order, with the keys access, character, kind
// ("field"), line, name, notes, range, reset, uri and volatile. "range" is
// the model's bit-range text; it and the copied optional values are null
// when absent, and the location members are all null when the field's span
// has no protocol position in the snapshot (a file the store lacks).
std::vector<boost::json::value> register_fields_json(std::vector<registers::ModelField> fields,
                                                     const world::World& world);

// ---- Builds --------------------------------------------------------------------------------

// The variables the build files see: the `env` setting, with
// ZANDREL_UVM_HOME set to `uvmHome` when that is given.
project::BuildVariables build_environment(const Settings& settings);

// The project of a build. `buildFile` is trimmed of white space, empty
// counting as absent. "auto" configures the root automatically (without a
// root: the empty project). Otherwise a build file is taken as written when
// absolute, else joined to the root. With a root the root's project is
// loaded with that build file (without one: its default build file, else
// automatic configuration). Without a root only an absolute build file
// loads: its folder is the project folder, or that folder's parent when the
// folder is named ".zandrel"; anything else is the empty project. The result
// carries the define tables of the project folder ("/" without one).
world::LoadedProject load_project_for_build(const std::optional<std::string>& root, const Settings& settings,
                                            project::BuildProgress& progress);

// One line about a loaded project: "build file .zandrel/default.build: 1
// invocation(s), 3 top files" (the build file relative to the root when it
// lies below it), or "auto-configuration of /p: ..." without a build file.
std::string describe_project(const world::LoadedProject& loaded);

// ---- Register-view cache --------------------------------------------------------------------

// The revision the server stamps into a snapshot when it becomes current;
// equal revisions mean the same snapshot, a larger one a later snapshot.
inline std::uint64_t snapshot_revision(const world::World& world) { return world.spare_word; }

// The register model last built for the register views: empty, or one block
// name with the revision of the snapshot it was built on and its model.
template <class Model>
class RegisterTopCache {
 public:
  struct Entry {
    std::string block;
    std::uint64_t revision = 0;
    std::shared_ptr<const Model> model;
  };

  // The model of `block` built on the snapshot of `revision`, if cached.
  std::shared_ptr<const Model> lookup(std::string_view block, std::uint64_t revision) const {
    std::lock_guard guard(mutex_);
    if (entry_ && entry_->revision == revision && entry_->block == block) return entry_->model;
    return nullptr;
  }
  // Stores a model unless the cache holds one of a later snapshot.
  void store(std::string block, std::uint64_t revision, std::shared_ptr<const Model> model) {
    std::lock_guard guard(mutex_);
    if (entry_ && entry_->revision > revision) return;
    entry_ = Entry{std::move(block), revision, std::move(model)};
  }
  void clear() {
    std::lock_guard guard(mutex_);
    entry_.reset();
  }
  // A copy of the entry, for tests and diagnostics.
  std::optional<Entry> entry() const {
    std::lock_guard guard(mutex_);
    return entry_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

// The cache key of a register block: a record's own `name`, or the name of
// the class item that a `world::ItemRef` names.
template <class Block>
std::string register_block_name(const world::World& world, const Block& block) {
  if constexpr (std::is_same_v<Block, world::ItemRef>) {
    return world::item(world, block.unit, block.item).name.str();
  } else {
    return std::string(block.name);
  }
}

// The register block model of the register views. `find_block(world, name)`
// answers the block class the name asks for (choosing one when no name is
// given) as an optional `world::ItemRef` or record with a `name`;
// `build_model(world, block)` builds its model as a shared pointer. No block
// empties the cache.
// The cache's lock is never held while a model is built: two jobs may build
// one model at once, and the later store wins unless its snapshot is older.
template <class Model, class FindBlock, class BuildModel>
std::optional<std::pair<std::string, std::shared_ptr<const Model>>> resolve_register_top(
    const world::World& world, std::optional<std::string_view> name, RegisterTopCache<Model>& cache,
    FindBlock&& find_block, BuildModel&& build_model) {
  auto block = find_block(world, name);
  if (!block) {
    cache.clear();
    return std::nullopt;
  }
  std::string key = register_block_name(world, *block);
  const std::uint64_t revision = snapshot_revision(world);
  if (auto cached = cache.lookup(key, revision)) return std::make_pair(std::move(key), std::move(cached));
  std::shared_ptr<const Model> model = build_model(world, *block);
  cache.store(key, revision, model);
  return std::make_pair(std::move(key), std::move(model));
}

// ---- Paths ------------------------------------------------------------------------------------

// Whether the path names the log file: false when no log file is in use;
// true when equal byte for byte, component by component, or by `same_path`.
bool is_log_file(std::string_view path);
// The same against a given log file path.
bool is_log_file(std::string_view path, const std::optional<std::string>& log_file);

// Whether both paths exist and lead to the same file once links are resolved.
// A path that leads to a network host that is not allowed (directly or
// through links) and every error give false.
bool same_path(std::string_view a, std::string_view b);
// `same_path` of a stored path and a path text.
bool path_matches(const std::string& stored, std::string_view path);

// ---- Workspace-edit results ---------------------------------------------------------------------

// Whether a workspace-edit result (an edit, a code action or a list of them,
// at any depth) holds a text-document edit that no longer fits its document:
// the version it names differs from the editor's (or it names none while the
// document is open now), or the snapshot analysed another text than the
// store holds now. Edits of URIs that are not files, or of files the store
// does not know, are not judged.
bool edit_is_stale(const world::World& world, const boost::json::value& result);
// The path of a document a workspace-edit result edits that the editor does
// not hold and whose content on disk is no longer the text the snapshot
// analysed (read afresh, not from the store's cache); none when every such
// document still matches.
std::optional<std::string> edit_changed_on_disk(const world::World& world, const boost::json::value& result);

// Rewrites every `documentChanges` member (at any depth) into the older
// `changes` form, a map from URI to the edits of all its entries in order.
// An object whose `documentChanges` holds a file operation keeps that form.
void document_changes_to_changes(boost::json::value& result);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_SHARED_H
