#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#if defined(__linux__)
#include <sys/mman.h>
#endif
// Large result blocks go into transparent huge pages where the system has
// them: a first write to a fresh page is costly, and one page of 2 MiB
// replaces 512 of 4 KiB.
#if defined(__linux__) && defined(MADV_HUGEPAGE)
#define FEEDERSWEEP_HUGE_PAGES 1
#endif

#include "kernel.h"
#include "workers.h"

namespace {

#if defined(FEEDERSWEEP_HUGE_PAGES)
constexpr std::size_t hugePage = std::size_t{2} << 20;  // bytes, the x86-64 transparent huge page
#endif

// Positions first .. first+count-1 of one part of an input; null data and
// positions past the end read as zero.
void copyPart(const double* part, std::size_t elementCount, std::size_t first, std::size_t count, double* to) {
    const std::size_t present = part && first < elementCount ? std::min(count, elementCount - first) : 0;
    if (present) std::memcpy(to, part + first, present * sizeof(double));
    std::fill(to + present, to + count, 0.0);
}

// One part of a per-case input as the kernel reads it: the caller's own
// values, read in place, when they cover every position (a copy would write
// as many fresh pages as the input holds, which costs more than the solve on
// large batches); otherwise a copy padded with zeros.
struct PartView {
    Doubles padded;
    const double* values;
};

PartView viewPart(const double* part, std::size_t elementCount, std::size_t count) {
    if (part && elementCount >= count) return {nullptr, part};
    PartView view{uninitializedDoubles(count), nullptr};
    copyPart(part, elementCount, 0, count, view.padded.get());
    view.values = view.padded.get();
    return view;
}

struct Solve {
    const KernelColumns* batch;
    SharedColumns* columns;
};

void solveShare(void* context, std::size_t) {
    const Solve& solve = *static_cast<const Solve*>(context);
    solveSharedColumns(*solve.batch, *solve.columns);
}

// Below this many bytes a thread of its own costs more than it saves.
constexpr std::size_t minCopyPerThread = std::size_t{256} << 10;
// The copy is handed out in blocks of this many doubles (256 KiB), so that a
// thread started late copies less instead of ending last.
constexpr std::size_t copyBlock = std::size_t{32} << 10;

struct Copy {
    const double* from;
    double* to;  // null: not wanted
    std::size_t count;
};

struct CopyBlocks {
    const Copy (&copies)[8];
    std::atomic<std::size_t> next{0};  // first block not yet taken, over all wanted copies in order
};

void copyShare(void* context, std::size_t) {
    CopyBlocks& blocks = *static_cast<CopyBlocks*>(context);
    for (;;) {
        std::size_t block = blocks.next.fetch_add(1, std::memory_order_relaxed);
        const Copy* copy = nullptr;
        for (const Copy& candidate : blocks.copies) {
            if (!candidate.to) continue;
            const std::size_t count = (candidate.count + copyBlock - 1) / copyBlock;
            if (block < count) {
                copy = &candidate;
                break;
            }
            block -= count;
        }
        if (!copy) return;
        const std::size_t begin = block * copyBlock;
        const std::size_t size = std::min(copyBlock, copy->count - begin);
        std::memcpy(copy->to + begin, copy->from + begin, size * sizeof(double));
    }
}

}  // namespace

void ReleaseDoubles::operator()(double* block) const noexcept {
#if defined(FEEDERSWEEP_HUGE_PAGES)
    if (hugePages) {
        std::free(block);
        return;
    }
#endif
    delete[] block;
}

Doubles uninitializedDoubles(std::size_t count) {
#if defined(FEEDERSWEEP_HUGE_PAGES)
    if (count >= hugePage / sizeof(double) && count <= SIZE_MAX / sizeof(double) - hugePage) {
        const std::size_t bytes = (count * sizeof(double) + hugePage - 1) / hugePage * hugePage;
        void* block = std::aligned_alloc(hugePage, bytes);
        if (!block) throw std::bad_alloc();
        // Only a hint: without huge pages the block is simply used as it is.
        madvise(block, bytes, MADV_HUGEPAGE);
        return Doubles(static_cast<double*>(block), ReleaseDoubles{true});
    }
#endif
    return Doubles(new double[count]);
}

ComplexColumns::ComplexColumns(std::size_t rowCount, std::size_t columnCount)
    : rows(rowCount), columns(columnCount), real(uninitializedDoubles(rows * columns)), imag(uninitializedDoubles(rows * columns)) {}

BatchResults::BatchResults(std::size_t columns, std::size_t threadCount, bool withFinalChange)
    : nodePower(nodeCount, columns), nodeVoltage(nodeCount, columns), branchCurrent(branchCount, columns),
      passes(uninitializedDoubles(columns)),
      finalVoltageChange(withFinalChange ? uninitializedDoubles(columns) : Doubles()), threads(threadCount) {}

// Small enough that the threads end close together (about sixteen hand-outs
// each), large enough that taking one is rare.
constexpr std::size_t largestChunk = 64;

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
    const std::size_t wanted = requested ? requested : hardwareThreads();
    const std::size_t columns = columnCount > 0 ? static_cast<std::size_t>(columnCount) : 0;
    return std::max<std::size_t>(1, std::min({wanted, columns, maxThreads}));
}

BatchResults solveBatch(InputArray branchImpedanceIn, InputArray /*branchSpare*/,
                        InputArray nodeLoadIn, InputArray nodeVoltageStartIn,
                        std::int32_t columnCount, std::size_t threads, bool withFinalChange) {
    if (columnCount < 0) throw std::length_error("solveBatch: negative case count");
    const std::size_t columns = static_cast<std::size_t>(columnCount);
    const PartView impedanceReal = viewPart(branchImpedanceIn.real, branchImpedanceIn.elementCount, branchCount);
    const PartView impedanceImag = viewPart(branchImpedanceIn.imag, branchImpedanceIn.elementCount, branchCount);
    const std::size_t perCase = nodeCount * columns;
    const PartView loadReal = viewPart(nodeLoadIn.real, nodeLoadIn.elementCount, perCase);
    const PartView loadImag = viewPart(nodeLoadIn.imag, nodeLoadIn.elementCount, perCase);
    const PartView startReal = viewPart(nodeVoltageStartIn.real, nodeVoltageStartIn.elementCount, perCase);
    const PartView startImag = viewPart(nodeVoltageStartIn.imag, nodeVoltageStartIn.elementCount, perCase);

    const std::size_t threadCount = threadsFor(threads, columnCount);
    BatchResults results(columns, threadCount, withFinalChange);
    const KernelColumns batch{impedanceReal.values,
                              impedanceImag.values,
                              loadReal.values,
                              loadImag.values,
                              startReal.values,
                              startImag.values,
                              results.nodePower.real.get(),
                              results.nodePower.imag.get(),
                              results.nodeVoltage.real.get(),
                              results.nodeVoltage.imag.get(),
                              results.branchCurrent.real.get(),
                              results.branchCurrent.imag.get(),
                              results.passes.get(),
                              results.finalVoltageChange.get()};
    SharedColumns shared{{0}, columns, chunkFor(columns, threadCount)};
    Solve solve{&batch, &shared};
    runTasks(threadCount, solveShare, &solve);
    return results;
}

void copyResults(const BatchResults& results, const ResultStorage& storage) {
    const std::size_t nodeValues = results.nodePower.rows * results.nodePower.columns;
    const std::size_t branchValues = results.branchCurrent.rows * results.branchCurrent.columns;
    const std::size_t columns = results.nodePower.columns;
    const Copy copies[] = {
        {results.nodePower.real.get(), storage.nodePowerReal, nodeValues},
        {results.nodePower.imag.get(), storage.nodePowerImag, nodeValues},
        {results.nodeVoltage.real.get(), storage.nodeVoltageReal, nodeValues},
        {results.nodeVoltage.imag.get(), storage.nodeVoltageImag, nodeValues},
        {results.branchCurrent.real.get(), storage.branchCurrentReal, branchValues},
        {results.branchCurrent.imag.get(), storage.branchCurrentImag, branchValues},
        {results.passes.get(), storage.passes, columns},
        {results.finalVoltageChange.get(), storage.finalVoltageChange, columns},
    };
    std::size_t bytes = 0;
    for (const Copy& copy : copies) {
        if (copy.to && !copy.from) throw std::invalid_argument("copyResults: a result was asked for that was not found");
        if (copy.to) bytes += copy.count * sizeof(double);
    }
    CopyBlocks blocks{copies};
    runTasks(std::max<std::size_t>(1, std::min(results.threads, bytes / minCopyPerThread)), copyShare, &blocks);
}
