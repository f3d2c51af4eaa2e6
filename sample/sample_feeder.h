// A realistic data set for the fixed feeder, made here so that tests,
// benchmarks and the main job share it: a 12.66 kV urban feeder with
// per-branch impedances of 0.1-1.5 ohm (X/R 0.5-1.5), node loads of
// 30-280 kVA at power factor 0.85-0.98 (lagging), and a daily load profile.
// Deterministic for a given seed on every platform.
#pragma once

#include <vector>

#include "feeder.h"

constexpr double sampleSourceVoltage = 12660.0;  // V, line to line

struct SampleFeeder {
    ComplexVector branchImpedance;  // ohm per phase
    ComplexVector peakLoad;         // VA, three-phase; node 0 (the source) carries none
};

SampleFeeder makeSampleFeeder(unsigned seed = 1);

// Load level of hour 0-23 as a fraction of the peak: 0.4 at night, 1.0 in the
// early evening.
double dailyLoadLevel(int hour);

ComplexVector scaledLoad(const SampleFeeder& feeder, double level);
ComplexVector flatStart(double sourceVoltage = sampleSourceVoltage);

// A case far beyond what the feeder can carry: its values swing from pass to
// pass and never settle.
constexpr double overloadLevel = 12.0;
