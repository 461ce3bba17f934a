// Link-aware file access guarded by the allowed network hosts.
//
// A path can lead to a network host directly (its prefix) or through a
// symbolic link anywhere along it. `forbidden_host` follows the links of a
// path (at most 63 of them) and names the host it would reach when that host
// is not allowed; the guarded operations (`metadata`, `canonicalize`,
// `read_dir`, `is_dir`, `is_file`) refuse such paths with
// `forbidden_host_error` and otherwise answer what the plain operation
// answers. Code that opens files itself calls `forbidden_host` first.
//
// The file-system calls go through a small `FileSystem` interface, POSIX by
// default, so that tests can put a fake in front of the disk.
#ifndef ZANDREL_PROJECT_FSX_H
#define ZANDREL_PROJECT_FSX_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/panic.h"

namespace zandrel::fsx {

enum class ErrorKind : std::uint8_t {
  NotFound,          // no such file or folder
  NotADirectory,     // a component of the path is not a folder
  PermissionDenied,  // also every refusal of a forbidden host
  InvalidName,       // a name the file system cannot hold
  Other,
};

struct IoError {
  ErrorKind kind;
  std::string message;
};

// A value or an I/O error.
template <class T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  IoResult(IoError error) : v_(std::in_place_index<1>, std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& {
    ZCHECK(ok(), "IoResult::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(v_);
  }
  T&& value() && {
    ZCHECK(ok(), "IoResult::value on an error: {}", std::get<1>(v_).message);
    return std::get<0>(std::move(v_));
  }
  const T* operator->() const { return &value(); }
  const T& operator*() const& { return value(); }
  const IoError& error() const {
    ZCHECK(!ok(), "IoResult::error on a value");
    return std::get<1>(v_);
  }

 private:
  std::variant<T, IoError> v_;
};

enum class FileType : std::uint8_t { File, Directory, Symlink, Other };

struct Metadata {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  // Last write, nanoseconds since the Unix epoch.
  std::uint64_t modified_ns = 0;

  bool is_dir() const { return type == FileType::Directory; }
  // A regular file (neither a folder, nor a link, nor a device or pipe).
  bool is_file() const { return type == FileType::File; }
  bool is_link() const { return type == FileType::Symlink; }
};

struct DirEntry {
  std::string name;
  std::string path;  // the folder joined with the name
  bool is_link = false;
  bool is_dir = false;   // a folder (never set for a link)
  bool is_file = false;  // a regular file (never set for a link); unset when not known
};

// The file-system calls behind the guarded operations.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The path's own metadata; a link is not followed.
  virtual IoResult<Metadata> symlink_metadata(const std::string& path) = 0;
  // Metadata with links followed.
  virtual IoResult<Metadata> metadata(const std::string& path) = 0;
  // The target text of a link, as stored.
  virtual IoResult<std::string> read_link(const std::string& path) = 0;
  // The absolute path with every link resolved.
  virtual IoResult<std::string> canonicalize(const std::string& path) = 0;
  // The entries of a folder, without "." and "..", ordered by name bytes.
  virtual IoResult<std::vector<DirEntry>> read_dir(const std::string& path) = 0;
};

// The POSIX file system of the process.
FileSystem& posix_file_system();
// The file system in use (POSIX unless a test replaced it).
FileSystem& file_system();

namespace testing {
// Puts `fs` (owned by the caller) in place of the file system while it lives
// and empties the link cache on entry and exit.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem* fs);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};
}  // namespace testing

// Most links followed along one path by every caller.
inline constexpr std::uint64_t kMaxLinkHops = 63;

// None when the path may be used. Otherwise the forbidden host it leads to,
// or the empty text when it may lead to one through a link that cannot be
// read or one link too many. `follow_last` also examines the final component
// for a link (pass true to open, read or list the path).
std::optional<std::string> forbidden_host(std::string_view path, std::uint64_t hops, bool follow_last);

// `forbidden_host(path, kMaxLinkHops, true)`, with what the check learnt of
// the path itself on the way: when the path is allowed, was examined as
// written and is no link, `status` is the answer `metadata(path)` would give
// (one status call fewer for the caller). `status` is none whenever the
// check did not settle it (hosts not restricted, a link, a path normalised
// for the check, a failed call): the caller asks `metadata` then.
struct HostCheck {
  std::optional<std::string> forbidden;
  std::optional<Metadata> status;
};
HostCheck check_host(std::string_view path);

// `check_host` for many paths of the same folders, as a build file's list of
// sources asks it. A folder asked about often enough for its size is listed
// once, and the paths in it are answered from the listing: a regular file, a
// folder or no entry at all is then known without a status call of its own.
// A link, a name the listing does not settle (another type, another case)
// and a folder that cannot be listed go the way of `check_host`.
class FolderChecks {
 public:
  FolderChecks();
  ~FolderChecks();
  FolderChecks(const FolderChecks&) = delete;
  FolderChecks& operator=(const FolderChecks&) = delete;

  struct Answer {
    std::optional<std::string> forbidden;
    // What is at the path when the check settled it: File, Directory, or
    // Other for anything else, nothing there included. None when not known.
    std::optional<FileType> type;
  };
  Answer check(std::string_view path);

  // Folders listed so far.
  std::size_t listed() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The error of a failed system call, from its errno value.
IoError os_error(int err);

// The permission-denied error of a refused path.
IoError forbidden_host_error(std::string_view path, std::string_view host);

// Forgets every link examined so far (links may have changed on disk).
void clear_link_cache();

// What the link cache knows of an intermediate folder of some path.
struct LinkCheck {
  enum Kind : std::uint8_t { NotLink, Link, Unreadable } kind = NotLink;
  std::string target;  // for Link: absolute, or joined to the link's folder
};
// The cached entry of a path, if any (for tests and diagnostics).
std::optional<LinkCheck> cached_link_check(std::string_view path);

// Guarded operations.
// With `follow_links` false the answer is the path's own metadata (a final
// link is not followed) and only the links above it are checked for hosts.
IoResult<Metadata> metadata(std::string_view path, bool follow_links = true);
IoResult<std::string> canonicalize(std::string_view path);
IoResult<std::vector<DirEntry>> read_dir(std::string_view path);
bool is_dir(std::string_view path);
bool is_file(std::string_view path);

}  // namespace zandrel::fsx

#endif  // ZANDREL_PROJECT_FSX_H
