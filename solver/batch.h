// A batch of cases laid out as the host lays out its arrays: separate real
// and imaginary sequences in column-major order, one case per column. Knows
// nothing of the host itself; the gateway hands it plain pointers, to the
// inputs and to the outputs it has created.
#pragma once

#include <cstddef>
#include <cstdint>

#include "feeder.h"

// One input array as a pair of sequences. imag is null for a real array,
// whose imaginary parts then read as zero. Positions at or past
// elementCount read as zero too.
struct InputArray {
    const double* real;
    const double* imag;
    std::size_t elementCount;
};

// Where a batch's results go: storage of the outputs' shapes (nodeCount or
// branchCount rows, one column per case, column-major; passes and
// finalVoltageChange one value per case), real and imaginary parts apart.
// Null for every result not wanted: it is never stored, and the final change
// is not even computed.
struct ResultStorage {
    double* nodePowerReal = nullptr;
    double* nodePowerImag = nullptr;
    double* nodeVoltageReal = nullptr;
    double* nodeVoltageImag = nullptr;
    double* branchCurrentReal = nullptr;
    double* branchCurrentImag = nullptr;
    double* passes = nullptr;
    double* finalVoltageChange = nullptr;  // volts
};

// The case count as the host gives it: truncated toward zero; NaN, infinities
// and values outside the 32-bit signed range give INT32_MIN, so that every
// unusable count is simply negative.
std::int32_t truncateCount(double value);

// Start voltages of exactly nodeCount values serve every case (the usual flat
// start, given once); any other start input holds nodeCount values per case.
constexpr bool startServesEveryCase(std::size_t elementCount) { return elementCount == std::size_t{nodeCount}; }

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

// Columns a thread takes at a time when `threads` share `columns`.
std::size_t chunkFor(std::size_t columns, std::size_t threads);

// Solves every case on threadsFor(threads, columnCount) threads, the calling
// thread and workers, each taking chunks of columns as it finishes the last,
// and writes each case's results straight into `results` from the thread
// that solved it. The inputs are read in place and must stay unchanged until
// the call returns. The results are the same for any number of threads.
// columnCount must not be negative (std::length_error). Missing input
// positions read as zero rather than past the end.
void solveBatch(InputArray branchImpedance, InputArray branchSpare, InputArray nodeLoad,
                InputArray nodeVoltageStart, std::int32_t columnCount, std::size_t threads,
                const ResultStorage& results);
