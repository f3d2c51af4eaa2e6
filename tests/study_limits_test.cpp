// A chunk's limits against an oracle of this file's own, recomputed from the
// kept S, V and I (and, for the voltage change, from the plan solved again
// here without its units): per-case loadings, changes and violation bits,
// per-branch and per-node counts and maxima, on a table of studies whose
// limits each bind; the same bits on any threads and chunking; each kind's
// installed power as the draws give it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

#include "case_plans.h"
#include "chunk.h"

namespace {

using namespace fixture;
using Complex = std::complex<double>;
namespace violation = study::violation;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double sourceVoltage = 12660;  // V, line to line: the fixtures' flat start

// The branch impedances of the fixtures' studies (every study has the same).
std::vector<double> fixtureImpedance() {
    for (const auto& line : readLines(FEEDERSWEEP_FIXTURES "/studies.txt")) {
        if (line[0] != "impedance") continue;
        std::vector<double> parts;
        for (std::size_t i = 1; i < line.size(); ++i) parts.push_back(fromHex(line[i]));
        return parts;
    }
    ADD_FAILURE() << "no impedance in studies.txt";
    return std::vector<double>(2 * branchCount, 0.0);
}

// A study of the table: a fixture plan made in the chunk, or its loads
// made here and given (scaled, a NaN put in).
struct Study {
    const char* name;
    std::size_t plan;  // from 1, as tests/fixtures/case_plans.txt numbers them
    std::size_t cases;
    bool givenLoads;
    double scale;
    bool withNaN;       // case nanCase's load at node 19 made NaN, case zeroCase's loads all 0 (every current 0: a tie)
    double baseVoltage;  // 0: each case's source
    bool startPerCase = false;  // case c from 1 + mod(c, 3) / 100 of the source voltage, else all from it
};
constexpr std::size_t nanCase = 1234, zeroCase = 7;

// The day's plan with four times its base loads, which often keep a case
// from settling, and up to three generating units of up to 4 MVA each at
// any node under passing clouds, which let some of them settle: cases whose
// solve without units does not settle, and cases whose units add nothing
// (clouded, or none drawn) among the others, out of step with the hours.
struct HeavyWithGeneration {
    std::vector<double> real, imag, nodes, clouds;
    study::Plan plan;
    HeavyWithGeneration() {
        const study::Plan& day = plans()[1]->plan;
        plan = day;
        for (int k = 0; k < nodeCount; ++k) {
            real.push_back(4 * day.baseReal[k]);
            imag.push_back(4 * day.baseImag[k]);
        }
        for (int node = 1; node < nodeCount; ++node) nodes.push_back(node);
        plan.baseReal = real.data();
        plan.baseImag = imag.data();
        study::UnitKind generation;
        generation.sign = -1;
        generation.nodes = nodes.data();
        generation.nodeCount = nodes.size();
        generation.units = 3;
        generation.drawnCount = true;  // 0 to 3 units
        generation.sizeLow = 0;
        generation.sizeHigh = 4e6;  // VA
        clouds = {0, 1, 0.5, 0, 0.8, 1, 0};  // clouds passing, out of step with the day's 24 hours
        generation.profile = {study::Profile::Source::array, clouds.data(), 1, clouds.size()};
        plan.kinds.push_back(generation);
    }
};

// Plan 0: the one above; else the fixture's plan of that number.
const study::Plan& planOf(const Study& s) {
    static const HeavyWithGeneration heavy;
    return s.plan == 0 ? heavy.plan : plans()[s.plan - 1]->plan;
}

struct Inputs {
    std::vector<double> loadReal, loadImag, start = std::vector<double>(nodeCount, sourceVoltage);
    std::vector<double> impedance = fixtureImpedance();
};

Inputs inputsOf(const Study& s) {
    Inputs in;
    if (s.startPerCase) {
        in.start.clear();
        for (std::size_t c = 1; c <= s.cases; ++c)
            in.start.insert(in.start.end(), nodeCount, sourceVoltage * (1 + std::fmod(static_cast<double>(c), 3) / 100));
    }
    if (!s.givenLoads) return in;
    FixturePlan& p = *plans()[s.plan - 1];
    loadsInChunks(p, 1, s.cases, s.cases, false, in.loadReal, in.loadImag);
    for (std::size_t i = 0; i < in.loadReal.size(); ++i) {
        in.loadReal[i] = s.scale * in.loadReal[i];
        in.loadImag[i] = s.scale * in.loadImag[i];
    }
    if (s.withNaN) {
        in.loadReal[(nanCase - 1) * nodeCount + 19] = NAN;
        std::fill_n(in.loadReal.begin() + (zeroCase - 1) * nodeCount, nodeCount, 0.0);
        std::fill_n(in.loadImag.begin() + (zeroCase - 1) * nodeCount, nodeCount, 0.0);
    }
    return in;
}

struct Limits {
    std::vector<double> ampacity;  // empty: not asked
    double reverse = notANumber;
    std::vector<double> chosen;  // the branches whose flow toward the source is checked
    double change = notANumber;
};

// Everything a chunk can give, put together from its chunks.
struct Outcome {
    std::size_t kinds;
    std::vector<double> passes, change, settled, minVoltage, minVoltageNode, maxVoltage, maxVoltageNode;
    std::vector<double> sourcePower, losses;  // interleaved
    std::vector<double> maxLoading, maxLoadingBranch, maxVoltageChange, installed;
    std::vector<std::uint8_t> violations;
    study::NodeFigures nodes;
    study::LimitFigures limits;
    Outcome(std::size_t n, std::size_t kindCount)
        : kinds(kindCount), passes(n), change(n), settled(n), minVoltage(n), minVoltageNode(n), maxVoltage(n),
          maxVoltageNode(n), sourcePower(2 * n), losses(2 * n), maxLoading(n, -1), maxLoadingBranch(n, -1),
          maxVoltageChange(n, -1), installed(kindCount * n, -1), violations(n, 0xff) {}
    study::CaseFigures at(std::size_t first, bool limitFigures) {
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
        if (limitFigures) {
            f.maxLoading = &maxLoading[first];
            f.maxLoadingBranch = &maxLoadingBranch[first];
            f.maxVoltageChange = &maxVoltageChange[first];
            f.violations = &violations[first];
            f.installed = installed.data() + first * kinds;
        }
        return f;
    }
};

// The whole outputs of a chunk, kept.
struct Kept {
    std::vector<Complex> S, V, I;
    explicit Kept(std::size_t n) : S(nodeCount * n), V(nodeCount * n), I(branchCount * n) {}
};

Parts partsOf(std::vector<Complex>& values, std::size_t first) {
    double* real = reinterpret_cast<double*>(values.data() + first);
    return {real, real + 1, 2};
}

struct Solving {
    std::size_t chunk = std::size_t{1} << 30, threads = 1;
    KernelPath lanes = KernelPath::wideLanes;
    Kept* kept = nullptr;
    bool limitFigures = true;  // the case figures of the limits asked for
};

void solveStudy(const Study& s, const Inputs& in, const Limits& limits, const Solving& run, Outcome& out) {
    const study::Plan& plan = planOf(s);
    const bool complexLoads = plan.complexLoads();
    for (std::size_t done = 0; done < s.cases; done += run.chunk) {
        study::ChunkRequest request;
        request.impedance = {in.impedance.data(), in.impedance.data() + branchCount, 1};
        request.first = 1 + done;
        request.count = std::min(run.chunk, s.cases - done);
        if (s.givenLoads) {
            request.loads = {in.loadReal.data() + done * nodeCount,
                             complexLoads ? in.loadImag.data() + done * nodeCount : nullptr, 1};
        } else {
            request.plan = &plan;
        }
        request.sharedStart = in.start.size() == nodeCount;
        request.start = {in.start.data() + (request.sharedStart ? 0 : done * nodeCount), nullptr, 1};
        request.baseVoltage = s.baseVoltage;
        request.threads = run.threads;
        request.lanes = run.lanes;
        if (run.kept) {
            request.keptS = partsOf(run.kept->S, done * nodeCount);
            request.keptV = partsOf(run.kept->V, done * nodeCount);
            request.keptI = partsOf(run.kept->I, done * branchCount);
        }
        if (!limits.ampacity.empty()) request.ampacity = limits.ampacity.data();
        request.reverseFlowLimit = limits.reverse;
        if (!limits.chosen.empty()) request.reverseBranches = limits.chosen.data();
        request.voltageChangeLimit = limits.change;
        study::NodeFigures nodes;
        study::LimitFigures found;
        study::Failure failure;
        ASSERT_TRUE(study::solveChunk(request, out.at(done, run.limitFigures), nodes, found, failure))
            << failure.message;
        out.nodes.join(nodes);
        out.limits.join(found);
    }
}

// The plan's cases without their units, solved here: the plan with every
// kind's units set to none, its loads made and given to a chunk.
struct Bare {
    std::vector<Complex> V;
    std::vector<double> change;
};

Bare solvedWithoutUnits(const Study& s, const Inputs& in) {
    study::Plan plan = planOf(s);
    for (std::size_t k = 0; k < plan.kinds.size(); ++k) plan.kinds[k].units = 0;
    std::vector<double> real(nodeCount * s.cases), imag(nodeCount * s.cases);
    study::Failure failure;
    EXPECT_TRUE(study::makeLoads(plan, 1, s.cases, {real.data(), imag.data(), 1}, nullptr, failure));
    Study given = s;
    given.givenLoads = true;
    Inputs bareIn = in;
    bareIn.loadReal = real;
    bareIn.loadImag = plan.complexLoads() ? imag : std::vector<double>(real.size(), 0.0);
    Bare bare{std::vector<Complex>(nodeCount * s.cases), {}};
    Kept kept(s.cases);
    Outcome out(s.cases, 0);
    Solving run;
    run.kept = &kept;
    run.limitFigures = false;
    solveStudy(given, bareIn, Limits{}, run, out);
    bare.V = kept.V;
    bare.change = out.change;
    return bare;
}

// The active power toward the source through branch b of a case, from the
// kept outputs alone: the power its child end draws (S of the child, VA
// three-phase) and the branch's three phases' loss (3 |I|^2 Z, I per
// phase), as the sweep sums them into the parent; negated.
double towardSource(const Complex* S, const Complex* I, const std::vector<double>& z, std::size_t b) {
    const Complex impedance(z[b], z[branchCount + b]);
    const Complex sending = S[feederBranches[b].child] + 3 * std::norm(I[b]) * impedance;
    return -sending.real();
}

// What the chunk should have given, from the kept outputs and the run's
// per-case change.
struct Oracle {
    std::vector<double> maxLoading, maxLoadingBranch, maxVoltageChange;
    std::vector<std::uint8_t> violations;
    study::LimitFigures limits;
    std::size_t counted = 0;    // settled cases without NaN
    std::size_t ambiguous = 0;  // flows too near the limit for two formulas to agree on
};

Oracle oracleOf(const Study& s, const Inputs& in, const Limits& limits, const Kept& kept, const Outcome& out,
                const Bare* bare) {
    Oracle o;
    const std::size_t n = s.cases;
    o.maxLoading.assign(n, -1);
    o.maxLoadingBranch.assign(n, -1);
    o.maxVoltageChange.assign(n, -1);
    o.violations.assign(n, 0);
    for (std::size_t c = 0; c < n; ++c) {
        const Complex* S = &kept.S[c * nodeCount];
        const Complex* V = &kept.V[c * nodeCount];
        const Complex* I = &kept.I[c * branchCount];
        const bool settled = out.change[c] < 1e-6;
        const double base = s.baseVoltage > 0 ? s.baseVoltage : std::abs(V[0]);
        bool holdsNaN = false;
        for (int k = 0; k < nodeCount; ++k) holdsNaN = holdsNaN || std::isnan(std::abs(V[k]));
        std::uint8_t bits = 0;
        for (int k = 1; k < nodeCount; ++k) {
            if (std::abs(V[k]) / base > study::defaultBandHigh) bits |= violation::overBand;
            if (std::abs(V[k]) / base < study::defaultBandLow) bits |= violation::underBand;
        }
        const bool counted = settled && !holdsNaN;
        o.counted += counted;
        if (!limits.ampacity.empty()) {
            double most = -1;
            for (std::size_t b = 0; b < branchCount; ++b) {
                const double loading = std::abs(I[b]) / limits.ampacity[b];
                if (loading > most) most = loading, o.maxLoadingBranch[c] = static_cast<double>(b);
                if (std::abs(I[b]) > limits.ampacity[b]) bits |= violation::overAmpacity;
                if (!counted) continue;
                o.limits.branchMaxCurrent[b] = std::isnan(o.limits.branchMaxCurrent[b])
                                                   ? std::abs(I[b])
                                                   : std::max(o.limits.branchMaxCurrent[b], std::abs(I[b]));
                o.limits.branchOverAmpacity[b] += std::abs(I[b]) > limits.ampacity[b];
            }
            o.maxLoading[c] = most;
            if (holdsNaN) o.maxLoading[c] = o.maxLoadingBranch[c] = notANumber;
        }
        if (!std::isnan(limits.reverse)) {
            bool back = -S[0].real() > limits.reverse;
            o.limits.reverseFlowCount += counted && back;
            for (std::size_t b = 0; b < limits.chosen.size(); ++b) {
                if (limits.chosen[b] == 0) continue;
                const double flow = towardSource(S, I, in.impedance, b);
                o.ambiguous += counted && std::fabs(flow - limits.reverse) <= 1e-9 * std::fabs(limits.reverse);
                back = back || flow > limits.reverse;
                o.limits.branchReverseCount[b] += counted && flow > limits.reverse;
            }
            if (back) bits |= violation::reverseFlow;
        }
        if (bare) {
            const Complex* without = &bare->V[c * nodeCount];
            double most = -1;
            bool movedNaN = holdsNaN;
            bool beyond = false;
            const bool both = counted && bare->change[c] < 1e-6;
            for (int k = 0; k < nodeCount; ++k) {
                const double moved = std::fabs(std::abs(V[k]) - std::abs(without[k])) / base;
                movedNaN = movedNaN || std::isnan(moved);
                most = std::max(most, moved);
                beyond = beyond || moved > limits.change;
                if (both) o.limits.nodeChangeCount[k] += moved > limits.change;
            }
            o.maxVoltageChange[c] = movedNaN ? notANumber : most;
            if (both && !movedNaN && beyond) bits |= violation::voltageChange;
        }
        o.violations[c] = settled ? bits : violation::notSettled;
    }
    return o;
}

// A limit about `share` of the cases pass (each case's largest value in
// `heads`), in a gap between two of `values` wide enough that a figure
// computed another way falls on the same side.
double limitAmong(std::vector<double> values, std::vector<double> heads, double share) {
    std::sort(heads.begin(), heads.end());
    std::sort(values.begin(), values.end());
    EXPECT_GT(heads.size(), 2u);
    const double target = heads[static_cast<std::size_t>((1 - share) * (heads.size() - 1))];
    for (auto k = std::lower_bound(values.begin(), values.end(), target); k + 1 < values.end(); ++k)
        if (k[1] - k[0] > 1e-6 * std::fabs(k[0])) return (k[0] + k[1]) / 2;
    ADD_FAILURE() << "no gap among the values";
    return values.back();
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The studies of the table and which limits each asks, set where they bind:
// the branches nearest the source given an ampacity about their median
// current (the rest one a third above theirs), an export limit a third of
// the settled cases pass (the source's and every other branch's flow
// toward it), a voltage change limit a quarter of the node changes pass.
struct Row {
    Study study;
    bool ampacity, reverse, change;
};
const Row table[] = {
    {{"heavy loads given, some unsettled", 2, 2000, true, 5, false, 12000}, true, true, false},
    {{"solar made from its plan, a start per case", 7, 3000, false, 1, false, 0, true}, true, true, true},
    {{"solar given, a NaN case and a case of no loads", 7, 3000, true, 1, true, 0}, true, true, false},
    {{"a load kind of two units, from its plan, another base", 5, 2100, false, 1, false, 12500}, true, false, true},
    {{"heavy loads and generation, from its plan", 0, 2000, false, 1, false, 12000}, true, true, true},
};

Limits bindingLimits(const Row& row, const Inputs& in, const Kept& plain, const Outcome& plainOut,
                     const Bare* bare) {
    const Study& s = row.study;
    Limits limits;
    std::vector<double> exports, largestExports, changes, largestChanges;
    std::vector<std::vector<double>> currents(branchCount);
    for (std::size_t c = 0; c < s.cases; ++c) {
        if (!(plainOut.change[c] < 1e-6) || std::isnan(plainOut.minVoltage[c])) continue;
        const Complex* S = &plain.S[c * nodeCount];
        const Complex* I = &plain.I[c * branchCount];
        for (std::size_t b = 0; b < branchCount; ++b) currents[b].push_back(std::abs(I[b]));
        exports.push_back(-S[0].real());
        largestExports.push_back(exports.back());
        for (std::size_t b = 1; b < branchCount; b += 2) {
            exports.push_back(towardSource(S, I, in.impedance, b));
            largestExports.back() = std::max(largestExports.back(), exports.back());
        }
        const double base = s.baseVoltage > 0 ? s.baseVoltage : std::abs(plain.V[c * nodeCount]);
        double largest = 0;
        for (int k = 0; bare && k < nodeCount; ++k) {
            const double without = std::abs(bare->V[c * nodeCount + k]);
            changes.push_back(std::fabs(std::abs(plain.V[c * nodeCount + k]) - without) / base);
            largest = std::max(largest, changes.back());
        }
        if (bare && bare->change[c] < 1e-6) largestChanges.push_back(largest);
    }
    if (row.ampacity) {
        for (std::size_t b = 0; b < branchCount; ++b) {
            std::sort(currents[b].begin(), currents[b].end());
            const double median = currents[b][currents[b].size() / 2];
            limits.ampacity.push_back(b < 3 ? median : 1.3 * median + 1);
        }
    }
    if (row.reverse) {
        limits.reverse = limitAmong(exports, largestExports, 1.0 / 3);
        limits.chosen.assign(branchCount, 0);
        for (std::size_t b = 1; b < branchCount; b += 2) limits.chosen[b] = 1;
    }
    if (row.change) limits.change = limitAmong(changes, largestChanges, 0.25);
    return limits;
}

TEST(StudyLimits, FiguresAreTheKeptOutputsCountedWhereEachLimitBinds) {
    for (const Row& row : table) {
        const Study& s = row.study;
        SCOPED_TRACE(s.name);
        const Inputs in = inputsOf(s);
        const std::size_t kinds = planOf(s).kinds.size();
        Kept plain(s.cases);
        Outcome plainOut(s.cases, kinds);
        Solving plainRun;
        plainRun.kept = &plain;
        solveStudy(s, in, Limits{}, plainRun, plainOut);
        Bare bare;
        if (row.change) bare = solvedWithoutUnits(s, in);
        const Limits limits = bindingLimits(row, in, plain, plainOut, row.change ? &bare : nullptr);

        Kept kept(s.cases);
        Outcome out(s.cases, kinds);
        Solving run;
        run.kept = &kept;
        run.threads = 0;
        solveStudy(s, in, limits, run, out);
        const Oracle o = oracleOf(s, in, limits, kept, out, row.change ? &bare : nullptr);
        ASSERT_EQ(o.ambiguous, 0u);

        std::size_t unsettled = 0, nanCases = 0, someBit[64] = {};
        for (std::size_t c = 0; c < s.cases; ++c) {
            unsettled += !(out.change[c] < 1e-6);
            nanCases += std::isnan(out.minVoltage[c]);
            EXPECT_EQ(out.violations[c], o.violations[c]) << "case " << c + 1;
            for (int bit = 0; bit < 6; ++bit) someBit[bit] += (out.violations[c] >> bit) & 1;
            if (row.ampacity) {
                EXPECT_TRUE(sameBits(out.maxLoading[c], o.maxLoading[c])) << "case " << c + 1;
                EXPECT_TRUE(sameBits(out.maxLoadingBranch[c], o.maxLoadingBranch[c])) << "case " << c + 1;
            }
            if (row.change) {
                EXPECT_TRUE(sameBits(out.maxVoltageChange[c], o.maxVoltageChange[c])) << "case " << c + 1;
            }
        }
        EXPECT_EQ(out.limits.reverseFlowCount, o.limits.reverseFlowCount);
        for (std::size_t b = 0; b < branchCount; ++b) {
            EXPECT_TRUE(sameBits(out.limits.branchMaxCurrent[b], o.limits.branchMaxCurrent[b])) << "branch " << b;
            EXPECT_EQ(out.limits.branchOverAmpacity[b], o.limits.branchOverAmpacity[b]) << "branch " << b;
            EXPECT_EQ(out.limits.branchReverseCount[b], o.limits.branchReverseCount[b]) << "branch " << b;
        }
        double changes = 0;
        for (int k = 0; k < nodeCount; ++k) {
            EXPECT_EQ(out.limits.nodeChangeCount[k], o.limits.nodeChangeCount[k]) << "node " << k;
            changes += out.limits.nodeChangeCount[k];
        }

        // Each limit asked binds some counted cases and not all.
        const double counted = static_cast<double>(o.counted);
        if (row.ampacity) {
            EXPECT_GT(out.limits.branchOverAmpacity[0], 0);
            EXPECT_LT(out.limits.branchOverAmpacity[0], counted);
        }
        if (row.reverse) {
            double throughBranches = 0;
            for (double count : out.limits.branchReverseCount) throughBranches += count;
            EXPECT_GT(out.limits.reverseFlowCount + throughBranches, 0);
            EXPECT_GT(someBit[3], 0u);
            EXPECT_LT(someBit[3], counted);
        }
        if (row.change) {
            std::size_t onlyWithUnits = 0;  // settled with the units, not without them
            for (std::size_t c = 0; c < s.cases; ++c)
                onlyWithUnits += out.change[c] < 1e-6 && !(bare.change[c] < 1e-6);
            if (s.plan == 0) {
                EXPECT_GT(onlyWithUnits, 0u);
            }
            EXPECT_GT(changes, 0);
            EXPECT_GT(someBit[4], 0u);
            EXPECT_LT(someBit[4], counted);
        }
        if (s.givenLoads && s.scale > 1) {
            EXPECT_GT(unsettled, 0u);
        }
        if (s.withNaN) {
            EXPECT_EQ(nanCases, 1u);
            EXPECT_EQ(out.maxLoading[zeroCase - 1], 0);
        }
        EXPECT_EQ(someBit[5], unsettled);

        // The figures that were there before come out as without limits.
        for (std::size_t c = 0; c < s.cases; ++c) {
            ASSERT_TRUE(sameBits(out.minVoltage[c], plainOut.minVoltage[c]) &&
                        sameBits(out.change[c], plainOut.change[c]) &&
                        sameBits(out.losses[2 * c + 1], plainOut.losses[2 * c + 1]))
                << "case " << c + 1;
        }
        EXPECT_EQ(std::memcmp(out.nodes.below, plainOut.nodes.below, sizeof out.nodes.below), 0);
    }
}

// The module's currents are per phase and its S three-phase over a
// line-to-line V: what the branch's child end draws is sqrt(3) V conj(I),
// so a figure that left out sqrt(3), or took 3, would show here first.
TEST(StudyLimits, TheModulesPowerIsSqrt3TimesVoltageTimesCurrent) {
    const Study s = table[1].study;
    const Inputs in = inputsOf(s);
    Kept kept(s.cases);
    Outcome out(s.cases, planOf(s).kinds.size());
    Solving run;
    run.kept = &kept;
    solveStudy(s, in, Limits{}, run, out);
    for (std::size_t c = 0; c < s.cases; c += 97) {
        if (!(out.change[c] < 1e-6)) continue;
        for (std::size_t b = 0; b < branchCount; ++b) {
            const int child = feederBranches[b].child;
            const Complex drawn = std::sqrt(3.0) * kept.V[c * nodeCount + child] * std::conj(kept.I[c * branchCount + b]);
            EXPECT_NEAR(std::abs(drawn - kept.S[c * nodeCount + child]), 0, 1e-6 * std::abs(kept.S[c * nodeCount + child]) + 1e-6)
                << "case " << c + 1 << ", branch " << b;
        }
    }
}

// Where an ampacity's square is not a plain number the loadings come from
// every current's modulus, the squares deciding nothing: ampacities 2^600
// times as large give the same branch and maxima and loadings 2^-600 times
// as large, bit for bit (a power of two scales without rounding), the one
// path against the other.
TEST(StudyLimits, LoadingsAreTheModuliWhereTheSquaresCannotDecide) {
    Row row = table[2];  // a case of NaN, a case of loadings tied at 0
    row.reverse = row.change = false;
    const Study& s = row.study;
    const Inputs in = inputsOf(s);
    const std::size_t kinds = planOf(s).kinds.size();
    Kept plain(s.cases);
    Outcome plainOut(s.cases, kinds);
    Solving plainRun;
    plainRun.kept = &plain;
    solveStudy(s, in, Limits{}, plainRun, plainOut);
    Limits limits = bindingLimits(row, in, plain, plainOut, nullptr);
    Outcome squares(s.cases, kinds), moduli(s.cases, kinds);
    solveStudy(s, in, limits, Solving{}, squares);
    const double scale = std::ldexp(1.0, 600);
    for (double& ampacity : limits.ampacity) ampacity *= scale;
    solveStudy(s, in, limits, Solving{}, moduli);
    for (std::size_t c = 0; c < s.cases; ++c) {
        ASSERT_TRUE(sameBits(moduli.maxLoading[c] * scale, squares.maxLoading[c])) << "case " << c + 1;
        ASSERT_TRUE(sameBits(moduli.maxLoadingBranch[c], squares.maxLoadingBranch[c])) << "case " << c + 1;
    }
    double over = 0;
    for (std::size_t b = 0; b < branchCount; ++b) {
        EXPECT_TRUE(sameBits(moduli.limits.branchMaxCurrent[b], squares.limits.branchMaxCurrent[b])) << "branch " << b;
        EXPECT_EQ(moduli.limits.branchOverAmpacity[b], 0) << "branch " << b;
        over += squares.limits.branchOverAmpacity[b];
    }
    EXPECT_GT(over, 0);
}

// Every figure of the limits, and the installed powers, come out the same
// bits on one thread or four, in one chunk or two joined or many, on the
// wide lanes or the build's own, kept or not; and the installed powers are
// the draws' installed, bit for bit.
TEST(StudyLimits, TheSameBitsOnAnyThreadsAndChunksAndTheDrawsInstalledPower) {
    const Row& row = table[1];
    const Study& s = row.study;
    const Inputs in = inputsOf(s);
    const study::Plan& plan = planOf(s);
    const std::size_t kinds = plan.kinds.size();
    ASSERT_GT(kinds, 0u);
    Kept plain(s.cases);
    Outcome plainOut(s.cases, kinds);
    Solving plainRun;
    plainRun.kept = &plain;
    solveStudy(s, in, Limits{}, plainRun, plainOut);
    const Bare bare = solvedWithoutUnits(s, in);
    const Limits limits = bindingLimits(row, in, plain, plainOut, &bare);
    Kept kept(s.cases);
    const struct {
        std::size_t chunk, threads;
        KernelPath lanes;
        bool keep;
    } runs[] = {{1u << 30, 1, KernelPath::wideLanes, true},
                {1u << 30, 4, KernelPath::wideLanes, false},
                {1237, 4, KernelPath::wideLanes, false},
                {333, 3, KernelPath::lanes, false},
                {1u << 30, 1, KernelPath::lanes, false}};
    std::vector<Outcome> outcomes;
    for (const auto& r : runs) {
        outcomes.emplace_back(s.cases, kinds);
        Solving run;
        run.chunk = r.chunk;
        run.threads = r.threads;
        run.lanes = r.lanes;
        run.kept = r.keep ? &kept : nullptr;
        solveStudy(s, in, limits, run, outcomes.back());
    }
    const Outcome& first = outcomes[0];
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        const Outcome& o = outcomes[i];
        SCOPED_TRACE("chunks of " + std::to_string(runs[i].chunk) + ", threads " + std::to_string(runs[i].threads));
        EXPECT_EQ(o.violations, first.violations);
        EXPECT_EQ(std::memcmp(o.maxLoading.data(), first.maxLoading.data(), s.cases * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(o.maxLoadingBranch.data(), first.maxLoadingBranch.data(), s.cases * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(o.maxVoltageChange.data(), first.maxVoltageChange.data(), s.cases * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(o.installed.data(), first.installed.data(), kinds * s.cases * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(&o.limits, &first.limits, sizeof o.limits), 0);
    }

    // The installed powers are what the draws give, and the figures asked
    // for besides them are the same without them.
    study::Drawn drawn;
    std::vector<std::vector<double>> node(kinds), size(kinds), power(kinds), present(kinds), installed(kinds);
    for (std::size_t k = 0; k < kinds; ++k) {
        const std::size_t units = plan.kinds[k].units * s.cases;
        node[k].resize(units), size[k].resize(units), power[k].resize(2 * units), present[k].resize(units);
        installed[k].resize(s.cases);
        drawn.kinds[k] = {node[k].data(), size[k].data(), {power[k].data(), power[k].data() + 1, 2},
                          present[k].data(), installed[k].data()};
    }
    study::Failure failure;
    ASSERT_TRUE(study::drawOnThreads(plan, 1, s.cases, drawn, 1, failure));
    std::size_t withUnits = 0;
    for (std::size_t c = 0; c < s.cases; ++c) {
        for (std::size_t k = 0; k < kinds; ++k) {
            EXPECT_TRUE(sameBits(first.installed[c * kinds + k], installed[k][c])) << "case " << c + 1 << ", kind " << k;
            withUnits += installed[k][c] > 0;
        }
    }
    EXPECT_GT(withUnits, 0u);
}

// Each kind's installed power, in chunks of any size, is what the draws
// give: a drawn number of units counts only those present, a kind of no
// units has none; asking for it changes no other figure.
TEST(StudyLimits, InstalledPowerCountsTheUnitsPresent) {
    study::Plan plan = plans()[4]->plan;  // a load kind of two units
    ASSERT_EQ(plan.kinds.size(), 1u);
    plan.kinds[0].drawnCount = true;
    plan.kinds[0].fewestUnits = 0;
    study::UnitKind none = plan.kinds[0], generation = plan.kinds[0];
    none.units = 0;
    generation.sign = -1;
    generation.units = 3;
    generation.drawnCount = false;
    generation.sizeLow = 1e4, generation.sizeHigh = 5e4;  // VA
    plan.kinds.push_back(none);
    plan.kinds.push_back(generation);
    constexpr std::size_t cases = 700;
    const std::size_t kinds = plan.kinds.size();
    const Inputs in;
    study::Drawn drawn;
    std::vector<std::vector<double>> node(kinds), size(kinds), power(kinds), present(kinds), installed(kinds);
    for (std::size_t k = 0; k < kinds; ++k) {
        const std::size_t units = plan.kinds[k].units * cases;
        node[k].resize(units), size[k].resize(units), power[k].resize(2 * units), present[k].resize(units);
        installed[k].resize(cases);
        drawn.kinds[k] = {node[k].data(), size[k].data(), {power[k].data(), power[k].data() + 1, 2},
                          present[k].data(), installed[k].data()};
    }
    study::Failure failure;
    ASSERT_TRUE(study::drawOnThreads(plan, 1, cases, drawn, 1, failure));
    Outcome asked(cases, kinds), plain(cases, kinds);
    for (Outcome* out : {&asked, &plain}) {
        for (const std::size_t chunk : {std::size_t{cases}, std::size_t{100}, std::size_t{1}}) {
            for (std::size_t done = 0; done < cases; done += chunk) {
                study::ChunkRequest request;
                request.impedance = {in.impedance.data(), in.impedance.data() + branchCount, 1};
                request.plan = &plan;
                request.first = 1 + done;
                request.count = std::min(chunk, cases - done);
                request.sharedStart = true;
                request.start = {in.start.data(), nullptr, 1};
                request.threads = 2;
                study::CaseFigures f = out->at(done, false);
                if (out == &asked) f.installed = out->installed.data() + done * kinds;
                study::NodeFigures nodes;
                ASSERT_TRUE(study::solveChunk(request, f, nodes, failure)) << failure.message;
            }
            std::size_t withoutLoads = 0;
            for (std::size_t c = 0; out == &asked && c < cases; ++c) {
                for (std::size_t k = 0; k < kinds; ++k)
                    EXPECT_TRUE(sameBits(out->installed[c * kinds + k], installed[k][c]))
                        << "case " << c + 1 << ", kind " << k << ", chunks of " << chunk;
                withoutLoads += installed[0][c] == 0;
            }
            if (out == &asked) {
                EXPECT_GT(withoutLoads, 0u);
            }
        }
    }
    EXPECT_EQ(std::memcmp(asked.minVoltage.data(), plain.minVoltage.data(), cases * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(asked.losses.data(), plain.losses.data(), 2 * cases * sizeof(double)), 0);
    EXPECT_TRUE(std::all_of(plain.installed.begin(), plain.installed.end(), [](double v) { return v == -1; }));
}

// Given loads have no units to leave out: a voltage change limit asked of
// them is refused before anything is solved.
TEST(StudyLimits, AVoltageChangeLimitNeedsAPlan) {
    const Inputs in;
    std::vector<double> loads(nodeCount * 3, 1e5);
    study::ChunkRequest request;
    request.impedance = {in.impedance.data(), in.impedance.data() + branchCount, 1};
    request.loads = {loads.data(), nullptr, 1};
    request.count = 3;
    request.sharedStart = true;
    request.start = {in.start.data(), nullptr, 1};
    request.voltageChangeLimit = 0.01;
    Outcome out(3, 0);
    out.passes.assign(3, -1);
    study::NodeFigures nodes;
    study::Failure failure;
    EXPECT_FALSE(study::solveChunk(request, out.at(0, true), nodes, failure));
    EXPECT_STREQ(failure.identifier, "feedersweep:study:VoltageChange");
    EXPECT_EQ(out.passes[0], -1);
}

}  // namespace
