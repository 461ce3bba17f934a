/*
 * Carries out file operations on the local machine for requests that arrive as JSON and answers
 * them with JSON or a coded failure. A pool task enters through `run_fs_job`, which calls
 * `run_fs_request`; that runs the test hook and `handle_request` under the crash guard, and
 * `handle_request` picks the operation by name. Operations that take parameters share one opening
 * sequence: read them into a struct, pass each path through `client_path`, and only then touch the
 * disk. System errors travel as `std::error_code` in the helpers and become an `FsError` through
 * `io_error` or `open_error` at the operation's edge. The test hook is the only state shared
 * between requests, and a mutex guards it.
 */
#include "server/editor/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/json.hpp>

#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "server/crash.h"
#include "server/dispatch/dispatch.h"
#include "server/protocol/params.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::fs {

namespace {

namespace json = boost::json;

constexpr const char* kKernelHostNameFile = "/proc/sys/kernel/hostname";

// Reads at most the first 4096 bytes and gives none when the file cannot be opened or the read
// breaks. An empty file gives an empty string, which callers must tell apart from none.
std::optional<std::string> read_small_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  // The kernel limits a host name to 64 bytes; read a little more, never a
  // whole unexpected file.
  char buffer[4096];
  in.read(buffer, sizeof buffer);
  // A file shorter than the buffer sets the end and fail bits, which is the normal case here, so
  // only `bad()` counts as a failure. `gcount()` then holds the number of bytes really read.
  if (in.bad()) return std::nullopt;
  text.assign(buffer, static_cast<std::size_t>(in.gcount()));
  return text;
}

// The view points into the process environment, so it holds only until that variable is changed;
// callers copy it if they keep it. A variable set to nothing gives an empty view, not none.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// ---- Small helpers ----------------------------------------------------------------------

std::error_code fs_errno(int err) { return std::error_code(err, std::generic_category()); }

FsError fs_fail(std::string message, std::string_view code) { return FsError{std::move(message), std::string(code)}; }

// The path as the user reads it.
std::string fs_shown(std::string_view path) { return utf8::lossy(path); }

// stat(2) or lstat(2) of a path, or the error.
std::optional<std::error_code> fs_stat(const std::string& path, struct stat& st, bool follow) {
  // The result is inverted compared with a bool: an engaged optional is the failure, so
  // `!fs_stat(...)` reads as "the path exists and was examined". `st` may be used only in that
  // case. `errno` is taken at once, before another call can change it.
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return fs_errno(errno);
  return std::nullopt;
}

// Follows links, so a link to a folder counts as a folder. A path that cannot be examined counts
// as no folder, which leaves it to the caller's next system call to report the reason.
bool fs_is_dir_followed(const std::string& path) {
  struct stat st;
  return !fs_stat(path, st, true) && S_ISDIR(st.st_mode);
}

// Closes a descriptor when it goes.
struct FsDescriptor {
  // Owned by this object; -1 means there is nothing to close, either because the open failed or
  // because `close_now` has already run.
  int fd = -1;
  explicit FsDescriptor(int f) : fd(f) {}
  ~FsDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FsDescriptor(const FsDescriptor&) = delete;
  FsDescriptor& operator=(const FsDescriptor&) = delete;
  // Closes now and reports a failure of the close itself.
  std::optional<std::error_code> close_now() {
    // Needs an open descriptor. The field is cleared even when the close fails: Linux releases the
    // number either way, and a second close in the destructor could hit a descriptor that another
    // thread has just been given.
    const int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return fs_errno(errno);
    return std::nullopt;
  }
};

// ---- Parameters ----------------------------------------------------------------------------

template <class P>
FsResult<P> fs_params(const json::value& params) {
  // Parameters that do not fit `P` end the request here with "Unavailable", before a path is
  // looked at.
  Result<P> read = server::read_params<P>(params);
  if (!read.ok()) return fs_fail(fmt::format("bad parameters: {}", read.error()), kUnavailable);
  return std::move(read).value();
}

// ---- Times -------------------------------------------------------------------------------

constexpr std::uint64_t kFiletimeUnixEpoch = 116'444'736'000'000'000ull;
constexpr std::uint64_t kFiletimeUnitsPerSecond = 10'000'000ull;

// A POSIX time as 100-nanosecond units since 1601 (before 1970: the epoch
// less one unit, which converts to 0).
std::uint64_t fs_filetime(std::int64_t seconds, std::uint32_t nanoseconds) {
  // One second and 500,000,000 ns give the epoch plus 10,000,000 plus 5,000,000 units;
  // `unix_millis_from_filetime` turns that back into 1500 ms. Digits below 100 ns are dropped by
  // the division.
  if (seconds < 0) return 0;
  return kFiletimeUnixEpoch + static_cast<std::uint64_t>(seconds) * kFiletimeUnitsPerSecond + nanoseconds / 100;
}

// ---- Operations --------------------------------------------------------------------------

json::value fs_home() {
  json::object out;
  const auto home = env("HOME");
  out["host"] = host_name();
  // The path goes out as JSON text, so a HOME that is not valid UTF-8 is replaced by "/" just like
  // one that is not set.
  out["path"] = home && utf8::is_valid(*home) ? std::string(*home) : std::string("/");
  return out;
}

FsResult<json::value> fs_stat_operation(const json::value& params) {
  auto param = fs_params<server::PathParam>(params);
  if (!param.ok()) return param.error();
  auto path = client_path(param.value().path);
  if (!path.ok()) return path.error();
  struct statx sx {};
  // No AT_SYMLINK_NOFOLLOW, so times, mode and size are those of a link's target, and a dangling
  // link fails with ENOENT. `statx` is used instead of `stat` because it can report the creation
  // time.
  if (::statx(AT_FDCWD, path.value().c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return io_error(fs_errno(errno), path.value());
  json::object out;
  // Not every file system records a creation time; the returned mask tells whether the field was
  // filled. "ctime" in the answer is this creation time, or 0 without it, and not the inode change
  // time that POSIX calls ctime.
  const bool has_birth = (sx.stx_mask & STATX_BTIME) != 0;
  out["ctime"] = has_birth ? unix_millis_from_filetime(fs_filetime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)) : 0u;
  out["mtime"] = unix_millis_from_filetime(fs_filetime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec));
  // Read-only means that no write bit is set for anybody: mode 0444 gives true, 0644 gives false.
  // It does not say whether the server's own user may write.
  out["readonly"] = (sx.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  out["size"] = static_cast<std::uint64_t>(sx.stx_size);
  // A second look at the path, because `statx` above has already followed the link and cannot tell
  // that there was one. A link to a folder therefore shows type 66 together with the folder's own
  // times.
  out["type"] = file_type(path.value());
  return json::value(std::move(out));
}

FsError fs_too_large(std::uint64_t limit, std::string_view path) {
  return fs_fail(fmt::format("larger than {} MB: {}", limit / (1024 * 1024), fs_shown(path)), kUnavailable);
}

// Checks kind and size by path first, then reads through a descriptor with a bound of its own,
// because the file may change between the two steps. The whole content is held in memory, then
// encoded as Base64.
FsResult<json::value> fs_read_file(const json::value& params, const FsOptions& options) {
  auto param = fs_params<server::PathParam>(params);
  if (!param.ok()) return param.error();
  auto resolved = client_path(param.value().path);
  if (!resolved.ok()) return resolved.error();
  const std::string& path = resolved.value();
  // Tested ahead of the general checks so that a folder gets its own code instead of "not a
  // regular file".
  if (fs_is_dir_followed(path)) return fs_fail(fs_shown(path), kFileIsADirectory);
  struct stat st;
  if (auto err = fs_stat(path, st, true)) return io_error(*err, path);
  // This must come before the open: opening a FIFO for reading would block the task until a writer
  // appears, and a device may have no end.
  if (!S_ISREG(st.st_mode)) return fs_fail(fmt::format("not a regular file: {}", fs_shown(path)), kUnavailable);
  if (static_cast<std::uint64_t>(st.st_size) > options.read_limit) return fs_too_large(options.read_limit, path);

  FsDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return io_error(fs_errno(errno), path);
  // One byte past the limit tells a file that grew while it was read.
  const std::uint64_t cap = options.read_limit + 1;
  std::string bytes;
  // One byte more than the reported size lets the end be noticed without growing the buffer: a
  // 100-byte file gets 101 bytes, the first read normally fills 100, and the next finds room for
  // one more and returns 0.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size) + 1, cap)));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      // A full buffer at the cap means the limit is exceeded by one byte, so reading on is
      // pointless; the check after the loop turns this into the "larger than" failure.
      if (bytes.size() >= cap) break;
      // Reached when the file holds more than `stat` said. Files under /proc report size 0, so
      // they start with 1 byte and grow to 4098, then 12292, until the end or the cap.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size() * 2 + 4096, cap)));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost, so the same read is tried
      // again.
      if (errno == EINTR) continue;
      return io_error(fs_errno(errno), path);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > options.read_limit) return fs_too_large(options.read_limit, path);
  // Drops the unused tail, which would otherwise be encoded as zero bytes.
  bytes.resize(got);
  json::object out;
  out["content"] = base64_encode(bytes);
  return json::value(std::move(out));
}

// The `create` and `overwrite` flags select the open mode, and the kernel then enforces it in one
// step. The data goes straight into the destination, so a write that fails midway leaves a partly
// written file.
FsResult<json::value> fs_write_file(const json::value& params) {
  auto param = fs_params<server::WriteParam>(params);
  if (!param.ok()) return param.error();
  const server::WriteParam& write = param.value();
  auto resolved = client_path(write.path);
  if (!resolved.ok()) return resolved.error();
  const std::string& path = resolved.value();
  if (fs_is_dir_followed(path)) return fs_fail(fs_shown(path), kFileIsADirectory);
  struct stat st;
  // Must be taken before the open, which may create the file. It serves the "created" answer and
  // the choice of code when neither flag is set; it does not decide whether the write is allowed.
  const bool existed = !fs_stat(path, st, true);
  // Decoded before the open on purpose: O_TRUNC empties an existing file at once, so bad content
  // found later would already have cost the old data.
  Result<std::string> content = base64_decode(write.content);
  if (!content.ok()) return fs_fail(fmt::format("bad content: {}", content.error()), kUnavailable);

  int flags = O_WRONLY | O_CLOEXEC;
  if (write.create && write.overwrite) {
    flags |= O_CREAT | O_TRUNC;
  } else if (write.overwrite) {
    // Without O_CREAT a missing file fails with ENOENT, which `open_error` reports by the bare
    // path because `create` is false.
    flags |= O_TRUNC;
  } else if (write.create) {
    // O_EXCL makes the kernel refuse an existing name, even one that appeared after the check
    // above; the result is EEXIST and so "FileExists".
    flags |= O_CREAT | O_EXCL;
  } else {
    return fs_fail(fs_shown(path), existed ? kFileExists : kFileNotFound);
  }
  // Mode 0666 is narrowed by the process umask (022 gives 0644) and matters only when the file is
  // created; an existing file keeps its mode.
  FsDescriptor file(::open(path.c_str(), flags, 0666));
  if (file.fd < 0) return open_error(fs_errno(errno), path, write.create);
  const std::string& bytes = content.value();
  std::size_t done = 0;
  while (done < bytes.size()) {
    // `write` may accept fewer bytes than offered, so the loop continues from `done`. Empty
    // content skips the loop and leaves an empty file.
    const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(fs_errno(errno), path);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems, NFS among them, report a failed write only at close, so success is not
  // claimed until the close has succeeded.
  if (auto err = file.close_now()) return io_error(*err, path);
  json::object out;
  out["created"] = !existed;
  return json::value(std::move(out));
}

// Whether renaming `from` to `to` changes the letter case of the name only:
// the same folder, names that differ as bytes but not once lower-cased, and a
// destination that is missing or is the source itself. On a file system that
// tells case apart, "Foo.sv" → an existing, different "foo.sv" is a real
// replacement and is left to the `overwrite` rules.
bool fs_case_only(const std::string& from, const std::string& to, const struct stat& from_st) {
  const auto from_parent = paths::parent(from);
  const auto to_parent = paths::parent(to);
  const std::string_view from_name = paths::file_name(from);
  const std::string_view to_name = paths::file_name(to);
  if (!from_parent || !to_parent || from_name.empty() || to_name.empty()) return false;
  // Folders are compared in canonical form, so two spellings of one folder match. A bare name such
  // as "a.sv" has an empty parent, which stands for the current folder. If either folder cannot be
  // resolved, the rename is not treated as a case change.
  const auto a = fsx::canonicalize(from_parent->empty() ? std::string_view(".") : *from_parent);
  const auto b = fsx::canonicalize(to_parent->empty() ? std::string_view(".") : *to_parent);
  if (!a.ok() || !b.ok() || a.value() != b.value()) return false;
  if (from_name == to_name) return false;
  if (utf8::to_lower(utf8::lossy(from_name)) != utf8::to_lower(utf8::lossy(to_name))) return false;
  struct stat to_st;
  // The destination is examined without following links, to match `from_st`, which `fs_rename`
  // also takes from the link itself. Device and inode together identify a file; the inode number
  // alone may repeat on another file system.
  if (fs_stat(to, to_st, false)) return true;
  return to_st.st_dev == from_st.st_dev && to_st.st_ino == from_st.st_ino;
}

std::optional<std::error_code> fs_replacing_rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fs_errno(errno);
  return std::nullopt;
}

// Sorts a rename into three cases: a free destination, a change of letter case, and a real
// replacement, which needs `overwrite`. Success answers with JSON null.
FsResult<json::value> fs_rename(const json::value& params) {
  auto param = fs_params<server::RenameParam>(params);
  if (!param.ok()) return param.error();
  const server::RenameParam& request = param.value();
  auto from_path = client_path(request.from);
  if (!from_path.ok()) return from_path.error();
  auto to_path = client_path(request.to);
  if (!to_path.ok()) return to_path.error();
  const std::string& from = from_path.value();
  const std::string& to = to_path.value();

  struct stat from_st;
  if (auto err = fs_stat(from, from_st, false)) return io_error(*err, from);
  const bool case_only = fs_case_only(from, to, from_st);
  struct stat to_st;
  // Taken without following links, so a dangling link at the destination counts as existing and is
  // not replaced unasked.
  const bool to_exists = !fs_stat(to, to_st, false);

  if (!to_exists) {
    if (request.overwrite || case_only) {
      if (auto err = fs_replacing_rename(from, to)) return io_error(*err, from);
      return json::value(nullptr);
    }
    // The destination was missing a moment ago but may have appeared since. Without `overwrite`
    // the move itself has to refuse it, which plain `rename` would not do.
    if (const std::error_code err = rename_no_replace(from, to)) {
      if (err == std::errc::file_exists) return fs_fail(fs_shown(to), kFileExists);
      return io_error(err, from);
    }
    return json::value(nullptr);
  }
  // Here the destination is the source under another spelling, so the name is changed in place.
  // Treating it as a replacement would move the source itself aside.
  if (case_only) {
    if (auto err = fs_replacing_rename(from, to)) return io_error(*err, from);
    return json::value(nullptr);
  }
  if (!request.overwrite) return fs_fail(fs_shown(to), kFileExists);

  // Replace in three moves, so that a failed move leaves the destination.
  const std::optional<std::string> aside = aside_name(to);
  if (!aside) return fs_fail(fmt::format("no free name to move {} aside", fs_shown(to)), kUnavailable);
  if (auto err = fs_replacing_rename(to, *aside)) return io_error(*err, to);
  // On failure the old destination is moved back, and the caller gets the error of the failed
  // rename; a failed restore is only logged, with the aside name under which the old content
  // remains.
  if (auto err = fs_replacing_rename(from, to)) {
    if (auto restore = fs_replacing_rename(*aside, to))
      ZLOG_WARN("could not move {} back to {} after a failed rename: {}", fs_shown(*aside), fs_shown(to),
                restore->message());
    return io_error(*err, from);
  }
  // By now the new content is in place. A failure here concerns the leftover old destination,
  // hence the aside path in the error.
  if (const std::error_code err = remove(*aside, true)) return io_error(err, *aside);
  return json::value(nullptr);
}

FsResult<json::value> fs_delete(const json::value& params) {
  auto param = fs_params<server::DeleteParam>(params);
  if (!param.ok()) return param.error();
  auto path = client_path(param.value().path);
  if (!path.ok()) return path.error();
  if (const std::error_code err = remove(path.value(), param.value().recursive)) return io_error(err, path.value());
  return json::value(nullptr);
}

FsResult<json::value> fs_read_directory(const json::value& params) {
  auto param = fs_params<server::PathParam>(params);
  if (!param.ok()) return param.error();
  auto resolved = client_path(param.value().path);
  if (!resolved.ok()) return resolved.error();
  const std::string& path = resolved.value();
  // `unique_ptr` with `closedir` as deleter closes the stream on each way out; it does not call
  // the deleter for null, so a failed `opendir` is fine.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
  if (!dir) return io_error(fs_errno(errno), path);
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;  // the end, or an entry that cannot be read
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The type is looked up by the raw name, because the readable form of a name that is not valid
    // UTF-8 may not exist on disk. Only the readable form goes to the client.
    entries.emplace_back(utf8::lossy(name), file_type(paths::join_name(path, name)));
  }
  // `readdir` promises no order, so entries are sorted by bytes, which puts "Z" before "a". Two
  // raw names can become the same readable text; the stable sort keeps those in the order read.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json::array out;
  for (auto& [name, type] : entries) out.push_back(json::array{json::value(std::move(name)), json::value(type)});
  return json::value(std::move(out));
}

FsResult<json::value> fs_create_directory(const json::value& params) {
  auto param = fs_params<server::PathParam>(params);
  if (!param.ok()) return param.error();
  auto path = client_path(param.value().path);
  if (!path.ok()) return path.error();
  // Makes one level only: a missing parent gives "FileNotFound" and an existing name "FileExists".
  // The umask narrows 0777.
  if (::mkdir(path.value().c_str(), 0777) != 0) return io_error(fs_errno(errno), path.value());
  return json::value(nullptr);
}

// ---- Removal -------------------------------------------------------------------------------

// Removes the folder `path` and everything in it; entries are examined
// without following links, so a link inside goes as a link.
std::error_code fs_remove_tree(const std::string& path) {
  {
    // The inner block closes this stream before the final `rmdir`. It stays open during the
    // recursion, so each level of nesting holds one descriptor.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) return fs_errno(errno);
    std::vector<std::string> names;
    for (;;) {
      // `readdir` returns null both at the end and on failure, and only a failure sets `errno`;
      // without this reset an old value would look like an error.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return fs_errno(errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Names are collected first because POSIX leaves open what `readdir` returns for entries
    // removed during the scan. The first failure stops the work, and whatever was deleted before
    // it stays deleted.
    for (const std::string& name : names) {
      const std::string inner = path + "/" + name;
      struct stat st;
      if (auto err = fs_stat(inner, st, false)) return *err;
      if (S_ISDIR(st.st_mode)) {
        if (const std::error_code err = fs_remove_tree(inner)) return err;
      } else if (::unlink(inner.c_str()) != 0) {
        return fs_errno(errno);
      }
    }
  }
  if (::rmdir(path.c_str()) != 0) return fs_errno(errno);
  return {};
}

// Copies a file, link or folder to a name that does not exist yet, links
// as links; the copy of a folder holds copies of its entries.
std::error_code fs_copy_tree(const std::string& from, const std::string& to) {
  std::error_code ec;
  // The `error_code` overload reports a failure by value instead of throwing. A failure can leave
  // part of the copy behind, which the caller has to clear away.
  std::filesystem::copy(from, to,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
  return ec;
}

}  // namespace

// ---- Public functions ----------------------------------------------------------------------

FsResult<std::string> client_path(std::string_view text) {
  std::string path(text);
  const auto home = env("HOME");
  if (!text.empty() && text.front() == '~' && home) {
    // Whatever follows "~" is taken relative to HOME: "~/a" and "~//a" both leave "a" to be
    // joined. There is no lookup of other users, so "~bob" is the entry "bob" in the home folder.
    std::string_view rest = text.substr(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    if (rest.empty()) {
      // The home folder itself, as a folder.
      path = std::string(*home);
      if (path.empty() || !paths::is_separator(path.back())) path += paths::preferred_separator(path);
    } else {
      path = paths::join(*home, rest);
    }
  }
  // Checked after the expansion, so that the rule sees the path that will really be used,
  // including whatever HOME contributes.
  if (const auto host = fsx::forbidden_host(path, fsx::kMaxLinkHops, true)) {
    return fs_fail(fmt::format("{}: on a network host that is not allowed (security.allowedUNCHosts)", fs_shown(path)),
                   kNoPermissions);
  }
  return path;
}

FsError io_error(std::error_code error, std::string_view path) {
  std::string_view code = kUnavailable;
  // Error numbers have these meanings only in the generic and system categories; the same number
  // from another category stays "Unavailable".
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    switch (error.value()) {
      case ENOENT: code = kFileNotFound; break;
      case EACCES:
      case EPERM: code = kNoPermissions; break;
      case EEXIST: code = kFileExists; break;
      case ENOTDIR: code = kFileNotADirectory; break;
      case EISDIR: code = kFileIsADirectory; break;
      default: break;
    }
  }
  return fs_fail(fmt::format("{}: {}", fs_shown(path), error.message()), code);
}

FsError open_error(std::error_code error, std::string_view path, bool create) {
  if (error == std::errc::file_exists) return fs_fail(fs_shown(path), kFileExists);
  // With `create` set, ENOENT usually means that a folder on the way is missing, so it goes on to
  // `io_error`: the code is still "FileNotFound", but the message includes the system's
  // description.
  if (error == std::errc::no_such_file_or_directory && !create) return fs_fail(fs_shown(path), kFileNotFound);
  return io_error(error, path);
}

std::uint32_t file_type(std::string_view path) {
  bool link = false;
  // On a host that is not allowed the path is not examined at all, and the link flag stays off.
  if (!fsx::forbidden_host(path, fsx::kMaxLinkHops, false)) {
    struct stat st;
    link = !fs_stat(std::string(path), st, false) && S_ISLNK(st.st_mode);
  }
  std::uint32_t base = 0;
  // A failed lookup leaves the base at 0, so a link whose target is gone gives 0 + 64 = 64, while
  // a link to a file gives 65 and one to a folder 66.
  if (const auto meta = fsx::metadata(path, true); meta.ok()) {
    if (meta->is_link()) {
      base = 0;
    } else if (meta->is_dir()) {
      base = 2;
    } else {
      base = 1;
    }
  }
  return base + (link ? 64 : 0);
}

std::error_code remove(std::string_view path_text, bool recursive) {
  const std::string path(path_text);
  struct stat st;
  // Examined without following links; otherwise a link to a folder would be taken for the folder,
  // and a recursive delete would empty it.
  if (auto err = fs_stat(path, st, false)) return *err;
  if (S_ISDIR(st.st_mode)) {
    if (recursive) return fs_remove_tree(path);
    if (::rmdir(path.c_str()) != 0) return fs_errno(errno);
    return {};
  }
  // Files and links alike: a link to a folder goes, the folder stays.
  if (::unlink(path.c_str()) != 0) return fs_errno(errno);
  return {};
}

std::error_code rename_no_replace(std::string_view from_text, std::string_view to_text) {
  const std::string from(from_text);
  const std::string to(to_text);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Saved at once, since the `fs_stat` calls below may overwrite `errno`.
  const int err = errno;
  struct stat st;
  if (err == EINVAL || err == ENOSYS) {
    // The file system cannot refuse a replacement itself: test, then move.
    if (!fs_stat(to, st, false)) return fs_errno(EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) return fs_errno(errno);
    return {};
  }
  // Everything but a crossing of file systems is final, including EEXIST, the refusal this
  // function exists for.
  if (err != EXDEV) return fs_errno(err);
  // Another file system: copy, then remove the source.
  if (!fs_stat(to, st, false)) return fs_errno(EEXIST);
  // The destination was free before the copy, so what is there after a failure is taken to be the
  // partial copy and is removed. The cleanup's own result is ignored in favour of the copy's
  // error.
  if (const std::error_code copied = fs_copy_tree(from, to)) {
    (void)remove(to, true);
    return copied;
  }
  // The source goes only after a complete copy. If its removal fails, the error is returned
  // although the destination is complete, and the source may be partly gone.
  return remove(from, true);
}

std::optional<std::string> aside_name(std::string_view to) {
  const std::string name = utf8::lossy(paths::file_name(to));
  const std::string_view folder = paths::parent(to).value_or(std::string_view());
  const long pid = static_cast<long>(::getpid());
  for (int n = 0; n < 1000; ++n) {
    const std::string candidate = fmt::format(".{}.zandrel-replaced-{}-{}", name, pid, n);
    const std::string path = folder.empty() ? candidate : paths::join_name(folder, candidate);
    struct stat st;
    const auto err = fs_stat(path, st, false);
    // Only a definite "no such file" makes a name free. Any other failure, such as a denied
    // lookup, proves nothing about the name, so the next number is tried.
    if (err && *err == std::errc::no_such_file_or_directory) return path;
  }
  return std::nullopt;
}

std::uint64_t unix_millis_from_filetime(std::uint64_t units) {
  if (units < kFiletimeUnixEpoch) return 0;
  const std::uint64_t since = units - kFiletimeUnixEpoch;
  // Whole seconds and the remainder are converted separately: 15,000,000 units give 1 * 1000 +
  // 5,000,000 / 10,000 = 1500 ms.
  return since / kFiletimeUnitsPerSecond * 1000 + since % kFiletimeUnitsPerSecond / 10'000;
}

// ---- Base64 --------------------------------------------------------------------------------

namespace {

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time with a slot for each possible byte, so the decoder can index it with
// untested input. -1 marks bytes outside the alphabet, "=" among them.
constexpr std::array<std::int8_t, 256> fs_base64_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i)
    values[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr std::array<std::int8_t, 256> kBase64Values = fs_base64_values();

// Quotes printable ASCII and writes the rest in hex, so that a control byte or half a UTF-8
// sequence cannot garble the message: a line feed becomes 0x0A.
std::string fs_byte_text(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("0x{:02X}", c);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Sized once and written through a pointer: file contents can be large.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  char* to = out.data();
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{from[i]} << 16) | (std::uint32_t{from[i + 1]} << 8) | from[i + 2];
    *to++ = kBase64Alphabet[(v >> 18) & 63];
    *to++ = kBase64Alphabet[(v >> 12) & 63];
    *to++ = kBase64Alphabet[(v >> 6) & 63];
    *to++ = kBase64Alphabet[v & 63];
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // One or two bytes remain. For the single byte "A" (65), the bits give the symbols 16 and 16,
    // so "QQ" and two "="; with two bytes left the third symbol carries data and only one "="
    // follows.
    std::uint32_t v = std::uint32_t{from[i]} << 16;
    if (left == 2) v |= std::uint32_t{from[i + 1]} << 8;
    *to++ = kBase64Alphabet[(v >> 18) & 63];
    *to++ = kBase64Alphabet[(v >> 12) & 63];
    *to++ = left == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *to++ = '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return make_error(fmt::format("invalid length {}", text.size()));
  std::size_t pad = 0;
  // Only the last two characters may be padding. A "=" further forward stays in the data range and
  // is rejected in the loop: "A===" fails at offset 1.
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t data_end = text.size() - pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::int8_t v = kBase64Values[c];
    if (v < 0) {
      if (c == '=') return make_error(fmt::format("invalid padding at offset {}", i));
      return make_error(fmt::format("invalid byte {} at offset {}", fs_byte_text(c), i));
    }
    // `acc` is not cleared between bytes; old bits shift out at the top, harmless because at most
    // the low 12 are ever needed. "QQ==" makes 16 * 64 + 16 = 1040; shifted right by 4 that is 65,
    // "A", with four zero bits left. "QR==" leaves a 1 there and is rejected below.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // What the last symbol carries beyond the last whole byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return make_error(fmt::format("invalid last symbol {} at offset {}", fs_byte_text(static_cast<unsigned char>(text[data_end - 1])), data_end - 1));
  return out;
}

// ---- Requests ----------------------------------------------------------------------------

FsResult<json::value> handle_request(std::string_view operation, json::value params, const FsOptions& options) {
  // The comparison is exact, so "readfile" falls through to the failure at the end. Only
  // `readFile` uses `options`.
  if (operation == "home") return fs_home();
  if (operation == "stat") return fs_stat_operation(params);
  if (operation == "readFile") return fs_read_file(params, options);
  if (operation == "writeFile") return fs_write_file(params);
  if (operation == "rename") return fs_rename(params);
  if (operation == "delete") return fs_delete(params);
  if (operation == "readDirectory") return fs_read_directory(params);
  if (operation == "createDirectory") return fs_create_directory(params);
  return fs_fail(fmt::format("unknown file system operation {}", operation), kUnavailable);
}

// ---- Host name -----------------------------------------------------------------------------

std::string host_name_from(std::optional<std::string_view> kernel_file, std::optional<std::string_view> hostname_var,
                           std::optional<std::string_view> computername_var) {
  // Being valid UTF-8 is the only test; a source is not skipped for being empty.
  if (kernel_file && utf8::is_valid(*kernel_file)) return std::string(utf8::trim_white_space(*kernel_file));
  if (hostname_var && utf8::is_valid(*hostname_var)) return std::string(*hostname_var);
  if (computername_var && utf8::is_valid(*computername_var)) return std::string(*computername_var);
  return "localhost";
}

std::string host_name() {
  const std::optional<std::string> file = read_small_file(kKernelHostNameFile);
  std::optional<std::string_view> kernel;
  // `kernel` is a view into `file`, so `file` has to outlive the call below, which returns its own
  // string.
  if (file) kernel = *file;
  return host_name_from(kernel, env("HOSTNAME"), env("COMPUTERNAME"));
}

}  // namespace zandrel::fs

namespace zandrel::server {

namespace {

std::mutex g_fs_hook_lock;
std::shared_ptr<const std::function<void()>> g_fs_hook;

// Returns a shared copy, so the caller runs the hook without holding the lock. A hook replaced
// while it runs stays alive until the run ends, and it may call `set_fs_test_hook` itself.
std::shared_ptr<const std::function<void()>> fs_test_hook() {
  std::lock_guard lock(g_fs_hook_lock);
  return g_fs_hook;
}

}  // namespace

void set_fs_test_hook(std::function<void()> hook) {
  std::shared_ptr<const std::function<void()>> next;
  // An empty function is stored as a null pointer, so `run_fs_request` needs to test only the
  // pointer.
  if (hook) next = std::make_shared<const std::function<void()>>(std::move(hook));
  std::lock_guard lock(g_fs_hook_lock);
  g_fs_hook = std::move(next);
}

std::optional<fs::FsResult<boost::json::value>> run_fs_request(std::string_view feature, std::string_view operation,
                                                               boost::json::value params,
                                                               crash::NotificationSink* sink) {
  return crash::guard(feature, sink, [&] {
    // Called inside the guard, so a failure in the hook is handled like one in the operation
    // itself.
    if (auto hook = fs_test_hook()) (*hook)();
    return fs::handle_request(operation, std::move(params));
  });
}

// Takes its arguments by value because it runs as a pool task and must not depend on the caller's
// objects. The paths through the body end in a reply, so the client is not left waiting for this
// id.
void run_fs_job(ClientSender client, std::string operation, message::RequestId id, boost::json::value params) {
  const std::string feature = fmt::format("remote file access ({})", operation);
  try {
    transport::ConnectionSink sink(client);
    auto outcome = run_fs_request(feature, operation, std::move(params), &sink);
    // Starts as an internal error and is replaced only by a written result or a refusal. A crash,
    // which gives no outcome, and a result that cannot be written both keep it. `id` is passed
    // without a move here, since the handlers below may still need it.
    message::Response response = message::Response::fail(id, message::kInternalError, fmt::format("{} failed", feature));
    if (outcome && outcome->ok()) {
      Result<boost::json::value> written = write_result(std::move(*outcome).value());
      if (written.ok()) {
        response = message::Response::ok(id, std::move(written).value());
      } else {
        ZLOG_ERROR("{} failed: the result cannot be written as JSON: {}", feature, written.error());
      }
    } else if (outcome) {
      // An expected failure: the client gets the operation's own message, with the file code in
      // `data` so that it can react without parsing the text.
      const fs::FsError& error = outcome->error();
      response = message::Response::fail(id, kHandlerRefused, error.message);
      response.error->data = boost::json::object{{"code", error.code}};
    }
    (void)client.send(std::move(response));
  } catch (const std::exception& e) {
    // An exception leaving a pool task would end the process.
    ZLOG_ERROR("{} failed: {}", feature, e.what());
    (void)client.send(message::Response::fail(std::move(id), message::kInternalError, fmt::format("{} failed", feature)));
  } catch (...) {
    // Catches whatever does not derive from `std::exception`; there is no message to log then, but
    // the client still gets its reply.
    ZLOG_ERROR("{} failed: unknown error", feature);
    (void)client.send(message::Response::fail(std::move(id), message::kInternalError, fmt::format("{} failed", feature)));
  }
}

}  // namespace zandrel::server
