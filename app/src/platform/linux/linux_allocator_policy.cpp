#include "platform/linux/linux_allocator_policy.h"

#include <malloc.h>

namespace LinuxAllocatorPolicy {

void returnLargeBlocksAtOnce()
{
#ifdef __GLIBC__
    // glibc's default limit; setting it at all is what keeps it fixed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace LinuxAllocatorPolicy
