// The tables of the file store, shared by its topic files.
#ifndef ZANDREL_ANALYSIS_VFS_STATE_H
#define ZANDREL_ANALYSIS_VFS_STATE_H

#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/vfs/vfs.h"
#include "base/threads.h"

namespace zandrel::vfs {

// Keys of the path maps are `paths::comparison_key` texts: equal exactly when
// the paths compare equal component by component, and a key lies below
// another exactly when it starts with it (each component ends in a NUL).
using KeyMap = boost::unordered_flat_map<std::string, FileId>;
using ListingMap = boost::unordered_flat_map<std::string, SharedListing>;

// What `existing_file` learnt about one path as its caller wrote it: the
// file's id when the path is known, whether the folder listing shows a file
// there, and the number of known written forms then (a path that was neither
// known nor on disk stays so while no written form is added).
struct FoundPath {
  std::optional<FileId> id;
  bool on_disk = false;
  std::size_t known_forms = 0;
};

struct FoundPathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
};
struct FoundPathEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};
using FoundPathMap = boost::unordered_flat_map<std::string, FoundPath, FoundPathHash, FoundPathEqual>;

struct Vfs::State {
  // Guards `paths`, `files`, `path_index` and `case_index`.
  threads::SharedSpinMutex tables;
  std::vector<std::string> paths;  // first written (normalised) form, by id
  std::vector<FileEntry> files;
  KeyMap path_index;  // every known written form
  boost::unordered_flat_map<std::string, std::vector<FileId>> case_index;  // folded form → ids, in interning order

  // Guards `listings` and `listing_generation`.
  threads::SharedSpinMutex folder;
  ListingMap listings;
  std::uint64_t listing_generation = 0;

  // Guards `found` and `found_generation`. Every change of the listings
  // empties `found` and raises `found_generation` (after the listings
  // changed, so an answer worked out from an old listing is either refused
  // or dropped).
  threads::SharedSpinMutex found_lock;
  FoundPathMap found;
  std::uint64_t found_generation = 0;

  // Guards `ahead`: disk texts read ahead by path (`read_ahead`), each
  // taken by the first read of a file with that path while the store's
  // revision is still the one from before it was read.
  struct ReadAhead {
    SharedText text;
    DiskStamp stamp;
    std::uint64_t revision = 0;
  };
  threads::SpinMutex ahead_lock;
  boost::unordered_flat_map<std::string, ReadAhead> ahead;
};

// The comparison key of a path's case-folded form.
std::string folded_key(std::string_view path);

// Drops the cached listings that a change on disk at the path with key
// `changed` can make stale.
void drop_stale_listings(ListingMap& listings, const std::string& changed);

}  // namespace zandrel::vfs

#endif  // ZANDREL_ANALYSIS_VFS_STATE_H
