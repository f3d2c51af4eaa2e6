// Forward-backward sweep (power-summation form) for one operating case of the
// feeder in feeder.h.
#pragma once

#include "feeder.h"

constexpr double currentFactor = 0.577350269189626;  // 1/sqrt(3), as the literal
constexpr double lossFactor = 3;                     // three phases
constexpr double dropFactor = 1.732050807568877;     // sqrt(3), as the literal
constexpr double tolerance = 1e-15;  // absolute, in the caller's units
constexpr int maxIterations = 100;

// Solves one case. Reads branchImpedance (34), nodeLoad (35) and
// nodeVoltageStart (35) without changing them, never reads branchSpare, and
// replaces nodePower, nodeVoltage and branchCurrent whole (35, 35, 34 entries).
// Returns the number of passes, 1 to maxIterations; a case that can never pass
// the test counts maxIterations even when the kernel ends it early. When
// finalVoltageChange is given it receives the largest modulus of any node
// voltage's change in the last pass (NaN if any such change is NaN).
// Throws std::invalid_argument when an input is shorter than the feeder.
int CCsolveFBSM(ComplexVector& branchImpedance, ComplexVector& branchSpare,
                ComplexVector& nodeLoad, ComplexVector& nodeVoltageStart,
                ComplexVector& nodePower, ComplexVector& nodeVoltage,
                ComplexVector& branchCurrent,
                double* finalVoltageChange = nullptr);

// The solver's complex division: n * conj(d) / |d|^2, written out so that a
// zero denominator gives NaN in both parts on every compiler (library complex
// division gives infinities there), with the build's fused multiply-adds.
std::complex<double> divideComplex(std::complex<double> n, std::complex<double> d);
