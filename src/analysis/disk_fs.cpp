#include "analysis/disk_fs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "base/allocator.h"
#include "base/uring.h"
#include "base/utf8.h"

namespace zandrel::disk_fs {

namespace {

// Buffers for texts of this size or more are faulted in at once.
constexpr std::size_t kPopulatedTextBytes = std::size_t{1} << 20;

// Reads `fd` to its end, at most `cap` bytes. One byte of room past the
// expected size lets a file of that size end without growing (and copying)
// the buffer, and without a second read that only finds the end: a read that
// stops short of a full buffer right at the expected size has met the end.
fsx::IoResult<std::string> read_open_file(int fd, std::uint64_t size_hint, std::uint64_t cap) {
  std::string bytes;
  const auto room = static_cast<std::size_t>(std::min(size_hint + 1, cap));
  if (room >= kPopulatedTextBytes) {
    // A large text's fresh pages are made in one request rather than one
    // fault per page as the buffer is first written.
    bytes.reserve(room);
    allocator::advise_huge_pages(bytes.data(), room);
    allocator::populate(bytes.data(), room);
  }
  bytes.resize(room);
  std::size_t got = 0;
  for (;;) {
    if (got == size_hint && got < bytes.size()) break;
    if (got == bytes.size()) {
      // The file may have grown since its size was read: go on up to the cap.
      if (bytes.size() >= cap) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() + 65536)));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fsx::os_error(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

fsx::IoResult<std::string> read_bytes(const std::string& path, std::uint64_t size_hint, std::uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fsx::os_error(errno);
  auto bytes = read_open_file(fd, size_hint, cap);
  ::close(fd);
  return bytes;
}

std::optional<std::string> read_plain_file(const std::string& path, std::uint64_t limit) {
  // The checked way asks the file system in use for the metadata; a test's
  // file system answers there.
  if (&fsx::file_system() != &fsx::posix_file_system()) return std::nullopt;
  // The folders above, from the link cache; the file itself is opened
  // without following a link, so that a link goes the checked way.
  if (fsx::forbidden_host(path, fsx::kMaxLinkHops, false)) return std::nullopt;
  // Non-blocking, so that a pipe does not wait for a writer before it is refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= limit) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (auto bytes = read_open_file(fd, size, limit)) out = std::move(bytes).value();
  }
  ::close(fd);
  return out;
}

namespace {

// Where the files of one batch are read to before each is copied to a text
// of its size: kMaxBatch slots of kBatchedFileBytes, kept by the thread for
// the next batch. A mapping of its own, in small pages: a slot's pages are
// made only as far as files fill them, except the first page of each slot
// used so far, made with one request each (`ready_slots`): most source files
// fit in it, and a page the ring's copy first touches costs a page fault in
// the kernel (on a virtual machine several times the request's cost).
struct BatchBuffers {
  char* data = nullptr;
  std::size_t ready = 0;  // slots whose first page is made
  ~BatchBuffers() {
    if (data != nullptr) ::munmap(data, uring::kMaxBatch * kBatchedFileBytes);
  }
};

BatchBuffers* batch_buffers() {
  thread_local BatchBuffers mine;
  if (mine.data == nullptr) {
    void* room = ::mmap(nullptr, uring::kMaxBatch * kBatchedFileBytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return nullptr;
    mine.data = static_cast<char*>(room);
  }
  return &mine;
}

void ready_slots(BatchBuffers& buffers, std::size_t count) {
  constexpr std::size_t kPageBytes = 4096;
  for (; buffers.ready < count; ++buffers.ready)
    allocator::populate(buffers.data + buffers.ready * kBatchedFileBytes, kPageBytes);
}

}  // namespace

std::vector<std::optional<std::string>> read_plain_files(std::span<const std::string> paths, std::uint64_t limit) {
  std::vector<std::optional<std::string>> out(paths.size());
  if (&fsx::file_system() != &fsx::posix_file_system()) return out;
  BatchBuffers* const held = uring::available() ? batch_buffers() : nullptr;
  char* const buffers = held != nullptr ? held->data : nullptr;
  // A file one byte over the limit, or one that fills its slot, is read
  // alone.
  const auto capacity = static_cast<std::uint32_t>(std::min<std::uint64_t>(kBatchedFileBytes, limit + 1));
  std::size_t next = 0;
  while (next < paths.size()) {
    std::array<uring::FileRead, uring::kMaxBatch> batch;
    std::array<std::size_t, uring::kMaxBatch> index;
    std::size_t count = 0;
    for (; next < paths.size() && count < uring::kMaxBatch; ++next) {
      if (fsx::forbidden_host(paths[next], fsx::kMaxLinkHops, false)) continue;
      batch[count] = uring::FileRead{paths[next].c_str(), buffers + count * kBatchedFileBytes, capacity, 0};
      index[count++] = next;
    }
    const std::span<uring::FileRead> files(batch.data(), count);
    if (held != nullptr) ready_slots(*held, count);
    if (buffers == nullptr || !uring::read_files(files, O_RDONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)) {
      for (std::size_t j = 0; j < count; ++j) out[index[j]] = read_plain_file(paths[index[j]], limit);
      continue;
    }
    for (std::size_t j = 0; j < count; ++j) {
      const std::int32_t got = files[j].result;
      if (got > 0 && static_cast<std::uint32_t>(got) < capacity)
        out[index[j]].emplace(files[j].buffer, static_cast<std::size_t>(got));
    }
  }
  return out;
}

std::optional<std::string> read_text(std::string_view path, std::uint64_t limit) {
  auto meta = fsx::metadata(path);
  if (!meta) return std::nullopt;
  if (!meta->is_file() || meta->size > limit) return std::nullopt;
  if (fsx::forbidden_host(path, fsx::kMaxLinkHops, true)) return std::nullopt;
  // One byte past the limit tells a file that grew after its size was read.
  auto bytes = read_bytes(std::string(path), meta->size, limit + 1);
  if (!bytes || bytes->size() > limit) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> read_utf8_text(std::string_view path) {
  auto bytes = read_text(path);
  if (!bytes || !utf8::is_valid(*bytes)) return std::nullopt;
  return bytes;
}

bool is_file(std::string_view path) {
  auto meta = fsx::metadata(path);
  return meta && meta->is_file();
}

}  // namespace zandrel::disk_fs
