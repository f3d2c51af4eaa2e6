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

#include "cases.h"
#include "kernel.h"

namespace study {

// A case settled when its last change is below this, V (a case whose
// change is NaN did not).
constexpr double settledChange = 1e-6;
// The voltage band of the per-node counts, per unit, unless a study gives
// its own: the summary's.
constexpr double defaultBandLow = 0.95, defaultBandHigh = 1.05;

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
};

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
};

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

// Solves the chunk; false with the failure (out of memory: the
// identifier feedersweep:study:memory). The plan, when given, must ask
// nothing of the host.
bool solveChunk(const ChunkRequest& request, const CaseFigures& figures, NodeFigures& nodes, Failure& failure);

}  // namespace study
