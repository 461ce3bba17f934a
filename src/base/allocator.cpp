#include "base/allocator.h"

#include <malloc.h>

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

}  // namespace zandrel::allocator
