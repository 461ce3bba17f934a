// Many small files read with one system call: the kernel's submission ring
// (io_uring) opens, reads and closes a batch of files in a single trip into
// the kernel, where plain calls take four trips per file. On a virtual
// machine each trip costs about a microsecond, and the descriptors the ring
// opens stay out of the process's shared descriptor table, whose lock the
// threads of a build otherwise contend for.
#ifndef ZANDREL_BASE_URING_H
#define ZANDREL_BASE_URING_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace zandrel::uring {

// The most files one call takes.
inline constexpr std::size_t kMaxBatch = 32;

// One file of a batch: `path` is opened (with the batch's flags) and read
// from its start into `buffer`, at most `capacity` bytes, then closed.
// `result` is the count of bytes read, or a negative error number (of the
// open or of the read). A pipe is opened but not read (ESPIPE).
struct FileRead {
  const char* path = nullptr;
  char* buffer = nullptr;
  std::uint32_t capacity = 0;
  std::int32_t result = 0;
};

// Reads every file of `files` (at most kMaxBatch) as one batch on the
// calling thread's ring, made on its first use. False, with no result set,
// where this kernel or its settings offer no ring (the caller then reads the
// files one by one); once a ring could not be made, no thread tries again.
// `open_flags` are those of open(2), without O_CLOEXEC: the ring's
// descriptors are never seen by other programs.
bool read_files(std::span<FileRead> files, int open_flags);

// Whether rings are used: false once one could not be made, or when
// switched off.
bool available();
// Switches the rings off (true) or back on, for tests of the one-by-one way.
void set_disabled(bool disabled);

}  // namespace zandrel::uring

#endif  // ZANDREL_BASE_URING_H
