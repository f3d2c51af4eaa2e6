#include "chunk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "control.h"
#include "numerics.h"
#include "schedule.h"
#include "workers.h"

namespace study {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();


// min and max as Octave's: a NaN gives way to a number.
double lower(double held, double value) { return std::isnan(held) || value < held ? value : held; }
double higher(double held, double value) { return std::isnan(held) || value > held ? value : held; }

struct Chunk {
    const ChunkRequest& request;
    const CaseFigures& figures;
    SharedColumns columns;
    std::vector<NodeFigures> nodes;  // one per task
    std::vector<LimitFigures> limits;  // one per task
    std::vector<Failure> failures;   // one per task
    std::vector<char> failed;
    KernelPath lanes;
    const Plan* bare;      // the plan without its units, for the voltage change; else null
    bool limitsAsked;      // a limit or the violations: reduceLimits has work
    bool wantCurrent;      // a limit reads the branch currents
    bool plainAmpacities;  // every ampacity's square a plain number: the squares may decide
    // Then each one's square a hair above and below (A^2) and its inverse
    // (1/A^2).
    double aboveAmpacity[branchCount], belowAmpacity[branchCount], inverseSquare[branchCount];
    // With control: |Z| of each node's path to the source, ohm, for the
    // 'auto' damping's loop gain.
    double pathImpedance[nodeCount];
    bool controlled = false;  // the plan's kinds carry curves: each case's outer loop
};

// One solved case: columns of nodeCount elements (V, S, the loads), of
// branchCount (I, when a limit reads it) and, for the voltage change, the
// voltages of the case solved without its units and their last change.
struct Solved {
    InputParts V, S, I, loads;
    InputParts bareV;
    double bareChange;
};

// A branch's active power toward the source, W. The module's S is
// three-phase VA, V line-to-line and I per phase (I = conj(S / (sqrt(3) V)),
// the drop sqrt(3) I Z), so the power entering a branch at its sending
// end, the parent, is sqrt(3) V_parent conj(I): what the child end draws
// and the branch's loss, 3 |I|^2 Z. Toward the source is its negative: what
// the parent receives from the branch, so on branch 0 the source's own
// export (S of node 0, when node 0 has no load). sqrt(3) is the sweep's
// literal.
double towardSource(const Solved& c, std::size_t branch) {
    const std::size_t parent = static_cast<std::size_t>(feederBranches[branch].parent);
    const double vr = c.V.real[parent * c.V.stride], vi = c.V.imag[parent * c.V.stride];
    const double ir = c.I.real[branch * c.I.stride], ii = c.I.imag[branch * c.I.stride];
    return -(dropFactor * (vr * ir + vi * ii));
}

// A hair, relative, beyond the few roundings that part a current's square
// (two products and a sum) from the square of its hypot and an ampacity's
// square from the square of the ampacity: where two squares differ by more,
// the moduli compare as they do.
constexpr double hair = 1e-9;
// Squares of currents and ampacities within these neither overflow nor
// lose digits, so the squares decide for them (A^2).
constexpr double smallestSquare = 1e-290, largestSquare = 1e290;

// The thermal figures of a case, with an ampacity, from its currents'
// moduli; true when a branch's current is over its ampacity.
bool thermalByModuli(const Chunk& chunk, std::size_t at, const Solved& c, bool settled, bool holdsNaN,
                     LimitFigures& limits) {
    const ChunkRequest& request = chunk.request;
    const CaseFigures& figures = chunk.figures;
    const double* ampacity = request.ampacity;
    double current[branchCount];
    bool currentNaN = holdsNaN, over = false;
    for (std::size_t b = 0; b < branchCount; ++b) {
        current[b] = std::hypot(c.I.real[b * c.I.stride], c.I.imag[b * c.I.stride]);
        currentNaN = currentNaN || std::isnan(current[b]);
        over = over || current[b] > ampacity[b];
    }
    // The first branch of the largest loading, as max gives it.
    std::size_t heaviest = 0;
    double most = current[0] / ampacity[0];
    for (std::size_t b = 1; b < branchCount; ++b) {
        const double loading = current[b] / ampacity[b];
        if (loading > most) most = loading, heaviest = b;
    }
    if (figures.maxLoading) figures.maxLoading[at] = currentNaN ? notANumber : most;
    if (figures.maxLoadingBranch)
        figures.maxLoadingBranch[at] = currentNaN ? notANumber : static_cast<double>(heaviest);
    for (std::size_t b = 0; settled && !currentNaN && b < branchCount; ++b) {
        limits.branchMaxCurrent[b] = higher(limits.branchMaxCurrent[b], current[b]);
        limits.branchOverAmpacity[b] += current[b] > ampacity[b];
    }
    return over;
}

// The same figures, the same bits, with hypot run about once a case
// instead of for every branch (which cost some three quarters as much again
// as the rest of the thermal figures): where every current's square is a
// plain number the squares decide, and hypot runs only for a branch whose
// current lies within a hair of the largest loading, of its ampacity or of
// its largest current so far.
bool thermal(const Chunk& chunk, std::size_t at, const Solved& c, bool settled, bool holdsNaN,
             LimitFigures& limits) {
    const InputParts I = c.I;
    const double* ampacity = chunk.request.ampacity;
    auto modulus = [&](std::size_t b) { return std::hypot(I.real[b * I.stride], I.imag[b * I.stride]); };
    double square[branchCount], loading[branchCount], largest = 0;
    bool plain = chunk.plainAmpacities && !holdsNaN, beyond[branchCount], near = false, over = false;
    for (std::size_t b = 0; b < branchCount; ++b) {
        const double re = I.real[b * I.stride], im = I.imag[b * I.stride];
        square[b] = re * re + im * im;
        plain &= ((square[b] >= smallestSquare) & (square[b] <= largestSquare)) | ((re == 0) & (im == 0));
        loading[b] = square[b] * chunk.inverseSquare[b];
        largest = std::max(largest, loading[b]);
        beyond[b] = square[b] > chunk.aboveAmpacity[b];
        near |= !beyond[b] & (square[b] >= chunk.belowAmpacity[b]);
        over |= beyond[b];
    }
    if (!plain) return thermalByModuli(chunk, at, c, settled, holdsNaN, limits);
    for (std::size_t b = 0; near && b < branchCount; ++b) {
        if (!beyond[b] && square[b] >= chunk.belowAmpacity[b]) beyond[b] = modulus(b) > ampacity[b];
        over |= beyond[b];
    }
    // The first branch of the largest loading, among those that can hold it.
    std::size_t heaviest = 0;
    double most = -1;
    for (std::size_t b = 0; b < branchCount; ++b) {
        if (loading[b] < largest * (1 - hair)) continue;
        const double exact = modulus(b) / ampacity[b];
        if (exact > most) most = exact, heaviest = b;
    }
    const CaseFigures& figures = chunk.figures;
    if (figures.maxLoading) figures.maxLoading[at] = most;
    if (figures.maxLoadingBranch) figures.maxLoadingBranch[at] = static_cast<double>(heaviest);
    if (!settled) return over;
    // A current whose square is short of the largest's by more than a hair
    // cannot be larger; any can be where the largest is still NaN.
    bool larger[branchCount], someLarger = false;
    for (std::size_t b = 0; b < branchCount; ++b) {
        const double held = limits.branchMaxCurrent[b];
        larger[b] = !(square[b] < held * held * (1 - hair));
        someLarger |= larger[b];
        limits.branchOverAmpacity[b] += beyond[b];
    }
    for (std::size_t b = 0; someLarger && b < branchCount; ++b)
        if (larger[b]) limits.branchMaxCurrent[b] = higher(limits.branchMaxCurrent[b], modulus(b));
    return over;
}

// The limits' figures of a case whose per-unit voltages are found
// (holdsNaN: one is NaN).
void reduceLimits(const Chunk& chunk, std::size_t at, const Solved& c, const double* perUnit, double base,
                  bool settled, bool holdsNaN, LimitFigures& limits) {
    const ChunkRequest& request = chunk.request;
    const CaseFigures& figures = chunk.figures;
    std::uint8_t bits = 0;
    for (std::size_t row = 1; settled && row < nodeCount; ++row) {
        if (perUnit[row] > request.bandHigh) bits |= violation::overBand;
        if (perUnit[row] < request.bandLow) bits |= violation::underBand;
    }
    if (request.ampacity && thermal(chunk, at, c, settled, holdsNaN, limits) && settled)
        bits |= violation::overAmpacity;
    const double limit = request.reverseFlowLimit;
    if (!std::isnan(limit)) {
        const bool counted = settled && !holdsNaN;
        bool back = -c.S.real[0] > limit;
        if (counted) limits.reverseFlowCount += back;
        for (std::size_t b = 0; request.reverseBranches && b < branchCount; ++b) {
            if (request.reverseBranches[b] == 0) continue;
            const bool over = towardSource(c, b) > limit;
            back = back || over;
            if (counted) limits.branchReverseCount[b] += over;
        }
        if (settled && back) bits |= violation::reverseFlow;
    }
    if (c.bareV.real) {
        double moved[nodeCount];
        bool movedNaN = holdsNaN;
        for (std::size_t row = 0; row < nodeCount; ++row) {
            // |V| again rather than kept by every case for the few that ask.
            const double with = std::hypot(c.V.real[row * c.V.stride], c.V.imag[row * c.V.stride]);
            const double without = std::hypot(c.bareV.real[row * c.bareV.stride], c.bareV.imag[row * c.bareV.stride]);
            moved[row] = std::fabs(with - without) / base;
            movedNaN = movedNaN || std::isnan(moved[row]);
        }
        double most = moved[0];
        for (std::size_t row = 1; row < nodeCount; ++row) most = moved[row] > most ? moved[row] : most;
        if (figures.maxVoltageChange) figures.maxVoltageChange[at] = movedNaN ? notANumber : most;
        if (settled && c.bareChange < settledChange && !movedNaN) {
            bool beyond = false;
            for (std::size_t row = 0; row < nodeCount; ++row) {
                const bool over = moved[row] > request.voltageChangeLimit;
                limits.nodeChangeCount[row] += over;
                beyond = beyond || over;
            }
            if (beyond) bits |= violation::voltageChange;
        }
    }
    if (figures.violations) figures.violations[at] = settled ? bits : violation::notSettled;
}

// The figures of one solved case; one not `counted` (its units did not
// come to their targets) counts in no node or limit figure, as one that did
// not settle.
void reduceCase(const Chunk& chunk, std::size_t at, const Solved& c, NodeFigures& nodes, LimitFigures& limits,
                bool counted = true) {
    const ChunkRequest& request = chunk.request;
    const CaseFigures& figures = chunk.figures;
    const InputParts V = c.V, S = c.S, loads = c.loads;
    double perUnit[nodeCount];
    double base = request.baseVoltage > 0 ? request.baseVoltage : std::hypot(V.real[0], V.imag[0]);
    bool holdsNaN = false;
    for (std::size_t row = 0; row < nodeCount; ++row) {
        perUnit[row] = std::hypot(V.real[row * V.stride], V.imag[row * V.stride]) / base;
        holdsNaN = holdsNaN || std::isnan(perUnit[row]);
    }
    // The load nodes only: the source is the base, not a finding. The first
    // node of an extreme, as min and max give it.
    std::size_t lowest = 1, highest = 1;
    for (std::size_t row = 2; row < nodeCount; ++row) {
        if (perUnit[row] < perUnit[lowest]) lowest = row;
        if (perUnit[row] > perUnit[highest]) highest = row;
    }
    if (holdsNaN) {
        figures.minVoltage[at] = figures.maxVoltage[at] = notANumber;
        figures.minVoltageNode[at] = figures.maxVoltageNode[at] = notANumber;
    } else {
        figures.minVoltage[at] = perUnit[lowest];
        figures.maxVoltage[at] = perUnit[highest];
        figures.minVoltageNode[at] = static_cast<double>(lowest);
        figures.maxVoltageNode[at] = static_cast<double>(highest);
    }
    figures.sourcePower.real[at * figures.sourcePower.stride] = S.real[0];
    figures.sourcePower.imag[at * figures.sourcePower.stride] = S.imag[0];
    // The loads' sum in node order, from the first node's load, as a
    // running sum adds; a real load's imaginary part takes no part.
    double loadReal = loads.real[0];
    for (std::size_t row = 1; row < nodeCount; ++row) loadReal += loads.real[row * loads.stride];
    figures.losses.real[at * figures.losses.stride] = S.real[0] - loadReal;
    double lossImag = S.imag[0];
    if (loads.imag) {
        double loadImag = loads.imag[0];
        for (std::size_t row = 1; row < nodeCount; ++row) loadImag += loads.imag[row * loads.stride];
        lossImag = S.imag[0] - loadImag;
    }
    figures.losses.imag[at * figures.losses.stride] = lossImag;
    const bool settled = figures.change[at] < settledChange && counted;
    if (figures.settled) figures.settled[at] = figures.change[at] < settledChange;
    if (chunk.limitsAsked) reduceLimits(chunk, at, c, perUnit, base, settled, holdsNaN, limits);
    if (!settled || holdsNaN) return;
    for (std::size_t row = 0; row < nodeCount; ++row) {
        nodes.minVoltage[row] = lower(nodes.minVoltage[row], perUnit[row]);
        nodes.maxVoltage[row] = higher(nodes.maxVoltage[row], perUnit[row]);
        nodes.below[row] += perUnit[row] < request.bandLow;
        nodes.above[row] += perUnit[row] > request.bandHigh;
    }
}

constexpr std::size_t most = 64;  // the largest range SharedColumns hands out
constexpr std::size_t sameSolve = most;

// A thread's cases without their units: their loads, starts (unless every
// case has the one) and what their solves give, a column for each case that
// is solved again; where each case's solve is (sameSolve: its own).
struct WithoutUnits {
    std::vector<double> real, imag, startReal, startImag, voltage, change;
    BatchIO io;
    std::size_t solvedAs[most];
    void make(const Plan& bare, bool sharedStart) {
        real.resize(nodeCount * most);
        if (bare.complexLoads()) imag.resize(nodeCount * most);
        if (!sharedStart) startReal.resize(nodeCount * most), startImag.resize(nodeCount * most);
        voltage.resize(2 * nodeCount * most);
        change.resize(most);
    }
};

// Bit for bit (a -0 is not a 0), compared here: the macOS bundle imports
// no memcmp.
bool sameColumn(const double* a, const double* b) {
    for (std::size_t row = 0; row < nodeCount; ++row) {
        std::uint64_t x, y;
        std::memcpy(&x, a + row, sizeof x);
        std::memcpy(&y, b + row, sizeof y);
        if (x != y) return false;
    }
    return true;
}

// Solves the count cases of io (made from the plan, from case part of the
// chunk) without their units. A case whose units add nothing (none present,
// or a profile at 0 in its hour) has loads bit for bit its own without them,
// and a case's solve depends on its loads and start alone: its own solve is
// its solve without its units, and only the others are solved again.
void solveWithoutUnits(const Chunk& chunk, std::size_t part, std::size_t count, const BatchIO& io,
                       WithoutUnits& without, Failure& failure) {
    const ChunkRequest& request = chunk.request;
    // The plan's own range was made, so its profile reaches these cases:
    // nothing is left to fail.
    makeLoads(*chunk.bare, request.first + part, count, {without.real.data(), without.imag.data(), 1}, nullptr, failure);
    // The kernel reads a real load's imaginary parts as these.
    static const double zeros[nodeCount] = {};
    std::size_t again = 0;
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t at = c * nodeCount;  // the loads made have stride 1
        if (sameColumn(io.nodeLoad.real + at, without.real.data() + at) &&
            sameColumn(io.nodeLoad.imag ? io.nodeLoad.imag + at : zeros,
                       without.imag.empty() ? zeros : without.imag.data() + at)) {
            without.solvedAs[c] = sameSolve;
            continue;
        }
        const std::size_t to = again * nodeCount;
        std::memmove(without.real.data() + to, without.real.data() + at, nodeCount * sizeof(double));
        if (!without.imag.empty())
            std::memmove(without.imag.data() + to, without.imag.data() + at, nodeCount * sizeof(double));
        for (std::size_t row = 0; !request.sharedStart && row < nodeCount; ++row) {
            const InputParts& start = io.nodeVoltageStart;
            without.startReal[to + row] = start.real[(at + row) * start.stride];
            without.startImag[to + row] = start.imag ? start.imag[(at + row) * start.stride] : 0.0;
        }
        without.solvedAs[c] = again++;
    }
    BatchIO& bare = without.io;
    bare.branchImpedance = request.impedance;
    bare.nodeLoad = {without.real.data(), without.imag.empty() ? nullptr : without.imag.data(), 1};
    bare.sharedStart = request.sharedStart;
    bare.nodeVoltageStart = request.sharedStart ? request.start
                                                : InputParts{without.startReal.data(), without.startImag.data(), 1};
    bare.nodeVoltage = {without.voltage.data(), without.voltage.data() + 1, 2};
    bare.finalVoltageChange = {without.change.data()};
    ColumnRange range(0, again);
    if (again > 0) solveColumns(bare, range.source(), chunk.lanes);
}

template <class Double>
InputParts column(const PartsOf<Double>& parts, std::size_t elements) {
    return {parts.real + elements * parts.stride, parts.imag + elements * parts.stride, parts.stride};
}

// A thread's control state, per controlled unit of a part's cases (kind
// k's units of case c from offset[k] * most + c * units), and per case.
struct ControlState {
    std::vector<double> node, rating, output, share, reactive, targetShare, targetReactive, step, power;
    std::vector<double> startReal, startImag;
    std::size_t offset[maxKinds] = {};
    void make(const Plan& plan) {
        std::size_t total = 0, widest = 0;
        for (std::size_t k = 0; k < plan.kinds.size(); ++k) {
            offset[k] = total;
            if (plan.kinds[k].controlled()) total += plan.kinds[k].units;
            widest = std::max<std::size_t>(widest, plan.kinds[k].units);
        }
        for (std::vector<double>* held :
             {&node, &rating, &output, &share, &reactive, &targetShare, &targetReactive, &step})
            held->resize(total * most);
        power.resize(2 * widest * most);
        startReal.resize(nodeCount * most);
        startImag.resize(nodeCount * most);
    }
};

// The columns of a list, runs of neighbours handed out as one range.
struct ColumnList {
    const std::size_t* columns;
    std::size_t count, next;
};

bool takeListed(void* state, std::size_t& begin, std::size_t& end) {
    ColumnList& list = *static_cast<ColumnList*>(state);
    if (list.next == list.count) return false;
    begin = list.columns[list.next++];
    end = begin + 1;
    while (list.next < list.count && list.columns[list.next] == end) ++end, ++list.next;
    return true;
}

// The count cases of io (made from the plan with its units as their power
// factors make them, from case part of the chunk) solved, each until its
// controlled units come to their curves' targets or its solves run out:
// each solve the module's sweep of loads made anew from the case's base
// loads and its units' present outputs, warm from the case's last
// voltages. io then holds each case's last solve, its start the request's
// again; `counted` says which cases came to their targets.
void controlPart(const Chunk& chunk, std::size_t part, std::size_t count, BatchIO& io, ControlState& state,
                 bool* counted, Failure& failure) {
    const ChunkRequest& request = chunk.request;
    const Plan& plan = *request.plan;
    const std::size_t kinds = plan.kinds.size();
    const std::uint64_t first = request.first + part;
    UnitControl control[maxKinds];
    std::uint32_t present[maxKinds][most];
    for (std::size_t k = 0; k < kinds; ++k) {
        const UnitKind& kind = plan.kinds[k];
        if (!kind.controlled() || kind.units == 0) continue;
        const std::size_t at = state.offset[k] * most, units = kind.units;
        double* rating = &state.rating[at];
        // The plan's own range was made: nothing is left to fail.
        drawUnits(plan, k, first, count, &state.node[at], rating,
                  {state.power.data(), state.power.data() + units * most, 1}, nullptr, failure, &state.output[at]);
        for (std::size_t i = 0; i < units * count; ++i) {
            if (kind.apparentPower >= 0) rating[i] = kind.apparentPower;
            state.share[at + i] = 1;
            state.reactive[at + i] = 0;
            state.step[at + i] = 0;
        }
        for (std::size_t c = 0; c < count; ++c) present[k][c] = unitsOf(plan, k, first + c);
        control[k] = {&state.share[at], kind.reactiveControlled() ? &state.reactive[at] : nullptr};
    }
    const double base = request.baseVoltage;
    double damping[most], worst[most];
    std::size_t solves[most], listed[most], next[most];
    for (std::size_t c = 0; c < count; ++c) {
        double gain = 0;
        for (std::size_t k = 0; request.damping == 0 && k < kinds; ++k) {
            if (!control[k].share) continue;
            const std::size_t units = plan.kinds[k].units, at = state.offset[k] * most + c * units;
            for (std::uint32_t u = 0; u < present[k][c]; ++u)
                gain += unitGain(plan.kinds[k], state.output[at + u], state.rating[at + u],
                                 chunk.pathImpedance[static_cast<std::size_t>(state.node[at + u])], base);
        }
        damping[c] = request.damping > 0 ? request.damping : 1 / (1 + gain);
        worst[c] = std::numeric_limits<double>::infinity();
        solves[c] = 0;
        listed[c] = c;
        counted[c] = false;
    }
    const InputParts requestStart = io.nodeVoltageStart;
    const bool requestShared = io.sharedStart;
    std::size_t active = count;
    while (active > 0) {
        ColumnList list{listed, active, 0};
        solveColumns(io, {takeListed, &list}, chunk.lanes);
        std::size_t again = 0;
        for (std::size_t n = 0; n < active; ++n) {
            const std::size_t c = listed[n];
            ++solves[c];
            const double change = io.finalVoltageChange.real[c];
            bool holdsNaN = std::isnan(change), within = change < settledChange, turned = false;
            double largest = 0;
            for (std::size_t k = 0; k < kinds; ++k) {
                if (!control[k].share) continue;
                const UnitKind& kind = plan.kinds[k];
                const std::size_t units = kind.units, at = state.offset[k] * most + c * units;
                const double available = std::fabs(kind.powerFactor);
                for (std::uint32_t u = 0; u < present[k][c]; ++u) {
                    const std::size_t i = at + u;
                    const std::size_t row = static_cast<std::size_t>(state.node[i]);
                    const std::size_t v = (c * nodeCount + row) * io.nodeVoltage.stride;
                    const double voltage = std::hypot(io.nodeVoltage.real[v], io.nodeVoltage.imag[v]) / base;
                    holdsNaN = holdsNaN || std::isnan(voltage);
                    const UnitTarget target = unitTarget(kind, state.output[i], state.rating[i], voltage);
                    state.targetShare[i] = target.share;
                    state.targetReactive[i] = target.reactive;
                    const double activeMiss = (target.share - state.share[i]) * available * state.output[i];
                    const double reactiveMiss = kind.reactiveControlled() ? target.reactive - state.reactive[i] : 0.0;
                    const double miss = std::max(std::fabs(activeMiss), std::fabs(reactiveMiss));
                    within = within && miss <= request.tolerance * state.rating[i];
                    // The larger step's sign: a loop overshooting turns it.
                    const double step = std::fabs(reactiveMiss) >= std::fabs(activeMiss) ? reactiveMiss : activeMiss;
                    turned = turned || step * state.step[i] < 0;
                    state.step[i] = step;
                    largest = std::max(largest, state.rating[i] > 0 ? miss / state.rating[i] : miss);
                }
            }
            if (holdsNaN || within || solves[c] >= request.maxSolves) {
                counted[c] = !holdsNaN && within;
                continue;
            }
            if (turned && !(largest < worst[c])) damping[c] /= 2;
            worst[c] = largest;
            for (std::size_t k = 0; k < kinds; ++k) {
                if (!control[k].share) continue;
                const std::size_t units = plan.kinds[k].units, at = state.offset[k] * most + c * units;
                for (std::uint32_t u = 0; u < present[k][c]; ++u) {
                    const std::size_t i = at + u;
                    state.share[i] += damping[c] * (state.targetShare[i] - state.share[i]);
                    state.reactive[i] += damping[c] * (state.targetReactive[i] - state.reactive[i]);
                }
            }
            const std::size_t from = c * nodeCount;
            for (std::size_t row = 0; row < nodeCount; ++row) {
                state.startReal[from + row] = io.nodeVoltage.real[(from + row) * io.nodeVoltage.stride];
                state.startImag[from + row] = io.nodeVoltage.imag[(from + row) * io.nodeVoltage.stride];
            }
            // Made anew from the case's base loads: never added to the last.
            UnitControl own[maxKinds];
            for (std::size_t k = 0; k < kinds; ++k) {
                if (!control[k].share) continue;
                const std::size_t units = plan.kinds[k].units;
                own[k] = {control[k].share + c * units, control[k].reactive ? control[k].reactive + c * units : nullptr};
            }
            Parts loads{const_cast<double*>(io.nodeLoad.real) + from, const_cast<double*>(io.nodeLoad.imag) + from, 1};
            makeLoads(plan, first + c, 1, loads, nullptr, failure, nullptr, own);
            next[again++] = c;
        }
        std::copy(next, next + again, listed);
        active = again;
        io.nodeVoltageStart = {state.startReal.data(), state.startImag.data(), 1};
        io.sharedStart = false;
    }
    io.nodeVoltageStart = requestStart;
    io.sharedStart = requestShared;
    const CaseFigures& figures = chunk.figures;
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t at = part + c;
        if (figures.controlSolves) figures.controlSolves[at] = static_cast<double>(solves[c]);
        if (figures.controlled) figures.controlled[at] = counted[c];
        for (std::size_t k = 0; k < kinds; ++k) {
            double injected = 0, curtailed = 0;
            const UnitKind& kind = plan.kinds[k];
            if (control[k].share) {
                const std::size_t units = kind.units, from = state.offset[k] * most + c * units;
                const double direction = kind.powerFactor > 0 ? 1.0 : -1.0;
                const double ratio = -kind.sign * direction * std::sqrt(1 - kind.powerFactor * kind.powerFactor);
                for (std::uint32_t u = 0; u < present[k][c]; ++u) {
                    const std::size_t i = from + u;
                    const double available = std::fabs(kind.powerFactor) * state.output[i];
                    injected += kind.reactiveControlled() ? state.reactive[i] : ratio * state.output[i] * state.share[i];
                    curtailed += available - available * state.share[i];
                }
            }
            if (figures.reactivePower) figures.reactivePower[at * kinds + k] = injected;
            if (figures.curtailed) figures.curtailed[at * kinds + k] = curtailed;
        }
    }
}

// One thread's share: columns taken a range at a time, made, solved and
// reduced in buffers of its own unless the outputs are kept whole.
void runShare(Chunk& chunk, std::size_t task) {
    const ChunkRequest& request = chunk.request;
    std::vector<double> loadReal, loadImag, power(2 * nodeCount * most), voltage(2 * nodeCount * most);
    const bool made = request.plan != nullptr;
    const bool complexLoads = made && request.plan->complexLoads();
    if (made) {
        loadReal.resize(nodeCount * most);
        if (complexLoads) loadImag.resize(nodeCount * most);
    }
    // What the limits add: the currents unless they are kept, and the cases
    // without their units.
    std::vector<double> current;
    if (chunk.wantCurrent && !request.keptI.real) current.resize(2 * branchCount * most);
    WithoutUnits without;
    if (chunk.bare) without.make(*chunk.bare, request.sharedStart);
    ControlState control;
    if (chunk.controlled) control.make(*request.plan);
    bool counted[most];
    const std::size_t kinds = made ? request.plan->kinds.size() : 0;
    NodeFigures& nodes = chunk.nodes[task];
    LimitFigures& limits = chunk.limits[task];
    std::size_t begin, end;
    while (chunk.columns.take(begin, end)) {
        for (std::size_t part = begin; part < end; part += most) {
            const std::size_t count = std::min(most, end - part);
            BatchIO io;
            io.branchImpedance = request.impedance;
            if (made) {
                double* installed = chunk.figures.installed ? chunk.figures.installed + part * kinds : nullptr;
                if (!makeLoads(*request.plan, request.first + part, count, {loadReal.data(), loadImag.data(), 1}, nullptr,
                               chunk.failures[task], installed)) {
                    chunk.failed[task] = 1;
                    return;
                }
                io.nodeLoad = {loadReal.data(), complexLoads ? loadImag.data() : nullptr, 1};
            } else {
                io.nodeLoad = offset(request.loads, part * nodeCount);
            }
            io.sharedStart = request.sharedStart;
            io.nodeVoltageStart = request.sharedStart ? request.start : offset(request.start, part * nodeCount);
            io.nodePower = request.keptS.real ? offset(request.keptS, part * nodeCount)
                                              : Parts{power.data(), power.data() + 1, 2};
            io.nodeVoltage = request.keptV.real ? offset(request.keptV, part * nodeCount)
                                                : Parts{voltage.data(), voltage.data() + 1, 2};
            io.branchCurrent = request.keptI.real || current.empty() ? offset(request.keptI, part * branchCount)
                                                                     : Parts{current.data(), current.data() + 1, 2};
            io.passes = {chunk.figures.passes + part};
            io.finalVoltageChange = {chunk.figures.change + part};
            if (chunk.controlled) {
                controlPart(chunk, part, count, io, control, counted, chunk.failures[task]);
            } else {
                ColumnRange range(0, count);
                solveColumns(io, range.source(), chunk.lanes);
            }
            if (chunk.bare) solveWithoutUnits(chunk, part, count, io, without, chunk.failures[task]);
            for (std::size_t c = 0; c < count; ++c) {
                const std::size_t at = c * nodeCount;
                Solved solved{column(io.nodeVoltage, at), column(io.nodePower, at), {}, offset(io.nodeLoad, at), {}, 0};
                if (io.branchCurrent.real) solved.I = column(io.branchCurrent, c * branchCount);
                if (chunk.bare) {
                    const std::size_t again = without.solvedAs[c];
                    solved.bareV = again == sameSolve ? solved.V : column(without.io.nodeVoltage, again * nodeCount);
                    solved.bareChange = again == sameSolve ? chunk.figures.change[part + c] : without.change[again];
                }
                // Every case counts unless its control says otherwise
                // (controlPart says so of each of its cases).
                reduceCase(chunk, part + c, solved, nodes, limits, !chunk.controlled || counted[c]);
            }
        }
    }
}

void runTask(void* context, std::size_t task) { runShare(*static_cast<Chunk*>(context), task); }

bool plainAmpacities(const double* ampacity) {
    for (std::size_t b = 0; ampacity && b < branchCount; ++b) {
        const double limit = ampacity[b] * ampacity[b];
        if (!(limit >= smallestSquare && limit <= largestSquare)) return false;
    }
    return ampacity != nullptr;
}

}  // namespace

NodeFigures::NodeFigures() {
    for (std::size_t row = 0; row < nodeCount; ++row) {
        minVoltage[row] = maxVoltage[row] = notANumber;
        below[row] = above[row] = 0;
    }
}

void NodeFigures::join(const NodeFigures& other) {
    for (std::size_t row = 0; row < nodeCount; ++row) {
        minVoltage[row] = lower(minVoltage[row], other.minVoltage[row]);
        maxVoltage[row] = higher(maxVoltage[row], other.maxVoltage[row]);
        below[row] += other.below[row];
        above[row] += other.above[row];
    }
}

LimitFigures::LimitFigures() {
    reverseFlowCount = 0;
    for (std::size_t b = 0; b < branchCount; ++b) {
        branchMaxCurrent[b] = notANumber;
        branchOverAmpacity[b] = branchReverseCount[b] = 0;
    }
    for (std::size_t row = 0; row < nodeCount; ++row) nodeChangeCount[row] = 0;
}

void LimitFigures::join(const LimitFigures& other) {
    reverseFlowCount += other.reverseFlowCount;
    for (std::size_t b = 0; b < branchCount; ++b) {
        branchMaxCurrent[b] = higher(branchMaxCurrent[b], other.branchMaxCurrent[b]);
        branchOverAmpacity[b] += other.branchOverAmpacity[b];
        branchReverseCount[b] += other.branchReverseCount[b];
    }
    for (std::size_t row = 0; row < nodeCount; ++row) nodeChangeCount[row] += other.nodeChangeCount[row];
}

KernelPath chunkLanes(const ChunkRequest& request) {
    return request.lanes == KernelPath::wideLanes ? lanesFor(request.count) : request.lanes;
}

bool solveChunk(const ChunkRequest& request, const CaseFigures& figures, NodeFigures& nodes, Failure& failure) {
    LimitFigures unused;
    return solveChunk(request, figures, nodes, unused, failure);
}

bool solveChunk(const ChunkRequest& request, const CaseFigures& figures, NodeFigures& nodes, LimitFigures& limits,
                Failure& failure) {
    const bool changeAsked = !std::isnan(request.voltageChangeLimit);
    if (changeAsked && !request.plan)
        return fail(failure, "feedersweep:study:VoltageChange",
                    "Option 'VoltageChange' needs a plan of feedersweep_cases: loads given as an array or a "
                    "handle have no units to leave out.");
    const bool controlled = request.plan && request.plan->controlled();
    if (controlled && !(request.baseVoltage > 0))
        return fail(failure, "feedersweep:study:control",
                    "A plan whose units follow control curves needs 'BaseVoltage': the curves' voltages are per "
                    "unit of it.");
    if (request.count == 0) return true;
    try {
        const std::size_t threads =
            threadsFor(request.threads, static_cast<std::int32_t>(std::min<std::size_t>(request.count, INT32_MAX)));
        std::optional<Plan> bare;
        if (changeAsked) bare = withoutUnits(*request.plan);
        const bool reverseAsked = !std::isnan(request.reverseFlowLimit);
        Chunk chunk{request,
                    figures,
                    SharedColumns(request.count, threads),
                    std::vector<NodeFigures>(threads),
                    std::vector<LimitFigures>(threads),
                    std::vector<Failure>(threads),
                    std::vector<char>(threads, 0),
                    chunkLanes(request),
                    bare ? &*bare : nullptr,
                    request.ampacity || reverseAsked || changeAsked || figures.violations,
                    request.ampacity || (reverseAsked && request.reverseBranches),
                    plainAmpacities(request.ampacity),
                    {},
                    {},
                    {},
                    {},
                    false};
        chunk.controlled = controlled;
        if (controlled) {
            double pathReal[nodeCount] = {}, pathImag[nodeCount] = {};
            const InputParts& Z = request.impedance;
            for (std::size_t b = 0; b < branchCount; ++b) {
                const std::size_t parent = static_cast<std::size_t>(feederBranches[b].parent),
                                  child = static_cast<std::size_t>(feederBranches[b].child);
                pathReal[child] = pathReal[parent] + Z.real[b * Z.stride];
                pathImag[child] = pathImag[parent] + (Z.imag ? Z.imag[b * Z.stride] : 0.0);
            }
            for (std::size_t row = 0; row < nodeCount; ++row)
                chunk.pathImpedance[row] = std::hypot(pathReal[row], pathImag[row]);
        }
        for (std::size_t b = 0; chunk.plainAmpacities && b < branchCount; ++b) {
            const double square = request.ampacity[b] * request.ampacity[b];
            chunk.aboveAmpacity[b] = square * (1 + hair);
            chunk.belowAmpacity[b] = square * (1 - hair);
            chunk.inverseSquare[b] = 1 / square;
        }
        // A study's case costs at least what the kernel's cheapest does
        // (its loads are made and reduced besides), so the round's share in
        // those cases is a floor: moving a worker pays at least as often.
        runTasks(threads, runTask, &chunk, std::max<std::size_t>(1, request.count / threads));
        for (std::size_t task = 0; task < threads; ++task) {
            if (chunk.failed[task]) {
                failure = chunk.failures[task];
                return false;
            }
            nodes.join(chunk.nodes[task]);
            limits.join(chunk.limits[task]);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return fail(failure, "feedersweep:study:memory",
                    "The chunk of cases %llu..%llu does not fit in memory; give a smaller 'ChunkSize'.",
                    static_cast<unsigned long long>(request.first),
                    static_cast<unsigned long long>(request.first + request.count - 1));
    }
}

}  // namespace study
