// The sweep as a literal reading of its description: std::complex
// arithmetic, std::array working vectors, library modulus, the compiler free
// to fuse (contraction on). The reference the benchmarks measure the kernel
// against; it is not part of the module.
#pragma once

#include "feeder.h"

int literalSolve(const ComplexVector& branchImpedance, const ComplexVector& nodeLoad,
                 const ComplexVector& nodeVoltageStart, ComplexVector& nodePower, ComplexVector& nodeVoltage,
                 ComplexVector& branchCurrent);
