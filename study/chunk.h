// A chunk of a study in compiled code: for a range of cases, make their
// loads (from a plan, or read the loads given), solve them on the call's
// threads and reduce each case to the study's figures, and each node to
// its extremes and band counts over the settled cases, without keeping a
// case's 35 x 1 outputs unless they are asked for. What decides a figure
// (the per-unit base, the NaN and settled rules, the band) is here, so a
// binding only describes its host's arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "cases.h"
#include "kernel.h"

namespace study {

// A case settled when its last change is below this, V (a case whose
// change is NaN did not).
constexpr double settledChange = 1e-6;
// The voltage band of the per-node counts, per unit, unless a study gives
// its own: the summary's.
constexpr double defaultBandLow = 0.95, defaultBandHigh = 1.05;

// The control loop's defaults: a unit within a millionth of its apparent
// power of its target (about 5 W for a 5 MVA plant, well inside any
// meter's error), in at most 100 solves (a damped loop that has not come
// within that by then is oscillating or drifting).
constexpr double defaultTolerance = 1e-6;
constexpr std::size_t defaultMaxSolves = 100;

struct ChunkRequest {
    InputParts impedance;        // branchCount values
    const Plan* plan = nullptr;  // loads made from it (a plan without host values), or else
    InputParts loads;            // nodeCount x count loads, read in place
    InputParts start;            // nodeCount x count start voltages, or nodeCount for every case
    bool sharedStart = false;
    std::uint64_t first = 1;     // the chunk's first case (for a plan's draws)
    std::size_t count = 0;
    double baseVoltage = 0;      // V; 0: each case's source voltage magnitude
    double bandLow = defaultBandLow, bandHigh = defaultBandHigh;
    std::size_t threads = 1;     // 0: one per hardware thread
    // Whole outputs asked for (Keep, Reduce): a null real part is not wanted.
    Parts keptS, keptV, keptI;
    // The widest lanes the chunk may take: wideLanes takes the eight-case
    // lanes wherever the processor runs them and the chunk fills them
    // (lanesFor), lanes keeps to the build's own. Every case gives the same
    // bits either way; the tests compare the two.
    KernelPath lanes = KernelPath::wideLanes;
    // The limits a planner checks besides the band, each asked for by a
    // pointer that is not null or a limit that is not NaN; one not asked
    // costs nothing and changes no other figure.
    // The most current each branch may carry, A per phase as the module's
    // I gives it (branch b at b, as I's rows); each above 0.
    const double* ampacity = nullptr;
    // W: the most active power a case may send back into the source, and
    // through each branch chosen by reverseBranches (branchCount entries,
    // not 0 where chosen) toward the source.
    double reverseFlowLimit = std::numeric_limits<double>::quiet_NaN();
    const double* reverseBranches = nullptr;
    // Per unit: how far a plan's units may move a node's voltage, against
    // the same case solved without them (a plan only).
    double voltageChangeLimit = std::numeric_limits<double>::quiet_NaN();
    // A plan whose kinds carry control curves (UnitKind::controlled): each
    // case solved again and again, warm from its last voltages, its
    // controlled units' outputs moved each time by `damping` of the way to
    // their curves' targets at their nodes' voltages (0: 'auto', 1 / (1 +
    // the case's loop gain), study/control.h), halved for a case whose
    // largest step turns back without shrinking; until every unit is within
    // `tolerance` of its apparent power of its target and the sweep has
    // settled, or `maxSolves` solves. Needs a base voltage.
    double damping = 0;
    double tolerance = defaultTolerance;
    std::size_t maxSolves = defaultMaxSolves;
};

// The parts `elements` values on: a column further into an array of
// columns (a null part stays null).
template <class Double>
PartsOf<Double> offset(PartsOf<Double> parts, std::size_t elements) {
    if (parts.real) {
        parts.real += elements * parts.stride;
        if (parts.imag) parts.imag += elements * parts.stride;
    }
    return parts;
}

// The lanes a chunk's threads solve on.
KernelPath chunkLanes(const ChunkRequest& request);

// Per case, count each, in case order.
struct CaseFigures {
    double* passes = nullptr;
    double* change = nullptr;
    double* settled = nullptr;     // 1 when change < settledChange, else 0; null: not wanted
    double* minVoltage = nullptr;  // per unit, of the load nodes 1 to 34; NaN for a case holding NaN
    double* minVoltageNode = nullptr;
    double* maxVoltage = nullptr;
    double* maxVoltageNode = nullptr;
    Parts sourcePower;  // S of the source node, VA
    Parts losses;       // the source's power less the loads' sum in node order, VA
    // With an ampacity: the largest |I_b| / ampacity_b and its branch (0 to
    // 33, feederBranches' numbers; the first of a tie); NaN for a case
    // holding NaN.
    double* maxLoading = nullptr;
    double* maxLoadingBranch = nullptr;
    // With a voltage change limit: the largest change of a node's voltage
    // magnitude that the case's units make, |(|V| with them - |V| without
    // them)| / the case's base; NaN where either solve holds NaN.
    double* maxVoltageChange = nullptr;
    // What the case breaks, in violation:: bits: a settled case's load
    // nodes over the band (overBand) or under it (underBand), a branch over
    // its ampacity (overAmpacity), power sent back beyond the limit at the
    // source or a chosen branch (reverseFlow), its units moving a node's
    // voltage beyond the limit with both solves settled (voltageChange); a
    // case that did not settle has notSettled alone. A limit not asked sets
    // no bit.
    std::uint8_t* violations = nullptr;
    // With a plan: each kind's installed apparent power in the case, VA
    // (presentUnits' installed), kinds x count (kind k of case c at
    // c * kinds + k).
    double* installed = nullptr;
    // With control: how many solves each case took; each kind's reactive
    // power injected by its units (var; 0 for a kind without a curve) and
    // active power curtailed (W), kinds x count as installed; 1 for a case
    // whose units came to their targets, else 0 (its figures are its last
    // solve's, and it counts in no node or limit figure, as a case that
    // did not settle).
    double* controlSolves = nullptr;
    double* reactivePower = nullptr;
    double* curtailed = nullptr;
    double* controlled = nullptr;
};

// The bits of CaseFigures::violations.
namespace violation {
constexpr std::uint8_t overBand = 1, underBand = 2, overAmpacity = 4, reverseFlow = 8, voltageChange = 16,
                       notSettled = 32;
}

// Per node over the settled cases without NaN: the extremes (NaN where
// none settled) and how many were below and above the band.
struct NodeFigures {
    double minVoltage[nodeCount];
    double maxVoltage[nodeCount];
    double below[nodeCount];
    double above[nodeCount];
    NodeFigures();
    void join(const NodeFigures& other);  // exact in any order
};

// Per branch and node over the settled cases without NaN, for the limits
// asked (the rest keep their start): the largest current (A; NaN where
// none settled) and how many cases were over the ampacity; how many sent
// more than the reverse flow limit back into the source and through each
// chosen branch; how many had a node's voltage moved by their units beyond
// the change limit, both solves settled.
struct LimitFigures {
    double branchMaxCurrent[branchCount];
    double branchOverAmpacity[branchCount];
    double reverseFlowCount;
    double branchReverseCount[branchCount];
    double nodeChangeCount[nodeCount];
    LimitFigures();
    void join(const LimitFigures& other);  // exact in any order
};

// Solves the chunk; false with the failure (out of memory: the
// identifier feedersweep:study:memory; a voltage change limit without a
// plan: feedersweep:study:VoltageChange; a controlled plan without a base
// voltage: feedersweep:study:control). The plan, when given, must
// ask nothing of the host.
bool solveChunk(const ChunkRequest& request, const CaseFigures& figures, NodeFigures& nodes, LimitFigures& limits,
                Failure& failure);
// The same for a request that asks no per-branch or per-node limit figure.
bool solveChunk(const ChunkRequest& request, const CaseFigures& figures, NodeFigures& nodes, Failure& failure);

}  // namespace study
