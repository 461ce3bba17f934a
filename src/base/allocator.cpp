#include "base/allocator.h"

#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/threads.h"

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
// The address range the C library reserves for each thread heap (twice its
// largest threshold for blocks mapped on their own, on 64-bit systems), and
// what is left of it unused for the library's records: a heap asked past its
// range would start another one.
constexpr std::uintptr_t kThreadHeapRange = std::uintptr_t{64} << 20;
constexpr std::size_t kThreadHeapSlack = std::size_t{1} << 20;
// Heaps the C library may make, one for each thread that allocates.
constexpr int kMaxHeaps = 1024;
// Set by `configure` when blocks come from the C library's own allocator
// (not from one loaded in its place, or a sanitizer's) and every thread has
// a heap of its own.
std::atomic<bool> g_own_heaps{false};

bool c_library_allocates() {
  Dl_info info{};
  void* (*allocate)(std::size_t) = &std::malloc;
  if (::dladdr(reinterpret_cast<void*>(allocate), &info) == 0 || info.dli_fname == nullptr) return false;
  return std::string_view(info.dli_fname).find("libc.so") != std::string_view::npos;
}
constexpr std::uintptr_t kHugePage = kHugePageBytes;
// The room the main thread's heap is grown by at start: it keeps the tables
// a build holds on to while the main thread checks a file.
constexpr std::size_t kMainHeapBytes = std::size_t{64} << 20;
// glibc's block layout: a block's size word and the one before it come
// before its bytes, and a block is 32 bytes at least.
constexpr std::uintptr_t kBlockHeader = 2 * sizeof(std::size_t);
constexpr std::size_t kMinBlock = 32;
// The end of the main heap as far as it is marked for huge pages (a 2 MB
// boundary; none before `configure`).
std::atomic<std::uintptr_t> g_main_heap_marked{0};
}  // namespace

HeapGap heap_gap(std::uintptr_t block_start) {
  // The block after the gap starts a header's size before the boundary, so
  // that its bytes start at the boundary.
  std::uintptr_t boundary = (block_start + kBlockHeader + kHugePage - 1) & ~(kHugePage - 1);
  if (boundary - kBlockHeader - block_start < kMinBlock) boundary += kHugePage;
  const std::size_t gap_block = boundary - kBlockHeader - block_start;
  // A request of n bytes takes a block of n + one word, rounded up to 16.
  return HeapGap{boundary, gap_block - sizeof(std::size_t)};
}

namespace {
// The filler `grow_heap_for_huge_pages` keeps in the thread's heap. Held
// here, through a volatile pointer: its bytes are never used, and the
// compiler takes out a request whose block is only ever given back.
thread_local void* volatile t_heap_filler = nullptr;

// Grows the calling thread's heap by `bytes` at once (see
// `prepare_thread_heap`). Blocks of `bytes` must come from the heap, below
// the size of blocks mapped on their own.
// Returns where the room starts and where the part marked for huge pages
// ends (none when the heap could not grow).
struct Room {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};
Room grow_heap_for_huge_pages(std::size_t bytes) {
#if defined(__GLIBC__)
  void* block = std::malloc(bytes);
  if (block == nullptr) return {};
  // Only the blocks' addresses are used (their bytes are never read).
  auto address = reinterpret_cast<std::uintptr_t>(block);
  if (address % kHugePage != 0) {
    // The room would begin inside a huge page the heap uses already: the
    // block is put back and taken again past a filler that covers the rest
    // of that huge page. The filler is kept for good when the block lands
    // where it should; where the heap had free blocks of its own to hand
    // out instead, the room stays where it is.
    const HeapGap gap = heap_gap(address - kBlockHeader);
    std::free(block);
    void* filler = std::malloc(gap.gap_request);
    block = std::malloc(bytes);
    if (block == nullptr) {
      std::free(filler);
      return {};
    }
    address = reinterpret_cast<std::uintptr_t>(block);
    if (address == gap.boundary)
      t_heap_filler = filler;
    else
      std::free(filler);
  }
  advise_huge_pages(reinterpret_cast<const void*>(address), bytes);
  std::free(block);
  return Room{address, (address + bytes) & ~(kHugePage - 1)};
#else
  (void)bytes;
  return {};
#endif
}
}  // namespace

void configure() {
#if defined(__GLIBC__)
  ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
  ::mallopt(M_TOP_PAD, kTopPadBytes);
  // The main heap's room is taken from the heap before blocks of that size
  // get mappings of their own.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * kMainHeapBytes));
  g_main_heap_marked.store(grow_heap_for_huge_pages(kMainHeapBytes).end, std::memory_order_relaxed);
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  // Every thread allocates from a heap of its own (the library's default
  // shares heaps once there are eight for each core): `prepare_thread_heap`
  // relies on no other thread taking blocks from the calling thread's heap.
  if (::mallopt(M_ARENA_MAX, kMaxHeaps) == 1) g_own_heaps.store(c_library_allocates(), std::memory_order_relaxed);
#endif
}

namespace {
// The address ranges of the heaps readied so far (a heap outlives its
// thread: the C library hands it to a later thread), each recorded once.
constexpr std::size_t kKnownHeaps = 256;
std::array<std::atomic<std::uintptr_t>, kKnownHeaps> g_readied_heaps{};
std::atomic<std::size_t> g_readied_count{0};
std::mutex g_readied_lock;
thread_local std::uintptr_t t_readied_heap = 0;

std::uintptr_t heap_range_of(std::uintptr_t address) { return address & ~(kThreadHeapRange - 1); }

void record_readied_heap(std::uintptr_t range) {
  t_readied_heap = range;
  std::lock_guard hold(g_readied_lock);
  const std::size_t n = g_readied_count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i)
    if (g_readied_heaps[i].load(std::memory_order_relaxed) == range) return;
  if (n == kKnownHeaps) return;
  g_readied_heaps[n].store(range, std::memory_order_relaxed);
  g_readied_count.store(n + 1, std::memory_order_release);
}
}  // namespace

std::uintptr_t readied_heap_of(const void* data) {
  if (data == nullptr) return 0;
  const std::uintptr_t range = heap_range_of(reinterpret_cast<std::uintptr_t>(data));
  const std::size_t n = g_readied_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i)
    if (g_readied_heaps[i].load(std::memory_order_relaxed) == range) return range;
  return 0;
}

std::uintptr_t calling_thread_heap() { return t_readied_heap; }

void prepare_thread_heap() {
  const Room room = grow_heap_for_huge_pages(kThreadHeapBytes);
#if defined(__GLIBC__)
  // A thread's heap is a range of kThreadHeapRange bytes aligned to its
  // size, of which the C library makes usable only what the heap has grown
  // to, a few pages at a time: past the room, each step is a change of the
  // mapping and every 4 KB a page fault. So the rest of the range is made
  // usable at once as well, by blocks below the size of those mapped on
  // their own, held together and given back, and marked.
  //
  // Taking a block writes the library's record of the free space after it,
  // and the first try above wrote one near the room's end: a 2 MB range
  // that holds one 4 KB page can take no huge page. Once the blocks are
  // back, everything from the room's start on is the heap's free top, kept
  // in no byte of its own (its record sits just before the room), and is
  // given back to the kernel, which also drops those ranges' page tables.
  // That holds only where the room and every block came from the top of
  // this thread's own heap, and only with the C library's own allocator
  // (see `configure`). The main heap lies below the program break and is
  // left alone.
  if (!g_own_heaps.load(std::memory_order_relaxed) || room.end == 0 || room.start % kHugePage != 0 ||
      room.end <= reinterpret_cast<std::uintptr_t>(::sbrk(0)))
    return;
  record_readied_heap(heap_range_of(room.start));
  const std::uintptr_t range_end = heap_range_of(room.end - 1) + kThreadHeapRange;
  if (range_end <= room.end) return;
  std::size_t rest = range_end - room.start - kThreadHeapSlack;
  void* held[4] = {};
  bool from_top = true;
  for (void*& block : held) {
    if (rest == 0) break;
    const std::size_t piece = std::min(rest, kThreadHeapBytes);
    block = std::malloc(piece);
    if (block == nullptr) break;
    const auto at = reinterpret_cast<std::uintptr_t>(block);
    if (at < room.start || at + piece > range_end) from_top = false;
    rest -= piece;
  }
  for (void* block : held) std::free(block);
  advise_huge_pages(reinterpret_cast<const void*>(room.end), range_end - room.end);
  if (from_top) release_pages(reinterpret_cast<const void*>(room.start), reinterpret_cast<const void*>(range_end));
#endif
}

namespace {
thread_local bool t_pool_thread = false;
thread_local bool t_heap_ready = false;
}  // namespace

void mark_pool_thread() { t_pool_thread = true; }

void mark_main_heap_growth() {
#if defined(__GLIBC__)
  // Reads the heap's end without changing it (no system call).
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(::sbrk(0)) & ~(kHugePage - 1);
  std::uintptr_t marked = g_main_heap_marked.load(std::memory_order_relaxed);
  if (marked == 0 || end <= marked) return;
  if (!g_main_heap_marked.compare_exchange_strong(marked, end, std::memory_order_relaxed)) return;
  advise_huge_pages(reinterpret_cast<const void*>(marked), end - marked);
#endif
}

void prepare_pool_thread_heap() {
  mark_main_heap_growth();
  if (!t_pool_thread || t_heap_ready) return;
  t_heap_ready = true;
  prepare_thread_heap();
  arm_heap_trim();
}

void advise_huge_pages(const void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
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
  const auto used = reinterpret_cast<std::uintptr_t>(used_end);
  const std::uintptr_t huge_page_end = (used + kHugePage - 1) & ~(kHugePage - 1);
  release_pages(used_end,
                reinterpret_cast<const void*>(std::min(huge_page_end, reinterpret_cast<std::uintptr_t>(room_end))));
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

namespace {
// [data, data + bytes) in steps of a huge page's worth: their number, and
// `populate` of step `i`.
std::size_t populate_steps(std::size_t bytes) { return (bytes + kHugePageBytes - 1) / kHugePageBytes; }
void populate_step(void* data, std::size_t bytes, std::size_t i) {
  const std::size_t from = i * kHugePageBytes;
  populate(static_cast<char*>(data) + from, std::min(kHugePageBytes, bytes - from));
}
}  // namespace

void populate_in_parallel(void* data, std::size_t bytes) {
  advise_huge_pages(data, bytes);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, populate_steps(bytes), [&](std::size_t i) { populate_step(data, bytes, i); });
  });
}

void populate_on_plain_threads(void* data, std::size_t bytes, unsigned threads) {
  advise_huge_pages(data, bytes);
  auto step = [&](std::size_t i) { populate_step(data, bytes, i); };
  threads::run_jobs(populate_steps(bytes), threads, step);
}

namespace {
// `malloc_trim` gives back the free pages inside a heap and the free top of
// the main heap only: the free top of a thread heap, where a thread's
// freed blocks end up, stays resident. The C library gives that back when
// a large block of that heap is freed while the top is above its trim
// threshold. So each thread heap keeps a small block (a handle), which
// `return_free_memory` grows and shrinks again, from whatever thread, with
// the threshold and the top's pad lowered for the moment: freeing the
// handle's tail gives the heap's top back.
constexpr std::size_t kTrimHandleBytes = std::size_t{64} << 10;
// What the handle grows to: its tail, freed, is a block of the size that
// makes the library look at the heap's top.
constexpr std::size_t kTrimHandleGrownBytes = std::size_t{256} << 10;
constexpr std::size_t kTrimHandles = 256;
struct TrimHandle {
  std::uintptr_t range = 0;
  void* block = nullptr;
};
std::mutex g_trim_lock;
std::array<TrimHandle, kTrimHandles> g_trim_handles{};
std::size_t g_trim_count = 0;
thread_local bool t_trim_armed = false;
}  // namespace

void arm_heap_trim() {
#if defined(__GLIBC__)
  if (t_trim_armed || !g_own_heaps.load(std::memory_order_relaxed)) return;
  t_trim_armed = true;
  void* block = std::malloc(kTrimHandleBytes);
  if (block == nullptr) return;
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  // Blocks of the main heap lie below the program break; its top is given
  // back by `malloc_trim` itself.
  if (at < reinterpret_cast<std::uintptr_t>(::sbrk(0))) {
    std::free(block);
    return;
  }
  const std::uintptr_t range = heap_range_of(at);
  std::lock_guard hold(g_trim_lock);
  for (std::size_t i = 0; i < g_trim_count; ++i)
    if (g_trim_handles[i].range == range) {
      std::free(block);  // the heap has one (a thread that used it before)
      return;
    }
  if (g_trim_count == kTrimHandles) {
    std::free(block);
    return;
  }
  g_trim_handles[g_trim_count++] = TrimHandle{range, block};
#endif
}

void return_free_memory() {
#if defined(__GLIBC__)
  {
    std::lock_guard hold(g_trim_lock);
    if (g_trim_count > 0 && g_own_heaps.load(std::memory_order_relaxed)) {
      ::mallopt(M_TRIM_THRESHOLD, 0);
      ::mallopt(M_TOP_PAD, 0);
      for (std::size_t i = 0; i < g_trim_count; ++i) {
        TrimHandle& handle = g_trim_handles[i];
        // Both stay in the handle's heap: a block is resized in its own.
        if (void* grown = std::realloc(handle.block, kTrimHandleGrownBytes)) handle.block = grown;
        if (void* shrunk = std::realloc(handle.block, kTrimHandleBytes)) handle.block = shrunk;
      }
      ::mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes);
      ::mallopt(M_TOP_PAD, kTopPadBytes);
    }
  }
  ::malloc_trim(0);
#endif
}

void release_pages(const void* from, const void* to) {
#if defined(MADV_DONTNEED)
  constexpr std::uintptr_t kPage = 4096;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(from) + kPage - 1) & ~(kPage - 1);
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
#else
  (void)from;
  (void)to;
#endif
}

namespace {
// Progress is kept as a fraction of this many parts.
constexpr std::uint32_t kWhole = std::uint32_t{1} << 20;
// Progress is passed on to the threads in steps of this many parts.
constexpr std::uint32_t kPublishStep = kWhole / 512;
// Progress once stopped: above every step's need, so that no thread sleeps.
constexpr std::uint32_t kStopped = ~std::uint32_t{0};
// The threads only wait and ask the kernel for pages.
constexpr std::size_t kWarmerStackBytes = std::size_t{64} << 10;
}  // namespace

struct PageWarmer::State {
  struct Step {
    std::uint32_t need;  // the progress at which the filler reaches the step's start
    std::uint32_t region;
    std::size_t from;
    std::size_t bytes;
  };
  std::vector<Region> regions;
  std::vector<Step> steps;  // in the order they are needed
  std::unique_ptr<std::atomic<std::size_t>[]> warmed;
  std::uint32_t ahead = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> progress{0};
  // Threads asleep on `progress`: the filler wakes them (a system call) only
  // when there are some.
  std::atomic<std::uint32_t> sleeping{0};
  std::atomic<bool> stopped{false};
  std::vector<pthread_t> threads;

  static void* run(void* self) {
    State& s = *static_cast<State*>(self);
    for (;;) {
      const std::size_t k = s.next.fetch_add(1, std::memory_order_relaxed);
      if (k >= s.steps.size()) return nullptr;
      const Step& step = s.steps[k];
      for (;;) {
        if (s.stopped.load(std::memory_order_acquire)) return nullptr;
        const std::uint32_t at = s.progress.load(std::memory_order_acquire);
        if (std::uint64_t{at} + s.ahead >= step.need) break;
        s.sleeping.fetch_add(1);
        // Progress made after `at` was read ends the wait at once.
        s.progress.wait(at);
        s.sleeping.fetch_sub(1);
      }
      populate(static_cast<char*>(s.regions[step.region].data) + step.from, step.bytes);
      std::atomic<std::size_t>& warmed = s.warmed[step.region];
      const std::size_t end = step.from + step.bytes;
      std::size_t seen = warmed.load(std::memory_order_relaxed);
      while (seen < end && !warmed.compare_exchange_weak(seen, end, std::memory_order_relaxed)) {
      }
    }
  }
};

PageWarmer::PageWarmer(std::span<const Region> regions, double ahead, unsigned threads)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.regions.assign(regions.begin(), regions.end());
  s.warmed = std::make_unique<std::atomic<std::size_t>[]>(regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    s.warmed[i].store(0, std::memory_order_relaxed);
    // Steps end at 2 MB boundaries of the address space, so that each
    // (past the first) is one huge page.
    const Region& r = regions[i];
    advise_huge_pages(r.data, r.bytes);
    const auto base = reinterpret_cast<std::uintptr_t>(r.data);
    for (std::size_t from = 0; from < r.bytes;) {
      const std::size_t to = std::min(r.bytes, ((base + from) / kHugePageBytes + 1) * kHugePageBytes - base);
      const auto need = static_cast<std::uint32_t>(static_cast<unsigned __int128>(from) * kWhole / r.bytes);
      s.steps.push_back(State::Step{need, static_cast<std::uint32_t>(i), from, to - from});
      from = to;
    }
  }
  std::stable_sort(s.steps.begin(), s.steps.end(),
                   [](const State::Step& a, const State::Step& b) { return a.need < b.need; });
  s.ahead = static_cast<std::uint32_t>(std::clamp(ahead, 0.0, 1.0) * kWhole);
  // The filler keeps a core of its own.
  const std::size_t wanted = std::min<std::size_t>({threads, s.steps.size(), threads::available_cores() - 1});
  if (wanted == 0) return;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  ::pthread_attr_setstacksize(&attr, kWarmerStackBytes);
  s.threads.reserve(wanted);
  for (std::size_t i = 0; i < wanted; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, &attr, &State::run, &s) != 0) break;
    s.threads.push_back(thread);
  }
  ::pthread_attr_destroy(&attr);
}

PageWarmer::~PageWarmer() { stop(); }

void PageWarmer::progress(std::size_t done, std::size_t total) noexcept {
  if (total == 0 || state_->threads.empty()) return;
  const auto at = static_cast<std::uint32_t>(static_cast<unsigned __int128>(std::min(done, total)) * kWhole / total);
  if (at < published_ + kPublishStep) return;
  published_ = at;
  // Sequentially consistent with the threads' count and wait: a thread
  // either counts itself before this store is seen, and is woken, or reads
  // the new progress in its wait and does not sleep.
  state_->progress.store(at);
  if (state_->sleeping.load() > 0) state_->progress.notify_all();
}

void PageWarmer::stop() noexcept {
  State& s = *state_;
  if (s.threads.empty()) return;
  s.stopped.store(true, std::memory_order_release);
  s.progress.store(kStopped, std::memory_order_release);
  s.progress.notify_all();
  for (pthread_t thread : s.threads) ::pthread_join(thread, nullptr);
  s.threads.clear();
}

std::size_t PageWarmer::warmed(std::size_t i) const noexcept {
  return state_->warmed[i].load(std::memory_order_acquire);
}

bool PageWarmer::running() const noexcept { return !state_->threads.empty(); }

bool PageWarmer::holds(std::size_t i, const void* data) const noexcept { return state_->regions[i].data == data; }

void PageWarmer::give_back_unused(std::size_t i, const void* data, const void* used_end) noexcept {
  stop();
  if (!holds(i, data)) return;
  release_pages(used_end, static_cast<const char*>(state_->regions[i].data) + warmed(i));
}

bool refused_library(std::string_view file) {
  const std::size_t slash = file.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
  return name.starts_with("libtbbmalloc");
}

}  // namespace zandrel::allocator

// The pool's library (oneTBB) loads an allocator of its own for its tasks
// and its bookkeeping when it finds one. That allocator maps memory in small pages
// of its own, and each 4 KB page it touches costs a page fault: about a
// hundred per process, and on a virtual machine such a fault costs ten times
// the kernel's work for the page. Refused here, the library falls back to the
// C library's allocator, as it does wherever its own is not installed, and
// its blocks come from the heaps `configure` sets up for huge pages. Every
// other library is loaded as asked.
extern "C" void* dlopen(const char* file, int mode) {
  using Open = void* (*)(const char*, int);
  static const Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "dlopen"));
  if (file != nullptr && zandrel::allocator::refused_library(file)) return nullptr;
  return next != nullptr ? next(file, mode) : nullptr;
}
