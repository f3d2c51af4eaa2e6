// How a batch's columns reach the kernels that solve them: the number of
// threads a call runs on, and the sources the kernel takes its columns from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kernel.h"

// Threads are capped at this many, and so that each has at least
// minCasesPerThread cases: starting and joining a thread costs about as much
// as solving a hundred of the cheapest cases, so with fewer an extra thread
// can make a call slower rather than faster (docs/performance.md).
constexpr std::size_t maxThreads = 256;
constexpr std::size_t minCasesPerThread = 128;

// A thread count as the host gives it: a whole number, 0 or more (0: one per
// hardware thread); false for anything else. Counts above maxThreads give
// maxThreads.
bool threadRequest(double value, std::size_t& requested);

// The number of threads a batch of `columnCount` cases runs on when at most
// `requested` are asked for (0: one per hardware thread).
std::size_t threadsFor(std::size_t requested, std::int32_t columnCount);

// Columns begin .. end-1, handed out whole, once: the single case, or the
// kernel on its own in the tests and benchmarks.
class ColumnRange {
public:
    ColumnRange(std::size_t begin, std::size_t end) : first(begin), last(end) {}
    bool take(std::size_t& begin, std::size_t& end);
    ColumnSource source();  // for the kernel, valid while this range lives

private:
    std::size_t first, last;
};

// The columns of one batch, handed out a chunk at a time to the threads
// solving it, every thread's kernel taking from the same source: the cases
// of a batch differ widely in passes and often come in runs (a day's peak
// hours, a study's overloaded end), so fixed shares would leave the threads
// with easy ones idle. The chunks form one region of neighbouring columns
// per thread, and successive hand-outs come from successive regions, so
// threads working at the same time write far apart.
class SharedColumns {
public:
    SharedColumns(std::size_t columns, std::size_t threads);
    bool take(std::size_t& begin, std::size_t& end);  // from any thread
    ColumnSource source();  // for the kernels, valid while this object lives

private:
    std::atomic<std::size_t> handOuts{0};  // hand-outs taken so far, the skipped ones included
    std::size_t columns;
    std::size_t columnsPerChunk;  // at least 1
    std::size_t regions;          // at least 1
    std::size_t shortRegionChunks, longRegions;
};
