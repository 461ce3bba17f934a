// The tables of the file store, shared by its topic files.
#pragma once

#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/vfs.h"

namespace zandrel::vfs {

// Keys of the path maps are `paths::comparison_key` texts: equal exactly when
// the paths compare equal component by component, and a key lies below
// another exactly when it starts with it (each component ends in a NUL).
using KeyMap = boost::unordered_flat_map<std::string, FileId>;
using ListingMap = boost::unordered_flat_map<std::string, SharedListing>;

struct Vfs::State {
  // Guards `paths`, `files`, `path_index` and `case_index`.
  std::shared_mutex tables;
  std::vector<std::string> paths;  // first written (normalised) form, by id
  std::vector<FileEntry> files;
  KeyMap path_index;  // every known written form
  boost::unordered_flat_map<std::string, std::vector<FileId>> case_index;  // folded form → ids, in interning order

  // Guards `listings` and `listing_generation`.
  std::shared_mutex folder;
  ListingMap listings;
  std::uint64_t listing_generation = 0;
};

// The comparison key of a path's case-folded form.
std::string folded_key(std::string_view path);

// Drops the cached listings that a change on disk at the path with key
// `changed` can make stale.
void drop_stale_listings(ListingMap& listings, const std::string& changed);

}  // namespace zandrel::vfs
