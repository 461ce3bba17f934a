#include "base/allocator.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

namespace zandrel::allocator {

namespace {
// Blocks of this size or more are mapped on their own: room reserved past
// their end is never touched and costs no memory.
constexpr int kOwnMappingBytes = 32 << 20;
// Free memory at the top of a heap is kept up to this size.
constexpr int kKeptFreeBytes = 512 << 20;
// Each heap extension adds this much, so that a growing heap is extended
// seldom.
constexpr int kTopPadBytes = 16 << 20;
}  // namespace

void configure() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  ::mallopt(M_TOP_PAD, kTopPadBytes);
#endif
}

void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace zandrel::allocator
