#include "batch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "kernel.h"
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

void preferHugePages(const ResultStorage& results, std::size_t columns) {
    const std::size_t nodeValues = nodeCount * columns, branchValues = branchCount * columns;
    for (double* part : {results.nodePowerReal, results.nodePowerImag, results.nodeVoltageReal,
                         results.nodeVoltageImag})
        preferHugePages(part, nodeValues);
    preferHugePages(results.branchCurrentReal, branchValues);
    preferHugePages(results.branchCurrentImag, branchValues);
    preferHugePages(results.passes, columns);
    preferHugePages(results.finalVoltageChange, columns);
}

// One part of an input as the kernel reads it: the caller's own values, read
// in place, when they cover every position; otherwise a copy padded with
// zeros, so that the kernel never reads past the caller's data. A missing
// imaginary part stays null, which the kernel reads as zeros: real inputs
// are the usual case, and a block of zeros as large as the input would cost
// as much memory again.
struct PartView {
    std::unique_ptr<double[]> padded;
    const double* values;
};

PartView viewPart(const double* part, std::size_t elementCount, std::size_t count) {
    if (part && elementCount >= count) return {nullptr, part};
    PartView view{std::make_unique<double[]>(count), nullptr};  // zeros
    if (part) std::memcpy(view.padded.get(), part, elementCount * sizeof(double));
    view.values = view.padded.get();
    return view;
}

PartView viewImaginary(const InputArray& input, std::size_t count) {
    if (!input.imag) return {nullptr, nullptr};
    return viewPart(input.imag, input.elementCount, count);
}

struct SharedSolve {
    const KernelColumns* batch;
    SharedColumns* columns;
};

void solveShare(void* context, std::size_t) {
    const SharedSolve& solve = *static_cast<const SharedSolve*>(context);
    solveSharedColumns(*solve.batch, *solve.columns);
}

// Small enough that the threads end close together (about sixteen hand-outs
// each), large enough that taking one is rare.
constexpr std::size_t largestChunk = 64;

}  // namespace

std::size_t chunkFor(std::size_t columns, std::size_t threads) {
    return std::clamp<std::size_t>(columns / (16 * std::max<std::size_t>(threads, 1)), 1, largestChunk);
}

std::int32_t truncateCount(double value) {
    constexpr auto unusable = std::numeric_limits<std::int32_t>::min();
    if (!std::isfinite(value)) return unusable;
    const double whole = std::trunc(value);
    if (whole < std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max())
        return unusable;
    return static_cast<std::int32_t>(whole);
}

bool threadRequest(double value, std::size_t& requested) {
    if (!(value >= 0) || std::isinf(value) || std::trunc(value) != value) return false;
    requested = value >= static_cast<double>(maxThreads) ? maxThreads : static_cast<std::size_t>(value);
    return true;
}

std::size_t threadsFor(std::size_t requested, std::int32_t columnCount) {
    const std::size_t columns = columnCount > 0 ? static_cast<std::size_t>(columnCount) : 0;
    const std::size_t fed = columns / minCasesPerThread;
    // Asking the system for its processors is a system call, as long as
    // solving a case: a call that will run on one thread does not ask.
    if (fed <= 1 || requested == 1) return 1;
    const std::size_t wanted = requested ? requested : hardwareThreads();
    return std::max<std::size_t>(1, std::min({wanted, fed, maxThreads}));
}

void solveBatch(InputArray branchImpedance, InputArray /*branchSpare*/, InputArray nodeLoad,
                InputArray nodeVoltageStart, std::int32_t columnCount, std::size_t threads,
                const ResultStorage& results) {
    if (columnCount < 0) throw std::length_error("solveBatch: negative case count");
    const std::size_t columns = static_cast<std::size_t>(columnCount);
    const std::size_t perCase = nodeCount * columns;
    const bool sharedStart = startServesEveryCase(nodeVoltageStart.elementCount);
    const std::size_t startCount = sharedStart ? nodeCount : perCase;
    const PartView impedanceReal = viewPart(branchImpedance.real, branchImpedance.elementCount, branchCount);
    const PartView impedanceImag = viewImaginary(branchImpedance, branchCount);
    const PartView loadReal = viewPart(nodeLoad.real, nodeLoad.elementCount, perCase);
    const PartView loadImag = viewImaginary(nodeLoad, perCase);
    const PartView startReal = viewPart(nodeVoltageStart.real, nodeVoltageStart.elementCount, startCount);
    const PartView startImag = viewImaginary(nodeVoltageStart, startCount);

    const KernelColumns batch{impedanceReal.values,       impedanceImag.values,
                              loadReal.values,            loadImag.values,
                              startReal.values,           startImag.values,
                              results.nodePowerReal,      results.nodePowerImag,
                              results.nodeVoltageReal,    results.nodeVoltageImag,
                              results.branchCurrentReal,  results.branchCurrentImag,
                              results.passes,             results.finalVoltageChange,
                              sharedStart ? 0 : std::size_t{nodeCount}};
    preferHugePages(results, columns);
    const std::size_t threadCount = threadsFor(threads, columnCount);
    SharedColumns shared{{0}, columns, chunkFor(columns, threadCount), threadCount};
    SharedSolve solve{&batch, &shared};
    runTasks(threadCount, solveShare, &solve);
}
