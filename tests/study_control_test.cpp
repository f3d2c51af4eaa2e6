// The control loop of a plan whose units follow curves (study/chunk.cpp,
// study/control.*): a two-bus fixed point against its closed form, a flat
// curve against the plan without it (the same bits, one solve a case), the
// same bits in any chunking, threads and lanes, a loop that cannot settle
// left out of every study-wide figure, and what a controlled chunk refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "chunk.h"
#include "control.h"

namespace {

using Complex = std::complex<double>;

constexpr double baseVoltage = 12660;          // V, line to line
constexpr double sourceVoltage = 1.03 * 12660;  // V: a source held high, as a substation's tap does

// A plan of base loads on every node and one kind of generation, whose
// curves the tests set; its numbers held here.
struct ControlledPlan {
    std::vector<double> real, imag, nodes, voltVar, voltWatt, byPower, impedance, start;
    study::Plan plan;
    ControlledPlan(double load, std::vector<double> at, double sizeLow, double sizeHigh, std::uint32_t units)
        : real(nodeCount, 0.95 * load), imag(nodeCount, 0.31 * load), nodes(std::move(at)),
          start(2 * nodeCount, 0) {
        real[0] = imag[0] = 0;
        plan.baseReal = real.data();
        plan.baseImag = imag.data();
        plan.seed = 11;
        study::UnitKind generation;
        generation.sign = -1;
        generation.nodes = nodes.data();
        generation.nodeCount = nodes.size();
        generation.units = units;
        generation.sizeLow = sizeLow;
        generation.sizeHigh = sizeHigh;
        plan.kinds.push_back(generation);
        // ohm: a feeder a few km long, its farther branches lighter
        for (int b = 0; b < branchCount; ++b) impedance.push_back(0.2 + 0.3 * b / branchCount);
        for (int b = 0; b < branchCount; ++b) impedance.push_back(0.15 + 0.2 * b / branchCount);
        for (int row = 0; row < nodeCount; ++row) start[2 * row] = sourceVoltage;
    }
    study::UnitKind& kind() { return plan.kinds[0]; }
    static study::Curve curveOf(std::vector<double>& held, std::vector<double> points) {
        // points as rows [x y], held column-major as the engine reads them
        const std::size_t k = points.size() / 2;
        held.resize(2 * k);
        for (std::size_t i = 0; i < k; ++i) held[i] = points[2 * i], held[k + i] = points[2 * i + 1];
        return {held.data(), k};
    }
    void setVoltVar(std::vector<double> points) { kind().voltVar = curveOf(voltVar, std::move(points)); }
    void setVoltWatt(std::vector<double> points) { kind().voltWatt = curveOf(voltWatt, std::move(points)); }
    void setByPower(std::vector<double> points) { kind().powerFactorByPower = curveOf(byPower, std::move(points)); }
};

// A chunk's every figure, the control's too, and its kept voltages.
struct Solved {
    std::size_t n;
    std::vector<double> passes, change, settled, minVoltage, minVoltageNode, maxVoltage, maxVoltageNode;
    std::vector<double> sourcePower, losses, solves, reactive, curtailed, controlled;
    std::vector<Complex> V;
    study::NodeFigures nodes;
    explicit Solved(std::size_t count)
        : n(count), passes(n), change(n), settled(n), minVoltage(n), minVoltageNode(n), maxVoltage(n),
          maxVoltageNode(n), sourcePower(2 * n), losses(2 * n), solves(n), reactive(n), curtailed(n),
          controlled(n), V(nodeCount * n) {}
    study::CaseFigures at(std::size_t first) {
        study::CaseFigures f;
        f.passes = &passes[first];
        f.change = &change[first];
        f.settled = &settled[first];
        f.minVoltage = &minVoltage[first];
        f.minVoltageNode = &minVoltageNode[first];
        f.maxVoltage = &maxVoltage[first];
        f.maxVoltageNode = &maxVoltageNode[first];
        f.sourcePower = {&sourcePower[2 * first], &sourcePower[2 * first + 1], 2};
        f.losses = {&losses[2 * first], &losses[2 * first + 1], 2};
        f.controlSolves = &solves[first];
        f.reactivePower = &reactive[first];
        f.curtailed = &curtailed[first];
        f.controlled = &controlled[first];
        return f;
    }
};

struct Settings {
    double damping = 0;
    double tolerance = study::defaultTolerance;
    std::size_t maxSolves = study::defaultMaxSolves;
    std::size_t chunk = 0;  // 0: one chunk
    std::size_t threads = 1;
    KernelPath lanes = KernelPath::wideLanes;
};

Solved solve(ControlledPlan& p, std::size_t n, const Settings& s = {}) {
    Solved run(n);
    const std::size_t chunk = s.chunk ? s.chunk : n;
    for (std::size_t done = 0; done < n; done += chunk) {
        const std::size_t count = std::min(chunk, n - done);
        study::ChunkRequest request;
        request.impedance = {p.impedance.data(), p.impedance.data() + branchCount, 1};
        request.plan = &p.plan;
        request.start = {p.start.data(), p.start.data() + 1, 2};
        request.sharedStart = true;
        request.first = 1 + done;
        request.count = count;
        request.baseVoltage = baseVoltage;
        request.threads = s.threads;
        request.lanes = s.lanes;
        request.damping = s.damping;
        request.tolerance = s.tolerance;
        request.maxSolves = s.maxSolves;
        request.keptV = {reinterpret_cast<double*>(run.V.data() + done * nodeCount),
                         reinterpret_cast<double*>(run.V.data() + done * nodeCount) + 1, 2};
        study::NodeFigures nodes;
        study::Failure failure;
        EXPECT_TRUE(study::solveChunk(request, run.at(done), nodes, failure)) << failure.message;
        run.nodes.join(nodes);
    }
    return run;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool sameNodeBits(const study::NodeFigures& a, const study::NodeFigures& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSameRun(const Solved& a, const Solved& b) {
    for (auto member : {&Solved::passes, &Solved::change, &Solved::settled, &Solved::minVoltage, &Solved::minVoltageNode,
                        &Solved::maxVoltage, &Solved::maxVoltageNode, &Solved::sourcePower, &Solved::losses, &Solved::solves,
                        &Solved::reactive, &Solved::curtailed, &Solved::controlled})
        EXPECT_TRUE(sameBits(a.*member, b.*member));
    EXPECT_TRUE(sameNodeBits(a.nodes, b.nodes));
}

// Only branch 0 has impedance, a pure reactance (the module takes the other
// branches' zeros: every node then has node 1's voltage), and one unit of
// fixed size at node 1 with a linear volt-var curve and no load anywhere,
// its apparent power above what P and Q need together (no limit binds):
// the fixed point |V1| = u, Q = q(u / Vbase) S of the two-bus power flow,
// V1 conj(V1) = Vs conj(V1) + jX (P - jQ), whose magnitude gives
// (u^2 - X Q)^2 + (X P)^2 = Vs^2 u^2, found here by bisection.
TEST(StudyControl, ATwoBusFixedPointIsItsClosedForm) {
    constexpr double reactance = 4;  // ohm
    constexpr double size = 3e6;     // VA
    for (const double slope : {2.5, 5.0}) {
        SCOPED_TRACE(slope);
        ControlledPlan p(0, {1}, size, size, 1);
        std::fill(p.imag.begin(), p.imag.end(), 0.0);
        std::fill(p.impedance.begin(), p.impedance.end(), 0.0);
        p.impedance[branchCount] = reactance;
        // q = slope (1 - v) within 0.9 .. 1.1 pu
        p.setVoltVar({0.9, 0.1 * slope, 1.1, -0.1 * slope});
        constexpr double rating = 1.2 * size;  // VA: room for 0.66 pu of reactive power at full output
        p.kind().apparentPower = rating;
        Settings tight;
        tight.tolerance = 1e-12;
        tight.maxSolves = 1000;
        const Solved run = solve(p, 3, tight);
        const auto reactive = [&](double u) {
            const double v = std::min(1.1, std::max(0.9, u / baseVoltage));
            return slope * (1 - v) * rating;
        };
        const auto mismatch = [&](double u) {
            const double drop = u * u - reactance * reactive(u);
            return drop * drop + reactance * size * reactance * size - sourceVoltage * sourceVoltage * u * u;
        };
        double low = 0.9 * sourceVoltage, high = sourceVoltage;
        ASSERT_LT(mismatch(low), 0);
        ASSERT_GT(mismatch(high), 0);
        for (int step = 0; step < 200; ++step) {
            const double middle = 0.5 * (low + high);
            (mismatch(middle) < 0 ? low : high) = middle;
        }
        const double u = 0.5 * (low + high);
        for (std::size_t c = 0; c < run.n; ++c) {
            EXPECT_EQ(run.controlled[c], 1);
            EXPECT_GT(run.solves[c], 2);
            EXPECT_NEAR(run.maxVoltage[c], u / baseVoltage, 1e-9);
            EXPECT_NEAR(run.minVoltage[c], u / baseVoltage, 1e-9);
            EXPECT_NEAR(run.reactive[c] / size, reactive(u) / size, 1e-9);
            EXPECT_EQ(run.curtailed[c], 0);
        }
    }
}

// A curve of q = 0 everywhere asks what the unit gives without it: the
// loads, every solve and every figure are the plan's own, in one solve.
TEST(StudyControl, AFlatCurveGivesThePlansOwnBitsInOneSolve) {
    ControlledPlan plain(4e4, {3, 7, 12, 20, 25, 33}, 0, 4e6, 3);
    plain.kind().drawnCount = true;
    const Solved without = [&] {
        study::ChunkRequest request;
        Solved run(500);
        request.impedance = {plain.impedance.data(), plain.impedance.data() + branchCount, 1};
        request.plan = &plain.plan;
        request.start = {plain.start.data(), plain.start.data() + 1, 2};
        request.sharedStart = true;
        request.count = run.n;
        request.baseVoltage = baseVoltage;
        study::CaseFigures f = run.at(0);
        f.controlSolves = f.reactivePower = f.curtailed = f.controlled = nullptr;
        study::Failure failure;
        EXPECT_TRUE(study::solveChunk(request, f, run.nodes, failure)) << failure.message;
        return run;
    }();
    ControlledPlan flat(4e4, {3, 7, 12, 20, 25, 33}, 0, 4e6, 3);
    flat.kind().drawnCount = true;
    flat.setVoltVar({0.9, 0, 1.1, 0});
    const Solved with = solve(flat, 500);
    for (auto member : {&Solved::passes, &Solved::change, &Solved::settled, &Solved::minVoltage, &Solved::minVoltageNode,
                        &Solved::maxVoltage, &Solved::maxVoltageNode, &Solved::sourcePower, &Solved::losses})
        EXPECT_TRUE(sameBits(with.*member, without.*member));
    EXPECT_TRUE(sameNodeBits(with.nodes, without.nodes));
    for (std::size_t c = 0; c < with.n; ++c) {
        EXPECT_EQ(with.solves[c], 1);
        EXPECT_EQ(with.controlled[c], 1);
        EXPECT_EQ(with.reactive[c], 0);
        EXPECT_EQ(with.curtailed[c], 0);
    }
}

// Every case is solved alone in its lane, warm from its own voltages: the
// same bits in any chunking, on any threads and lanes, for each way of
// control (volt-var, volt-watt, both, cos phi(P), a unit at its apparent
// power under each priority, a fixed damping).
TEST(StudyControl, TheSameBitsInAnyChunkingThreadsAndLanes) {
    const struct {
        const char* name;
        bool voltVar, voltWatt, byPower;
        double apparentPower;
        bool activePriority;
        double damping;
    } rows[] = {
        {"volt-var", true, false, false, -1, false, 0},
        {"volt-watt", false, true, false, -1, false, 0},
        {"both", true, true, false, -1, false, 0},
        {"cos phi(P)", false, false, true, -1, false, 0},
        {"at its apparent power, reactive first", true, false, false, 2.5e6, false, 0},
        {"at its apparent power, active first", true, false, false, 2.5e6, true, 0},
        {"damped by a half", true, true, false, -1, false, 0.5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControlledPlan p(2e4, {5, 9, 16, 24, 30}, 1e6, 5e6, 2);
        if (row.voltVar) p.setVoltVar({0.92, 0.44, 0.98, 0, 1.02, 0, 1.08, -0.44});
        if (row.voltWatt) p.setVoltWatt({1.03, 1, 1.08, 0.2});
        if (row.byPower) p.setByPower({0.2, 1, 1, -0.9});
        p.kind().apparentPower = row.apparentPower;
        p.kind().activePriority = row.activePriority;
        Settings one;
        one.damping = row.damping;
        const Solved first = solve(p, 300, one);
        double solves = 0, curtailed = 0, reactive = 0;
        for (std::size_t c = 0; c < first.n; ++c)
            solves += first.solves[c], curtailed += first.curtailed[c], reactive += std::fabs(first.reactive[c]);
        EXPECT_GT(solves, first.n) << "the units' outputs moved";
        // A unit at full output has no room for reactive power but what its
        // active power gives up; one above its apparent power is cut back.
        EXPECT_GT(curtailed, 0);
        EXPECT_EQ(reactive > 0, row.voltVar || row.byPower);
        for (const Settings& other : {Settings{row.damping, study::defaultTolerance, study::defaultMaxSolves, 37, 4,
                                               KernelPath::wideLanes},
                                      Settings{row.damping, study::defaultTolerance, study::defaultMaxSolves, 64, 0,
                                               KernelPath::lanes},
                                      Settings{row.damping, study::defaultTolerance, study::defaultMaxSolves, 0, 3,
                                               KernelPath::oneByOne}})
            expectSameRun(solve(p, 300, other), first);
    }
}

// A curve ten times the common one's slope, undamped and given few solves,
// leaves cases short of their targets: each keeps its last figures, is
// marked, and counts in no node figure, which are those of the others.
TEST(StudyControl, ACaseShortOfItsTargetsCountsInNoFigure) {
    ControlledPlan p(2e4, {16, 17, 33, 34}, 3e6, 5e6, 1);
    // Centred where these cases' highest voltages lie without control (a
    // flat curve's one solve), so that the steep part is where they are.
    p.setVoltVar({0.9, 0, 1.1, 0});
    const Solved uncontrolled = solve(p, 200);
    std::vector<double> highest = uncontrolled.maxVoltage;
    std::nth_element(highest.begin(), highest.begin() + 100, highest.end());
    const double centre = highest[100];
    p.setVoltVar({centre - 0.008, 0.44, centre - 0.002, 0, centre + 0.002, 0, centre + 0.008, -0.44});
    Settings undamped;
    undamped.damping = 1;
    undamped.maxSolves = 6;
    const Solved run = solve(p, 200, undamped);
    study::NodeFigures counted;
    std::size_t short_ = 0;
    for (std::size_t c = 0; c < run.n; ++c) {
        if (run.controlled[c] == 0) {
            ++short_;
            EXPECT_EQ(run.solves[c], undamped.maxSolves);
            continue;
        }
        if (!(run.change[c] < study::settledChange)) continue;
        for (int row = 0; row < nodeCount; ++row) {
            const double v = std::abs(run.V[c * nodeCount + row]) / baseVoltage;
            counted.minVoltage[row] = std::isnan(counted.minVoltage[row]) ? v : std::min(counted.minVoltage[row], v);
            counted.maxVoltage[row] = std::isnan(counted.maxVoltage[row]) ? v : std::max(counted.maxVoltage[row], v);
            counted.below[row] += v < study::defaultBandLow;
            counted.above[row] += v > study::defaultBandHigh;
        }
    }
    EXPECT_GT(short_, 10u);
    EXPECT_LT(short_, run.n);
    for (int row = 0; row < nodeCount; ++row) {
        EXPECT_EQ(run.nodes.minVoltage[row], counted.minVoltage[row]) << row;
        EXPECT_EQ(run.nodes.maxVoltage[row], counted.maxVoltage[row]) << row;
        EXPECT_EQ(run.nodes.above[row], counted.above[row]) << row;
    }
    // Damped as 'auto' damps, the same curve comes to its targets.
    const Solved damped = solve(p, 200);
    EXPECT_EQ(std::count(damped.controlled.begin(), damped.controlled.end(), 1.0), 200);
}

TEST(StudyControl, AControlledPlanNeedsABaseVoltage) {
    ControlledPlan p(2e4, {5}, 1e6, 5e6, 1);
    p.setVoltVar({0.92, 0.44, 1.08, -0.44});
    study::ChunkRequest request;
    request.impedance = {p.impedance.data(), p.impedance.data() + branchCount, 1};
    request.plan = &p.plan;
    request.start = {p.start.data(), p.start.data() + 1, 2};
    request.sharedStart = true;
    request.count = 2;
    Solved run(2);
    study::NodeFigures nodes;
    study::Failure failure;
    EXPECT_FALSE(study::solveChunk(request, run.at(0), nodes, failure));
    EXPECT_STREQ(failure.identifier, "feedersweep:study:control");
}

// The curves' arithmetic: flat beyond the ends, linear between; the limit
// keeps the priority's quantity.
TEST(StudyControl, ATargetIsItsCurvesWithinItsApparentPower) {
    std::vector<double> held;
    const study::Curve curve = ControlledPlan::curveOf(held, {0.9, 0.5, 1.0, 0.0, 1.1, -0.5});
    EXPECT_EQ(study::curveAt(curve, 0.5), 0.5);
    EXPECT_EQ(study::curveAt(curve, 2.0), -0.5);
    EXPECT_NEAR(study::curveAt(curve, 0.95), 0.25, 1e-15);
    EXPECT_DOUBLE_EQ(study::steepestSlope(curve), 5);
    study::UnitKind kind;
    kind.sign = -1;
    kind.voltVar = curve;
    // 1 MVA at full output asked for 0.5 Mvar: active gives way by default.
    study::UnitTarget target = study::unitTarget(kind, 1e6, 1e6, 0.9);
    EXPECT_DOUBLE_EQ(target.reactive, 5e5);
    EXPECT_DOUBLE_EQ(target.share, std::sqrt(1 - 0.25));
    kind.activePriority = true;
    target = study::unitTarget(kind, 1e6, 1e6, 0.9);
    EXPECT_EQ(target.share, 1);
    EXPECT_EQ(target.reactive, 0);
    // No reactive power at night unless asked.
    kind.activePriority = false;
    EXPECT_EQ(study::unitTarget(kind, 0, 1e6, 0.9).reactive, 0);
    kind.atNight = true;
    EXPECT_DOUBLE_EQ(study::unitTarget(kind, 0, 1e6, 0.9).reactive, 5e5);
}

}  // namespace
