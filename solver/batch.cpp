#include "batch.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "workers.h"

namespace {

// Results go into memory the host has just created, usually fresh pages
// that fault on their first write; a fault of a 4 KiB page costs more than
// solving the cases whose results it holds. Where the system gives
// transparent huge pages on request, the whole 2 MiB pages inside a large
// result are asked for as such: one fault per 2 MiB instead of 512. Only a
// hint about how the memory is backed: it changes no contents, and memory
// already in use simply stays as it is.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;  // bytes, the x86-64 and AArch64 huge page

void preferHugePages(double* block, std::size_t count) {
    if (!block) return;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t end = begin + count * sizeof(double);
    const std::uintptr_t first = (begin + hugePage - 1) / hugePage * hugePage, last = end / hugePage * hugePage;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
#else
void preferHugePages(double*, std::size_t) {}
#endif

// Interleaved parts (stride 2) lie in one block that holds both.
void preferHugePages(const Parts& parts, std::size_t count) {
    preferHugePages(parts.real, count * parts.stride);
    if (parts.stride == 1) preferHugePages(parts.imag, count);
}

void preferHugePages(const BatchIO& io, std::size_t columns) {
    preferHugePages(io.nodePower, nodeCount * columns);
    preferHugePages(io.nodeVoltage, nodeCount * columns);
    preferHugePages(io.branchCurrent, branchCount * columns);
    preferHugePages(io.passes, columns);
    preferHugePages(io.finalVoltageChange, columns);
}

struct SharedSolve {
    const BatchIO* io;
    SharedColumns* columns;
};

void solveShare(void* context, std::size_t) {
    const SharedSolve& solve = *static_cast<const SharedSolve*>(context);
    solveColumns(*solve.io, solve.columns->source());
}

}  // namespace

std::int32_t truncateCount(double value) {
    constexpr auto unusable = std::numeric_limits<std::int32_t>::min();
    if (!std::isfinite(value)) return unusable;
    const double whole = std::trunc(value);
    if (whole < std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max())
        return unusable;
    return static_cast<std::int32_t>(whole);
}

void solveBatch(const BatchIO& io, std::int32_t columnCount, std::size_t threads) {
    if (columnCount < 0) throw std::length_error("solveBatch: negative case count");
    const std::size_t columns = static_cast<std::size_t>(columnCount);
    preferHugePages(io, columns);
    const std::size_t threadCount = threadsFor(threads, columnCount);
    SharedColumns shared(columns, threadCount);
    SharedSolve solve{&io, &shared};
    runTasks(threadCount, solveShare, &solve);
}
