// The numbers of the sweep, the same for the lanes and the one-case path.
#pragma once

constexpr double currentFactor = 0.577350269189626;  // 1/sqrt(3), as the literal
constexpr double lossFactor = 3;                     // three phases
constexpr double dropFactor = 1.732050807568877;     // sqrt(3), as the literal
constexpr double tolerance = 1e-15;  // absolute, in the caller's units
constexpr int maxIterations = 100;
