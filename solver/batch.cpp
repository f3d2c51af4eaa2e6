#include "batch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sweep.h"

namespace {

std::complex<double> entryAt(const InputArray& array, std::size_t position) {
    if (position >= array.elementCount) return {};
    return {array.real[position], array.imag ? array.imag[position] : 0.0};
}

void fillVector(ComplexVector& vector, const InputArray& array, std::size_t firstPosition) {
    for (std::size_t i = 0; i < vector.size(); ++i) vector[i] = entryAt(array, firstPosition + i);
}

std::vector<ComplexVector> zeroCollection(std::int32_t columnCount, int entries) {
    return std::vector<ComplexVector>(static_cast<std::size_t>(columnCount), ComplexVector(entries));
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

BatchResults solveBatch(InputArray branchImpedanceIn, InputArray branchSpareIn,
                        InputArray nodeLoadIn, InputArray nodeVoltageStartIn,
                        std::int32_t columnCount) {
    ComplexVector branchImpedance(branchCount);
    ComplexVector branchSpare(branchCount);
    fillVector(branchImpedance, branchImpedanceIn, 0);
    fillVector(branchSpare, branchSpareIn, 0);

    std::vector<ComplexVector> nodeLoad = zeroCollection(columnCount, nodeCount);
    std::vector<ComplexVector> nodeVoltageStart = zeroCollection(columnCount, nodeCount);
    for (std::size_t k = 0; k < nodeLoad.size(); ++k) {
        const std::size_t first = k * nodeCount;
        fillVector(nodeLoad[k], nodeLoadIn, first);
        fillVector(nodeVoltageStart[k], nodeVoltageStartIn, first);
    }

    BatchResults results;
    results.nodePower = zeroCollection(columnCount, nodeCount);
    results.nodeVoltage = zeroCollection(columnCount, nodeCount);
    results.branchCurrent = zeroCollection(columnCount, nodeCount);
    results.passes.resize(nodeLoad.size());
    results.finalVoltageChange.resize(nodeLoad.size());
    for (std::size_t k = 0; k < nodeLoad.size(); ++k) {
        results.passes[k] = CCsolveFBSM(branchImpedance, branchSpare, nodeLoad[k], nodeVoltageStart[k],
                                        results.nodePower[k], results.nodeVoltage[k],
                                        results.branchCurrent[k], &results.finalVoltageChange[k]);
    }
    return results;
}

void copyColumns(const std::vector<ComplexVector>& columns, std::size_t rows, double* real, double* imag) {
    for (std::size_t k = 0; k < columns.size(); ++k) {
        for (std::size_t i = 0; i < rows; ++i) {
            real[k * rows + i] = columns[k][i].real();
            imag[k * rows + i] = columns[k][i].imag();
        }
    }
}
