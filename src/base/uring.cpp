#include "base/uring.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zandrel::uring {

namespace {

std::atomic<bool> g_unavailable{false};
std::atomic<bool> g_disabled{false};

}  // namespace

bool available() {
  return !g_unavailable.load(std::memory_order_relaxed) && !g_disabled.load(std::memory_order_relaxed);
}

void set_disabled(bool disabled) { g_disabled.store(disabled, std::memory_order_relaxed); }

#if defined(__linux__) && defined(__NR_io_uring_setup)

namespace {

// The entries of one file: open, advice, read, close.
constexpr unsigned kSteps = 4;
constexpr unsigned kEntries = kSteps * kMaxBatch;

// One thread's ring: its submission and completion queues, shared with the
// kernel, and a table of kMaxBatch descriptor slots the opens fill.
class Ring {
 public:
  ~Ring() {
    if (sqes_ != nullptr) ::munmap(sqes_, sqes_bytes_);
    if (cq_map_ != nullptr && cq_map_ != sq_map_) ::munmap(cq_map_, cq_bytes_);
    if (sq_map_ != nullptr) ::munmap(sq_map_, sq_bytes_);
    if (fd_ >= 0) ::close(fd_);
  }

  // A ring, or none where the kernel offers none.
  static std::unique_ptr<Ring> make() {
    auto ring = std::make_unique<Ring>();
    io_uring_params params{};
    // Only this thread submits, and completions are handled when it waits
    // for them: the kernel then does no work on other threads' behalf.
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    ring->fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &params));
    if (ring->fd_ < 0 && errno == EINVAL) {
      params = io_uring_params{};
      ring->fd_ = static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &params));
    }
    if (ring->fd_ < 0 || !ring->map(params) || !ring->register_slots()) return nullptr;
    return ring;
  }

  // Runs one batch; false where the ring failed before anything was
  // submitted (the ring is then not used again).
  bool run(std::span<FileRead> files, int open_flags) {
    unsigned tail = std::atomic_ref<unsigned>(*sq_tail_).load(std::memory_order_relaxed);
    for (std::size_t j = 0; j < files.size(); ++j) {
      const auto slot = static_cast<unsigned>(j);
      // Open into slot j; what follows is cancelled when it fails.
      io_uring_sqe* s = next_sqe(tail);
      s->opcode = IORING_OP_OPENAT;
      s->fd = AT_FDCWD;
      s->addr = reinterpret_cast<std::uintptr_t>(files[j].path);
      s->open_flags = static_cast<std::uint32_t>(open_flags);
      s->file_index = slot + 1;
      s->flags = IOSQE_IO_LINK;
      s->user_data = kSteps * j;
      // Reading advice, which a pipe refuses: a pipe is not read (that
      // would take its bytes from whoever waits for them). Its file stays
      // in the slot until the next open there replaces it.
      s = next_sqe(tail);
      s->opcode = IORING_OP_FADVISE;
      s->fd = static_cast<std::int32_t>(slot);
      s->off = 0;
      s->len = 0;
      s->fadvise_advice = POSIX_FADV_NORMAL;
      s->flags = IOSQE_FIXED_FILE | IOSQE_IO_LINK;
      s->user_data = kSteps * j + 1;
      // The close follows the read whatever the read gives.
      s = next_sqe(tail);
      s->opcode = IORING_OP_READ;
      s->fd = static_cast<std::int32_t>(slot);
      s->addr = reinterpret_cast<std::uintptr_t>(files[j].buffer);
      s->len = files[j].capacity;
      s->off = 0;
      s->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK;
      s->user_data = kSteps * j + 2;
      s = next_sqe(tail);
      s->opcode = IORING_OP_CLOSE;
      s->file_index = slot + 1;
      s->user_data = kSteps * j + 3;
    }
    std::atomic_ref<unsigned>(*sq_tail_).store(tail, std::memory_order_release);

    const auto expected = static_cast<unsigned>(kSteps * files.size());
    std::int32_t opened[kMaxBatch];
    std::int32_t advised[kMaxBatch];
    std::int32_t read[kMaxBatch];
    unsigned to_submit = expected;
    unsigned completed = 0;
    while (to_submit > 0 || completed < expected) {
      const long ret = ::syscall(__NR_io_uring_enter, fd_, to_submit, expected - completed, IORING_ENTER_GETEVENTS,
                                 nullptr, 0);
      if (ret < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EBUSY) continue;
        // Nothing was taken: the entries stay unread in a ring that is
        // never entered again.
        if (to_submit == expected) return false;
        // Requests are under way and write into the caller's buffers:
        // wait for them whatever it takes.
        continue;
      }
      to_submit -= std::min(to_submit, static_cast<unsigned>(ret));
      completed += reap(opened, advised, read);
    }
    for (std::size_t j = 0; j < files.size(); ++j)
      files[j].result = opened[j] < 0 ? opened[j] : advised[j] < 0 ? advised[j] : read[j];
    return true;
  }

 private:
  bool map(const io_uring_params& p) {
    sq_bytes_ = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    cq_bytes_ = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) sq_bytes_ = cq_bytes_ = std::max(sq_bytes_, cq_bytes_);
    void* sq = ::mmap(nullptr, sq_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQ_RING);
    if (sq == MAP_FAILED) return false;
    sq_map_ = sq;
    void* cq = sq;
    if (!single) {
      cq = ::mmap(nullptr, cq_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_CQ_RING);
      if (cq == MAP_FAILED) return false;
    }
    cq_map_ = cq;
    sqes_bytes_ = p.sq_entries * sizeof(io_uring_sqe);
    void* sqes = ::mmap(nullptr, sqes_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd_, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) return false;
    sqes_ = static_cast<io_uring_sqe*>(sqes);

    auto* sqb = static_cast<char*>(sq);
    auto* cqb = static_cast<char*>(cq);
    sq_tail_ = reinterpret_cast<unsigned*>(sqb + p.sq_off.tail);
    sq_mask_ = *reinterpret_cast<unsigned*>(sqb + p.sq_off.ring_mask);
    cq_head_ = reinterpret_cast<unsigned*>(cqb + p.cq_off.head);
    cq_tail_ = reinterpret_cast<unsigned*>(cqb + p.cq_off.tail);
    cq_mask_ = *reinterpret_cast<unsigned*>(cqb + p.cq_off.ring_mask);
    cqes_ = reinterpret_cast<io_uring_cqe*>(cqb + p.cq_off.cqes);
    // Entry i of the queue is always submission entry i.
    auto* array = reinterpret_cast<unsigned*>(sqb + p.sq_off.array);
    for (unsigned i = 0; i < p.sq_entries; ++i) array[i] = i;
    return p.sq_entries >= kEntries && p.cq_entries >= kEntries;
  }

  bool register_slots() {
    io_uring_rsrc_register slots{};
    slots.nr = kMaxBatch;
    slots.flags = IORING_RSRC_REGISTER_SPARSE;
    return ::syscall(__NR_io_uring_register, fd_, IORING_REGISTER_FILES2, &slots, sizeof slots) == 0;
  }

  io_uring_sqe* next_sqe(unsigned& tail) {
    io_uring_sqe* s = &sqes_[tail & sq_mask_];
    std::memset(s, 0, sizeof *s);
    ++tail;
    return s;
  }

  // Takes the completions posted so far; returns how many.
  unsigned reap(std::int32_t* opened, std::int32_t* advised, std::int32_t* read) {
    unsigned head = std::atomic_ref<unsigned>(*cq_head_).load(std::memory_order_relaxed);
    const unsigned tail = std::atomic_ref<unsigned>(*cq_tail_).load(std::memory_order_acquire);
    unsigned count = 0;
    for (; head != tail; ++head, ++count) {
      const io_uring_cqe& c = cqes_[head & cq_mask_];
      const std::uint64_t file = c.user_data / kSteps;
      if (file >= kMaxBatch) continue;
      switch (c.user_data % kSteps) {
        case 0: opened[file] = c.res; break;
        case 1: advised[file] = c.res; break;
        case 2: read[file] = c.res; break;
        default: break;
      }
    }
    std::atomic_ref<unsigned>(*cq_head_).store(head, std::memory_order_release);
    return count;
  }

  int fd_ = -1;
  void* sq_map_ = nullptr;
  void* cq_map_ = nullptr;
  std::size_t sq_bytes_ = 0;
  std::size_t cq_bytes_ = 0;
  io_uring_sqe* sqes_ = nullptr;
  std::size_t sqes_bytes_ = 0;
  unsigned* sq_tail_ = nullptr;
  unsigned sq_mask_ = 0;
  unsigned* cq_head_ = nullptr;
  unsigned* cq_tail_ = nullptr;
  unsigned cq_mask_ = 0;
  io_uring_cqe* cqes_ = nullptr;
};

struct ThreadRing {
  std::unique_ptr<Ring> ring;
  bool tried = false;
  bool broken = false;
};

}  // namespace

bool read_files(std::span<FileRead> files, int open_flags) {
  if (files.empty()) return true;
  if (files.size() > kMaxBatch || (open_flags & O_CLOEXEC) != 0 || !available()) return false;
  thread_local ThreadRing mine;
  if (mine.broken) return false;
  if (!mine.tried) {
    mine.tried = true;
    mine.ring = Ring::make();
    if (!mine.ring) {
      g_unavailable.store(true, std::memory_order_relaxed);
      return false;
    }
  }
  if (!mine.ring->run(files, open_flags)) {
    // The kernel took none of the entries, and reads the queue only when
    // entered: the ring is left alone until the thread ends.
    mine.broken = true;
    return false;
  }
  return true;
}

#else

bool read_files(std::span<FileRead> files, int) { return files.empty(); }

#endif

}  // namespace zandrel::uring
