#pragma once

// What the benchmarks read off the process: the calling thread's CPU time,
// the wall-clock time and the heap in use.

#include <malloc.h>
#include <time.h>

#include <QtGlobal>

// The calling thread's CPU time in milliseconds.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Monotonic wall-clock time in milliseconds.
inline double wallMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Heap in use, the large blocks in mappings of their own included.
inline qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}
