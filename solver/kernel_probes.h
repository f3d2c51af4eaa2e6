// The kernel's inner parts, opened for the tests and benchmarks that check
// them against each other; the module itself calls only kernel.h.
#pragma once

#include <cstddef>

#include "kernel.h"

// A case whose voltages repeat those of two passes before can never pass the
// test; `shortcut` returns at once what pass 100 would give, `runOut` runs the
// passes, so that the two can be compared.
enum class RepeatingCases { shortcut, runOut };

// Columns begin .. end-1 one case at a time, or a case per SIMD lane with
// lanes refilled as their cases end; the same bits for every column either
// way.
void solveColumnsOneByOne(const KernelColumns& batch, std::size_t begin, std::size_t end, RepeatingCases repeating);
void solveColumnsInLanes(const KernelColumns& batch, std::size_t begin, std::size_t end,
                         RepeatingCases repeating = RepeatingCases::shortcut);

// Cases per SIMD group of this build.
int kernelLanes();

// The largest modulus of nodeCount complex values given as parts, as the
// final voltage change reports it: hypot of the largest, NaN when any
// modulus is NaN.
double kernelLargestModulus(const double re[], const double im[]);
