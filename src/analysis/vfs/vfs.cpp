// The file store's tables: interning, aliases, editor texts and stamps.
#include "analysis/vfs/vfs.h"

#include "analysis/vfs/state.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "syntax/preproc/paths.h"

namespace zandrel::vfs {

// Gives path spellings stable ids and holds the editor texts that go with them. Interning runs
// from a shared-lock search by comparison key, through case variants confirmed on disk with no
// lock held, to an insertion under the exclusive lock that checks again what may have changed.
// Asking for an existing file adds a memory of earlier listing answers in front of that path.
// Setting or closing an editor text changes the entry, its stamp and the store revision under one
// exclusive lock.
std::string folded_key(std::string_view path) { return paths::comparison_key(utf8::to_lower(path)); }

Vfs::Vfs() : Vfs(Options{}) {}
Vfs::Vfs(Options options) : options_(std::move(options)), state_(std::make_unique<State>()) {}
Vfs::~Vfs() = default;

// The paths are copied out, so the candidates stay usable after the caller releases the lock and
// `paths` grows.
std::vector<Vfs::Candidate> Vfs::path_key(const std::string& folded) const {
  std::vector<Candidate> out;
  auto it = state_->case_index.find(folded);
  if (it == state_->case_index.end()) return out;
  out.reserve(it->second.size());
  for (FileId id : it->second) out.push_back(Candidate{id, state_->paths[id]});
  return out;
}

std::optional<FileId> Vfs::canonical_path(const std::vector<Candidate>& candidates, const std::string& path) {
  for (const auto& c : candidates) {
    auto known = fsx::canonicalize(c.path);
    if (!known) continue;
    // Resolved only once a candidate has resolved. If the asked path cannot be canonicalised, no
    // candidate matches, and an adding caller gives it an id of its own.
    auto asked = fsx::canonicalize(path);
    if (!asked) continue;
    if (paths::equivalent(*known, *asked)) return c.id;
  }
  return std::nullopt;
}

std::optional<FileId> Vfs::intern(std::string_view raw, bool add) {
  State& s = *state_;
  // Normalising only folds ".." (comparison keys already ignore "." and the
  // separators), so a path without ".." is keyed as written.
  std::optional<std::string> normalized;
  // A plain substring test: a name such as "a..b" is normalised too, which costs time but does not
  // change the key.
  if (raw.find("..") != std::string_view::npos) normalized = preproc::normalize_path(raw);
  const std::string key = paths::comparison_key(normalized ? std::string_view(*normalized) : raw);
  {
    std::shared_lock lock(s.tables);
    if (auto it = s.path_index.find(key); it != s.path_index.end()) return it->second;
  }
  // A path seen in this written form never gets here.
  return intern_normalized(normalized ? std::move(*normalized) : preproc::normalize_path(raw), key, add);
}

std::optional<FileId> Vfs::intern_normalized(std::string path, const std::string& key, bool add) {
  State& s = *state_;
  const std::string folded = folded_key(path);
  std::vector<Candidate> candidates;
  {
    std::shared_lock lock(s.tables);
    // Another thread may have added the key since the caller looked. The candidates are read under
    // the same lock as this miss, so both describe one state of the tables.
    if (auto it = s.path_index.find(key); it != s.path_index.end()) return it->second;
    candidates = path_key(folded);
  }
  for (;;) {
    // The only disk access of interning, and only when a case variant is known.
    std::optional<FileId> confirmed = candidates.empty() ? std::nullopt : canonical_path(candidates, path);
    // A lookup ends here: it may answer the id of a confirmed case variant, but records no alias.
    if (!add) return confirmed;

    std::unique_lock lock(s.tables);
    // The lock was free during the disk access, so the key may exist by now; going on regardless
    // would issue a second id for one path.
    if (auto it = s.path_index.find(key); it != s.path_index.end()) return it->second;
    if (confirmed) {
      // A further written form of a known file: an alias from now on.
      s.path_index.emplace(key, *confirmed);
      return confirmed;
    }
    auto again = path_key(folded);
    // Interning only appends to this list, so an equal size means equal candidates. With one
    // candidate confirmed against and two found now, the loop runs again over both.
    if (again.size() != candidates.size()) {
      // A case variant was interned meanwhile: confirm against the new list.
      candidates = std::move(again);
      continue;
    }
    // An id is the index into both `paths` and `files`, so the two must grow together under this
    // lock: with three paths stored, the next id is 3.
    const auto id = static_cast<FileId>(s.paths.size());
    s.case_index[folded].push_back(id);
    s.paths.push_back(path);
    s.path_index.emplace(key, id);
    s.files.emplace_back();
    return id;
  }
}

// With `add` set, each way through interning yields an id, so the dereference holds.
FileId Vfs::file_id(std::string_view path) { return *intern(path, true); }

std::optional<FileId> Vfs::find_file(std::string_view path, bool) { return existing_file(path, nullptr); }

bool Vfs::open_in(FileId file, const TextOverlay* overlay) {
  if (overlay) return overlay->texts.contains(file);
  std::shared_lock lock(state_->tables);
  return file < state_->files.size() && state_->files[file].editor_text != nullptr;
}

std::optional<FileId> Vfs::existing_file(std::string_view raw, const TextOverlay* overlay) {
  State& s = *state_;
  std::uint64_t generation = 0;
  std::optional<FoundPath> seen;
  {
    std::shared_lock lock(s.found_lock);
    // Taken before any listing is consulted, so that a change during the work below shows as a
    // different number when the answer is to be stored.
    generation = s.found_generation;
    if (auto it = s.found.find(raw); it != s.found.end()) seen = it->second;
  }
  if (seen) {
    // A remembered id alone is not enough: a file absent from disk is answered only while it is
    // open.
    if (seen->id) return seen->on_disk || open_in(*seen->id, overlay) ? seen->id : std::nullopt;
    std::shared_lock lock(s.tables);
    // A remembered miss holds while no written form was added. If it was noted at 10 forms and
    // `set_text` then interns an unsaved file, the count is 11 and the search is done anew.
    if (s.path_index.size() == seen->known_forms) return std::nullopt;
  }

  std::string path = preproc::normalize_path(raw);
  const std::string key = paths::comparison_key(path);
  std::optional<FileId> known;
  std::size_t known_forms = 0;
  bool open = false;
  {
    std::shared_lock lock(s.tables);
    known_forms = s.path_index.size();
    if (auto it = s.path_index.find(key); it != s.path_index.end()) {
      known = it->second;
      open = !overlay && s.files[it->second].editor_text != nullptr;
    }
  }
  if (known && overlay) open = overlay->texts.contains(*known);
  if (open) return known;
  const std::optional<bool> listed = listed_as_file(path);
  const bool on_disk = listed ? *listed : normalized_exists_on_disk(path);
  std::optional<FileId> id = known;
  // Only a path found on disk is interned, so asking for missing files issues no ids.
  if (on_disk && !known) id = intern_normalized(std::move(path), key, true);
  if (listed) {
    // Only what a listing answered is kept: a direct look at the disk is
    // repeated each time, as before.
    std::unique_lock lock(s.found_lock);
    if (s.found_generation == generation) s.found.insert_or_assign(std::string(raw), FoundPath{id, on_disk, known_forms});
  }
  return on_disk ? id : std::nullopt;
}

std::optional<FileId> Vfs::lookup(std::string_view path) { return intern(path, false); }

std::string Vfs::path(FileId file) {
  std::shared_lock lock(state_->tables);
  return file < state_->paths.size() ? state_->paths[file] : std::string();
}

std::size_t Vfs::file_count() {
  std::shared_lock lock(state_->tables);
  return state_->paths.size();
}

FileId Vfs::set_text(std::string_view path, SharedText text, std::optional<std::int32_t> version) {
  // Done before locking, since interning takes the tables lock itself and may go to the disk.
  const FileId id = file_id(path);
  std::unique_lock lock(state_->tables);
  FileEntry& e = state_->files[id];
  e.editor_text = std::move(text);
  e.version = version;
  // Compares the allocations, not the contents: setting the very same text again keeps its line
  // starts.
  if (e.lines_text != e.editor_text) {
    e.lines_text.reset();
    e.lines.reset();
  }
  ++e.stamp;
  // Raised before the lock is released: a reader that sees the new revision
  // and then takes the read lock sees the new text.
  revision_.fetch_add(1, std::memory_order_acq_rel);
  return id;
}

void Vfs::close(std::string_view path) {
  auto id = lookup(path);
  if (!id) return;
  std::unique_lock lock(state_->tables);
  FileEntry& e = state_->files[*id];
  // Cleared even when no editor text is held; stamp and revision move only when a text is really
  // dropped.
  e.version.reset();
  if (!e.editor_text) return;
  e.editor_text.reset();
  e.lines_text.reset();
  e.lines.reset();
  ++e.stamp;
  revision_.fetch_add(1, std::memory_order_acq_rel);
}

bool Vfs::is_open(FileId file) {
  std::shared_lock lock(state_->tables);
  return file < state_->files.size() && state_->files[file].editor_text != nullptr;
}

std::optional<std::int32_t> Vfs::open_version(FileId file) {
  std::shared_lock lock(state_->tables);
  if (file >= state_->files.size() || !state_->files[file].editor_text) return std::nullopt;
  return state_->files[file].version;
}

std::optional<std::int32_t> Vfs::version_of_text(FileId file, const SharedText& text) {
  std::shared_lock lock(state_->tables);
  // Without the null test, a null `text` would match the missing editor text of a closed file.
  if (file >= state_->files.size() || !text) return std::nullopt;
  const FileEntry& e = state_->files[file];
  if (e.editor_text != text) return std::nullopt;
  return e.version;
}

std::shared_ptr<TextOverlay> Vfs::open_files() {
  auto overlay = std::make_shared<TextOverlay>();
  // Held over the whole loop, so the overlay shows one moment. It shares the texts, and a later
  // `set_text` replaces only the entry's pointer, leaving the overlay as it was.
  std::shared_lock lock(state_->tables);
  for (std::size_t i = 0; i < state_->files.size(); ++i) {
    const FileEntry& e = state_->files[i];
    if (e.editor_text) overlay->texts.emplace(static_cast<FileId>(i), TextOverlay::Text{e.editor_text, e.version});
  }
  return overlay;
}

std::optional<std::uint64_t> Vfs::stamp(FileId file) {
  std::shared_lock lock(state_->tables);
  if (file >= state_->files.size()) return std::nullopt;
  return state_->files[file].stamp;
}

std::optional<FileEntry> Vfs::entry(FileId file) {
  std::shared_lock lock(state_->tables);
  if (file >= state_->files.size()) return std::nullopt;
  return state_->files[file];
}

}  // namespace zandrel::vfs
