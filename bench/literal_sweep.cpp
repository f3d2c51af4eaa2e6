/*
 * Solves one case by alternating a backward sweep, which turns node powers into branch currents
 * and adds each branch's loss to its parent's power, with a forward sweep, which turns those
 * currents into voltages. Both update one Working in place, whose previous arrays hold the state
 * the pass began with. The loop ends once no value has moved by more than the tolerance, or after
 * 100 passes. Inputs are copied before results are assigned, so an output vector may also be an
 * input.
 */
#include "literal_sweep.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

constexpr double currentFactor = 0.577350269189626;
constexpr double lossFactor = 3;
constexpr double dropFactor = 1.732050807568877;
constexpr double tolerance = 1e-15;
constexpr int maxIterations = 100;

// Divides through |d|² without scaling: (1+2i)/(3+4i) gives 11/25 and 2/25, so 0.44+0.08i. A zero
// d yields NaN or infinity.
std::complex<double> divideComplex(std::complex<double> n, std::complex<double> d) {
    const double squaredModulus = d.real() * d.real() + d.imag() * d.imag();
    return {(n.real() * d.real() + n.imag() * d.imag()) / squaredModulus,
            (n.imag() * d.real() - n.real() * d.imag()) / squaredModulus};
}

using Complex = std::complex<double>;
using NodeValues = std::array<Complex, nodeCount>;
using BranchValues = std::array<Complex, branchCount>;

struct Working {
    BranchValues current{};
    BranchValues previousCurrent{};
    NodeValues power{};
    NodeValues previousPower{};
    NodeValues voltage{};
    NodeValues previousVoltage{};
};

// Each step takes its branch as a template argument, so the node numbers come
// from the constant table at compile time and the fold expressions below
// expand each sweep into 34 straight-line steps with no index arithmetic.
template <int b>
inline void backwardStep(Working& w, const BranchValues& impedance) {
    constexpr int p = feederBranches[b].parent;
    constexpr int c = feederBranches[b].child;
    w.current[b] = std::conj(divideComplex(currentFactor * w.power[c], w.voltage[c]));
    // A current times its conjugate is real, so the loss is 3|I|² times the impedance: a current
    // of 2 through 0.1+0.2i adds 1.2+2.4i.
    const Complex loss = ((lossFactor * w.current[b]) * std::conj(w.current[b])) * impedance[b];
    w.power[p] = (w.power[p] + w.power[c]) + loss;
}

template <int b>
inline void forwardStep(Working& w, const BranchValues& impedance) {
    constexpr int p = feederBranches[b].parent;
    constexpr int c = feederBranches[b].child;
    w.voltage[c] = w.voltage[p] - (dropFactor * w.current[b]) * impedance[b];
}

// Runs from the last branch to the first. A child's power must be complete before the branch
// feeding it reads it, so the table has to list that branch before those leaving the child.
template <int... step>
inline void backwardSweep(Working& w, const BranchValues& impedance,
                          std::integer_sequence<int, step...>) {
    (backwardStep<branchCount - 1 - step>(w, impedance), ...);
}

// Runs first to last, so with that same table order each parent voltage read is already this
// pass's.
template <int... step>
inline void forwardSweep(Working& w, const BranchValues& impedance,
                         std::integer_sequence<int, step...>) {
    (forwardStep<step>(w, impedance), ...);
}

// |a - b| > tolerance. A part already beyond the tolerance decides it without
// hypot, since the modulus is at least as large; a NaN modulus is not greater.
inline bool exceedsTolerance(Complex a, Complex b) {
    const Complex d = a - b;
    if (std::fabs(d.real()) > tolerance || std::fabs(d.imag()) > tolerance) return true;
    return std::abs(d) > tolerance;
}

template <std::size_t n>
inline bool anyExceeds(const std::array<Complex, n>& now, const std::array<Complex, n>& before) {
    for (std::size_t k = 0; k < n; ++k)
        if (exceedsTolerance(now[k], before[k])) return true;
    return false;
}

template <std::size_t n>
void copyIn(const ComplexVector& from, std::array<Complex, n>& to, const char* name) {
    // Longer vectors are accepted and their entries beyond n ignored.
    if (from.size() < n)
        throw std::invalid_argument(std::string("CCsolveFBSM: ") + name + " has fewer entries than the feeder needs");
    std::copy_n(from.begin(), n, to.begin());
}

}  // namespace

int literalSolve(const ComplexVector& branchImpedance, const ComplexVector& nodeLoad,
                 const ComplexVector& nodeVoltageStart, ComplexVector& nodePower, ComplexVector& nodeVoltage,
                 ComplexVector& branchCurrent) {
    BranchValues impedance;
    NodeValues load;
    Working w;
    copyIn(branchImpedance, impedance, "branchImpedance");
    copyIn(nodeLoad, load, "nodeLoad");
    copyIn(nodeVoltageStart, w.voltage, "nodeVoltageStart");
    w.power = load;

    int pass = 1;
    for (;; ++pass) {
        w.previousCurrent = w.current;
        w.previousVoltage = w.voltage;
        w.previousPower = w.power;
        // Without this reset, parents would add their children's power and losses onto the last
        // pass's totals.
        w.power = load;
        backwardSweep(w, impedance, std::make_integer_sequence<int, branchCount>{});
        forwardSweep(w, impedance, std::make_integer_sequence<int, branchCount>{});
        const bool failed = anyExceeds(w.power, w.previousPower) ||
                            anyExceeds(w.voltage, w.previousVoltage) ||
                            anyExceeds(w.current, w.previousCurrent);
        // A result of 100 can mean settled on the last pass or not settled at all. NaN differences
        // count as no change, so a case gone wholly NaN also stops here.
        if (!failed || pass == maxIterations) break;
    }

    nodePower.assign(w.power.begin(), w.power.end());
    nodeVoltage.assign(w.voltage.begin(), w.voltage.end());
    branchCurrent.assign(w.current.begin(), w.current.end());
    return pass;
}
