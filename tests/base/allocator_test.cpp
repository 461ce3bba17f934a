#include "base/allocator.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zandrel::allocator {
namespace {

// The filler that moves a heap's room to a huge-page boundary: a block of
// exactly the gap (glibc takes a request of n bytes as a block of n + 8
// rounded up to 16, 32 at least), and a further boundary when the gap to the
// nearest one is too small to hold a block.
TEST(HeapGapTest, FillerEndsWhereTheRoomStartsOnABoundary) {
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  const auto block_of = [](std::size_t request) { return std::max<std::size_t>(32, (request + 8 + 15) & ~std::size_t{15}); };
  struct Case {
    std::uintptr_t block_start;
    std::uintptr_t boundary;
  };
  const std::uintptr_t base = std::uintptr_t{0x7f0000000000};
  const Case cases[] = {
      {base + 0x8b0, base + kHuge},              // a fresh thread heap: its records, then the block
      {base + 0x10, base + kHuge},               // right at the start
      {base + kHuge - 0x40, base + kHuge},       // a gap of 48 bytes holds a block
      {base + kHuge - 0x20, base + 2 * kHuge},   // one of 16 does not: the next boundary
      {base + kHuge - 0x10, base + 2 * kHuge},   // the bytes would start right at the boundary: no room for a filler
      {base + 3 * kHuge + 0x123450, base + 4 * kHuge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block_start);
    const HeapGap gap = heap_gap(c.block_start);
    EXPECT_EQ(gap.boundary, c.boundary);
    EXPECT_EQ(c.block_start + block_of(gap.gap_request) + 16, gap.boundary);
  }
}

// A private anonymous mapping, unmapped when done.
struct Mapping {
  explicit Mapping(std::size_t bytes) : bytes(bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
  }
  ~Mapping() {
    if (data) ::munmap(data, bytes);
  }
  // Which of [from, to) (byte offsets) are in memory, a flag per 4 KB page.
  std::vector<bool> resident(std::size_t from, std::size_t to) const {
    constexpr std::size_t kPage = 4096;
    std::vector<unsigned char> flags((to - from + kPage - 1) / kPage);
    if (::mincore(data + from, to - from, flags.data()) != 0) return {};
    std::vector<bool> out;
    for (unsigned char f : flags) out.push_back((f & 1) != 0);
    return out;
  }
  char* data = nullptr;
  std::size_t bytes = 0;
};

bool all_of(const std::vector<bool>& flags, bool value) {
  return !flags.empty() && std::all_of(flags.begin(), flags.end(), [value](bool f) { return f == value; });
}

// The warmer faults pages in only as far ahead of the reported progress as
// it was allowed, the whole table once the filler is done, and never
// changes what the filler wrote.
TEST(PageWarmerTest, FaultsInAheadOfTheFillerOnly) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t bytes = 16 * kMiB;
  Mapping table(bytes + 2 * kMiB);
  ASSERT_NE(table.data, nullptr);
  // From a 2 MB boundary, so that the steps are whole 2 MB pages.
  const std::size_t skip = (2 * kMiB - reinterpret_cast<std::uintptr_t>(table.data) % (2 * kMiB)) % (2 * kMiB);
  char* const data = table.data + skip;
  std::memcpy(data, "filled", 6);
  const PageWarmer::Region region{data, bytes};
  PageWarmer warmer({&region, 1}, 1.0 / 8, 2);
  if (!warmer.running()) {
    // One core: the filler faults its own pages.
    warmer.stop();
    EXPECT_EQ(warmer.warmed(0), 0u);
    return;
  }
  const auto wait_for = [&](std::size_t target) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (warmer.warmed(0) < target && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Nothing reported yet: the first eighth (2 MB) and the step that starts
  // there, no further.
  wait_for(4 * kMiB);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(warmer.warmed(0), 4 * kMiB);
  EXPECT_TRUE(all_of(table.resident(skip + 4 * kMiB, skip + bytes), false));
  // Half filled: the steps that start up to five eighths in.
  warmer.progress(bytes / 2, bytes);
  wait_for(12 * kMiB);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(warmer.warmed(0), 12 * kMiB);
  // Filled: all of it, in time.
  warmer.progress(bytes, bytes);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!all_of(table.resident(skip, skip + bytes), true) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(all_of(table.resident(skip, skip + bytes), true));
  warmer.stop();
  EXPECT_EQ(warmer.warmed(0), bytes);
  EXPECT_EQ(std::memcmp(data, "filled", 6), 0);
  EXPECT_EQ(std::count(data + 6, data + bytes, '\0'), static_cast<std::ptrdiff_t>(bytes - 6));
}

// Stopping early leaves the threads' work unfinished, and a second stop is
// harmless; a warmer without regions starts no thread.
TEST(PageWarmerTest, StopsEarlyAndWithoutRegions) {
  Mapping table(8 << 20);
  ASSERT_NE(table.data, nullptr);
  const PageWarmer::Region region{table.data, table.bytes};
  PageWarmer warmer({&region, 1}, 0.0, 4);
  warmer.stop();
  warmer.stop();
  EXPECT_LE(warmer.warmed(0), std::size_t{2} << 20);
  EXPECT_FALSE(warmer.running());
  PageWarmer none({}, 1.0, 4);
  EXPECT_FALSE(none.running());
}

// Only whole pages inside the range are given back (read as zeros again).
TEST(ReleasePagesTest, GivesBackTheWholePagesInside) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  Mapping table(4 * page);
  ASSERT_NE(table.data, nullptr);
  std::memset(table.data, 0xAB, table.bytes);
  release_pages(table.data + 100, table.data + 3 * page + 5);
  EXPECT_EQ(static_cast<unsigned char>(table.data[page - 1]), 0xAB);
  EXPECT_EQ(std::count(table.data + page, table.data + 3 * page, '\0'), static_cast<std::ptrdiff_t>(2 * page));
  EXPECT_EQ(static_cast<unsigned char>(table.data[3 * page]), 0xAB);
  // An empty or reversed range changes nothing.
  release_pages(table.data + 3 * page + 10, table.data + 3 * page + 5);
  EXPECT_EQ(static_cast<unsigned char>(table.data[3 * page + 5]), 0xAB);
}

// The pool runs its tasks without loading an allocator of its own; every
// other library still loads.
TEST(RefusedLibraryTest, PoolRunsOnTheCLibraryAllocator) {
  std::atomic<int> sum{0};
  tbb::parallel_for(0, 1000, [&sum](int i) { sum += i; });
  EXPECT_EQ(sum.load(), 999 * 1000 / 2);
  bool pool_allocator_loaded = false;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "libtbbmalloc") != nullptr)
          *static_cast<bool*>(found) = true;
        return 0;
      },
      &pool_allocator_loaded);
  EXPECT_FALSE(pool_allocator_loaded);
  EXPECT_EQ(::dlopen("libtbbmalloc.so.2", RTLD_NOW), nullptr);
  void* math = ::dlopen("libm.so.6", RTLD_NOW);
  EXPECT_NE(math, nullptr);
  if (math != nullptr) ::dlclose(math);

  for (const char* refused : {"libtbbmalloc.so.2", "/lib/x86_64-linux-gnu/libtbbmalloc.so.2", "libtbbmalloc_debug.so"})
    EXPECT_TRUE(refused_library(refused)) << refused;
  for (const char* kept : {"libtbb.so.12", "/opt/libtbbmalloc/libm.so.6", "libm.so.6", ""})
    EXPECT_FALSE(refused_library(kept)) << kept;
}

}  // namespace
}  // namespace zandrel::allocator
