// Forward-backward sweep (power-summation form) for one operating case of the
// feeder in feeder.h.
#pragma once

#include "feeder.h"
#include "numerics.h"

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
