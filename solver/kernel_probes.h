// The kernel's inner parts, opened for the tests and benchmarks that check
// them against each other; the module itself calls only kernel.h.
#pragma once

#include "kernel.h"

// A case whose voltages repeat those of two passes before can never pass the
// test; `shortcut` returns at once what pass 100 would give, `runOut` runs the
// passes, so that the two can be compared.
enum class RepeatingCases { shortcut, runOut };

// solveColumns with the repeating cases' shortcut taken or not.
void solveColumns(const BatchIO& io, ColumnSource columns, KernelPath path, RepeatingCases repeating);

// The kernel's complex division, numerator times the conjugate of the
// denominator over the squared modulus (NaN in both parts for a zero
// denominator), on parts: quotient = numerator / denominator.
void kernelDivide(const double numerator[2], const double denominator[2], double quotient[2]);

// The largest modulus of nodeCount complex values given as parts, as the
// final voltage change reports it: hypot of the largest, NaN when any
// modulus is NaN.
double kernelLargestModulus(const double re[], const double im[]);

// What decides whether the wide lanes run: the processor's AVX-512
// foundation, doubleword-quadword and vector-length extensions (cpuid leaf
// 7, sub-leaf 0, EBX bits 16, 17 and 31) and the state the system saves
// across task switches (XCR0: SSE and AVX bits 1 and 2, opmask and both
// halves of the 512-bit registers bits 5, 6 and 7; zero where the system
// offers no XGETBV).
struct ProcessorState {
    unsigned leaf7Ebx;
    unsigned long long xcr0;
};
bool wideLanesRunOn(ProcessorState state);
// This build has the wide lanes and this processor and system run them.
bool wideLanesRunHere();
// lanesFor, given whether the wide lanes run here.
KernelPath lanesFor(std::size_t cases, bool wideLanesRun);
// The fewest cases a batch takes the wide lanes for: fewer would leave lanes
// of a wide group empty from the start.
constexpr std::size_t wideLanesFrom = 8;
