// Hosting capacity in compiled code: for a block of cases (hours) and a
// list of nodes, the largest unit each node can take alone, in each case,
// before the first violation of a limit, as planners publish it. A unit of
// size s VA at power factor pf injects s * shape * (pf + j sqrt(1 - pf^2))
// (generation: a negative load at its node) or draws it (a load), shape
// being the case's multiplier (a generator's output in its hour).
//
// What makes the search sound: a figure counts against the unit only where
// the unit makes it both outside its limit and worse than the same case
// without the unit (solved once per case), so a feeder already under
// voltage in an hour is not charged to a generator that lifts it; a case
// that settles without the unit but not with it is a violation of the
// unit's. The case's own violations are told apart, per case.
//
// The search is a bisection over [low, high] to within the resolution,
// every (node, case) pair of a block of cases stepping together: each step
// solves the pairs' trial sizes as the lanes of one batch of the kernel
// (solveColumns), on the study's threads, each pair's trials depending on
// its own case alone, so any thread count and any split of the cases give
// the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "chunk.h"

namespace study {

// A unit whose case's multiplier is below this produces nothing there: its
// capacity is the range's top, unbounded.
constexpr double noOutputShape = 1e-9;

// The criteria, as the chunk's violation bits: over-voltage overBand,
// under-voltage underBand, thermal overAmpacity, reverse flow reverseFlow,
// trip change voltageChange (a node's |V| moved by the unit beyond the
// limit), not settling notSettled.
constexpr std::uint8_t everyCriterion = violation::overBand | violation::underBand | violation::overAmpacity |
                                        violation::reverseFlow | violation::voltageChange | violation::notSettled;

// The element that binds for reverse flow at the source itself (branches
// are 0 to 33, nodes 0 to 34).
constexpr double sourceElement = -1;

struct HostingRequest {
    InputParts impedance;  // branchCount values
    InputParts loads;      // nodeCount x count loads without the unit, read in place
    InputParts start;      // nodeCount x count start voltages, or nodeCount for every case
    bool sharedStart = false;
    std::size_t count = 0;
    // The nodes asked (1 to 34, each once), in any order.
    const double* nodes = nullptr;
    std::size_t nodesAsked = 0;
    bool generation = true;  // false: the unit is a load
    double powerFactor = 1;  // (0, 1]
    const double* shape = nullptr;  // count multipliers (0 or more); null: 1 in every case
    double low = 0, high = 0;       // VA, 0 <= low < high
    double resolution = 0;          // VA, > 0: the search ends with its bracket this narrow
    double baseVoltage = 0;         // V; 0: each case's source voltage magnitude
    double bandLow = defaultBandLow, bandHigh = defaultBandHigh;
    // The limits besides the band, each asked as the chunk's are: an
    // ampacity of branchCount currents (A per phase, each above 0), a
    // reverse flow limit (W; at the source and through the branches chosen,
    // branchCount entries, not 0 where chosen), a trip change (per unit).
    const double* ampacity = nullptr;
    double reverseFlowLimit = std::numeric_limits<double>::quiet_NaN();
    const double* reverseBranches = nullptr;
    double voltageChangeLimit = std::numeric_limits<double>::quiet_NaN();
    // The criteria that count (violation bits); the others are never
    // looked at, so one criterion's capacity alone can be asked.
    std::uint8_t criteria = everyCriterion;
    std::size_t threads = 1;  // 0: one per hardware thread
    KernelPath lanes = KernelPath::wideLanes;
};

// Per (node, case), node k of case c at c * nodeCount + k; NaN capacity
// (limit 0, element NaN) at node 0, at the nodes not asked, and in a case
// that does not settle without the unit (its capacity cannot be judged).
struct HostingFigures {
    double* capacity = nullptr;  // VA: the largest size found without a violation (the range's low
                                 // end, with its limit, where even that breaks one)
    double* limit = nullptr;     // the violation bit of the criterion that binds; 0: unbounded within the range
    double* element = nullptr;   // the node (voltages, trip change) or branch (thermal, reverse flow;
                                 // sourceElement the source) that binds; NaN where none does
    // Per case: the case's own violation bits without the unit, the
    // chunk's (settled: over and under the band, over an ampacity, reverse
    // flow beyond the limit; else notSettled alone).
    double* baseViolations = nullptr;
    // Load flows solved (the bases and every trial), for the benchmarks; null: not counted.
    double* loadFlows = nullptr;
};

// Per node over the cases whose capacity was judged: the smallest capacity,
// the first case that gives it (from 1), its limit and element, and
// whether it is unbounded (its limit 0: no case found a violation within
// the range). NaN (limit 0, not unbounded) at node 0, nodes not asked and
// nodes with no case judged.
struct HostingNodes {
    double capacity[nodeCount], bindingCase[nodeCount], limit[nodeCount], element[nodeCount],
        unbounded[nodeCount];
};

// The figures of every pair; false with the failure (out of memory,
// feedersweep:hosting:memory).
bool solveHosting(const HostingRequest& request, const HostingFigures& figures, Failure& failure);

// The nodes' figures from every pair's, the cases taken in order.
void hostingByNode(const HostingFigures& figures, std::size_t count, HostingNodes& nodes);

}  // namespace study
