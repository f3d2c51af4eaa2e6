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
