#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include "feeder_facts.h"
#include "kernel_probes.h"
#include "sample_feeder.h"
#include "sweep.h"

namespace {

using Complex = std::complex<double>;
const double nan = std::numeric_limits<double>::quiet_NaN();
const Complex nanBoth{nan, nan};

struct CaseInput {
    ComplexVector branchImpedance, branchSpare, nodeLoad, nodeVoltageStart;
};

struct Solved {
    ComplexVector nodePower, nodeVoltage, branchCurrent;
    int passes = 0;
    double finalVoltageChange = 0;
};

Solved solve(CaseInput in) {
    Solved out;
    out.passes = CCsolveFBSM(in.branchImpedance, in.branchSpare, in.nodeLoad, in.nodeVoltageStart, out.nodePower,
                             out.nodeVoltage, out.branchCurrent, &out.finalVoltageChange);
    return out;
}

bool bitsEqual(const ComplexVector& a, const ComplexVector& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex)) == 0);
}

const SampleFeeder feeder = makeSampleFeeder();
constexpr double sourceVoltage = sampleSourceVoltage;
constexpr int zeroStartNode = 7;  // an end node four branches out: path 7 -> 4 -> 3 -> 1 -> 0

CaseInput realistic(double level) {
    return {feeder.branchImpedance, ComplexVector(branchCount), scaledLoad(feeder, level), flatStart()};
}

// Expected results; an entry of nanBoth means "NaN in both parts", any other
// entry must match exactly. An absent vector is not checked here.
struct Expected {
    std::optional<ComplexVector> nodePower, nodeVoltage, branchCurrent;
};

void expectEntries(const ComplexVector& actual, const ComplexVector& expected, const char* what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::isnan(expected[i].real())) {
            EXPECT_TRUE(std::isnan(actual[i].real()) && std::isnan(actual[i].imag()))
                << what << "[" << i << "] = " << actual[i] << ", expected NaN";
        } else {
            EXPECT_EQ(actual[i], expected[i]) << what << "[" << i << "]";
        }
    }
}

// Node powers when no branch has losses: each node its own load plus its
// children's sums, added in the backward sweep's order.
ComplexVector subtreeSums(const ComplexVector& load) {
    ComplexVector sum(load);
    for (int b = branchCount - 1; b >= 0; --b) sum[feederBranches[b].parent] += sum[feederBranches[b].child];
    return sum;
}

ComplexVector withNanAtFeedingNodes(ComplexVector power) {
    for (int node : feedingNodes) power[node] = nanBoth;
    return power;
}

ComplexVector nanBeyondSource(Complex source) {
    ComplexVector voltage(nodeCount, nanBoth);
    voltage[0] = source;
    return voltage;
}

struct EdgeCase {
    const char* name;
    std::function<CaseInput()> make;
    int passes;
    std::function<Expected(const CaseInput&)> expected;
};

const std::vector<EdgeCase> edgeCases = {
    {"zero loads, start at the source voltage",
     [] { return CaseInput{feeder.branchImpedance, {}, ComplexVector(nodeCount), flatStart()}; }, 1,
     [](const CaseInput&) {
         return Expected{ComplexVector(nodeCount), flatStart(), ComplexVector(branchCount)};
     }},
    {"zero loads, other starts",
     [] {
         ComplexVector start(nodeCount, Complex(11000.0, -300.0));
         start[0] = sourceVoltage;
         return CaseInput{feeder.branchImpedance, {}, ComplexVector(nodeCount), start};
     },
     2,
     [](const CaseInput&) {
         return Expected{ComplexVector(nodeCount), flatStart(), ComplexVector(branchCount)};
     }},
    {"zero impedances",
     [] { return CaseInput{ComplexVector(branchCount), {}, scaledLoad(feeder, 0.8), flatStart()}; }, 2,
     [](const CaseInput& in) { return Expected{subtreeSums(in.nodeLoad), flatStart(), std::nullopt}; }},
    {"one zero start, loads at every node",
     [] {
         CaseInput in = realistic(0.8);
         in.nodeLoad[0] = Complex(20e3, 5e3);
         in.nodeVoltageStart[zeroStartNode] = 0.0;
         return in;
     },
     2,
     [](const CaseInput& in) {
         return Expected{withNanAtFeedingNodes(in.nodeLoad), nanBeyondSource(sourceVoltage),
                         ComplexVector(branchCount, nanBoth)};
     }},
    {"zero starts everywhere but the source",
     [] {
         CaseInput in = realistic(0.8);
         in.nodeVoltageStart.assign(nodeCount, 0.0);
         in.nodeVoltageStart[0] = sourceVoltage;
         return in;
     },
     1,
     [](const CaseInput& in) {
         return Expected{withNanAtFeedingNodes(in.nodeLoad), nanBeyondSource(sourceVoltage),
                         ComplexVector(branchCount, nanBoth)};
     }},
    {"one zero start, zero loads",
     [] {
         CaseInput in{feeder.branchImpedance, {}, ComplexVector(nodeCount), flatStart()};
         in.nodeVoltageStart[zeroStartNode] = 0.0;
         return in;
     },
     1,
     [](const CaseInput&) {
         ComplexVector power(nodeCount), current(branchCount);
         for (int node : {4, 3, 1, 0}) power[node] = nanBoth;
         for (int node : {zeroStartNode, 4, 3, 1}) current[feedingBranchOf(node)] = nanBoth;
         return Expected{power, nanBeyondSource(sourceVoltage), current};
     }},
    {"all inputs zero",
     [] {
         return CaseInput{ComplexVector(branchCount), {}, ComplexVector(nodeCount), ComplexVector(nodeCount)};
     },
     1,
     [](const CaseInput& in) {
         return Expected{withNanAtFeedingNodes(in.nodeLoad), nanBeyondSource(0.0),
                         ComplexVector(branchCount, nanBoth)};
     }},
    {"overloaded feeder", [] { return realistic(overloadLevel); }, maxIterations,
     [](const CaseInput&) { return Expected{}; }},
};

TEST(SweepEdgeCases, ExactResultsAndPassCounts) {
    for (const EdgeCase& edge : edgeCases) {
        SCOPED_TRACE(edge.name);
        const CaseInput in = edge.make();
        const Solved out = solve(in);
        EXPECT_EQ(out.passes, edge.passes);
        const Expected expected = edge.expected(in);
        if (expected.nodePower) expectEntries(out.nodePower, *expected.nodePower, "nodePower");
        if (expected.nodeVoltage) expectEntries(out.nodeVoltage, *expected.nodeVoltage, "nodeVoltage");
        if (expected.branchCurrent) expectEntries(out.branchCurrent, *expected.branchCurrent, "branchCurrent");
    }
}

TEST(SweepEdgeCases, FinalVoltageChange) {
    // Cases that end by the test with every voltage reproduced report exactly 0.
    for (int i : {0, 1, 2}) EXPECT_EQ(solve(edgeCases[i].make()).finalVoltageChange, 0.0) << edgeCases[i].name;
    // NaN voltages: the change is not a number.
    EXPECT_TRUE(std::isnan(solve(edgeCases[3].make()).finalVoltageChange));
    // A feeder that never settles still swings by far more than a volt at pass 100.
    EXPECT_GT(solve(realistic(overloadLevel)).finalVoltageChange, 1.0);
    for (int hour = 0; hour < 24; ++hour)
        EXPECT_LT(solve(realistic(dailyLoadLevel(hour))).finalVoltageChange, 1e-9) << "hour " << hour;
}

std::vector<CaseInput> everyCase() {
    std::vector<CaseInput> cases;
    for (const EdgeCase& edge : edgeCases) cases.push_back(edge.make());
    for (int hour = 0; hour < 24; ++hour) cases.push_back(realistic(dailyLoadLevel(hour)));
    return cases;
}

TEST(SweepIdentities, SourceVoltageEndNodeLoadsAndUntouchedInputs) {
    for (const CaseInput& in : everyCase()) {
        CaseInput call = in;
        ComplexVector power(3), voltage(100), current;  // any prior size
        CCsolveFBSM(call.branchImpedance, call.branchSpare, call.nodeLoad, call.nodeVoltageStart, power, voltage,
                    current);
        EXPECT_TRUE(bitsEqual(call.branchImpedance, in.branchImpedance));
        EXPECT_TRUE(bitsEqual(call.branchSpare, in.branchSpare));
        EXPECT_TRUE(bitsEqual(call.nodeLoad, in.nodeLoad));
        EXPECT_TRUE(bitsEqual(call.nodeVoltageStart, in.nodeVoltageStart));
        ASSERT_EQ(power.size(), 35u);
        ASSERT_EQ(voltage.size(), 35u);
        ASSERT_EQ(current.size(), 34u);
        EXPECT_EQ(std::memcmp(&voltage[0], &in.nodeVoltageStart[0], sizeof(Complex)), 0);
        for (int node = 0; node < nodeCount; ++node) {
            if (!isEndNode(node)) continue;
            EXPECT_EQ(std::memcmp(&power[node], &in.nodeLoad[node], sizeof(Complex)), 0) << "node " << node;
        }
    }
}

TEST(SweepIdentities, SpareValuesChangeNothing) {
    const ComplexVector spares[] = {{}, ComplexVector(branchCount, Complex(nan, -1e300)),
                                    ComplexVector(1000, Complex(7.0, 3.0))};
    for (const CaseInput& in : everyCase()) {
        const Solved reference = solve(in);
        for (const ComplexVector& spare : spares) {
            CaseInput other = in;
            other.branchSpare = spare;
            const Solved out = solve(other);
            EXPECT_EQ(out.passes, reference.passes);
            EXPECT_TRUE(bitsEqual(out.nodePower, reference.nodePower));
            EXPECT_TRUE(bitsEqual(out.nodeVoltage, reference.nodeVoltage));
            EXPECT_TRUE(bitsEqual(out.branchCurrent, reference.branchCurrent));
        }
    }
}

TEST(SweepIdentities, ShortInputsAreRefusedNotOverrun) {
    CaseInput in = realistic(0.5);
    in.nodeLoad.pop_back();
    EXPECT_THROW(solve(in), std::invalid_argument);
    in = realistic(0.5);
    in.branchImpedance.resize(10);
    EXPECT_THROW(solve(in), std::invalid_argument);
}

// Independent of how the sweep is written: the settled results of every hour
// of the day must satisfy Ohm's law on every branch, the definition of the
// branch current from the power entering its child node, and the balance of
// power at the source.
TEST(SweepCircuitLaws, RealisticDaySatisfiesTheCircuitEquations) {
    const double sqrt3 = std::sqrt(3.0);
    const double relative = 1e-12;
    for (int hour = 0; hour < 24; ++hour) {
        SCOPED_TRACE("hour " + std::to_string(hour));
        const CaseInput in = realistic(dailyLoadLevel(hour));
        const Solved out = solve(in);
        Complex balance = 0;
        for (const Complex& load : in.nodeLoad) balance += load;
        for (int b = 0; b < branchCount; ++b) {
            const int p = feederBranches[b].parent, c = feederBranches[b].child;
            const Complex z = in.branchImpedance[b], i = out.branchCurrent[b];
            const Complex drop = sqrt3 * z * i;
            EXPECT_LE(std::abs(out.nodeVoltage[c] - (out.nodeVoltage[p] - drop)), relative * std::abs(out.nodeVoltage[p]));
            const Complex definition = std::conj(out.nodePower[c] / (sqrt3 * out.nodeVoltage[c]));
            EXPECT_LE(std::abs(i - definition), relative * std::abs(i));
            balance += 3.0 * std::norm(i) * z;
        }
        EXPECT_LE(std::abs(out.nodePower[0] - balance), relative * std::abs(out.nodePower[0]));
    }
}

Complex divide(Complex n, Complex d) {
    const double numerator[2] = {n.real(), n.imag()}, denominator[2] = {d.real(), d.imag()};
    double quotient[2];
    kernelDivide(numerator, denominator, quotient);
    return {quotient[0], quotient[1]};
}

TEST(ComplexDivision, ZeroDenominatorGivesNanInBothParts) {
    for (const Complex numerator : {Complex(1, 0), Complex(0, 0), Complex(-3, 2), Complex(1e300, 1e300)}) {
        for (const Complex zero : {Complex(0, 0), Complex(-0.0, 0), Complex(0, -0.0)}) {
            const Complex q = divide(numerator, zero);
            EXPECT_TRUE(std::isnan(q.real()) && std::isnan(q.imag())) << numerator << " / " << zero;
        }
    }
    EXPECT_EQ(divide(Complex(3, 4), Complex(1, 2)), Complex(2.2, -0.4));
}

}  // namespace

namespace {

// Every result is fixed by IEEE arithmetic and the order of the operations
// alone, fused or not (the kernel fuses only where it says so), so a digest of
// the sample day's bits (and of an overloaded case, whose chaotic values
// magnify any change) catches a sum taken in another order, a factor applied
// at another step or a product fused elsewhere, which the tolerance-based
// checks cannot see. The fused builds (x86-64 AVX2 + FMA, AArch64 NEON) give
// one digest, the baseline build another. Only the pass counts could depend
// on the platform's hypot, at a change within a unit of the tolerance, which
// no case here comes near.
std::uint64_t digestOf(const ComplexVector& values, std::uint64_t digest) {
    for (const Complex& value : values) {
        for (const double part : {value.real(), value.imag()}) {
            std::uint64_t bits;
            std::memcpy(&bits, &part, sizeof bits);
            for (int byte = 0; byte < 8; ++byte) {
                digest ^= (bits >> (8 * byte)) & 0xff;
                digest *= 0x100000001b3ULL;  // FNV-1a prime
            }
        }
    }
    return digest;
}

TEST(SweepDigest, EveryBuildReproducesTheSampleDayBitForBit) {
#if defined(FEEDERSWEEP_FUSED_BUILD)
    constexpr std::uint64_t expected = 0xa8af5faf470979adULL;
#else
    constexpr std::uint64_t expected = 0x2887377b26ff4d7cULL;
#endif
    std::uint64_t digest = 0xcbf29ce484222325ULL;  // FNV-1a offset basis
    std::vector<CaseInput> cases;
    for (int hour = 0; hour < 24; ++hour) cases.push_back(realistic(dailyLoadLevel(hour)));
    cases.push_back(realistic(overloadLevel));
    for (const CaseInput& in : cases) {
        const Solved out = solve(in);
        digest = digestOf(out.nodePower, digest);
        digest = digestOf(out.nodeVoltage, digest);
        digest = digestOf(out.branchCurrent, digest);
        digest ^= static_cast<std::uint64_t>(out.passes);
    }
    EXPECT_EQ(digest, expected) << std::hex << "digest 0x" << digest;
}

}  // namespace
