// The kernel on eight lanes: the sweep of kernel_body.h compiled for
// AVX-512 (-mavx512f -mavx512dq -mavx512vl -mfma), which lanes.h turns into
// a pack of eight cases. Only kernel.cpp calls into it, after asking the
// processor; nothing of it is shared with code compiled for other sets
// (tests/check_kernel_object.sh).
#include "kernel_wide.h"

#if defined(FEEDERSWEEP_WIDE_LANES)
#include "lanes.h"
#include "kernel_body.h"

static_assert(Pack::lanes == 8, "kernel_wide.cpp must be compiled for AVX-512 with FMA");

void solveColumnsWide(const BatchIO& io, ColumnSource columns, RepeatingCases repeating) {
    solveGroups<Pack>(io, columns, repeating);
}
#endif
