// A batch of cases laid out as the host lays out its arrays: separate real
// and imaginary sequences in column-major order, one case per column. Knows
// nothing of the host itself; the gateway hands it plain pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "feeder.h"

// One input array as a pair of sequences. imag is null for a real array,
// whose imaginary parts then read as zero. Positions at or past
// elementCount read as zero too.
struct InputArray {
    const double* real;
    const double* imag;
    std::size_t elementCount;
};

// An uninitialized block of doubles. Blocks of a huge page or more are
// placed on huge-page boundaries and marked for transparent huge pages where
// the system offers them on request: a first write to a fresh 4 KiB page
// costs more than solving the cases whose results it holds, and one fault per
// 2 MiB replaces 512 of them.
struct ReleaseDoubles {
    bool hugePages = false;
    void operator()(double* block) const noexcept;
};
using Doubles = std::unique_ptr<double[], ReleaseDoubles>;
Doubles uninitializedDoubles(std::size_t count);

// A complex matrix as the host holds one: rows x columns real parts and as
// many imaginary parts, each column-major. Allocated once at its final size,
// its contents left for the owner to write.
struct ComplexColumns {
    ComplexColumns(std::size_t rows, std::size_t columns);
    std::size_t rows;
    std::size_t columns;
    Doubles real;
    Doubles imag;
};

struct BatchResults {
    BatchResults(std::size_t columns, std::size_t threads, bool withFinalChange);
    ComplexColumns nodePower;      // nodeCount rows
    ComplexColumns nodeVoltage;    // nodeCount rows
    ComplexColumns branchCurrent;  // branchCount rows
    Doubles passes;              // per case, 1 to maxIterations
    Doubles finalVoltageChange;  // per case, volts; null unless asked for
    std::size_t threads;         // the solve ran on these; the copy out may use as many
};

// Host storage of the same shapes for the results, real and imaginary parts
// apart; null for every result not wanted.
struct ResultStorage {
    double* nodePowerReal = nullptr;
    double* nodePowerImag = nullptr;
    double* nodeVoltageReal = nullptr;
    double* nodeVoltageImag = nullptr;
    double* branchCurrentReal = nullptr;
    double* branchCurrentImag = nullptr;
    double* passes = nullptr;
    double* finalVoltageChange = nullptr;
};

// The case count as the host gives it: truncated toward zero; NaN, infinities
// and values outside the 32-bit signed range give INT32_MIN, so that every
// unusable count is simply negative.
std::int32_t truncateCount(double value);

// Threads are capped at this many, and at one per case.
constexpr std::size_t maxThreads = 256;

// A thread count as the host gives it: a whole number, 0 or more (0: one per
// hardware thread); false for anything else. Counts above maxThreads give
// maxThreads.
bool threadRequest(double value, std::size_t& requested);

// The number of threads a batch of `columnCount` cases runs on when
// `requested` are asked for (0: one per hardware thread).
std::size_t threadsFor(std::size_t requested, std::int32_t columnCount);

// Columns a thread takes at a time when `threads` share `columns`.
std::size_t chunkFor(std::size_t columns, std::size_t threads);

// Solves every case on threadsFor(threads, columnCount) threads: the calling
// thread and workers, each taking chunks of columns as it finishes the last.
// The inputs are read in place (they must stay unchanged until the call
// returns). The results are the same for any number of threads. The final
// voltage change of each case is found only when withFinalChange is set.
// columnCount must not be negative; nodeLoad and nodeVoltageStart must hold
// nodeCount values per case (missing positions read as zero rather than past
// the end).
BatchResults solveBatch(InputArray branchImpedance, InputArray branchSpare,
                        InputArray nodeLoad, InputArray nodeVoltageStart,
                        std::int32_t columnCount, std::size_t threads = 1, bool withFinalChange = true);

// Copies the results into host storage (the final changes only when they
// were found), on as many of the solve's threads as the size is worth: a
// first write to fresh memory costs far more than the copy itself, and
// threads take those costs at the same time. Writes memory only; the threads
// call no host function.
void copyResults(const BatchResults& results, const ResultStorage& storage);
