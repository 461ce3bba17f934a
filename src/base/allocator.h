// The C library allocator's settings for this program's processes.
#ifndef ZANDREL_BASE_ALLOCATOR_H
#define ZANDREL_BASE_ALLOCATOR_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace zandrel::allocator {

// The size of the huge pages the kernel backs large regions with.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Sets the allocator up for building large snapshots on worker threads:
// memory that one unit frees is kept for the next unit instead of being
// handed back to the kernel and faulted in again, and only very large blocks
// (whole token lists of very large files) get mappings of their own. The
// main thread's heap is readied as `prepare_thread_heap` does, with more
// room (it holds the tables the build keeps while it checks a file). Called
// once at process start, before the worker threads exist.
void configure();

// Readies the calling thread's own heap (each pool thread allocates from a
// heap of its own) for a build: the heap is grown once by a large block,
// which is given back at once and stays with the heap, and that room is
// marked for huge pages, so that it is faulted in 2 MB at a time. Otherwise
// such a heap grows a few pages at a time, each step a change of its
// mapping, and every 4 KB of it costs a page fault. A heap writes its own
// records at its start when it is made, before any advice can reach them,
// and the huge page around them can then only be filled 4 KB at a time: a
// block that covers the rest of that huge page is taken for good, so that
// the room begins at the next huge-page boundary. Touches none of the room
// but the pages at its ends.
void prepare_thread_heap();

// The heap of a thread readied by `prepare_thread_heap` that holds the block
// at `data`, as the start of the heap's address range; 0 for blocks of any
// other heap (the main thread's, one not readied, a mapping of its own) and
// for null. A block freed by a thread other than its heap's owner waits on
// that heap's lock while the owner allocates, and wakes it after; work that
// lets go of many large blocks made on other threads can hand them back to
// their owners instead.
std::uintptr_t readied_heap_of(const void* data);
// The heap `prepare_thread_heap` readied for the calling thread, as above;
// 0 when it readied none.
std::uintptr_t calling_thread_heap();

// Marks what the main heap grew by past its room, and past the last call,
// for huge pages: the C library grows it in steps of its own, and the pages
// of a step are faulted in 4 KB at a time unless marked before they are
// first touched. Cheap when the heap has not grown (no system call).
void mark_main_heap_growth();

// Marks the calling thread as one of the pool's (called as it starts).
void mark_pool_thread();
// `mark_main_heap_growth`, then `prepare_thread_heap` the first time a pool
// thread calls it (nothing more on other threads or later). Called by the
// build's work that allocates much (reading and parsing units), so that pool
// threads that only lex or fault in pages, before the largest tables of a
// build are let go, bring no heap.
void prepare_pool_thread_heap();

// Where a block taken from a heap's top, whose header would start at
// `block_start`, starts its bytes at a huge-page boundary instead: the first
// boundary that leaves room between for a block (the filler), and the
// request size that takes a filler of exactly that room. Follows the C
// library's block layout (16-byte header, sizes in steps of 16).
struct HeapGap {
  std::uintptr_t boundary = 0;
  std::size_t gap_request = 0;
};
HeapGap heap_gap(std::uintptr_t block_start);

// Asks the kernel to back the whole 2 MB pages inside [data, data + bytes)
// with huge pages as they are first touched: one fault instead of 512 for a
// large table filled once (token lists and row tables of very large files).
// Meant for blocks that have a mapping of their own; does nothing for ranges
// smaller than such a page.
void advise_huge_pages(const void* data, std::size_t bytes);

// Gives back the pages in [used_end, room_end) that share a 2 MB page with
// the last used byte: when a large table filled once ends inside a huge page,
// the whole huge page was made (and cleared) for it, up to 2 MB of which the
// table never uses. Call only for room that is not read again before it is
// written; pages past that huge page were never touched and are left alone.
void release_room_after(const void* used_end, const void* room_end);

// Faults in the pages of [data, data + bytes) for writing, as writes would,
// without changing their contents. Returns false (having done nothing) where
// the kernel cannot; the pages are then faulted in when first written.
bool populate(void* data, std::size_t bytes);

// `populate` in steps of 2 MB on the pool's threads, so that the kernel
// clears the fresh pages of a large table on several cores at once; the
// table is marked for huge pages first (`advise_huge_pages`).
void populate_in_parallel(void* data, std::size_t bytes);
// The same on up to `threads` plain threads (`threads::run_jobs`), for work
// that must not bring pool threads (and their heaps) in.
void populate_on_plain_threads(void* data, std::size_t bytes, unsigned threads);

// Faults in the pages of large tables on threads of its own while another
// thread fills the tables from their start, keeping a little ahead of it. A
// fresh page is cleared by the kernel when first touched, and for a table of
// tens of megabytes that clearing is most of the time the filling thread
// would spend; here it is spread over other cores. The threads are plain
// threads that never allocate (a pool thread's first allocation brings a
// heap of its own), and only 2 MB steps that the filler is about to reach
// are faulted in, so that room a table never uses is not made either. The
// regions are marked for huge pages (`advise_huge_pages`).
class PageWarmer {
 public:
  struct Region {
    void* data = nullptr;
    std::size_t bytes = 0;
  };
  // Starts up to `threads` threads (fewer on a machine with few cores) for
  // `regions`, each filled from its start at the pace `progress` reports;
  // each may be faulted in up to `ahead` (a fraction of its size) past the
  // progress.
  PageWarmer(std::span<const Region> regions, double ahead, unsigned threads);
  ~PageWarmer();
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;

  // The filler has done `done` of `total`: each region is taken to be
  // filled to that fraction of its size. Cheap enough to call often.
  void progress(std::size_t done, std::size_t total) noexcept;
  // Stops the threads (a step under way is finished) and waits for them.
  void stop() noexcept;
  // How far into region `i` the threads have faulted pages in, in bytes:
  // none past it (steps before it may still be under way, or were left
  // when stopped). Final once stopped.
  std::size_t warmed(std::size_t i) const noexcept;
  // Whether any thread runs (none where threads cannot be started).
  bool running() const noexcept;
  // Whether region `i` still starts at `data` (a table that outgrew its
  // room has moved, and its old room must not be touched).
  bool holds(std::size_t i, const void* data) const noexcept;
  // Stops the threads and, when region `i` still starts at `data`, gives
  // back what they faulted in past `used_end` (the end of its last row).
  void give_back_unused(std::size_t i, const void* data, const void* used_end) noexcept;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::uint32_t published_ = 0;
};

// Gives back the whole pages inside [from, to): room past the end of a
// table that was faulted in ahead of its filling and is not used.
void release_pages(const void* from, const void* to);

// Gives the free memory of every heap back to the kernel. The heaps keep
// what they free for the next unit of a build (see `configure`), and each
// thread allocates from its own: after the server's long jobs, the room one
// thread freed would stay resident while another thread's heap grows. A
// few milliseconds on a large snapshot.
void return_free_memory();
// Lets `return_free_memory` give back the free top of the calling thread's
// heap too (which the C library's own trim leaves), by a small block kept in
// the heap; once for each thread, and once for each heap. Called by the pool
// threads as they ready their heaps, by the plain threads of a run of jobs
// and by every thread `threads::spawn` starts.
void arm_heap_trim();

// Whether a library that a component of this process asks to load at run
// time (`dlopen`) is refused: the pool library's own allocator, whose
// blocks are then taken from the C library's heaps (its fallback).
bool refused_library(std::string_view file);

}  // namespace zandrel::allocator

#endif  // ZANDREL_BASE_ALLOCATOR_H
