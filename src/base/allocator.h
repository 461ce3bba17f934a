// The C library allocator's settings for this program's processes.
#pragma once

namespace zandrel::allocator {

// Sets the allocator up for building large snapshots on worker threads:
// memory that one unit frees is kept for the next unit instead of being
// handed back to the kernel and faulted in again, and only very large blocks
// (whole token lists of very large files) get mappings of their own. Called
// once at process start, before the worker threads exist.
void configure();

}  // namespace zandrel::allocator
