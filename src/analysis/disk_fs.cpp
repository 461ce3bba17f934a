#include "analysis/disk_fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"

namespace zandrel::disk_fs {

fsx::IoResult<std::string> read_bytes(const std::string& path, std::uint64_t size_hint, std::uint64_t cap) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fsx::os_error(errno);
  // One byte of room past the expected size, so that the end of the file is
  // seen without growing (and copying) the buffer.
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(std::min(size_hint + 1, cap)));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      // The file may have grown since its size was read: go on up to the cap.
      if (bytes.size() >= cap) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() + 65536)));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fsx::os_error(err);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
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
