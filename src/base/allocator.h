// The C library allocator's settings for this program's processes.
#pragma once

#include <cstddef>

namespace zandrel::allocator {

// Sets the allocator up for building large snapshots on worker threads:
// memory that one unit frees is kept for the next unit instead of being
// handed back to the kernel and faulted in again, and only very large blocks
// (whole token lists of very large files) get mappings of their own. Called
// once at process start, before the worker threads exist.
void configure();

// Asks the kernel to back the whole 2 MB pages inside [data, data + bytes)
// with huge pages as they are first touched: one fault instead of 512 for a
// large table filled once (token lists and row tables of very large files).
// Meant for blocks that have a mapping of their own; does nothing for ranges
// smaller than such a page.
void advise_huge_pages(const void* data, std::size_t bytes);

}  // namespace zandrel::allocator
