// The sweep kernel behind CCsolveFBSM and the batch: plain entry points over
// plain sequences of doubles, compiled with the solver's instruction set in a
// translation unit of its own. Callers compiled for baseline x86-64 (the
// gateway above all) include only this header.
#pragma once

#include <atomic>
#include <cstddef>

#include "feeder.h"

// A batch in the layout of the host's arrays: every quantity as a sequence of
// real parts and one of imaginary parts, column-major, one column (case) per
// nodeCount or branchCount rows. The impedances are shared by all columns, and
// so are the start voltages when startStride is 0. A null imaginary part of
// an input reads as zeros (a real input). A result left null is not wanted:
// it is never stored, and the final change is not even computed.
struct KernelColumns {
    const double* impedanceReal;  // branchCount values
    const double* impedanceImag;
    const double* loadReal;  // nodeCount per column
    const double* loadImag;
    const double* startReal;  // nodeCount per column, or one column for all
    const double* startImag;
    double* powerReal;  // nodeCount per column
    double* powerImag;
    double* voltageReal;  // nodeCount per column
    double* voltageImag;
    double* currentReal;  // branchCount per column
    double* currentImag;
    double* passes;              // one per column
    double* finalVoltageChange;  // one per column, volts
    std::size_t startStride = nodeCount;  // start values from one column to the next: nodeCount or 0
};

// Solves columns begin .. end-1 one case at a time, writing only their
// results; the single-case interface's path. Gives the same bits for every
// column as the lanes of solveSharedColumns. Neither allocates nor throws,
// and distinct column ranges may be solved at the same time.
void solveColumnsOneByOne(const KernelColumns& batch, std::size_t begin, std::size_t end);

// The columns of one batch, handed out a chunk at a time to the threads
// solving it: the cases of a batch differ widely in passes and often come in
// runs (a day's peak hours, a study's overloaded end), so fixed shares would
// leave the threads with easy ones idle. The chunks form `regions` regions
// of neighbouring columns (one per thread), and successive hand-outs come
// from successive regions, so threads working at the same time write far
// apart.
// Which thread solves a column does not change its results.
struct SharedColumns {
    std::atomic<std::size_t> next;  // hand-outs taken so far
    std::size_t end;
    std::size_t chunk;         // columns per hand-out, at least 1
    std::size_t regions = 1;   // at least 1
};

// Solves chunks of shared columns in lanes until none is left; a lane
// whose case ends takes the next column of the chunk, or of a new one.
void solveSharedColumns(const KernelColumns& batch, SharedColumns& columns);

// The kernel's complex division, numerator times the conjugate of the
// denominator over the squared modulus (NaN in both parts for a zero
// denominator), on parts: quotient = numerator / denominator.
void kernelDivide(const double numerator[2], const double denominator[2], double quotient[2]);
