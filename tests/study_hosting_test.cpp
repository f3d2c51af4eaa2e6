// The hosting search against a ladder written apart from it: every size
// from 0 to the top in steps of the resolution, solved as one batch of the
// kernel, each rung judged here from its S, V and I in complex arithmetic
// against the same case solved without the unit. On a table of requests
// where each criterion binds first (a case already under its band among
// them): the search within a step of the ladder, the same criterion, no
// violation at its result and one a step above. Then what follows from the
// feeder's shape (over-voltage alone: a child never takes more than its
// parent), and the same bits for any threads and any split of the cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <vector>

#include "hosting.h"
#include "numerics.h"
#include "sample_feeder.h"
#include "schedule.h"

namespace {

using Complex = std::complex<double>;
namespace violation = study::violation;

// As a limit in a request it stands for "not asked", and as an element for "none". It never equals
// itself, so it has to be tested with isnan.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The sample feeder's day: hour h's loads the peak times the day's level at
// h, times a scale; every case from a flat start at the source voltage.
struct Day {
    // The loads hold one block of nodeCount values per hour, so the load of a row in hour c is at
    // c * nodeCount + row. The start is a single block that every case shares.
    std::vector<double> zReal, zImag, loadReal, loadImag, start;
    std::size_t count;
    Day(double scale, std::size_t hours = 24) : count(hours) {
        const SampleFeeder feeder = makeSampleFeeder();
        for (const Complex& z : feeder.branchImpedance) zReal.push_back(z.real()), zImag.push_back(z.imag());
        for (std::size_t c = 0; c < hours; ++c)
            for (int row = 0; row < nodeCount; ++row) {
                // Hours past 23 wrap round to the same daily level, so a Day of 300 hours repeats
                // the day twelve and a half times: hour 27 has the loads of hour 3.
                const Complex load = feeder.peakLoad[row] * (scale * dailyLoadLevel(static_cast<int>(c % 24)));
                loadReal.push_back(load.real());
                loadImag.push_back(load.imag());
            }
        start.assign(nodeCount, sampleSourceVoltage);
    }
};

// What a request asks, as the search takes it.
struct Asked {
    const char* name;
    bool generation;
    double powerFactor;
    double bandLow, bandHigh;
    double ampacity;     // A on every branch; 0 none
    double reverseFlow;  // W; NaN none
    int reverseBranch;   // a branch chosen besides the source; -1 none
    double change;       // pu; NaN none
    double high, resolution;  // VA
    double scale;             // of the day's loads
    // Only the first of the pairs is held to this criterion; the others just have to agree with
    // whatever the ladder finds.
    std::uint8_t binds;       // the criterion expected at the first pair
    std::vector<std::pair<int, int>> pairs;  // (node, hour)
};

// Owns the arrays its request points into, so it must outlive every use of the request. A copy's
// request would still point into the original's vectors. The impedances, loads and start belong to
// the Day, which must live as long.
struct Made {
    std::vector<double> ampacity, branches, nodes;
    study::HostingRequest request;
};

Made make(const Asked& asked, const Day& day) {
    Made made;
    study::HostingRequest& r = made.request;
    r.impedance = {day.zReal.data(), day.zImag.data(), 1};
    r.loads = {day.loadReal.data(), day.loadImag.data(), 1};
    r.start = {day.start.data(), nullptr, 1};
    r.sharedStart = true;
    r.count = day.count;
    // Node 0 is the source and gets no unit, so the nodes asked run from 1 to nodeCount - 1.
    for (int node = 1; node < nodeCount; ++node) made.nodes.push_back(node);
    r.nodes = made.nodes.data();
    r.nodesAsked = made.nodes.size();
    r.generation = asked.generation;
    r.powerFactor = asked.powerFactor;
    r.low = 0;
    r.high = asked.high;
    r.resolution = asked.resolution;
    r.baseVoltage = sampleSourceVoltage;
    r.bandLow = asked.bandLow;
    r.bandHigh = asked.bandHigh;
    if (asked.ampacity > 0) {
        made.ampacity.assign(branchCount, asked.ampacity);
        r.ampacity = made.ampacity.data();
    }
    r.reverseFlowLimit = asked.reverseFlow;
    if (asked.reverseBranch >= 0) {
        // One flag per branch, as a double: 1 where the flow toward the source is checked, 0
        // elsewhere.
        made.branches.assign(branchCount, 0);
        made.branches[asked.reverseBranch] = 1;
        r.reverseBranches = made.branches.data();
    }
    r.voltageChangeLimit = asked.change;
    return made;
}

// Solved columns, kept whole.
struct Solved {
    std::vector<Complex> V, S, I;
    std::vector<double> change;
};

Solved solveLoads(const Day& day, const std::vector<double>& real, const std::vector<double>& imag) {
    const std::size_t columns = real.size() / nodeCount;
    // The order of the declarators matters: vi, sr and si take their size from vr, and ii from ir,
    // so those two must come first.
    std::vector<double> vr(nodeCount * columns), vi(vr.size()), sr(vr.size()), si(vr.size()),
        ir(branchCount * columns), ii(ir.size()), change(columns);
    BatchIO io;
    io.branchImpedance = {day.zReal.data(), day.zImag.data(), 1};
    io.nodeLoad = {real.data(), imag.data(), 1};
    io.nodeVoltageStart = {day.start.data(), nullptr, 1};
    io.sharedStart = true;
    io.nodeVoltage = {vr.data(), vi.data(), 1};
    io.nodePower = {sr.data(), si.data(), 1};
    io.branchCurrent = {ir.data(), ii.data(), 1};
    io.finalVoltageChange = {change.data()};
    ColumnRange range(0, columns);
    solveColumns(io, range.source());
    Solved solved;
    for (std::size_t i = 0; i < vr.size(); ++i) solved.V.emplace_back(vr[i], vi[i]), solved.S.emplace_back(sr[i], si[i]);
    for (std::size_t i = 0; i < ir.size(); ++i) solved.I.emplace_back(ir[i], ii[i]);
    solved.change = change;
    return solved;
}

// The ladder's verdict on column k of `with` against column 0 of `without`:
// the first criterion broken (in the bits' order) where the unit made it
// worse, and the worst element of it.
struct Verdict {
    // 0 means that no criterion is broken, which lets callers use the bit itself as the test.
    std::uint8_t bit = 0;
    double element = notANumber;
};

// The criteria are tried in a fixed order and the first one broken is returned, so a column that
// breaks both the band and the ampacity is reported under the band. Column 0 of `without` has to
// be the case with a unit of size 0; `with` may be the same solution.
Verdict judge(const Asked& asked, const Solved& without, const Solved& with, std::size_t k) {
    Verdict verdict;
    const Complex* V = &with.V[k * nodeCount];
    const Complex* S = &with.S[k * nodeCount];
    const Complex* I = &with.I[k * branchCount];
    const Complex* V0 = &without.V[0];
    const Complex* S0 = &without.S[0];
    const Complex* I0 = &without.I[0];
    bool holdsNaN = false;
    for (int row = 0; row < nodeCount; ++row) holdsNaN |= std::isnan(std::abs(V[row]));
    // Written as a negated "less than" so that a change of NaN also counts as not settled. This
    // comes before everything else, because comparisons with a NaN voltage are false and would
    // pass as no violation.
    if (!(with.change[k] < study::settledChange) || holdsNaN) {
        verdict.bit = violation::notSettled;
        return verdict;
    }
    const double base = sampleSourceVoltage;
    // Among the elements in [from, to) that `beyond` accepts, gives the one with the largest
    // `figure`, or -1 if there is none. The strict comparison keeps the lowest index on a tie.
    auto worst = [&](auto beyond, auto figure, int from, int to) {
        int found = -1;
        for (int e = from; e < to; ++e)
            if (beyond(e) && (found < 0 || figure(e) > figure(found))) found = e;
        return found;
    };
    // Both conditions are needed: beyond the band, and further out than without the unit. With a
    // lower band of 0.97, a node that the unit lifts from 0.95 to 0.96 is still outside but is not
    // charged to the unit. The source, row 0, is skipped for both bands.
    int e = worst([&](int n) { return std::abs(V[n]) / base > asked.bandHigh && std::abs(V[n]) > std::abs(V0[n]); },
                  [&](int n) { return std::abs(V[n]); }, 1, nodeCount);
    if (e >= 0) return {violation::overBand, double(e)};
    // The figure is negated so that the largest one is the lowest voltage: of 0.93 and 0.95, -0.93
    // wins.
    e = worst([&](int n) { return std::abs(V[n]) / base < asked.bandLow && std::abs(V[n]) < std::abs(V0[n]); },
              [&](int n) { return -std::abs(V[n]); }, 1, nodeCount);
    if (e >= 0) return {violation::underBand, double(e)};
    if (asked.ampacity > 0) {
        e = worst([&](int b) { return std::abs(I[b]) > asked.ampacity && std::abs(I[b]) > std::abs(I0[b]); },
                  [&](int b) { return std::abs(I[b]); }, 0, branchCount);
        if (e >= 0) return {violation::overAmpacity, double(e)};
    }
    if (!std::isnan(asked.reverseFlow)) {
        // Toward the source: what the parent end receives, -Re(sqrt(3) V_parent conj(I)).
        auto back = [&](const Complex* v, const Complex* i, int b) {
            // Taking the parent's voltage, not the child's, puts the branch's own loss into the
            // figure.
            return -std::real(dropFactor * (v[feederBranches[b].parent] * std::conj(i[b])));
        };
        // The flow of the source if it breaks the limit, which the chosen branch then has to
        // exceed to be named instead. If the source breaks nothing, the bit is still 0 and the
        // branch needs only its own violation.
        double most = -1;
        if (-S[0].real() > asked.reverseFlow && -S[0].real() > -S0[0].real())
            verdict = {violation::reverseFlow, study::sourceElement}, most = -S[0].real();
        const int b = asked.reverseBranch;
        if (b >= 0 && back(V, I, b) > asked.reverseFlow && back(V, I, b) > back(V0, I0, b) &&
            (verdict.bit == 0 || back(V, I, b) > most))
            verdict = {violation::reverseFlow, double(b)};
        if (verdict.bit) return verdict;
    }
    if (!std::isnan(asked.change)) {
        // A move in either direction counts, and the source is included. No "worse than without"
        // condition is needed, since the figure is itself the distance from the case without the
        // unit.
        e = worst([&](int n) { return std::abs(std::abs(V[n]) - std::abs(V0[n])) / base > asked.change; },
                  [&](int n) { return std::abs(std::abs(V[n]) - std::abs(V0[n])); }, 0, nodeCount);
        if (e >= 0) return {violation::voltageChange, double(e)};
    }
    return verdict;
}

// The loads of `hour` with a unit of each size at `node`, a column each.
void withUnits(const Asked& asked, const Day& day, int node, int hour, const std::vector<double>& sizes,
               std::vector<double>& real, std::vector<double>& imag) {
    real.clear(), imag.clear();
    // The size is apparent power, split by the power factor: at 0.9 the reactive share is sqrt(1 -
    // 0.81) = 0.436, so 1 MVA is 0.9 MW and 0.436 Mvar.
    const double reactive = std::sqrt(1 - asked.powerFactor * asked.powerFactor);
    for (const double size : sizes) {
        for (int row = 0; row < nodeCount; ++row) {
            real.push_back(day.loadReal[hour * nodeCount + row]);
            imag.push_back(day.loadImag[hour * nodeCount + row]);
        }
        // Generation is a negative load, and the sign goes on both parts, so a generator below
        // unity power factor supplies reactive power as well.
        const double sign = asked.generation ? -1 : 1;
        // The column has just been appended, so its first row is at size - nodeCount, and the unit
        // adds to the load already at that node.
        real[real.size() - nodeCount + node] += sign * (size * asked.powerFactor);
        imag[imag.size() - nodeCount + node] += sign * (size * reactive);
    }
}

// Solves just two columns, size 0 and the size asked, so any size can be judged, including one
// that falls between the ladder's rungs.
Verdict judgeAt(const Asked& asked, const Day& day, int node, int hour, double size) {
    std::vector<double> real, imag;
    withUnits(asked, day, node, hour, {0.0, size}, real, imag);
    const Solved solved = solveLoads(day, real, imag);
    Solved without = solved;
    return judge(asked, without, solved, 1);
}

struct Search {
    std::vector<double> capacity, limit, element, baseViolations;
    double loadFlows = 0;
};

Search search(const study::HostingRequest& request) {
    Search s;
    // Laid out like the loads, nodeCount values per case, while baseViolations has one per case.
    // The -1 is the fill before the search writes.
    s.capacity.assign(nodeCount * request.count, -1);
    s.limit = s.element = s.capacity;
    s.baseViolations.assign(request.count, -1);
    // The figures are bare pointers into s, so none of its vectors may be resized until the search
    // has returned.
    study::HostingFigures figures{s.capacity.data(), s.limit.data(), s.element.data(), s.baseViolations.data(),
                                  &s.loadFlows};
    study::Failure failure;
    EXPECT_TRUE(study::solveHosting(request, figures, failure)) << failure.message;
    return s;
}

// The order matters at both ends: other tests take the first row as the over-voltage request and
// the last as the day already under its band.
std::vector<Asked> table() {
    const double none = notANumber;
    return {
        {"over-voltage at night", true, 1, 0.95, 1.05, 0, none, -1, none, 8e6, 1e4, 1, violation::overBand,
         {{28, 3}, {13, 2}, {1, 4}}},
        {"under-voltage at the peak", false, 0.9, 0.85, 1.05, 0, none, -1, none, 8e6, 1e4, 1, violation::underBand,
         {{28, 18}, {8, 19}}},
        {"thermal near the source", true, 1, 0.5, 1.5, 300, none, -1, none, 2e7, 2e4, 1, violation::overAmpacity,
         {{1, 3}, {2, 18}}},
        {"reverse flow at the source", true, 0.95, 0.5, 1.5, 0, 0.0, -1, none, 2e7, 2e4, 1, violation::reverseFlow,
         {{1, 3}, {18, 12}}},
        {"reverse flow through a lateral", true, 1, 0.5, 1.5, 0, 2e5, 3, none, 2e7, 2e4, 1, violation::reverseFlow,
         {{20, 3}, {33, 20}}},
        {"trip change", true, 0.9, 0.5, 1.5, 0, none, -1, 0.02, 8e6, 1e4, 1, violation::voltageChange,
         {{27, 10}, {7, 0}}},
        {"not settling under a huge load", false, 0.9, 0, 1.5, 0, none, -1, none, 2e8, 2e5, 1,
         violation::notSettled, {{28, 18}}},
        {"a day already under its band", true, 1, 0.97, 1.05, 0, none, -1, none, 8e6, 1e4, 1.6, violation::overBand,
         {{25, 18}, {10, 19}}},
    };
}

TEST(Hosting, TheSearchAgreesWithTheLadder) {
    for (const Asked& asked : table()) {
        SCOPED_TRACE(asked.name);
        const Day day(asked.scale);
        const Made made = make(asked, day);
        const Search s = search(made.request);
        bool first = true;
        for (const auto& [node, hour] : asked.pairs) {
            SCOPED_TRACE(testing::Message() << "node " << node << ", hour " << hour);
            // The ladder: every size from 0 to the top a resolution apart.
            std::vector<double> sizes;
            // The top is left out here and added once below, so it is always the last rung. With
            // 8e6 and 1e4 that makes 800 rungs from 0 to 7.99e6 and then 8e6, 801 columns in all.
            for (double size = 0; size < asked.high; size += asked.resolution) sizes.push_back(size);
            sizes.push_back(asked.high);
            std::vector<double> real, imag;
            withUnits(asked, day, node, hour, sizes, real, imag);
            const Solved ladder = solveLoads(day, real, imag);
            // Rung 0 is the case without a unit, the base that the other rungs are judged against,
            // so the climb starts at 1.
            std::size_t rung = 1;
            Verdict verdict;
            for (; rung < sizes.size(); ++rung)
                if ((verdict = judge(asked, ladder, ladder, rung)).bit) break;
            EXPECT_EQ(judge(asked, ladder, ladder, 0).bit, 0) << "the case itself breaks nothing of the unit's";
            // The capacity is the last rung before the first broken one: if 3e4 is the first to
            // break, it is 2e4. When no rung breaks it is the top itself.
            const double ladderCapacity = rung < sizes.size() ? sizes[rung - 1] : asked.high;
            const std::size_t at = hour * nodeCount + node;
            const double capacity = s.capacity[at];
            EXPECT_LE(std::fabs(capacity - ladderCapacity), asked.resolution) << capacity << " against " << ladderCapacity;
            EXPECT_EQ(s.limit[at], verdict.bit);
            if (first) {
                EXPECT_EQ(verdict.bit, asked.binds) << "the criterion the fixture is made for";
            }
            first = false;
            // The search's result need not be one of the rungs, so it is solved afresh.
            EXPECT_EQ(judgeAt(asked, day, node, hour, capacity).bit, 0) << "no violation at the result";
            if (verdict.bit) {
                // Capped at the top, since a result less than a step below it would otherwise be
                // judged at a size outside the request.
                const Verdict above = judgeAt(asked, day, node, hour, std::min(capacity + asked.resolution, asked.high));
                EXPECT_EQ(above.bit, verdict.bit) << "a violation a step above";
                // An unsettled verdict names no element: its NaN would fail any equality.
                if (verdict.bit != violation::notSettled) {
                    EXPECT_EQ(s.element[at], above.element) << "the element that binds";
                }
            } else {
                // With nothing broken up to the top, the result has to be the top exactly, not
                // merely within a step of it.
                EXPECT_EQ(capacity, asked.high);
            }
        }
    }
}

TEST(Hosting, CasesAlreadyBeyondTheirLimitsAreNotCharged) {
    const Asked asked = table().back();
    const Day day(asked.scale);
    const Made made = make(asked, day);
    const Search s = search(made.request);
    std::size_t under = 0;
    for (std::size_t c = 0; c < day.count; ++c) {
        // The bits come back as a double, so they are cast to an integer before the mask.
        if (!(static_cast<int>(s.baseViolations[c]) & violation::underBand)) continue;
        ++under;
        for (int node = 1; node < nodeCount; ++node)
            EXPECT_GT(s.capacity[c * nodeCount + node], asked.resolution) << "hour " << c << ", node " << node;
    }
    // Without this the loop above could pass by finding no such hour and checking nothing.
    EXPECT_GT(under, 4u) << "the fixture holds hours under the band";
}

TEST(Hosting, OverVoltageAloneNeverLetsAChildTakeMoreThanItsParent) {
    Asked asked = table().front();
    const Day day(asked.scale);
    Made made = make(asked, day);
    // Narrowed to one criterion because the ordering of parent and child is claimed for
    // over-voltage only; another limit binding first could break it.
    made.request.criteria = violation::overBand;
    const Search s = search(made.request);
    std::size_t bounded = 0;
    for (std::size_t c = 0; c < day.count; ++c)
        for (const BranchEnds& branch : feederBranches) {
            // The source was not among the nodes asked, so its children have no parent capacity to
            // be compared with.
            if (branch.parent == 0) continue;
            const double child = s.capacity[c * nodeCount + branch.child];
            const double parent = s.capacity[c * nodeCount + branch.parent];
            // Each capacity is known only to within the resolution, so the child may come out
            // ahead by up to one step.
            EXPECT_LE(child, parent + asked.resolution) << "hour " << c << ", node " << branch.child;
            bounded += s.limit[c * nodeCount + branch.child] == violation::overBand;
        }
    EXPECT_GT(bounded, 100u) << "over-voltage binds across the day";
}

// Stricter than == on the values: 0 and -0 differ, while NaNs of the same bits match. The sizes
// are compared first so that memcmp stays inside both arrays.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Hosting, TheSameBitsOnAnyThreadsAndAnySplitOfTheCases) {
    for (const Asked& asked : table()) {
        SCOPED_TRACE(asked.name);
        const Day day(asked.scale, 300);  // more cases than one thread's share
        Made made = make(asked, day);
        made.request.threads = 1;
        const Search one = search(made.request);
        made.request.threads = 4;
        const Search four = search(made.request);
        EXPECT_TRUE(sameBits(one.capacity, four.capacity));
        EXPECT_TRUE(sameBits(one.limit, four.limit));
        EXPECT_TRUE(sameBits(one.element, four.element));
        EXPECT_TRUE(sameBits(one.baseViolations, four.baseViolations));
        // Cases 1..137 and the rest, each a request of its own.
        const std::size_t split = 137;
        Search joined;
        for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0, split}, {split, day.count}}) {
            Made part = make(asked, day);
            // Only the loads move to the part's first case, nodeCount values per case. The
            // impedances and the start are shared by all cases and stay as they are.
            part.request.loads = {day.loadReal.data() + from * nodeCount, day.loadImag.data() + from * nodeCount, 1};
            part.request.count = to - from;
            part.request.lanes = KernelPath::lanes;
            const Search s = search(part.request);
            // Appending the parts in case order restores the layout of the whole: 137 cases and
            // then 163 make up the 300.
            joined.capacity.insert(joined.capacity.end(), s.capacity.begin(), s.capacity.end());
            joined.limit.insert(joined.limit.end(), s.limit.begin(), s.limit.end());
            joined.element.insert(joined.element.end(), s.element.begin(), s.element.end());
            joined.baseViolations.insert(joined.baseViolations.end(), s.baseViolations.begin(), s.baseViolations.end());
        }
        EXPECT_TRUE(sameBits(one.capacity, joined.capacity));
        EXPECT_TRUE(sameBits(one.limit, joined.limit));
        EXPECT_TRUE(sameBits(one.element, joined.element));
        EXPECT_TRUE(sameBits(one.baseViolations, joined.baseViolations));
    }
}

}  // namespace
