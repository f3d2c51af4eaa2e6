// Generated batches for tests and benchmarks, in the host's layout (real and
// imaginary parts column-major, 35 rows per case). Deterministic for a seed.
#pragma once

#include <cstddef>
#include <vector>

#include "sample_feeder.h"

struct CaseBatch {
    ComplexVector branchImpedance;
    std::size_t count = 0;
    std::vector<double> loadReal, loadImag, startReal, startImag;

    ComplexVector load(std::size_t k) const;
    ComplexVector start(std::size_t k) const;
};

// A realistic day over many feeders' worth of hours: case k is hour k % 24 of
// the daily profile, its level and each node's load varied by a few percent,
// from a flat start. Most cases settle; some end in a swing of one unit in the
// last place that repeats until pass 100.
CaseBatch realisticDay(std::size_t count, unsigned seed = 1);

// Overloaded cases (3 to 14 times the peak load): values that swing for all
// 100 passes.
CaseBatch neverSettling(std::size_t count, unsigned seed = 1);

// Every kind of case the solver may meet, mixed: realistic and overloaded
// ones, zero start voltages (NaN spreading), NaN and infinite loads, zero
// loads and zero inputs, non-flat starts, and per-unit magnitudes whose
// changes sit just around the tolerance.
CaseBatch mixedCases(std::size_t count, unsigned seed = 1);
