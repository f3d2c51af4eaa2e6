// The sweep kernel behind CCsolveFBSM and the batch: one entry point over
// plain sequences of doubles in the host's layout, compiled with the
// solver's instruction set in a translation unit of its own. It knows
// nothing of threads: it takes its columns from whatever source it is
// handed. Code compiled for baseline x86-64 (the gateway, through batch.h)
// includes only this header of the kernel.
#pragma once

#include <cstddef>

#include "feeder.h"

// Where one complex quantity lives: element i (counted down the columns,
// column-major) has its real part at real[i * stride] and its imaginary part
// at imag[i * stride]. Separate sequences of parts, as the MEX interface
// gives them, have stride 1; interleaved storage (std::complex<double>, as
// Octave's arrays hold it) has imag == real + 1 and stride 2.
template <class Double>
struct PartsOf {
    Double* real = nullptr;
    Double* imag = nullptr;
    std::size_t stride = 1;  // doubles from one element to the next: 1 or 2
};
// A result: a null real part means it is not wanted, and it is never stored.
using Parts = PartsOf<double>;
// An input: a null imaginary part reads as zeros (a real input).
using InputParts = PartsOf<const double>;

// The inputs and results of a batch of cases, one case per column of
// nodeCount or branchCount rows. The inputs are read in place and never
// written; each must hold what the cases solved need. A result left null is
// not wanted: it is never stored, and the final change is not even computed.
// A binding builds this once for a call; the batch and the kernel read it
// unchanged.
struct BatchIO {
    InputParts branchImpedance;   // branchCount values, shared by every case
    InputParts nodeLoad;          // nodeCount per case
    InputParts nodeVoltageStart;  // nodeCount per case, or nodeCount for every case
    bool sharedStart = false;     // nodeVoltageStart holds one column, for every case
    Parts nodePower;              // nodeCount per case
    Parts nodeVoltage;            // nodeCount per case
    Parts branchCurrent;          // branchCount per case
    Parts passes;                 // one per case; real parts only
    Parts finalVoltageChange;     // one per case, volts; real parts only
};

// What each result of BatchIO holds per case: the one place a result's size
// is written down. Whatever creates, prepares or stores results loops over
// these, in this order, which is the order the hosts return them in.
// Both have internal linkage (a constexpr variable, a static function), so
// no object compiled with the kernel's instruction set can hand the linker a
// shareable copy.
enum class Result { nodePower, nodeVoltage, branchCurrent, passes, finalVoltageChange };
struct ResultField {
    Parts BatchIO::*parts;
    int rows;  // per case
    bool isComplex;
};
constexpr ResultField resultFields[] = {
    {&BatchIO::nodePower, nodeCount, true},
    {&BatchIO::nodeVoltage, nodeCount, true},
    {&BatchIO::branchCurrent, branchCount, true},
    {&BatchIO::passes, 1, false},
    {&BatchIO::finalVoltageChange, 1, false},
};
constexpr int resultCount = static_cast<int>(sizeof resultFields / sizeof resultFields[0]);
static constexpr const ResultField& fieldOf(Result result) { return resultFields[static_cast<int>(result)]; }
static_assert(resultCount == 5 && fieldOf(Result::nodePower).parts == &BatchIO::nodePower &&
                  fieldOf(Result::nodeVoltage).parts == &BatchIO::nodeVoltage &&
                  fieldOf(Result::branchCurrent).parts == &BatchIO::branchCurrent &&
                  fieldOf(Result::passes).parts == &BatchIO::passes &&
                  fieldOf(Result::finalVoltageChange).parts == &BatchIO::finalVoltageChange,
              "resultFields follows the order of Result");

// Where the kernel takes its columns from, a range at a time, as its lanes
// empty: take(state, begin, end) gives the next range, begin < end, and
// true, or false once there are none left (the kernel then asks no more).
// A source may be shared by the kernels of several threads, each solving the
// ranges it takes; which thread solves a column does not change a bit of its
// results. A plain function and its state, as runTasks takes its task: no
// virtual class, whose type information the kernel's object would have to
// define or the macOS bundle import.
struct ColumnSource {
    bool (*take)(void* state, std::size_t& begin, std::size_t& end);
    void* state;
};

// How the kernel groups its cases: a case per SIMD lane of this build's own
// instruction set, lanes refilled as their cases end (the batch's path); a
// case per lane of an AVX-512 register, eight (wideLanes: only the Linux
// x86-64 build with fused multiply-add has them, and only a processor and
// system that run AVX-512 take them; elsewhere they are the build's own
// lanes); or one case at a time (the single-case interface's). Every case
// gives the same bits on every path.
enum class KernelPath { lanes, wideLanes, oneByOne };

// The lanes for a batch of `cases`: the wide ones where this build has them,
// the processor and system run them and the batch fills them, else the
// build's own. Asks the processor once, on the first call.
KernelPath lanesFor(std::size_t cases);

// Solves every column `columns` hands out, writing only their results.
// Neither allocates nor throws; distinct columns may be solved at the same
// time by other calls.
void solveColumns(const BatchIO& io, ColumnSource columns, KernelPath path = KernelPath::lanes);
