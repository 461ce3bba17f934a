#include "project/fsx.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "base/paths.h"
#include "base/utf8.h"
#include "project/netpath.h"

namespace zandrel::fsx {

IoError os_error(int err) {
  ErrorKind kind = ErrorKind::Other;
  switch (err) {
    case ENOENT:
      kind = ErrorKind::NotFound;
      break;
    case ENOTDIR:
      kind = ErrorKind::NotADirectory;
      break;
    case EACCES:
    case EPERM:
      kind = ErrorKind::PermissionDenied;
      break;
    case ENAMETOOLONG:
    case EILSEQ:
      kind = ErrorKind::InvalidName;
      break;
    default:
      break;
  }
  return IoError{kind, fmt::format("{} (os error {})", std::generic_category().message(err), err)};
}

namespace {

// The entries of the folder open as `fd` (named `path`), which it closes: read
// in large batches, without the stream the C library would add (its status
// call and its smaller buffer).
IoResult<std::vector<DirEntry>> read_open_dir(int fd, const std::string& path) {
  struct Close {
    int fd;
    ~Close() { ::close(fd); }
  } closer{fd};
  constexpr std::size_t kBatchBytes = 32768;
  std::unique_ptr<char[]> batch(new char[kBatchBytes]);
  std::vector<DirEntry> out;
  for (;;) {
    const ssize_t got = ::getdents64(fd, batch.get(), kBatchBytes);
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(batch.get() + at);
      at += e->d_reclen;
      std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      DirEntry entry{std::string(name), paths::join_name(path, name), false};
      if (e->d_type == DT_LNK) {
        entry.is_link = true;
      } else if (e->d_type == DT_DIR) {
        entry.is_dir = true;
      } else if (e->d_type == DT_REG) {
        entry.is_file = true;
      } else if (e->d_type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.is_link = S_ISLNK(st.st_mode);
          entry.is_dir = S_ISDIR(st.st_mode);
          entry.is_file = S_ISREG(st.st_mode);
        }
      }
      out.push_back(std::move(entry));
    }
  }
  // Listings come in name order, whatever order the file system keeps.
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

Metadata from_stat(const struct stat& st) {
  Metadata m;
  if (S_ISREG(st.st_mode))
    m.type = FileType::File;
  else if (S_ISDIR(st.st_mode))
    m.type = FileType::Directory;
  else if (S_ISLNK(st.st_mode))
    m.type = FileType::Symlink;
  else
    m.type = FileType::Other;
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.modified_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                  static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  return m;
}

class PosixFileSystem final : public FileSystem {
 public:
  IoResult<Metadata> symlink_metadata(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return os_error(errno);
    return from_stat(st);
  }

  IoResult<Metadata> metadata(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return os_error(errno);
    return from_stat(st);
  }

  IoResult<std::string> read_link(const std::string& path) override {
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
      if (n < 0) return os_error(errno);
      if (static_cast<std::size_t>(n) < buf.size()) {
        buf.resize(static_cast<std::size_t>(n));
        return buf;
      }
      buf.resize(buf.size() * 2);
    }
  }

  IoResult<std::string> canonicalize(const std::string& path) override {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return os_error(errno);
    return std::string(resolved.get());
  }

  IoResult<std::vector<DirEntry>> read_dir(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    return read_open_dir(fd, path);
  }
};

std::atomic<FileSystem*> g_fs{nullptr};

// The link cache: intermediate folders of examined paths, keyed by their
// components. Never held together with the allowed hosts' lock, and never
// during a file-system call.
std::shared_mutex g_cache_lock;
std::unique_ptr<boost::unordered_flat_map<std::string, LinkCheck>> g_cache;

std::optional<LinkCheck> cache_lookup(const std::string& key) {
  std::shared_lock lock(g_cache_lock);
  if (!g_cache) return std::nullopt;
  auto it = g_cache->find(key);
  if (it == g_cache->end()) return std::nullopt;
  return it->second;
}

void cache_store(std::string key, const LinkCheck& check) {
  std::unique_lock lock(g_cache_lock);
  if (!g_cache) g_cache = std::make_unique<boost::unordered_flat_map<std::string, LinkCheck>>();
  (*g_cache)[std::move(key)] = check;
}

// Classifies one prefix path; none when it does not exist (or a component
// above it is no folder), which counts as no link and is not cached. The
// status read on the way goes to `status` when asked for.
std::optional<LinkCheck> classify(const std::string& path, std::optional<Metadata>* status = nullptr) {
  FileSystem& fs = file_system();
  auto own = fs.symlink_metadata(path);
  if (!own) {
    auto kind = own.error().kind;
    if (kind == ErrorKind::NotFound || kind == ErrorKind::NotADirectory) return std::nullopt;
    return LinkCheck{LinkCheck::Unreadable, {}};
  }
  if (status) *status = *own;
  if (!own->is_link()) return LinkCheck{LinkCheck::NotLink, {}};
  auto target = fs.read_link(path);
  if (!target) return LinkCheck{LinkCheck::Unreadable, {}};
  std::string resolved = *target;
  if (!paths::is_absolute(resolved) && !netpath::unc_host(resolved)) {
    auto folder = paths::parent(path);
    resolved = paths::join(folder.value_or(std::string_view()), resolved);
  }
  return LinkCheck{LinkCheck::Link, std::move(resolved)};
}

}  // namespace

FileSystem& posix_file_system() {
  static PosixFileSystem fs;
  return fs;
}

FileSystem& file_system() {
  FileSystem* fs = g_fs.load(std::memory_order_acquire);
  return fs ? *fs : posix_file_system();
}

namespace testing {
ScopedFileSystem::ScopedFileSystem(FileSystem* fs) : previous_(g_fs.exchange(fs)) { clear_link_cache(); }
ScopedFileSystem::~ScopedFileSystem() {
  g_fs.store(previous_);
  clear_link_cache();
}
}  // namespace testing

void clear_link_cache() {
  std::unique_lock lock(g_cache_lock);
  g_cache.reset();
}

std::optional<LinkCheck> cached_link_check(std::string_view path) { return cache_lookup(paths::comparison_key(path)); }

namespace {

// `forbidden_host`; `last_status` (when given) gets the status of the last
// component of the path as examined, when it was read.
std::optional<std::string> forbidden_host_at(std::string_view path, std::uint64_t hops, bool follow_last,
                                             std::string* examined, std::optional<Metadata>* last_status) {
  if (auto host = netpath::forbidden_host_of(path)) return host;
  if (!netpath::hosts_restricted()) return std::nullopt;

  // A verbatim path is examined as written; any other is normalised lexically.
  std::string working = (path.size() > 3 && path.substr(0, 4) == "\\\\?\\") ? std::string(path)
                                                                           : paths::normalize(path);
  if (examined) *examined = working;
  auto comps = paths::components(working);
  for (std::size_t i = 0; i < comps.size(); ++i) {
    if (comps[i].kind != paths::ComponentKind::Normal) continue;
    std::size_t end = static_cast<std::size_t>(comps[i].text.data() - working.data()) + comps[i].text.size();
    std::string prefix = working.substr(0, end);
    bool last = i + 1 == comps.size();
    std::optional<LinkCheck> check;
    if (!last) {
      std::string key = paths::comparison_key(prefix);
      check = cache_lookup(key);
      if (!check) {
        check = classify(prefix);
        if (check) cache_store(std::move(key), *check);
      }
    } else {
      if (!follow_last) return std::nullopt;
      check = classify(prefix, last_status);
    }
    if (!check || check->kind == LinkCheck::NotLink) continue;
    if (check->kind == LinkCheck::Unreadable || hops == 0) return std::string();
    // Go on from the link's target with the rest of the path.
    std::string next = check->target;
    if (!last) {
      std::size_t rest = static_cast<std::size_t>(comps[i + 1].text.data() - working.data());
      next = paths::join_name(next, std::string_view(working).substr(rest));
    }
    return forbidden_host(next, hops - 1, follow_last);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> forbidden_host(std::string_view path, std::uint64_t hops, bool follow_last) {
  return forbidden_host_at(path, hops, follow_last, nullptr, nullptr);
}

HostCheck check_host(std::string_view path) {
  HostCheck out;
  std::string examined;
  std::optional<Metadata> status;
  out.forbidden = forbidden_host_at(path, kMaxLinkHops, true, &examined, &status);
  // A link leads on to its target, and a normalised path may name another
  // file than the path as written (a ".." after a link): only the status of
  // the very path, no link, is what `metadata` answers.
  if (!out.forbidden && status && !status->is_link() && examined == path) out.status = status;
  return out;
}

// ---- Checks from folder listings ----

namespace {

// A folder is listed once it was asked about this many times, and only while
// its own size (the bytes its entries take on disk) is at most this much per
// question so far: listing a few dozen entries costs about one status call.
constexpr std::uint32_t kFirstListing = 4;
constexpr std::uint64_t kFolderBytesPerQuestion = 1024;

}  // namespace

struct FolderChecks::State {
  struct Folder {
    std::uint32_t questions = 0;
    std::uint32_t next_try = kFirstListing;
    bool given_up = false;
    // Name -> entry, once listed; the lower-case names tell a name that a
    // file system that ignores case could still find.
    std::optional<boost::unordered_flat_map<std::string, DirEntry>> entries;
    boost::unordered_flat_set<std::string> folded;
  };
  boost::unordered_flat_map<std::string, Folder> folders;
  std::size_t listed = 0;

  // The folder's listing, made once it has been asked about often enough.
  const Folder* listing_of(std::string_view folder_path) {
    Folder& f = folders.try_emplace(std::string(folder_path)).first->second;
    ++f.questions;
    if (f.entries) return &f;
    if (f.given_up || f.questions < f.next_try) return nullptr;
    f.next_try = f.questions * 2;
    auto meta = metadata(folder_path);
    if (!meta || !meta->is_dir()) {
      f.given_up = true;
      return nullptr;
    }
    if (meta->size > std::uint64_t{f.questions} * kFolderBytesPerQuestion) return nullptr;
    auto entries = read_dir(std::string(folder_path));
    if (!entries) {
      f.given_up = true;
      return nullptr;
    }
    auto& table = f.entries.emplace();
    table.reserve(entries->size());
    for (const DirEntry& e : *entries) {
      f.folded.insert(utf8::to_lower(e.name));
      table.emplace(e.name, e);
    }
    ++listed;
    return &f;
  }
};

FolderChecks::FolderChecks() : state_(std::make_unique<State>()) {}
FolderChecks::~FolderChecks() = default;

std::size_t FolderChecks::listed() const { return state_->listed; }

FolderChecks::Answer FolderChecks::check(std::string_view path) {
  auto alone = [&] {
    HostCheck c = check_host(path);
    Answer a{std::move(c.forbidden), std::nullopt};
    if (c.status)
      a.type = c.status->is_file() ? FileType::File : c.status->is_dir() ? FileType::Directory : FileType::Other;
    return a;
  };
  // Only a plain absolute path in its normal form is answered from its
  // folder's listing: the check examines exactly that path then.
  if (path.empty() || path.front() != '/' || netpath::forbidden_host_of(path)) return alone();
  auto parts = paths::parent_and_name(path);
  if (!parts || parts->parent.empty() || parts->name.empty() || paths::normalize(path) != path) return alone();
  const State::Folder* folder = state_->listing_of(parts->parent);
  if (!folder) return alone();
  // The listing went through the folder's own check: its path, links
  // followed, leads to no forbidden host, and neither does a name in it that
  // is no link.
  const std::string name(parts->name);
  auto it = folder->entries->find(name);
  if (it == folder->entries->end()) {
    if (folder->folded.contains(utf8::to_lower(name))) return alone();
    return Answer{std::nullopt, FileType::Other};
  }
  const DirEntry& e = it->second;
  if (e.is_link || !(e.is_file || e.is_dir)) return alone();
  return Answer{std::nullopt, e.is_dir ? FileType::Directory : FileType::File};
}

IoError forbidden_host_error(std::string_view path, std::string_view host) {
  if (!host.empty())
    return IoError{ErrorKind::PermissionDenied,
                   fmt::format("the network host {} is not among your allowed hosts (security.allowedUNCHosts)", host)};
  return IoError{ErrorKind::PermissionDenied,
                 fmt::format("{} may lead to a network host that is not allowed (security.allowedUNCHosts): through a "
                             "link that leads there or that cannot be read",
                             utf8::lossy(path))};
}

IoResult<Metadata> metadata(std::string_view path, bool follow_links) {
  if (auto host = forbidden_host(path, kMaxLinkHops, false)) return forbidden_host_error(path, *host);
  std::string p(path);
  FileSystem& fs = file_system();
  if (!follow_links) return fs.symlink_metadata(p);
  if (!netpath::hosts_restricted()) return fs.metadata(p);
  auto own = fs.symlink_metadata(p);
  if (!own || !own->is_link()) return own;
  if (auto host = forbidden_host(path, kMaxLinkHops, true)) return forbidden_host_error(path, *host);
  return fs.metadata(p);
}

IoResult<std::string> canonicalize(std::string_view path) {
  if (auto host = forbidden_host(path, kMaxLinkHops, true)) return forbidden_host_error(path, *host);
  return file_system().canonicalize(std::string(path));
}

IoResult<std::vector<DirEntry>> read_dir(std::string_view path) {
  std::string p(path);
  // A folder that opens without following a link needs no check of its own
  // last name: only the folders above it, from the link cache. That holds
  // for a path in its normal form, whose last name is the one the open does
  // not follow. Anything else (a link, an error to report) takes the checked
  // way.
  if (&file_system() == &posix_file_system() && paths::normalize(path) == path &&
      !forbidden_host(path, kMaxLinkHops, false)) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return read_open_dir(fd, p);
  }
  if (auto host = forbidden_host(path, kMaxLinkHops, true)) return forbidden_host_error(path, *host);
  return file_system().read_dir(p);
}

bool is_dir(std::string_view path) {
  auto m = metadata(path);
  return m && m->is_dir();
}

bool is_file(std::string_view path) {
  auto m = metadata(path);
  return m && m->is_file();
}

}  // namespace zandrel::fsx
