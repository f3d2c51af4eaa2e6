// The batched kernel against the single-case solver, the repeating-case
// shortcut against the passes it skips, the batch on any number of threads.
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "batch.h"
#include "case_mix.h"
#include "kernel_probes.h"
#include "schedule.h"
#include "sweep.h"

#if defined(FEEDERSWEEP_WIDE_LANES)
// eight_lanes_in_halves.cpp: the kernel on eight lanes of two AVX2 halves.
void solveColumnsInHalves(const BatchIO& io, ColumnSource columns, RepeatingCases repeating);
#endif

namespace {

// Kernel outputs for a batch, held as plain doubles so that whole results
// compare bit for bit.
struct Solved {
    // Each complex output holds the real parts of every case first, then the imaginary parts, so
    // its size is 2 * count * rows. Within a half, case k starts at k * rows. The vectors start at
    // zero, so a result the kernel leaves alone reads as 0 unless a test fills it first.
    explicit Solved(std::size_t count)
        : power(2 * count * nodeCount), voltage(2 * count * nodeCount), current(2 * count * branchCount),
          passes(count), change(count) {}
    std::vector<double> power, voltage, current, passes, change;
};

// Which results a batch stores.
struct Wanted {
    // Node power has no flag here, because io() always asks for it.
    bool voltage = true, current = true, passes = true, change = true;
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

    // The cases' inputs and `out` as separate parts, as the MEX gateway
    // describes a call.
    BatchIO io(Solved& out, Wanted wanted = {}) const {
        const std::size_t n = cases.count;
        const auto parts = [n](std::vector<double>& both, std::size_t rows, bool wantedHere) {
            return wantedHere ? Parts{both.data(), both.data() + n * rows} : Parts{};
        };
        BatchIO io;
        io.branchImpedance = {impedanceReal.data(), impedanceImag.data()};
        io.nodeLoad = {cases.loadReal.data(), cases.loadImag.data()};
        io.nodeVoltageStart = {cases.startReal.data(), cases.startImag.data()};
        io.nodePower = parts(out.power, nodeCount, true);
        io.nodeVoltage = parts(out.voltage, nodeCount, wanted.voltage);
        io.branchCurrent = parts(out.current, branchCount, wanted.current);
        if (wanted.passes) io.passes = {out.passes.data()};
        if (wanted.change) io.finalVoltageChange = {out.change.data()};
        return io;
    }
    Solved solve(KernelPath path, RepeatingCases repeating = RepeatingCases::shortcut) const {
        Solved out(cases.count);
        ColumnRange all(0, cases.count);
        solveColumns(io(out), all.source(), path, repeating);
        return out;
    }
    Solved inLanes(RepeatingCases repeating = RepeatingCases::shortcut) const {
        return solve(KernelPath::lanes, repeating);
    }
    Solved oneByOne(RepeatingCases repeating = RepeatingCases::shortcut) const {
        return solve(KernelPath::oneByOne, repeating);
    }
};

// Compares representations rather than values: 0.0 and -0.0 count as different, while two NaNs
// with the same bits count as equal. The == operator would say the opposite in both cases.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Case k of two results: every part of every output, the passes and the change.
::testing::AssertionResult caseMatches(const Solved& a, const Solved& b, std::size_t k, std::size_t count) {
    // The table refers to the vectors instead of copying them, as this function runs once per case
    // and the vectors hold the whole batch.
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
                // Skips to the half, then to the case, then to the row. With count 10 and 4 rows,
                // the imaginary part of row 3 in case 2 lies at 1 * 10 * 4 + 2 * 4 + 3 = 51.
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

// Stops after ten differing cases, so that a kernel that is wrong everywhere does not flood the
// log with thousands of messages. Both results must have been built for the same count, as it sets
// where the imaginary halves begin.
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

// Built once, on the first call, and shared by the tests, which therefore copy a batch before
// changing it. The order matters: several tests take the mixed batch as batches()[0].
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
            // Fresh copies for each case, so nothing the solver may write into its arguments
            // carries over to the next one.
            ComplexVector impedance = cases.branchImpedance, spare, load = cases.load(k), start = cases.start(k);
            ComplexVector power, voltage, current;
            double change = 0;
            // The pass count is stored as a double, the form in which the kernel reports it, so it
            // can go through the same bit comparison.
            single.passes[k] = CCsolveFBSM(impedance, spare, load, start, power, voltage, current, &change);
            single.change[k] = change;
            for (int i = 0; i < nodeCount; ++i) {
                // Written in the layout of Solved: (cases.count + k) * nodeCount is the start of
                // case k in the imaginary half, the same place as cases.count * nodeCount + k *
                // nodeCount.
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
    // Larger than the shared batches, so that enough cases of the kind counted below turn up.
    const CaseBatch cases = realisticDay(24000);
    const Kernel kernel(cases);
    const Solved shortcut = kernel.inLanes(RepeatingCases::shortcut);
    const Solved runOut = kernel.inLanes(RepeatingCases::runOut);
    expectAllCasesMatch(shortcut, runOut, cases.count);
    // The set must hold thousands of cases that end in a swing of a few units
    // in the last place, each of which the shortcut ends early.
    std::size_t swinging = 0;
    // Counted in the run without the shortcut. Reaching maxIterations alone is not enough, as a
    // case that never settles does so too; the small final change singles out those that only
    // swing in their last digits. Without this count the comparison above could pass on a batch
    // where the shortcut hardly ever applies.
    for (std::size_t k = 0; k < cases.count; ++k)
        swinging += runOut.passes[k] == maxIterations && runOut.change[k] < 1e-9;
    EXPECT_GT(swinging, 1000u);
    // The one-case path takes the same shortcut.
    const Solved mixed = Kernel(batches()[0].cases).oneByOne(RepeatingCases::runOut);
    // The name mixed stands for the mixed batch solved to the last pass; the left side is the same
    // batch with the shortcut, which is the default.
    expectAllCasesMatch(Kernel(batches()[0].cases).oneByOne(), mixed, batches()[0].cases.count);
}

// The reported change is the largest hypot of all changes, whichever of them
// the kernel skips.
double largestHypot(const double* re, const double* im) {
    double largest = 0;
    for (int k = 0; k < nodeCount; ++k) {
        const double modulus = std::hypot(re[k], im[k]);
        // NaN has to be caught here, because std::max(largest, NaN) compares false and would
        // silently keep the old value. One NaN modulus thus outweighs even an infinite one
        // elsewhere. A pair of an infinity and a NaN does not count as NaN, since hypot gives
        // infinity for it.
        if (std::isnan(modulus)) return std::numeric_limits<double>::quiet_NaN();
        largest = std::max(largest, modulus);
    }
    return largest;
}

// NaN needs its own branch, as it never equals itself. Other values must agree exactly, with no
// tolerance. A failing ASSERT leaves only this helper, so the calling loop goes on with its next
// set, and the set number tells the failures apart.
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
    // A fixed seed repeats the same draws on every run with the same standard library, so a
    // failing set can be found again.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    int found = 0;
    // Such pairs are rare and found by trial. The search ends at 40, and the bound on tries keeps
    // it finite; the final check on found then reports a search that came up short.
    for (int tries = 0; found < 40 && tries < 10000000; ++tries) {
        // The angle runs slightly past a full turn, and the modulus lies between 2^-40 and 2^40,
        // since the exponent is drawn from -40 to 39. Squares neither overflow nor underflow
        // there, so only their rounding can upset the order.
        const double angle = unit(random) * 6.3, modulus = std::ldexp(1 + unit(random), static_cast<int>(unit(random) * 80) - 40);
        const double aRe = modulus * std::cos(angle), aIm = modulus * std::sin(angle);
        // The second value is one representable step up in its real part and one step down in its
        // imaginary part. The two moduli are then so close that rounding decides which looks
        // larger.
        const double bRe = std::nextafter(aRe, HUGE_VAL), bIm = std::nextafter(aIm, -HUGE_VAL);
        const bool squaresSayA = aRe * aRe + aIm * aIm > bRe * bRe + bIm * bIm;
        const bool hypotSaysA = std::hypot(aRe, aIm) > std::hypot(bRe, bIm);
        // Keeps only pairs where the two measures disagree. Pairs with equal hypots are dropped as
        // well, because either choice would then report the same modulus and prove nothing.
        if (squaresSayA == hypotSaysA || std::hypot(aRe, aIm) == std::hypot(bRe, bIm)) continue;
        double re[nodeCount] = {}, im[nodeCount] = {};
        // The two rivals sit far apart in the array, with zeros between them apart from one
        // smaller value.
        re[3] = aRe, im[3] = aIm, re[20] = bRe, im[20] = bIm;
        // Bystanders that cannot win: each has a zero partner, and neither |aRe| / 2 nor |aIm|
        // exceeds the modulus of the first rival.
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
        // Exponents run from -1070 to 1029. The lowest give subnormal numbers, and those from 1024
        // up overflow to infinity, so both ends of the double range are covered.
        const double scale = std::ldexp(1.0, static_cast<int>(unit(random) * 2100) - 1070);
        const auto stepsFrom = [&](double x) {
            // Moves x by -4 to 4 representable values. The counter walks towards zero while its
            // sign sets the direction: -3 takes three steps down, at -3, -2 and -1.
            for (int steps = static_cast<int>(unit(random) * 9) - 4; steps != 0; steps += steps > 0 ? -1 : 1)
                x = std::nextafter(x, steps > 0 ? HUGE_VAL : -HUGE_VAL);
            return x;
        };
        for (int k = 0; k < nodeCount; ++k) {
            // Most entries share one modulus up to rounding, so many compete for the largest. Each
            // seventh one is scaled down at random and is usually no rival.
            const double angle = unit(random) * 6.3, modulus = k % 7 == 6 ? unit(random) * scale : scale;
            re[k] = stepsFrom(modulus * std::cos(angle));
            im[k] = stepsFrom(modulus * std::sin(angle));
            // One draw picks at most one special value per entry: about 0.2 % each for an
            // infinity, a NaN and a zero pair, and 0.1 % for an infinity paired with a NaN, whose
            // hypot is infinite rather than NaN.
            const double special = unit(random);
            if (special < 0.002) re[k] = HUGE_VAL;
            else if (special < 0.004) im[k] = std::nan("");
            else if (special < 0.006) re[k] = im[k] = 0;
            else if (special < 0.007) im[k] = -HUGE_VAL, re[k] = std::nan("");
        }
        expectLargestHypot(re, im, set);
    }
}

// The batch solver writing into storage of the host's shapes.
Solved solveAsBatch(const Kernel& kernel, std::size_t threads, Wanted wanted = {},
                    const double* sharedStartReal = nullptr, const double* sharedStartImag = nullptr) {
    Solved out(kernel.cases.count);
    BatchIO io = kernel.io(out, wanted);
    // The real pointer alone decides whether the start column is shared, so both pointers must be
    // passed together. Each then points to nodeCount doubles in total, not nodeCount per case.
    if (sharedStartReal) {
        io.nodeVoltageStart = {sharedStartReal, sharedStartImag};
        io.sharedStart = true;
    }
    solveBatch(io, static_cast<std::int32_t>(kernel.cases.count), threads);
    return out;
}

// A result nobody asks for is neither stored nor lets anything else move,
// on either kernel path or through the batch; the final change is not even
// computed then.
TEST(Results, OnlyThoseWantedAreStoredAndNothingElseMoves) {
    const CaseBatch& cases = batches()[0].cases;
    const Kernel kernel(cases);
    const std::size_t n = cases.count;
    const Solved full = kernel.inLanes();
    const double untouched = -12345.5;
    const Wanted subsets[] = {{true, true, true, false}, {true, true, false, true}, {false, false, false, false},
                              {true, false, false, false}, {false, true, true, true}};
    for (const Wanted& wanted : subsets) {
        SCOPED_TRACE(::testing::Message() << "voltage " << wanted.voltage << ", current " << wanted.current
                                          << ", passes " << wanted.passes << ", change " << wanted.change);
        // What an unwanted result would hold had nothing been written there.
        Solved expected = full;
        if (!wanted.voltage) std::fill(expected.voltage.begin(), expected.voltage.end(), untouched);
        if (!wanted.current) std::fill(expected.current.begin(), expected.current.end(), untouched);
        if (!wanted.passes) std::fill(expected.passes.begin(), expected.passes.end(), untouched);
        if (!wanted.change) std::fill(expected.change.begin(), expected.change.end(), untouched);
        for (const KernelPath path : {KernelPath::lanes, KernelPath::oneByOne}) {
            Solved got(n);
            for (auto* part : {&got.voltage, &got.current, &got.passes, &got.change})
                std::fill(part->begin(), part->end(), untouched);
            ColumnRange all(0, n);
            solveColumns(kernel.io(got, wanted), all.source(), path);
            expectAllCasesMatch(expected, got, n);
        }
        Solved batch = solveAsBatch(kernel, 3, wanted);
        for (auto [wantedHere, part] : {std::pair{wanted.voltage, &batch.voltage}, {wanted.current, &batch.current},
                                        {wanted.passes, &batch.passes}, {wanted.change, &batch.change}})
            if (!wantedHere) std::fill(part->begin(), part->end(), untouched);
        expectAllCasesMatch(expected, batch, n);
    }
}

#if defined(__linux__)
// A call on one thread makes the fresh pages of its results before solving,
// huge pages too where a result only partly covers a 2 MiB region. The
// results here lie as a host's allocator lays out fresh blocks: one after
// the other in one mapping, each block's first page holding the
// allocator's header just before the result, its last page untouched past
// the result's end. Every byte not a result's stays as it was, and the
// results are those of ordinary memory.
TEST(Results, FreshPagesMadeForOneThreadKeepTheirNeighboursBytes) {
    const CaseBatch& cases = batches()[0].cases;
    const Kernel kernel(cases);
    const std::size_t n = cases.count;
    const Solved expected = kernel.inLanes();

    constexpr std::size_t page = 4096, header = 16, region = std::size_t{2} << 20;
    const std::size_t nodeBytes = n * nodeCount * sizeof(double), branchBytes = n * branchCount * sizeof(double);
    const std::size_t sizes[] = {nodeBytes, nodeBytes, nodeBytes, nodeBytes, branchBytes, branchBytes,
                                 n * sizeof(double), n * sizeof(double)};
    std::size_t mapped = 2 * region;
    for (std::size_t bytes : sizes) mapped += (header + bytes + page - 1) / page * page;
    void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    unsigned char* const start = static_cast<unsigned char*>(mapping);
    // The first block starts a few pages into a 2 MiB region.
    unsigned char* at = start + (region - reinterpret_cast<std::uintptr_t>(start) % region) % region + 3 * page;
    double* block[8];
    for (int b = 0; b < 8; ++b) {
        std::memset(at, 0xa5, header);
        block[b] = reinterpret_cast<double*>(at + header);
        at += (header + sizes[b] + page - 1) / page * page;
    }
    Solved got(n);
    BatchIO io = kernel.io(got);
    io.nodePower = {block[0], block[1]};
    io.nodeVoltage = {block[2], block[3]};
    io.branchCurrent = {block[4], block[5]};
    io.passes = {block[6]};
    io.finalVoltageChange = {block[7]};
    solveBatch(io, static_cast<std::int32_t>(n), 1);

    const auto copy = [](const double* from, std::size_t bytes, double* to) { std::memcpy(to, from, bytes); };
    copy(block[0], nodeBytes, got.power.data());
    copy(block[1], nodeBytes, got.power.data() + n * nodeCount);
    copy(block[2], nodeBytes, got.voltage.data());
    copy(block[3], nodeBytes, got.voltage.data() + n * nodeCount);
    copy(block[4], branchBytes, got.current.data());
    copy(block[5], branchBytes, got.current.data() + n * branchCount);
    copy(block[6], n * sizeof(double), got.passes.data());
    copy(block[7], n * sizeof(double), got.change.data());
    expectAllCasesMatch(expected, got, n);

    std::size_t changed = 0;
    const unsigned char* blockStart = reinterpret_cast<unsigned char*>(block[0]);
    for (int b = 0; b < 8; ++b) {
        const unsigned char* first = reinterpret_cast<unsigned char*>(block[b]);
        for (const unsigned char* byte = first - header; byte < first; ++byte) changed += *byte != 0xa5;
        const unsigned char* end = first + sizes[b];
        const unsigned char* next = b < 7 ? reinterpret_cast<unsigned char*>(block[b + 1]) - header : at;
        for (const unsigned char* byte = end; byte < next; ++byte) changed += *byte != 0;
    }
    for (const unsigned char* byte = start; byte < blockStart - header; ++byte) changed += *byte != 0;
    for (const unsigned char* byte = at; byte < start + mapped; ++byte) changed += *byte != 0;
    EXPECT_EQ(changed, 0u) << "bytes outside the results changed";
    munmap(mapping, mapped);
}
#endif

// Interleaved storage (std::complex<double>, as Octave's arrays hold it:
// stride 2) gives the bits of separate parts, inputs and results alike, on
// both paths and through the batch on threads; a real input stays stride 1.
TEST(Storage, InterleavedPartsGiveTheBitsOfSeparateOnes) {
    using Interleaved = std::vector<std::complex<double>>;
    const CaseBatch& cases = batches()[0].cases;
    const Kernel kernel(cases);
    const std::size_t n = cases.count;
    const Solved expected = kernel.inLanes();
    const auto interleave = [](const std::vector<double>& real, const std::vector<double>& imag) {
        Interleaved values(real.size());
        for (std::size_t i = 0; i < real.size(); ++i) values[i] = {real[i], imag[i]};
        return values;
    };
    const Interleaved impedance = interleave(kernel.impedanceReal, kernel.impedanceImag);
    const Interleaved load = interleave(cases.loadReal, cases.loadImag);
    const Interleaved start = interleave(cases.startReal, cases.startImag);
    const auto inputParts = [](const Interleaved& values) {
        // std::complex<double> may be read as an array of two doubles, real part first. With
        // stride 2, element i has its real part at first[2 * i] and its imaginary part at first[2
        // * i + 1].
        const double* first = reinterpret_cast<const double*>(values.data());
        return InputParts{first, first + 1, 2};
    };
    const auto resultParts = [](Interleaved& values) {
        double* first = reinterpret_cast<double*>(values.data());
        return Parts{first, first + 1, 2};
    };
    // Separate parts of an interleaved result, in Solved's layout.
    const auto split = [](const Interleaved& values, std::vector<double>& both) {
        // The target must hold twice as many doubles as there are complex values, which the
        // vectors in Solved do.
        for (std::size_t i = 0; i < values.size(); ++i) {
            both[i] = values[i].real();
            both[values.size() + i] = values[i].imag();
        }
    };
    // The lambdas capture nothing, so they convert to plain function pointers. The first entry is
    // also used by name of its index at the end of the test and should stay the lanes path.
    const struct {
        const char* name;
        void (*solve)(const BatchIO&, std::size_t);
    } paths[] = {{"lanes",
                  [](const BatchIO& io, std::size_t n) {
                      ColumnRange all(0, n);
                      solveColumns(io, all.source());
                  }},
                 {"one by one",
                  [](const BatchIO& io, std::size_t n) {
                      ColumnRange all(0, n);
                      solveColumns(io, all.source(), KernelPath::oneByOne);
                  }},
                 {"batch on 3 threads",
                  [](const BatchIO& io, std::size_t n) { solveBatch(io, static_cast<std::int32_t>(n), 3); }}};
    const struct {
        const char* name;
        bool inputs, results;
    } layouts[] = {{"interleaved inputs", true, false}, {"interleaved results", false, true}, {"both", true, true}};
    for (const auto& layout : layouts)
        for (const auto& path : paths) {
            SCOPED_TRACE(::testing::Message() << layout.name << ", " << path.name);
            Solved got(n);
            Interleaved power(n * nodeCount), voltage(n * nodeCount), current(n * branchCount);
            // Starts with separate parts everywhere and swaps in interleaved ones as the layout
            // asks. Passes and change stay in got throughout, so only the three complex results
            // need splitting afterwards.
            BatchIO io = kernel.io(got);
            if (layout.inputs) {
                io.branchImpedance = inputParts(impedance);
                io.nodeLoad = inputParts(load);
                io.nodeVoltageStart = inputParts(start);
            }
            if (layout.results) {
                io.nodePower = resultParts(power);
                io.nodeVoltage = resultParts(voltage);
                io.branchCurrent = resultParts(current);
            }
            path.solve(io, n);
            if (layout.results) {
                split(power, got.power);
                split(voltage, got.voltage);
                split(current, got.current);
            }
            expectAllCasesMatch(expected, got, n);
        }
    // A real input (no imaginary part) beside interleaved ones.
    CaseBatch realCases = cases;
    std::fill(realCases.loadImag.begin(), realCases.loadImag.end(), 0.0);
    // The expected results come from an imaginary load stored as explicit zeros. The run below
    // passes a null imaginary pointer instead and must give the same bits.
    const Kernel zeroImag(realCases);
    const Solved zeroImagExpected = zeroImag.inLanes();
    Solved got(n);
    BatchIO io = zeroImag.io(got);
    io.nodeLoad = {realCases.loadReal.data(), nullptr, 1};
    io.nodeVoltageStart = inputParts(start);
    paths[0].solve(io, n);
    expectAllCasesMatch(zeroImagExpected, got, n);
}

TEST(BatchThreads, AnyThreadCountGivesIdenticalResults) {
    for (const NamedBatch& named : batches()) {
        SCOPED_TRACE(named.name);
        const Kernel kernel(named.cases);
        const Solved expected = kernel.oneByOne();
        for (std::size_t threads : {1, 2, 3, 7, 16, 0}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            expectAllCasesMatch(expected, solveAsBatch(kernel, threads), named.cases.count);
        }
#if defined(__linux__)
        // Sixteen threads on two processors: the pool's workers moved about
        // inside the caller's set change no bit.
        cpu_set_t original, two;
        ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
        CPU_ZERO(&two);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
            if (CPU_ISSET(cpu, &original)) CPU_SET(cpu, &two), ++kept;
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        const Solved crowded = solveAsBatch(kernel, 16);
        ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
        expectAllCasesMatch(expected, crowded, named.cases.count);
#endif
    }
}

// The wide lanes are taken only where the processor has AVX-512's F, DQ and
// VL and the system saves the 512-bit state, and only by a batch that fills
// them; everywhere else a batch takes the build's own lanes.
TEST(WideLanes, TakenOnlyWhereProcessorAndSystemRunThemAndTheBatchFillsThem) {
    constexpr unsigned f = 1u << 16, dq = 1u << 17, vl = 1u << 31, others = 0x219c07abu & ~(f | dq | vl);
    constexpr unsigned long long state = 0xe7, pkru = 0x200;
    const struct {
        const char* name;
        ProcessorState processor;
        bool run;
    } processors[] = {{"all of it", {f | dq | vl | others, state | pkru}, true},
                      {"AVX2 only (XCR0 0x207)", {others, 0x207}, false},
                      {"no F", {dq | vl | others, state}, false},
                      {"no DQ", {f | vl | others, state}, false},
                      {"no VL", {f | dq | others, state}, false},
                      {"no opmask state", {f | dq | vl, state & ~0x20ull}, false},
                      {"no upper halves of zmm0-15", {f | dq | vl, state & ~0x40ull}, false},
                      {"no zmm16-31", {f | dq | vl, state & ~0x80ull}, false},
                      {"no AVX state", {f | dq | vl, state & ~0x4ull}, false},
                      {"no XGETBV", {f | dq | vl, 0}, false}};
    for (const auto& processor : processors)
        EXPECT_EQ(wideLanesRunOn(processor.processor), processor.run) << processor.name;
    for (std::size_t cases = 0; cases <= 40; ++cases) {
        EXPECT_EQ(lanesFor(cases, false), KernelPath::lanes) << cases;
        EXPECT_EQ(lanesFor(cases, true), cases < 8 ? KernelPath::lanes : KernelPath::wideLanes) << cases;
        EXPECT_EQ(lanesFor(cases), lanesFor(cases, wideLanesRunHere())) << cases;
    }
    // Under valgrind, which has no AVX-512, the test is told so.
    if (std::getenv("FEEDERSWEEP_TEST_NO_WIDE_LANES")) {
        EXPECT_FALSE(wideLanesRunHere());
    }
    // Asked of a processor that does not run them, the wide lanes are the
    // build's own.
    if (!wideLanesRunHere()) {
        const Kernel kernel(batches()[0].cases);
        expectAllCasesMatch(kernel.inLanes(), kernel.solve(KernelPath::wideLanes), kernel.cases.count);
    }
}

// The first `count` cases of a batch.
CaseBatch firstCases(const CaseBatch& cases, std::size_t count) {
    CaseBatch first = cases;
    first.count = count;
    return first;
}

using SolveColumns = void (*)(const BatchIO&, ColumnSource, RepeatingCases);

// Eight lanes against the build's own (four on AVX2), every case bit for bit,
// repeating cases shortcut or run out: groups filled from the start or
// never, lanes refilled.
void expectEightLanesGiveTheOwnLanesBits(SolveColumns eightLanes) {
    const auto solve = [eightLanes](const Kernel& kernel, RepeatingCases repeating) {
        Solved out(kernel.cases.count);
        ColumnRange all(0, kernel.cases.count);
        eightLanes(kernel.io(out), all.source(), repeating);
        return out;
    };
    std::vector<std::size_t> sizes;
    for (std::size_t n = 1; n <= 17; ++n) sizes.push_back(n);
    for (std::size_t r = 0; r < 8; ++r) sizes.push_back(8 * 37 + r);
    for (const NamedBatch& named : batches()) {
        SCOPED_TRACE(named.name);
        for (std::size_t n : sizes) {
            SCOPED_TRACE("cases " + std::to_string(n));
            const CaseBatch cases = firstCases(named.cases, std::min(n, named.cases.count));
            const Kernel kernel(cases);
            expectAllCasesMatch(kernel.inLanes(), solve(kernel, RepeatingCases::shortcut), kernel.cases.count);
        }
        const Kernel kernel(named.cases);
        for (const RepeatingCases repeating : {RepeatingCases::shortcut, RepeatingCases::runOut})
            expectAllCasesMatch(kernel.inLanes(repeating), solve(kernel, repeating), named.cases.count);
    }
}

TEST(WideLanes, EveryCaseIsWhatTheBuildsOwnLanesGive) {
    if (!wideLanesRunHere()) {
        GTEST_SKIP() << "NOT RUN: this processor or system does not run AVX-512 (F, DQ and VL, with the 512-bit "
                        "state saved in XCR0), so the eight-lane kernel cannot run here";
    }
    expectEightLanesGiveTheOwnLanesBits([](const BatchIO& io, ColumnSource columns, RepeatingCases repeating) {
        solveColumns(io, columns, KernelPath::wideLanes, repeating);
    });
    // The batch takes the wide lanes here, on every thread count.
    for (const NamedBatch& named : batches()) {
        SCOPED_TRACE(named.name);
        const Kernel kernel(named.cases);
        const Solved own = kernel.inLanes();
        ASSERT_EQ(lanesFor(named.cases.count), KernelPath::wideLanes);
        for (std::size_t threads : {1, 2, 3, 7, 16, 0}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            expectAllCasesMatch(own, solveAsBatch(kernel, threads), named.cases.count);
        }
    }
}

#if defined(FEEDERSWEEP_WIDE_LANES)
TEST(WideLanes, TheirKernelOnTwoHalvesGivesTheOwnLanesBits) { expectEightLanesGiveTheOwnLanesBits(solveColumnsInHalves); }
#endif

// One column of start voltages serves every case exactly as the same column
// repeated would.
TEST(BatchThreads, OneStartColumnServesEveryCase) {
    // A copy, because the start columns are overwritten and the shared batch must stay as it is.
    CaseBatch cases = batches()[0].cases;
    std::vector<double> startReal(nodeCount), startImag(nodeCount);
    for (int k = 0; k < nodeCount; ++k) {
        startReal[k] = 12660.0 - 3.5 * k;  // not flat, so that a shifted column would show
        startImag[k] = -0.25 * k;
    }
    for (std::size_t column = 0; column < cases.count; ++column) {
        std::copy(startReal.begin(), startReal.end(), cases.startReal.begin() + column * nodeCount);
        std::copy(startImag.begin(), startImag.end(), cases.startImag.begin() + column * nodeCount);
    }
    const Kernel kernel(cases);
    const Solved repeated = kernel.oneByOne();
    for (std::size_t threads : {1, 7}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // The kernel still holds the repeated columns, but the two pointers replace them for this
        // run, so only the single column is read as the start.
        expectAllCasesMatch(repeated, solveAsBatch(kernel, threads, {}, startReal.data(), startImag.data()),
                            cases.count);
    }
}

}  // namespace
