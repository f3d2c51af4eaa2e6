// The batched kernel against the single-case solver, the repeating-case
// shortcut against the passes it skips, and the thread layer.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <stdexcept>
#include <vector>

#include "batch.h"
#include "case_mix.h"
#include "kernel.h"
#include "sweep.h"
#include "workers.h"

namespace {

// Kernel outputs for a batch, held as plain doubles so that whole results
// compare bit for bit.
struct Solved {
    explicit Solved(std::size_t count)
        : power(2 * count * nodeCount), voltage(2 * count * nodeCount), current(2 * count * branchCount),
          passes(count), change(count) {}
    std::vector<double> power, voltage, current, passes, change;
};

struct Kernel {
    explicit Kernel(const CaseBatch& batch) : cases(batch) {
        for (const auto& z : batch.branchImpedance) {
            impedanceReal.push_back(z.real());
            impedanceImag.push_back(z.imag());
        }
    }
    const CaseBatch& cases;
    std::vector<double> impedanceReal, impedanceImag;

    KernelColumns columns(Solved& out) const {
        const std::size_t n = cases.count;
        return {impedanceReal.data(),           impedanceImag.data(),
                cases.loadReal.data(),          cases.loadImag.data(),
                cases.startReal.data(),         cases.startImag.data(),
                out.power.data(),               out.power.data() + n * nodeCount,
                out.voltage.data(),             out.voltage.data() + n * nodeCount,
                out.current.data(),             out.current.data() + n * branchCount,
                out.passes.data(),              out.change.data()};
    }
    Solved inLanes(RepeatingCases repeating = RepeatingCases::shortcut) const {
        Solved out(cases.count);
        solveColumnsInLanes(columns(out), 0, cases.count, repeating);
        return out;
    }
    Solved oneByOne(RepeatingCases repeating = RepeatingCases::shortcut) const {
        Solved out(cases.count);
        solveColumnsOneByOne(columns(out), 0, cases.count, repeating);
        return out;
    }
};

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Case k of two results: every part of every output, the passes and the change.
::testing::AssertionResult caseMatches(const Solved& a, const Solved& b, std::size_t k, std::size_t count) {
    const struct {
        const char* name;
        const std::vector<double>& x;
        const std::vector<double>& y;
        std::size_t rows;
    } outputs[] = {{"power", a.power, b.power, nodeCount},
                   {"voltage", a.voltage, b.voltage, nodeCount},
                   {"current", a.current, b.current, branchCount}};
    for (const auto& output : outputs)
        for (std::size_t part = 0; part < 2; ++part)
            for (std::size_t i = 0; i < output.rows; ++i) {
                const std::size_t at = part * count * output.rows + k * output.rows + i;
                if (!sameBits(output.x[at], output.y[at]))
                    return ::testing::AssertionFailure() << "case " << k << " " << output.name << "[" << i << "] "
                                                         << (part ? "imag " : "real ") << output.x[at] << " vs "
                                                         << output.y[at];
            }
    if (!sameBits(a.passes[k], b.passes[k]))
        return ::testing::AssertionFailure() << "case " << k << " passes " << a.passes[k] << " vs " << b.passes[k];
    if (!sameBits(a.change[k], b.change[k]))
        return ::testing::AssertionFailure() << "case " << k << " change " << a.change[k] << " vs " << b.change[k];
    return ::testing::AssertionSuccess();
}

void expectAllCasesMatch(const Solved& a, const Solved& b, std::size_t count) {
    int failures = 0;
    for (std::size_t k = 0; k < count && failures < 10; ++k) {
        const auto result = caseMatches(a, b, k, count);
        EXPECT_TRUE(result);
        failures += !result;
    }
}

struct NamedBatch {
    const char* name;
    CaseBatch cases;
};

const std::vector<NamedBatch>& batches() {
    static const std::vector<NamedBatch> all = {
        {"mixed", mixedCases(6000)}, {"realistic day", realisticDay(3000)}, {"never settling", neverSettling(300)}};
    return all;
}

// Every case of the batch against CCsolveFBSM called on it alone.
TEST(BatchedKernel, EveryCaseEqualsTheSingleCaseSolverBitForBit) {
    for (const NamedBatch& named : batches()) {
        SCOPED_TRACE(named.name);
        const CaseBatch& cases = named.cases;
        const Solved lanes = Kernel(cases).inLanes();
        Solved single(cases.count);
        for (std::size_t k = 0; k < cases.count; ++k) {
            ComplexVector impedance = cases.branchImpedance, spare, load = cases.load(k), start = cases.start(k);
            ComplexVector power, voltage, current;
            double change = 0;
            single.passes[k] = CCsolveFBSM(impedance, spare, load, start, power, voltage, current, &change);
            single.change[k] = change;
            for (int i = 0; i < nodeCount; ++i) {
                single.power[k * nodeCount + i] = power[i].real();
                single.power[(cases.count + k) * nodeCount + i] = power[i].imag();
                single.voltage[k * nodeCount + i] = voltage[i].real();
                single.voltage[(cases.count + k) * nodeCount + i] = voltage[i].imag();
            }
            for (int b = 0; b < branchCount; ++b) {
                single.current[k * branchCount + b] = current[b].real();
                single.current[(cases.count + k) * branchCount + b] = current[b].imag();
            }
        }
        expectAllCasesMatch(lanes, single, cases.count);
    }
}

TEST(RepeatingCases, ShortcutGivesExactlyWhatPass100Gives) {
    const CaseBatch cases = realisticDay(24000);
    const Kernel kernel(cases);
    const Solved shortcut = kernel.inLanes(RepeatingCases::shortcut);
    const Solved runOut = kernel.inLanes(RepeatingCases::runOut);
    expectAllCasesMatch(shortcut, runOut, cases.count);
    // The set must hold thousands of cases that end in a swing of a few units
    // in the last place, each of which the shortcut ends early.
    std::size_t swinging = 0;
    for (std::size_t k = 0; k < cases.count; ++k)
        swinging += runOut.passes[k] == maxIterations && runOut.change[k] < 1e-9;
    EXPECT_GT(swinging, 1000u);
    // The one-case path takes the same shortcut.
    const Solved mixed = Kernel(batches()[0].cases).oneByOne(RepeatingCases::runOut);
    expectAllCasesMatch(Kernel(batches()[0].cases).oneByOne(), mixed, batches()[0].cases.count);
}

InputArray inputOf(const std::vector<double>& real, const std::vector<double>& imag) {
    return {real.data(), imag.data(), real.size()};
}

// The reported change is the largest hypot of all changes, whichever of them
// the kernel skips.
double largestHypot(const double* re, const double* im) {
    double largest = 0;
    for (int k = 0; k < nodeCount; ++k) {
        const double modulus = std::hypot(re[k], im[k]);
        if (std::isnan(modulus)) return std::numeric_limits<double>::quiet_NaN();
        largest = std::max(largest, modulus);
    }
    return largest;
}

void expectLargestHypot(const double* re, const double* im, int set) {
    const double expected = largestHypot(re, im), got = kernelLargestModulus(re, im);
    if (std::isnan(expected)) {
        ASSERT_TRUE(std::isnan(got)) << "set " << set;
    } else {
        ASSERT_EQ(got, expected) << "set " << set << ", largest " << expected;
    }
}

// Pairs of values whose sums of squares order them one way and hypot the
// other: the largest sum of squares alone would report the smaller modulus.
TEST(FinalChange, SquaresThatOrderTwoModuliWronglyDoNotDecide) {
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    int found = 0;
    for (int tries = 0; found < 40 && tries < 10000000; ++tries) {
        const double angle = unit(random) * 6.3, modulus = std::ldexp(1 + unit(random), static_cast<int>(unit(random) * 80) - 40);
        const double aRe = modulus * std::cos(angle), aIm = modulus * std::sin(angle);
        const double bRe = std::nextafter(aRe, HUGE_VAL), bIm = std::nextafter(aIm, -HUGE_VAL);
        const bool squaresSayA = aRe * aRe + aIm * aIm > bRe * bRe + bIm * bIm;
        const bool hypotSaysA = std::hypot(aRe, aIm) > std::hypot(bRe, bIm);
        if (squaresSayA == hypotSaysA || std::hypot(aRe, aIm) == std::hypot(bRe, bIm)) continue;
        double re[nodeCount] = {}, im[nodeCount] = {};
        re[3] = aRe, im[3] = aIm, re[20] = bRe, im[20] = bIm;
        re[7] = aRe / 2, im[33] = -aIm;
        expectLargestHypot(re, im, found++);
    }
    EXPECT_EQ(found, 40);
}

// Sets of values a few units apart, spread over every magnitude (within the
// range where squares are used and beyond it), with zeros, infinities and NaN.
TEST(FinalChange, IsTheLargestHypotOfAllChanges) {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    double re[nodeCount], im[nodeCount];
    for (int set = 0; set < 100000; ++set) {
        const double scale = std::ldexp(1.0, static_cast<int>(unit(random) * 2100) - 1070);
        const auto stepsFrom = [&](double x) {
            for (int steps = static_cast<int>(unit(random) * 9) - 4; steps != 0; steps += steps > 0 ? -1 : 1)
                x = std::nextafter(x, steps > 0 ? HUGE_VAL : -HUGE_VAL);
            return x;
        };
        for (int k = 0; k < nodeCount; ++k) {
            const double angle = unit(random) * 6.3, modulus = k % 7 == 6 ? unit(random) * scale : scale;
            re[k] = stepsFrom(modulus * std::cos(angle));
            im[k] = stepsFrom(modulus * std::sin(angle));
            const double special = unit(random);
            if (special < 0.002) re[k] = HUGE_VAL;
            else if (special < 0.004) im[k] = std::nan("");
            else if (special < 0.006) re[k] = im[k] = 0;
            else if (special < 0.007) im[k] = -HUGE_VAL, re[k] = std::nan("");
        }
        expectLargestHypot(re, im, set);
    }
}

// The change is found only when asked for; leaving it out must not touch
// anything else a case gives, on either path or through the batch.
TEST(FinalChange, LeftOutWhenNotAskedForAndNothingElseMoves) {
    const CaseBatch& cases = batches()[0].cases;
    const Kernel kernel(cases);
    const std::size_t n = cases.count;
    for (const auto solve : {solveColumnsInLanes, solveColumnsOneByOne}) {
        const Solved full = solve == solveColumnsInLanes ? kernel.inLanes() : kernel.oneByOne();
        Solved without(n);
        without.change = full.change;  // compared below as "unchanged"
        KernelColumns columns = kernel.columns(without);
        columns.finalVoltageChange = nullptr;
        solve(columns, 0, n, RepeatingCases::shortcut);
        expectAllCasesMatch(full, without, n);
    }
    const BatchResults batch =
        solveBatch(inputOf(kernel.impedanceReal, kernel.impedanceImag), {nullptr, nullptr, 0},
                   inputOf(cases.loadReal, cases.loadImag), inputOf(cases.startReal, cases.startImag),
                   static_cast<std::int32_t>(n), 3, false);
    EXPECT_EQ(batch.finalVoltageChange, nullptr);
    const Solved lanes = kernel.inLanes();
    EXPECT_EQ(std::memcmp(batch.nodeVoltage.imag.get(), lanes.voltage.data() + n * nodeCount,
                          n * nodeCount * sizeof(double)),
              0);
    EXPECT_EQ(std::memcmp(batch.passes.get(), lanes.passes.data(), n * sizeof(double)), 0);
}

TEST(BatchThreads, AnyThreadCountGivesIdenticalResults) {
    const CaseBatch& cases = batches()[0].cases;
    std::vector<double> zr, zi;
    for (const auto& z : cases.branchImpedance) {
        zr.push_back(z.real());
        zi.push_back(z.imag());
    }
    const auto solve = [&](std::size_t threads) {
        return solveBatch(inputOf(zr, zi), {nullptr, nullptr, 0}, inputOf(cases.loadReal, cases.loadImag),
                          inputOf(cases.startReal, cases.startImag), static_cast<std::int32_t>(cases.count), threads);
    };
    const BatchResults one = solve(1);
    const std::size_t values[] = {nodeCount * cases.count, nodeCount * cases.count, branchCount * cases.count};
    for (std::size_t threads : {2, 3, 7, 16, 0}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const BatchResults many = solve(threads);
        const ComplexColumns* a[] = {&one.nodePower, &one.nodeVoltage, &one.branchCurrent};
        const ComplexColumns* b[] = {&many.nodePower, &many.nodeVoltage, &many.branchCurrent};
        for (int output = 0; output < 3; ++output) {
            EXPECT_EQ(std::memcmp(a[output]->real.get(), b[output]->real.get(), values[output] * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(a[output]->imag.get(), b[output]->imag.get(), values[output] * sizeof(double)), 0);
        }
        EXPECT_EQ(std::memcmp(one.passes.get(), many.passes.get(), cases.count * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(one.finalVoltageChange.get(), many.finalVoltageChange.get(), cases.count * sizeof(double)),
                  0);
    }
}

// Results of 2 MiB or more per part live in the batch's huge-page storage.
TEST(BatchThreads, LargeBatchGivesTheKernelsResults) {
    const CaseBatch cases = realisticDay(8000);  // 35 x 8000 doubles per part: 2.1 MiB
    const Kernel kernel(cases);
    const Solved expected = kernel.oneByOne();
    const std::size_t n = cases.count;
    const BatchResults got =
        solveBatch(inputOf(kernel.impedanceReal, kernel.impedanceImag), {nullptr, nullptr, 0},
                   inputOf(cases.loadReal, cases.loadImag), inputOf(cases.startReal, cases.startImag),
                   static_cast<std::int32_t>(n));
    Solved copied(n);
    const auto copy = [n](const ComplexColumns& from, std::vector<double>& to) {
        std::memcpy(to.data(), from.real.get(), n * from.rows * sizeof(double));
        std::memcpy(to.data() + n * from.rows, from.imag.get(), n * from.rows * sizeof(double));
    };
    copy(got.nodePower, copied.power);
    copy(got.nodeVoltage, copied.voltage);
    copy(got.branchCurrent, copied.current);
    std::memcpy(copied.passes.data(), got.passes.get(), n * sizeof(double));
    std::memcpy(copied.change.data(), got.finalVoltageChange.get(), n * sizeof(double));
    expectAllCasesMatch(expected, copied, n);
}

TEST(BatchThreads, RequestsAndCaps) {
    std::size_t requested = 99;
    const struct {
        double value;
        bool accepted;
        std::size_t requested;
    } requests[] = {{0, true, 0},         {1, true, 1},     {4, true, 4},          {1e12, true, maxThreads},
                    {-1, false, 99},      {2.5, false, 99}, {-0.5, false, 99},     {NAN, false, 99},
                    {HUGE_VAL, false, 99}, {-HUGE_VAL, false, 99}};
    for (const auto& request : requests) {
        requested = 99;
        EXPECT_EQ(threadRequest(request.value, requested), request.accepted) << request.value;
        EXPECT_EQ(requested, request.requested) << request.value;
    }
    EXPECT_EQ(threadsFor(8, 3), 3u);  // never more threads than cases
    EXPECT_EQ(threadsFor(8, 0), 1u);
    EXPECT_EQ(threadsFor(1, 1000), 1u);
    EXPECT_EQ(threadsFor(0, 100000), std::min<std::size_t>(hardwareThreads(), maxThreads));
    EXPECT_GE(hardwareThreads(), 1u);
}

TEST(Workers, EveryTaskRunsOnceAndFailuresComeBackAfterAllHaveEnded) {
    struct Context {
        std::atomic<int> runs[8];
        std::size_t failing;
    };
    for (std::size_t failing : {std::size_t{0}, std::size_t{5}, std::size_t{99}}) {
        SCOPED_TRACE("failing task " + std::to_string(failing));
        Context context{{}, failing};
        const Task task = [](void* opaque, std::size_t index) {
            Context& c = *static_cast<Context*>(opaque);
            c.runs[index].fetch_add(1);
            if (index == c.failing) throw std::bad_alloc();
            if (index == 6) throw std::runtime_error("later task");
        };
        if (failing < 6) {
            EXPECT_THROW(runTasks(8, task, &context), std::bad_alloc);
        } else {
            EXPECT_THROW(runTasks(8, task, &context), std::runtime_error);
        }
        for (const auto& runs : context.runs) EXPECT_EQ(runs.load(), 1);
    }
    runTasks(0, [](void*, std::size_t) { FAIL(); }, nullptr);
}

TEST(Workers, TaskZeroRunsOnTheCallingThreadAndTheOthersOnTheirOwn) {
    struct Context {
        pthread_t caller;
        pthread_t ranOn[4];
    } context{pthread_self(), {}};
    runTasks(4, [](void* opaque, std::size_t index) { static_cast<Context*>(opaque)->ranOn[index] = pthread_self(); },
             &context);
    EXPECT_TRUE(pthread_equal(context.ranOn[0], context.caller));
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(pthread_equal(context.ranOn[i], context.caller)) << i;
        for (int j = 1; j < i; ++j) EXPECT_FALSE(pthread_equal(context.ranOn[i], context.ranOn[j])) << i << " " << j;
    }
}

}  // namespace
