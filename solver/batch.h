// A whole call's worth of cases, in the storage the gateway describes
// (BatchIO: the host's inputs and the outputs it has created), solved on as
// many threads as the call asks for and the cases feed. Knows nothing of the
// host itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "feeder.h"
#include "kernel.h"
#include "schedule.h"

// The case count as the host gives it: truncated toward zero; NaN, infinities
// and values outside the 32-bit signed range give INT32_MIN, so that every
// unusable count is simply negative.
std::int32_t truncateCount(double value);

// Start voltages of exactly nodeCount values serve every case (the usual flat
// start, given once); any other start input holds nodeCount values per case.
constexpr bool startServesEveryCase(std::size_t elementCount) { return elementCount == std::size_t{nodeCount}; }

// Solves cases 0 .. columnCount-1 of `io` on threadsFor(threads, columnCount)
// threads, the calling thread and workers, each taking chunks of columns as
// it finishes the last, and writes each case's results straight into `io`'s
// results from the thread that solved it. The inputs are read in place and
// must hold what columnCount cases need, and stay unchanged until the call
// returns. The results are the same for any number of threads. columnCount
// must not be negative (std::length_error).
void solveBatch(const BatchIO& io, std::int32_t columnCount, std::size_t threads);

// Readies an output of `elements` values (interleaved parts: both) that the
// host has just created and its first writes are yet to fault in, as
// solveBatch readies its results: huge pages asked for inside it and, for a
// write on one thread (makePages), its pages made first. Only a hint about
// how the memory is backed: it changes no contents.
void prepareOutput(const Parts& parts, std::size_t elements, bool makePages);

// Columns 0 .. columns-1 of `io` solved on exactly `threads` threads (the
// calling thread and workers), all taking from one SharedColumns: the solve
// of solveBatch without its thread rule and its pages, for the benchmarks.
void solveShared(const BatchIO& io, std::size_t columns, std::size_t threads);
