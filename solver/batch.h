// A batch of cases laid out as the host lays out its arrays: separate real
// and imaginary sequences in column-major order, one case per column. Knows
// nothing of the host itself; the gateway hands it plain pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "feeder.h"

// One input array as a pair of sequences. imag is null for a real array,
// whose imaginary parts then read as zero. Positions at or past
// elementCount read as zero too.
struct InputArray {
    const double* real;
    const double* imag;
    std::size_t elementCount;
};

struct BatchResults {
    std::vector<ComplexVector> nodePower;
    std::vector<ComplexVector> nodeVoltage;
    std::vector<ComplexVector> branchCurrent;
    std::vector<double> passes;               // per case, 1 to maxIterations
    std::vector<double> finalVoltageChange;   // per case, volts
};

// The case count as the host gives it: truncated toward zero; NaN, infinities
// and values outside the 32-bit signed range give INT32_MIN, so that every
// unusable count is simply negative.
std::int32_t truncateCount(double value);

// Unpacks every case, then solves them in column order. columnCount must not
// be negative; nodeLoad and nodeVoltageStart must hold nodeCount values per
// case (missing positions read as zero rather than past the end).
BatchResults solveBatch(InputArray branchImpedance, InputArray branchSpare,
                        InputArray nodeLoad, InputArray nodeVoltageStart,
                        std::int32_t columnCount);

// Copies case k's first `rows` entries to positions k*rows .. k*rows+rows-1.
void copyColumns(const std::vector<ComplexVector>& columns, std::size_t rows,
                 double* real, double* imag);
