// Plain disk access for configuration files (lint configuration, lint
// baselines, formatter settings): whole-file reads with a size limit, after
// the network-host checks, with nothing logged and nothing cached.
#ifndef ZANDREL_ANALYSIS_DISK_FS_H
#define ZANDREL_ANALYSIS_DISK_FS_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "project/fsx.h"

namespace zandrel::disk_fs {

// Largest configuration file read (256 MiB).
inline constexpr std::uint64_t kConfigLimit = 268435456;

// The file reads that configuration loaders go through, so that tests can
// serve files from memory.
class FileAccess {
 public:
  virtual ~FileAccess() = default;
  // The whole content when the file can be read and is valid UTF-8.
  virtual std::optional<std::string> read_text(std::string_view path) const = 0;
  // The path names a regular file.
  virtual bool is_file(std::string_view path) const = 0;
};

// The whole content of a regular file of at most `limit` bytes; none for a
// missing file, a link, a folder, a larger file (also one that grew while it
// was read), a refused network host or a read error.
std::optional<std::string> read_text(std::string_view path, std::uint64_t limit = kConfigLimit);

// `read_text`, and none unless the bytes are valid UTF-8.
std::optional<std::string> read_utf8_text(std::string_view path);

// The metadata (links followed, after the network-host checks) names a
// regular file.
bool is_file(std::string_view path);

// The real disk as a `FileAccess`; holds no state.
class Disk final : public FileAccess {
 public:
  std::optional<std::string> read_text(std::string_view path) const override { return read_utf8_text(path); }
  bool is_file(std::string_view path) const override { return disk_fs::is_file(path); }
};

// Reads an open-able file to its end, at most `cap` bytes; `size_hint` sizes
// the buffer. The caller has made the network-host checks. A file of exactly
// `size_hint` bytes takes one read.
fsx::IoResult<std::string> read_bytes(const std::string& path, std::uint64_t size_hint, std::uint64_t cap);

// The bytes of a regular file of at most `limit` bytes, read the short way:
// one open, one status of the open file, one read. None whenever the short
// way does not settle the read (the last component is a link, the file is no
// regular file or is larger, any error, a folder above leads to a refused
// network host, or a test's file system stands in for the disk): the caller
// then takes the checked way, which says why.
std::optional<std::string> read_plain_file(const std::string& path, std::uint64_t limit);

// `read_plain_file` for each of `paths`, many files to a trip into the
// kernel where it offers a submission ring (`uring`). An entry is none where
// the batch did not settle the file (the caller reads it alone, and takes
// the checked way from there): an error, a pipe, a file of
// `kBatchedFileBytes` or more, an empty file (a device may read as empty
// too; the status call of the single read tells them apart).
inline constexpr std::size_t kBatchedFileBytes = std::size_t{64} << 10;
std::vector<std::optional<std::string>> read_plain_files(std::span<const std::string> paths, std::uint64_t limit);

}  // namespace zandrel::disk_fs

#endif  // ZANDREL_ANALYSIS_DISK_FS_H
