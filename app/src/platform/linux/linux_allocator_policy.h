#pragma once

// How glibc's allocator serves this program's large blocks.
namespace LinuxAllocatorPolicy {

// Blocks of 128 KB and more get pages of their own, which go back to the system as soon as they are freed.
// By default glibc raises that limit to the largest block freed so far: once a large preferences file has
// been read and dropped, the index's arrays and tables come from the heap instead, and the process keeps
// their pages after every run.
void returnLargeBlocksAtOnce();

} // namespace LinuxAllocatorPolicy
