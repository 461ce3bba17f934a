#include "base/allocator.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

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
// The room a pool thread's heap is grown by at once: below the size of
// blocks mapped on their own, so that it comes from the heap.
constexpr std::size_t kThreadHeapBytes = 24 << 20;
constexpr std::string_view kHugePageTunable = "glibc.malloc.hugetlb=1";
// Set for the restarted process: the restart's own doing, to be undone.
constexpr const char* kRestartMark = "ZANDREL_HUGE_PAGE_RESTART";

// Whether the kernel backs regions that ask for it with huge pages
// ("always" or "madvise" chosen in the transparent huge page setting).
bool allocator_huge_pages_on_request() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  const std::string mode = text.str();
  return mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos;
}
}  // namespace

std::optional<std::string> huge_page_tunables(std::optional<std::string_view> current) {
  if (!current || current->empty()) return std::string(kHugePageTunable);
  if (current->find("glibc.malloc.hugetlb") != std::string_view::npos) return std::nullopt;
  std::string out(*current);
  out += ':';
  out += kHugePageTunable;
  return out;
}

std::optional<std::string> tunables_before_restart(std::string_view restarted) {
  if (restarted == kHugePageTunable) return std::nullopt;
  constexpr std::string_view suffix = ":glibc.malloc.hugetlb=1";
  if (restarted.size() > suffix.size() && restarted.ends_with(suffix))
    return std::string(restarted.substr(0, restarted.size() - suffix.size()));
  return std::string(restarted);
}

void restart_with_huge_page_heap(char** argv) {
#if defined(__GLIBC__) && defined(__linux__)
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (std::getenv(kRestartMark) != nullptr) {
    // The restarted process: the heap is set up; the environment is put back.
    if (tunables != nullptr) {
      if (auto before = tunables_before_restart(tunables))
        ::setenv("GLIBC_TUNABLES", before->c_str(), 1);
      else
        ::unsetenv("GLIBC_TUNABLES");
    }
    ::unsetenv(kRestartMark);
    return;
  }
  if (argv == nullptr || argv[0] == nullptr) return;
  const auto wanted =
      huge_page_tunables(tunables != nullptr ? std::optional<std::string_view>(tunables) : std::nullopt);
  if (!wanted || !allocator_huge_pages_on_request()) return;
  const std::optional<std::string> kept = tunables != nullptr ? std::optional<std::string>(tunables) : std::nullopt;
  if (::setenv("GLIBC_TUNABLES", wanted->c_str(), 1) != 0) return;
  if (::setenv(kRestartMark, "1", 1) == 0) ::execv("/proc/self/exe", argv);
  // Not started again: go on as this process, with the environment as it was.
  ::unsetenv(kRestartMark);
  if (kept)
    ::setenv("GLIBC_TUNABLES", kept->c_str(), 1);
  else
    ::unsetenv("GLIBC_TUNABLES");
#else
  (void)argv;
#endif
}

void configure() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  ::mallopt(M_TOP_PAD, kTopPadBytes);
#endif
}

void prepare_thread_heap() {
#if defined(__GLIBC__)
  void* block = std::malloc(kThreadHeapBytes);
  if (block == nullptr) return;
  advise_huge_pages(block, kThreadHeapBytes);
  std::free(block);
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

void release_room_after(const void* used_end, const void* room_end) {
#if defined(MADV_DONTNEED)
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto used = reinterpret_cast<std::uintptr_t>(used_end);
  const std::uintptr_t from = (used + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t to = std::min((used + kHugePage - 1) & ~(kHugePage - 1),
                                     reinterpret_cast<std::uintptr_t>(room_end) & ~(kPage - 1));
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#else
  (void)used_end;
  (void)room_end;
#endif
}

bool populate(void* data, std::size_t bytes) {
#if defined(__linux__)
#ifndef MADV_POPULATE_WRITE
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(kPage - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
  return bytes == 0 || ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)bytes;
  return false;
#endif
}

void populate_in_parallel(void* data, std::size_t bytes) {
  constexpr std::size_t kStep = std::size_t{2} << 20;
  const std::size_t steps = (bytes + kStep - 1) / kStep;
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, steps, [&](std::size_t i) {
      const std::size_t from = i * kStep;
      populate(static_cast<char*>(data) + from, std::min(kStep, bytes - from));
    });
  });
}

}  // namespace zandrel::allocator
