#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Has the system give a block of fresh memory its pages at once, ready to
// be written, instead of one page fault at a time as it is first written: a
// reply inflated and parsed fills tens of megabytes of fresh memory, and a
// fault per four kilobytes costs about a third of that work. Only for
// memory about to be written whole (it is in use from then on); the whole
// pages inside the block are affected. Where the system cannot, nothing
// happens and the pages come as they are written.
inline void prefaultForWriting(void *block, std::size_t size)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    constexpr std::uintptr_t page = 4096;
    if (size < 16 * page)
        return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}
