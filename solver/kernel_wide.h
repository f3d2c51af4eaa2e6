// The kernel compiled a second time, for AVX-512 (kernel_wide.cpp), in the
// builds that have it (FEEDERSWEEP_WIDE_LANES); kernel.cpp calls it only
// once the processor and the system have been found to run it.
#pragma once

#include "kernel.h"
#include "kernel_probes.h"

#if defined(FEEDERSWEEP_WIDE_LANES)
void solveColumnsWide(const BatchIO& io, ColumnSource columns, RepeatingCases repeating);
#endif
