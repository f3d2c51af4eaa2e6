#include "batch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "kernel.h"
#include "workers.h"

namespace {

std::unique_ptr<double[]> uninitialized(std::size_t count) { return std::unique_ptr<double[]>(new double[count]); }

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
    std::unique_ptr<double[]> padded;
    const double* values;
};

PartView viewPart(const double* part, std::size_t elementCount, std::size_t count) {
    if (part && elementCount >= count) return {nullptr, part};
    PartView view{uninitialized(count), nullptr};
    copyPart(part, elementCount, 0, count, view.padded.get());
    view.values = view.padded.get();
    return view;
}

struct Ranges {
    const KernelColumns* batch;
    std::size_t columns;
    std::size_t parts;
};

void solveRange(void* context, std::size_t part) {
    const Ranges& ranges = *static_cast<const Ranges*>(context);
    const std::size_t begin = ranges.columns * part / ranges.parts;
    const std::size_t end = ranges.columns * (part + 1) / ranges.parts;
    solveColumnsInLanes(*ranges.batch, begin, end);
}

}  // namespace

ComplexColumns::ComplexColumns(std::size_t rowCount, std::size_t columnCount)
    : rows(rowCount), columns(columnCount), real(uninitialized(rows * columns)), imag(uninitialized(rows * columns)) {}

BatchResults::BatchResults(std::size_t columns)
    : nodePower(nodeCount, columns), nodeVoltage(nodeCount, columns), branchCurrent(branchCount, columns),
      passes(uninitialized(columns)), finalVoltageChange(uninitialized(columns)) {}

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
                        std::int32_t columnCount, std::size_t threads) {
    if (columnCount < 0) throw std::length_error("solveBatch: negative case count");
    const std::size_t columns = static_cast<std::size_t>(columnCount);
    const PartView impedanceReal = viewPart(branchImpedanceIn.real, branchImpedanceIn.elementCount, branchCount);
    const PartView impedanceImag = viewPart(branchImpedanceIn.imag, branchImpedanceIn.elementCount, branchCount);
    const std::size_t perCase = nodeCount * columns;
    const PartView loadReal = viewPart(nodeLoadIn.real, nodeLoadIn.elementCount, perCase);
    const PartView loadImag = viewPart(nodeLoadIn.imag, nodeLoadIn.elementCount, perCase);
    const PartView startReal = viewPart(nodeVoltageStartIn.real, nodeVoltageStartIn.elementCount, perCase);
    const PartView startImag = viewPart(nodeVoltageStartIn.imag, nodeVoltageStartIn.elementCount, perCase);

    BatchResults results(columns);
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
    Ranges ranges{&batch, columns, threadsFor(threads, columnCount)};
    if (ranges.parts == 1) solveRange(&ranges, 0);
    else runTasks(ranges.parts, solveRange, &ranges);
    return results;
}

void copyColumns(const ComplexColumns& columns, double* real, double* imag) {
    const std::size_t count = columns.rows * columns.columns;
    if (count == 0) return;
    std::memcpy(real, columns.real.get(), count * sizeof(double));
    std::memcpy(imag, columns.imag.get(), count * sizeof(double));
}
