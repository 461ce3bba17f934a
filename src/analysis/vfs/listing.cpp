// The file store's folder listings, existence tests and changes on disk.
#include <algorithm>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/vfs/vfs.h"
#include "analysis/vfs/state.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "syntax/preproc/paths.h"

namespace zandrel::vfs {

namespace {

SharedListing missing_listing() {
  static const SharedListing missing = std::make_shared<const FolderListing>();
  return missing;
}

// A path that has both a non-empty parent and a last name.
struct Split {
  std::string_view parent;
  std::string_view name;
};
std::optional<Split> split(std::string_view path) {
  auto parts = paths::parent_and_name(path);
  if (!parts || parts->parent.empty() || parts->name.empty()) return std::nullopt;
  return Split{parts->parent, parts->name};
}

// The component texts of a comparison key (each: a kind byte, the text, NUL).
std::vector<std::string_view> key_components(std::string_view key) {
  std::vector<std::string_view> out;
  while (!key.empty()) {
    std::size_t end = key.find('\0');
    if (end == std::string_view::npos) end = key.size();
    out.push_back(key.substr(1, end > 0 ? end - 1 : 0));
    key.remove_prefix(std::min(end + 1, key.size()));
  }
  return out;
}

bool regular_file(std::string_view path) {
  auto meta = fsx::metadata(path);
  return meta && meta->is_file();
}

}  // namespace

FolderListing scan_folder(std::string_view path) {
  // `read_dir` refuses a path that leads to a forbidden host itself.
  auto entries = fsx::read_dir(path);
  if (entries) {
    FolderListing listing;
    listing.state = FolderListing::State::Entries;
    for (const auto& e : *entries) {
      const EntryKind kind = e.is_link ? kEntryOther : e.is_dir ? kEntryFolder : kEntryFile;
      listing.kinds.emplace(e.name, kind);
      listing.folded.insert(utf8::to_lower(e.name));
    }
    return listing;
  }
  FolderListing failed;
  if (entries.error().kind != fsx::ErrorKind::NotFound) {
    auto meta = fsx::metadata(path);
    if (meta && meta->is_dir() && !meta->is_link()) failed.state = FolderListing::State::Unreadable;
  }
  return failed;
}

EntryKind lookup_path(const FolderListing& listing, std::string_view name) {
  switch (listing.state) {
    case FolderListing::State::Missing:
      return kEntryAbsent;
    case FolderListing::State::Unreadable:
      return kEntryOther;
    case FolderListing::State::Entries:
      break;
  }
  if (auto it = listing.kinds.find(std::string(name)); it != listing.kinds.end()) return it->second;
  if (listing.folded.contains(utf8::to_lower(name))) return kEntryOther;
  if (name.find('~') != std::string_view::npos) return kEntryOther;
  return kEntryAbsent;
}

SharedListing Vfs::folder_listing(std::string_view path) {
  State& s = *state_;
  const std::string key = paths::comparison_key(path);
  std::uint64_t generation = 0;
  {
    std::shared_lock lock(s.folder);
    if (auto it = s.listings.find(key); it != s.listings.end()) return it->second;
    generation = s.listing_generation;
  }
  SharedListing listing;
  if (auto parts = split(path)) {
    // The parent tells whether there is a folder here at all.
    const EntryKind kind = lookup_path(*folder_listing(parts->parent), parts->name);
    if (kind == kEntryFile || kind == kEntryAbsent) listing = missing_listing();
  }
  if (!listing) listing = std::make_shared<const FolderListing>(scan_folder(path));

  std::unique_lock lock(s.folder);
  // A scan that started before a clear or a change is answered but not kept.
  if (s.listing_generation != generation) return listing;
  return s.listings.try_emplace(key, std::move(listing)).first->second;
}

SharedListing Vfs::cached_listing(std::string_view path) {
  std::shared_lock lock(state_->folder);
  auto it = state_->listings.find(paths::comparison_key(path));
  return it == state_->listings.end() ? nullptr : it->second;
}

void Vfs::index_folder(std::string_view path) { folder_listing(preproc::normalize_path(path)); }

void Vfs::clear_folder_cache() {
  std::unique_lock lock(state_->folder);
  ++state_->listing_generation;
  state_->listings.clear();
  std::unique_lock found(state_->found_lock);
  ++state_->found_generation;
  state_->found.clear();
}

std::optional<bool> Vfs::listed_as_file(std::string_view path) {
  auto parts = split(path);
  if (!parts) return std::nullopt;
  switch (lookup_path(*folder_listing(parts->parent), parts->name)) {
    case kEntryFile:
      return true;
    case kEntryFolder:
    case kEntryAbsent:
      return false;
    default:
      return std::nullopt;
  }
}

bool Vfs::exists_on_disk(std::string_view raw) { return normalized_exists_on_disk(preproc::normalize_path(raw)); }

bool Vfs::normalized_exists_on_disk(std::string_view path) {
  if (auto listed = listed_as_file(path)) return *listed;
  return regular_file(path);
}

bool Vfs::exists(std::string_view path) {
  if (auto id = lookup(path); id && is_open(*id)) return true;
  return exists_on_disk(path);
}

void drop_stale_listings(ListingMap& listings, const std::string& changed) {
  boost::unordered::erase_if(listings, [&](const auto& item) {
    const std::string& folder = item.first;
    if (folder.starts_with(changed)) return true;  // the changed path itself, or a folder below it
    if (!changed.starts_with(folder)) return false;
    // The change lies below this folder: keep the listing when it happened
    // inside a subfolder that the listing shows (its entries did not change).
    auto below = key_components(std::string_view(changed).substr(folder.size()));
    if (below.size() < 2) return true;
    const EntryKind kind = lookup_path(*item.second, below.front());
    return kind != kEntryFolder && kind != kEntryOther;
  });
}

std::vector<FileId> Vfs::files_under(std::string_view raw) {
  State& s = *state_;
  const std::string path = preproc::normalize_path(raw);
  const std::string key = paths::comparison_key(path);
  {
    std::unique_lock lock(s.folder);
    ++s.listing_generation;
    drop_stale_listings(s.listings, key);
    std::unique_lock found(s.found_lock);
    ++s.found_generation;
    s.found.clear();
  }

  std::vector<FileId> affected;
  auto add = [&](FileId id) {
    if (std::find(affected.begin(), affected.end(), id) == affected.end()) affected.push_back(id);
  };
  if (auto id = lookup(path)) add(*id);
  {
    std::shared_lock lock(s.tables);
    if (auto it = s.case_index.find(folded_key(path)); it != s.case_index.end())
      for (FileId id : it->second) add(id);
    if (affected.empty()) {
      // A folder changed: every known file below it.
      boost::unordered_flat_set<FileId> below;
      for (const auto& [k, id] : s.path_index)
        if (k.size() > key.size() && k.starts_with(key)) below.insert(id);
      affected.assign(below.begin(), below.end());
      std::sort(affected.begin(), affected.end());
    }
  }

  if (!affected.empty()) {
    std::unique_lock lock(s.tables);
    for (FileId id : affected) {
      FileEntry& e = s.files[id];
      // The editor text and the token cache stay: the next read relexes
      // from the old tokens.
      e.disk_text.reset();
      e.disk_loaded = false;
      ++e.stamp;
    }
    revision_.fetch_add(1, std::memory_order_acq_rel);
  }
  return affected;
}

std::optional<FileId> Vfs::first_file_under(std::string_view path) {
  auto ids = files_under(path);
  if (ids.empty()) return std::nullopt;
  return ids.front();
}

}  // namespace zandrel::vfs
