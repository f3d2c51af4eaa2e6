// The single-case interface over the kernel: copies the case in, solves it as
// a batch of one on the kernel's one-case path, and hands the results back.
#include "sweep.h"

#include <stdexcept>
#include <string>

#include "kernel.h"
#include "schedule.h"

namespace {

void splitInto(const ComplexVector& from, int count, double* real, double* imag, const char* name) {
    if (from.size() < static_cast<std::size_t>(count))
        throw std::invalid_argument(std::string("CCsolveFBSM: ") + name + " has fewer entries than the feeder needs");
    for (int i = 0; i < count; ++i) {
        real[i] = from[i].real();
        imag[i] = from[i].imag();
    }
}

void joinInto(ComplexVector& to, int count, const double* real, const double* imag) {
    to.resize(count);
    for (int i = 0; i < count; ++i) to[i] = {real[i], imag[i]};
}

}  // namespace

int CCsolveFBSM(ComplexVector& branchImpedance, ComplexVector& /*branchSpare*/,
                ComplexVector& nodeLoad, ComplexVector& nodeVoltageStart,
                ComplexVector& nodePower, ComplexVector& nodeVoltage,
                ComplexVector& branchCurrent, double* finalVoltageChange) {
    double impedance[2][branchCount], load[2][nodeCount], start[2][nodeCount];
    double power[2][nodeCount], voltage[2][nodeCount], current[2][branchCount], passes;
    splitInto(branchImpedance, branchCount, impedance[0], impedance[1], "branchImpedance");
    splitInto(nodeLoad, nodeCount, load[0], load[1], "nodeLoad");
    splitInto(nodeVoltageStart, nodeCount, start[0], start[1], "nodeVoltageStart");
    BatchIO one;
    one.branchImpedance = {impedance[0], impedance[1]};
    one.nodeLoad = {load[0], load[1]};
    one.nodeVoltageStart = {start[0], start[1]};
    one.nodePower = {power[0], power[1]};
    one.nodeVoltage = {voltage[0], voltage[1]};
    one.branchCurrent = {current[0], current[1]};
    one.passes = {&passes};
    one.finalVoltageChange = {finalVoltageChange};
    ColumnRange column(0, 1);
    solveColumns(one, column.source(), KernelPath::oneByOne);
    joinInto(nodePower, nodeCount, power[0], power[1]);
    joinInto(nodeVoltage, nodeCount, voltage[0], voltage[1]);
    joinInto(branchCurrent, branchCount, current[0], current[1]);
    return static_cast<int>(passes);
}
