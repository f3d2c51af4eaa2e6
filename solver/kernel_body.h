// The sweep, written once over a number type T: double for one case, Pack for
// one case per SIMD lane. Each lane computes exactly what the double path
// computes for its case, so a case's results, passes and final change do not
// depend on the path, on the width of the lanes or on the cases sharing its
// group.
//
// Each translation unit that compiles the kernel for an instruction set
// includes lanes.h and then this file: kernel.cpp for the build's own set,
// kernel_wide.cpp for AVX-512 where the build has that path. Everything here
// has internal linkage, so each unit keeps its own copy of every function
// and none can stand in for another's (see lanes.h).
#pragma once

#include <array>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "kernel.h"
#include "kernel_probes.h"
#include "numerics.h"

#if defined(__linux__) && defined(__GLIBC__) && defined(__x86_64__)
// glibc 2.35 added a second version of hypot (same results, other error
// reporting); bind to the first so the module still loads on older systems.
__asm__(".symver hypot, hypot@GLIBC_2.2.5");
#endif

namespace {

template <class T>
struct Cx {
    T re, im;
};

template <class T> KERNEL_INLINE Cx<T> operator+(Cx<T> a, Cx<T> b) { return {a.re + b.re, a.im + b.im}; }
template <class T> KERNEL_INLINE Cx<T> operator-(Cx<T> a, Cx<T> b) { return {a.re - b.re, a.im - b.im}; }
// A real constant scales both parts.
template <class T> KERNEL_INLINE Cx<T> scale(double k, Cx<T> a) {
    const T factor = broadcastAs<T>(k);
    return {factor * a.re, factor * a.im};
}
// The plain formula, fusing the first product of each part: no recovery of
// infinities from NaN results.
template <class T> KERNEL_INLINE Cx<T> operator*(Cx<T> a, Cx<T> b) {
    return {fms(a.re, b.re, a.im * b.im), fma(a.re, b.im, a.im * b.re)};
}
// conj(a) * b by the same formula, the negation of a.im taken inside the
// operations instead of before them: (-x) * y is -(x * y) exactly, and
// fms(p, q, -r) is fma(p, q, r), so the bits are those of conj(a) * b.
template <class T> KERNEL_INLINE Cx<T> conjTimes(Cx<T> a, Cx<T> b) {
    return {fma(a.re, b.re, a.im * b.im), fms(a.re, b.im, a.im * b.re)};
}
// n * conj(d) / |d|^2, so a zero denominator gives 0/0, NaN in both parts.
template <class T> KERNEL_INLINE Cx<T> operator/(Cx<T> n, Cx<T> d) {
    const T squaredModulus = fma(d.re, d.re, d.im * d.im);
    return {fma(n.re, d.re, n.im * d.im) / squaredModulus, fms(n.im, d.re, n.re * d.im) / squaredModulus};
}

// Working vectors hold element k as W real parts then W imaginary parts, one
// per lane, so a lane is read and written with plain doubles and a whole
// element with two aligned loads.
template <int W> constexpr int stride = 2 * W;

template <class T> KERNEL_INLINE Cx<T> get(const double* vector, int k) {
    const double* element = vector + k * stride<laneCount<T>>;
    return {loadAs<T>(element), loadAs<T>(element + laneCount<T>)};
}
template <class T> KERNEL_INLINE void put(double* vector, int k, Cx<T> value) {
    double* element = vector + k * stride<laneCount<T>>;
    store(element, value.re);
    store(element + laneCount<T>, value.im);
}

// The nodes that feed others, the only ones whose power a pass changes.
struct NodeList {
    int node[nodeCount];
    int count;
};
constexpr NodeList feedingNodes = [] {
    NodeList list{};
    for (int k = 0; k < nodeCount; ++k) {
        bool feeds = false;
        for (const BranchEnds& branch : feederBranches) feeds = feeds || branch.parent == k;
        if (feeds) list.node[list.count++] = k;
    }
    return list;
}();

// The node the most branches away from the source (the last of those in the
// table), where the convergence scan starts.
constexpr int farthestNode = [] {
    int depth[nodeCount] = {}, farthest = 0;
    for (const BranchEnds& branch : feederBranches) {
        depth[branch.child] = depth[branch.parent] + 1;
        if (depth[branch.child] >= depth[farthest]) farthest = branch.child;
    }
    return farthest;
}();

constexpr std::array<bool, nodeCount> feeds = [] {
    std::array<bool, nodeCount> feeding{};
    for (int i = 0; i < feedingNodes.count; ++i) feeding[feedingNodes.node[i]] = true;
    return feeding;
}();

// A pass keeps each branch current as its conjugate, the quotient itself:
// the current i = conj(quotient) enters the loss as (3 i) * quotient and the
// drop as (sqrt(3) i) * z, both conj(...) * ... products that take the sign
// inside (conjTimes), so no pass negates anything; a stored case negates
// the imaginary parts once (storeLane).
//
// A feeding node's power is summed in sum[] (locals the compiler keeps in
// registers where it can), starting from its load at the first of its
// branches the sweep takes (the highest-numbered), so nothing is reset
// before a pass; an end node's power is always its load, read from there.
template <class T, int b>
KERNEL_INLINE void backwardStep(const Cx<T>* impedance, const double* __restrict load,
                                const double* __restrict endNumerator, Cx<T>* sum,
                                double* __restrict conjugateCurrent, const double* __restrict voltageBefore) {
    constexpr int p = feederBranches[b].parent;
    constexpr int c = feederBranches[b].child;
    constexpr bool firstFromParent = b == branchCount - 1 || feederBranches[b + 1].parent != p;
    const Cx<T> childPower = feeds[c] ? sum[c] : get<T>(load, c);
    const Cx<T> numerator = feeds[c] ? scale(currentFactor, childPower) : get<T>(endNumerator, c);
    const Cx<T> quotient = numerator / get<T>(voltageBefore, c);
    put(conjugateCurrent, b, quotient);
    // 3 conj(q) is conj(3 q) bit for bit: the product's sign is that of its factor.
    const Cx<T> loss = conjTimes(scale(lossFactor, quotient), quotient) * impedance[b];
    const Cx<T> parentSoFar = firstFromParent ? get<T>(load, p) : sum[p];
    sum[p] = (parentSoFar + childPower) + loss;
}

template <class T, int b>
KERNEL_INLINE void forwardStep(const Cx<T>* impedance, const double* __restrict conjugateCurrent,
                               double* __restrict voltage) {
    constexpr int p = feederBranches[b].parent;
    constexpr int c = feederBranches[b].child;
    put(voltage, c,
        get<T>(voltage, p) - conjTimes(scale(dropFactor, get<T>(conjugateCurrent, b)), impedance[b]));
}

// The forward sweep should read each current back from the buffer the
// backward sweep stored it in. Left to itself the compiler keeps the 34
// stored values for it instead, far more than there are registers, and
// spills each to the stack: a second store of every current in every pass.
// An empty statement that may touch any memory makes it read them back.
KERNEL_INLINE void readStoresBack() { __asm__ volatile("" ::: "memory"); }

// One pass: the backward sweep reads the voltages of the pass before and
// sums the feeding nodes' powers in locals; only the finished sums go to the
// power buffer, for the convergence test (an end node's entries there are
// never written nor read: its power is its load). The forward sweep then
// writes this pass's voltages (element 0, the source, is set when a case is
// loaded and never written).
// The template arguments make every branch's node numbers constants, so each
// sweep unrolls into 34 straight-line steps. A function of its own: GCC
// inlines it into the loop over passes once that loop is small enough, and
// the pass then runs slower (bench/call_compare shows it).
template <class T, int... step>
__attribute__((noinline)) void runPass(const Cx<T>* impedance, const double* __restrict load, const double* __restrict endNumerator,
                    double* __restrict power, double* __restrict conjugateCurrent,
                    const double* __restrict voltageBefore, double* __restrict voltage,
                    std::integer_sequence<int, step...>) {
    Cx<T> sum[nodeCount];
    (backwardStep<T, branchCount - 1 - step>(impedance, load, endNumerator, sum, conjugateCurrent, voltageBefore),
     ...);
    for (int i = 0; i < feedingNodes.count; ++i) put(power, feedingNodes.node[i], sum[feedingNodes.node[i]]);
    readStoresBack();
    (forwardStep<T, step>(impedance, conjugateCurrent, voltage), ...);
}

// The convergence test, |now - before| > tolerance for any element. One scan
// over all lanes marks a lane failing when a part of a change exceeds the
// tolerance and the other part is a number (the modulus is then at least that
// part), and unsure when a change is neither that nor within surelyWithin in
// both parts. A lane left neither failing nor unsure passes; only an unsure
// one (a NaN, or a change of about the tolerance) takes the exact test,
// element by element (on AVX-512 also a lane holding a NaN anywhere, see
// lanes.h). The scan looks at the voltages first and ends early once every
// wanted lane fails: in a lane that fails, nearly every element fails (the
// day and overloaded cases alike), so the first voltage usually ends it; it
// takes the farthest node's, which every branch on its way to the source
// moves (on the day 8% more scans end there than at node 1's). A scan past the
// first voltage mostly has a lane that passes and must see every element
// anyway: it gathers the lanes in registers and asks for them once more
// only after the voltages, and at the end.
//
// End nodes' powers (always their loads) and the source voltage (never
// written) change by 0 or NaN, which never fails; both tests skip them. The
// currents are tested on their conjugates, whose changes are the changes'
// conjugates: the same parts up to sign, so the same decisions.
//
// A change within 0.7e-15 in both parts has a modulus below 0.99e-15 however
// hypot rounds, so it passes without the call; a NaN part makes the modulus
// NaN (it passes) unless the other part is infinite (it fails).
constexpr double surelyWithin = 0.7e-15;

struct TestMarks {
    LaneBits failing;
    LaneBits unsure;  // among the wanted lanes that do not fail
};

template <class T>
KERNEL_INLINE void markChange(const double* now, const double* before, int k, Marks<T>& marks) {
    const Cx<T> d = get<T>(now, k) - get<T>(before, k);
    markParts(d.re, d.im, broadcastAs<T>(tolerance), broadcastAs<T>(surelyWithin), marks);
}

template <class T>
KERNEL_INLINE void markChange(const double* now, Cx<T> before, int k, Marks<T>& marks) {
    const Cx<T> d = get<T>(now, k) - before;
    markParts(d.re, d.im, broadcastAs<T>(tolerance), broadcastAs<T>(surelyWithin), marks);
}

// A case loaded before this pass (a lane of `fresh`) compares its currents
// with zeros and its feeding nodes' powers with their loads. The lane's
// entries of the buffers before hold its last case's until a scan gets as
// far as the currents, so they are not written with every load. Where the
// pack blends lanes (AVX-512) the scan takes the zeros and loads in place
// of those entries and writes nothing; elsewhere it writes them when it
// gets that far. The exact test reads the buffers: a fresh lane it takes
// has them written first. Nothing else reads them before the lane's next
// pass writes the buffers.
template <int W>
void writeFreshBefore(double* powerBefore, double* currentBefore, const double* load, int lane) {
    for (int b = 0; b < branchCount; ++b)
        currentBefore[b * stride<W> + lane] = currentBefore[b * stride<W> + lane + W] = 0;
    for (int i = 0; i < feedingNodes.count; ++i) {
        const int at = feedingNodes.node[i] * stride<W> + lane;
        powerBefore[at] = load[at];
        powerBefore[at + W] = load[at + W];
    }
}

template <class T> constexpr bool blendsFresh = false;
template <> constexpr bool blendsFresh<Pack> = packBlendsLanes;

template <class T>
TestMarks markLanes(const double* power, double* powerBefore, const double* voltage,
                    const double* voltageBefore, const double* current, double* currentBefore,
                    const double* load, LaneBits wanted, LaneBits fresh) {
    constexpr int W = laneCount<T>;
    Marks<T> marks;
    markChange<T>(voltage, voltageBefore, farthestNode, marks);
    if ((lanesExceeding(marks) & wanted) == wanted) return {lanesExceeding(marks), 0};
    for (int k = 1; k < nodeCount; ++k)
        if (k != farthestNode) markChange<T>(voltage, voltageBefore, k, marks);
    if ((lanesExceeding(marks) & wanted) == wanted) return {lanesExceeding(marks), 0};
    if constexpr (blendsFresh<T>) {
        if (fresh) {
            const T zero = broadcastAs<T>(0);
            for (int b = 0; b < branchCount; ++b) {
                const Cx<T> before = get<T>(currentBefore, b);
                markChange<T>(current, Cx<T>{blendLanes(before.re, fresh, zero), blendLanes(before.im, fresh, zero)},
                              b, marks);
            }
            for (int i = 0; i < feedingNodes.count; ++i) {
                const int k = feedingNodes.node[i];
                const Cx<T> before = get<T>(powerBefore, k), loaded = get<T>(load, k);
                markChange<T>(power,
                              Cx<T>{blendLanes(before.re, fresh, loaded.re), blendLanes(before.im, fresh, loaded.im)},
                              k, marks);
            }
            const LaneBits failing = lanesExceeding(marks);
            return {failing, lanesNotWithin(marks) & wanted & ~failing};
        }
    } else {
        for (LaneBits lanes = fresh & wanted; lanes; lanes &= lanes - 1)
            writeFreshBefore<W>(powerBefore, currentBefore, load, __builtin_ctz(lanes));
    }
    for (int b = 0; b < branchCount; ++b) markChange<T>(current, currentBefore, b, marks);
    for (int i = 0; i < feedingNodes.count; ++i) markChange<T>(power, powerBefore, feedingNodes.node[i], marks);
    const LaneBits failing = lanesExceeding(marks);
    return {failing, lanesNotWithin(marks) & wanted & ~failing};
}

KERNEL_INLINE bool changeExceeds(double dr, double di) {
    if (std::fabs(dr) <= surelyWithin && std::fabs(di) <= surelyWithin) return false;
    return std::hypot(dr, di) > tolerance;
}

template <int W>
bool changeExceeds(const double* now, const double* before, int k, int lane) {
    const double* a = now + k * stride<W> + lane;
    const double* b = before + k * stride<W> + lane;
    return changeExceeds(a[0] - b[0], a[W] - b[W]);
}

template <int W>
bool exactlyFailing(const double* power, const double* powerBefore, const double* voltage,
                    const double* voltageBefore, const double* current, const double* currentBefore, int lane) {
    for (int i = 0; i < feedingNodes.count; ++i)
        if (changeExceeds<W>(power, powerBefore, feedingNodes.node[i], lane)) return true;
    for (int k = 1; k < nodeCount; ++k)
        if (changeExceeds<W>(voltage, voltageBefore, k, lane)) return true;
    for (int b = 0; b < branchCount; ++b)
        if (changeExceeds<W>(current, currentBefore, b, lane)) return true;
    return false;
}

// Voltages bit for bit equal to those of two passes before (-0 and +0
// differ, a NaN equals only the same NaN).
template <class T>
LaneBits repeatsTwoBefore(const double* voltage, const double* voltageTwoBefore, LaneBits wanted) {
    LaneBits same = wanted;
    for (int k = 1; k < nodeCount && same; ++k) {
        const Cx<T> a = get<T>(voltage, k), b = get<T>(voltageTwoBefore, k);
        same &= bitsEqual(a.re, b.re) & bitsEqual(a.im, b.im);
    }
    return same;
}

KERNEL_INLINE double larger(double a, double b) { return a > b ? a : b; }

// The largest modulus among nodeCount complex values, NaN when any modulus
// is NaN. The modulus is at least the larger part and at most 1.4143 times
// it, so only elements whose larger part reaches 0.707 of the largest can
// hold the maximum. Among those, where squares neither overflow nor
// underflow, a sum of squares within 1e-14 of the largest one picks out the
// few whose moduli lie close enough to the maximum that hypot's rounding
// (under one unit in the last place) could decide between them; hypot runs
// on those alone, and on none when every value is zero.
constexpr double squaresSafeFrom = 1e-140, squaresSafeTo = 1e140;

double largestModulus(const double* re, const double* im) {
    double biggerPart[nodeCount];
    double top = 0;
    for (int k = 0; k < nodeCount; ++k) {
        const bool infinite = std::isinf(re[k]) || std::isinf(im[k]);
        if (!infinite && (std::isnan(re[k]) || std::isnan(im[k]))) return std::numeric_limits<double>::quiet_NaN();
        biggerPart[k] = infinite ? HUGE_VAL : larger(std::fabs(re[k]), std::fabs(im[k]));
        top = larger(top, biggerPart[k]);
    }
    if (top == 0) return 0;
    const bool squaresSafe = top >= squaresSafeFrom && top <= squaresSafeTo;
    double squares[nodeCount];
    double topSquares = 0;
    for (int k = 0; k < nodeCount; ++k) {
        squares[k] = 0;
        if (biggerPart[k] >= 0.707 * top) squares[k] = squaresSafe ? re[k] * re[k] + im[k] * im[k] : HUGE_VAL;
        topSquares = larger(topSquares, squares[k]);
    }
    const double nearTop = (1 - 1e-14) * topSquares;
    double largest = 0;
    for (int k = 0; k < nodeCount; ++k)
        if (squares[k] >= nearTop) largest = larger(largest, std::hypot(re[k], im[k]));
    return largest;
}

// The largest modulus of a voltage's change in a lane's last pass.
template <int W>
double largestChange(const double* voltage, const double* voltageBefore, int lane) {
    double re[nodeCount], im[nodeCount];
    for (int k = 0; k < nodeCount; ++k) {
        re[k] = voltage[k * stride<W> + lane] - voltageBefore[k * stride<W> + lane];
        im[k] = voltage[k * stride<W> + lane + W] - voltageBefore[k * stride<W> + lane + W];
    }
    return largestModulus(re, im);
}

// The working state of one group of W lanes. Powers and currents (as their
// conjugates, see backwardStep) alternate between two buffers (this pass, the
// pass before), voltages among three (the cycle test looks two passes back).
template <int W>
struct Group {
    alignas(64) double load[nodeCount * stride<W>];
    alignas(64) double endNumerator[nodeCount * stride<W>];
    alignas(64) double power[2][nodeCount * stride<W>];
    alignas(64) double conjugateCurrent[2][branchCount * stride<W>];
    alignas(64) double voltage[3][nodeCount * stride<W>];
};

struct LaneCase {
    std::size_t column = 0;
    int pass = 0;
};

// An absent imaginary part reads as this zero, at a step of 0.
constexpr double noImaginaryPart = 0;

// A lane's case is loaded with scalar stores, one per value it needs, and
// no more: at a lane's end these stores, not the arithmetic, are what takes
// the time. Every node's load goes to g.load (a pass reads an end node's
// power and starts a feeding node's sum there), an end node's current
// numerator to endNumerator; what the first pass's test compares with,
// markLanes writes where it gets that far.
template <int W>
void loadLane(Group<W>& g, int lane, const BatchIO& in, std::size_t column, int voltageNow) {
    const InputParts& load = in.nodeLoad;
    const InputParts& start = in.nodeVoltageStart;
    const std::size_t loadFirst = column * nodeCount * load.stride;
    const std::size_t startFirst = in.sharedStart ? 0 : column * nodeCount * start.stride;
    const double* loadReal = load.real + loadFirst;
    const double* loadImag = load.imag ? load.imag + loadFirst : &noImaginaryPart;
    const std::size_t loadImagStep = load.imag ? load.stride : 0;
    const double* startReal = start.real + startFirst;
    const double* startImag = start.imag ? start.imag + startFirst : &noImaginaryPart;
    const std::size_t startImagStep = start.imag ? start.stride : 0;
    double* voltage = g.voltage[voltageNow];
    for (int k = 0; k < nodeCount; ++k) {
        const int at = k * stride<W> + lane;
        const double re = loadReal[k * load.stride], im = loadImag[k * loadImagStep];
        g.load[at] = re;
        g.load[at + W] = im;
        if (!feeds[k]) {
            g.endNumerator[at] = currentFactor * re;
            g.endNumerator[at + W] = currentFactor * im;
        }
        voltage[at] = startReal[k * start.stride];
        voltage[at + W] = startImag[k * startImagStep];
    }
    // The currents before the first pass are zeros: markLanes writes them
    // where it needs them.
    for (double* each : g.voltage) {
        each[lane] = startReal[0];
        each[lane + W] = startImag[0];
    }
}

// One result of a lane's case into its column, as many rows as the result
// has; conjugated, the imaginary parts negated; every NaN the one quiet NaN
// (copyLane, lanes.h). With endNodeValues, the rows of end nodes come from
// there: the whole column is copied from it, then the feeding nodes' rows
// from `values`.
template <int W, bool conjugated = false>
void storeColumn(const BatchIO& out, Result result, const double* values, int lane, std::size_t column,
                 const double* endNodeValues = nullptr) {
    const ResultField& field = resultFields[static_cast<int>(result)];
    const Parts& to = out.*field.parts;
    if (!to.real) return;
    const int rows = field.rows;
    const std::size_t step = to.stride, first = column * rows * step;
    double* real = to.real + first;
    double* imag = to.imag + first;
    const double* from = (endNodeValues ? endNodeValues : values) + lane;
    if (step == 1) {
        copyLane<W>(real, from, rows, false);
        copyLane<W>(imag, from + W, rows, conjugated);
    } else {
        copyLanePair<W>(real, from, rows, conjugated);
    }
    if (!endNodeValues) return;
    for (int i = 0; i < feedingNodes.count; ++i) {
        const int k = feedingNodes.node[i];
        const double im = values[k * stride<W> + lane + W];
        real[k * step] = quietIfNaN(values[k * stride<W> + lane]);
        imag[k * step] = quietIfNaN(conjugated ? -im : im);
    }
}

// The group holds conjugate currents: stored conjugated back. An end node's
// power is its load.
template <int W>
void storeLane(const double* power, const double* load, const double* voltage, const double* conjugateCurrent,
               int lane, const BatchIO& out, std::size_t column) {
    storeColumn<W>(out, Result::nodePower, power, lane, column, load);
    storeColumn<W>(out, Result::nodeVoltage, voltage, lane, column);
    storeColumn<W, true>(out, Result::branchCurrent, conjugateCurrent, lane, column);
}

// The columns a group has yet to start: the rest of the range it took last,
// then the source's next; once the source has none, it is not asked again.
struct ColumnCursor {
    ColumnSource source;
    std::size_t next = 0, end = 0;
    bool exhausted = false;
    bool take(std::size_t& column) {
        if (next == end && !exhausted) {
            std::size_t begin = 0, stop = 0;
            exhausted = !source.take(source.state, begin, stop);
            if (!exhausted) next = begin, end = stop;
        }
        if (next == end) return false;
        column = next++;
        return true;
    }
};

// A case's inputs are read once, when a lane loads it, from memory no pass
// has touched. The next column's are asked for when a lane loads a case, so
// that they are on their way when the next lane empties. Only a hint:
// nothing is read here.
//
// On eight lanes the loaded case's result lines are asked for as well, to
// be written: a store to a line not in the caches holds up every store
// after it (they leave in order), so a finished case's results stalled the
// next pass's stores. In whole calls this is 6% faster at 20,000 day cases
// and 1.5% slower at 100, whose results are in the caches anyway
// (docs/performance.md); the four lanes, where whole calls of 100 and 2,000
// cases came out 3% slower, do without.
constexpr std::size_t cacheLine = 64;  // bytes, of every processor the kernel is built for

template <int forWriting, class Double>
KERNEL_INLINE void askForLines(Double* from, std::size_t doubles) {
    const char* byte = reinterpret_cast<const char*>(from);
    for (std::size_t at = 0; at < doubles * sizeof(double); at += cacheLine)
        __builtin_prefetch(byte + at, forWriting, 3);
}

template <int forWriting, class Double>
KERNEL_INLINE void prefetchColumn(const PartsOf<Double>& parts, std::size_t column, int rows) {
    const std::size_t first = column * rows * parts.stride;
    // Interleaved parts share one block, twice as long.
    askForLines<forWriting>(parts.real + first, rows * parts.stride);
    if (parts.imag && parts.stride == 1) askForLines<forWriting>(parts.imag + first, rows);
}

KERNEL_INLINE void prefetchResults(const BatchIO& io, std::size_t column) {
    for (const ResultField& field : resultFields)
        if (field.isComplex && (io.*field.parts).real) prefetchColumn<1>(io.*field.parts, column, field.rows);
}

KERNEL_INLINE void prefetchInputs(const BatchIO& io, std::size_t column) {
    prefetchColumn<0>(io.nodeLoad, column, nodeCount);
    if (!io.sharedStart) prefetchColumn<0>(io.nodeVoltageStart, column, nodeCount);
}

// Buffer indices of the pass just run and of the one before.
struct PassBuffers {
    int powerNow, powerBefore, voltageNow, voltageBefore;
};

// A lane whose case has ended, by the test, at the pass limit or as a
// repeating case: stores the case and loads the lane's next one. False when
// no column is left, the lane then empty. Once per case, so kept out of the
// loop over passes.
template <int W>
__attribute__((noinline)) bool finishLane(Group<W>& g, int lane, LaneCase& solving, bool repeats, PassBuffers at, const BatchIO& io,
                ColumnCursor& columns) {
    const double* power = g.power[at.powerNow];
    const double* conjugateCurrent = g.conjugateCurrent[at.powerNow];
    const double* voltage = g.voltage[at.voltageNow];
    const std::size_t solved = solving.column;
    // From here the last two states alternate up to pass 100, which holds
    // this pass's state when an even number of passes remains.
    const bool now = !repeats || (maxIterations - solving.pass) % 2 == 0;
    storeLane<W>(now ? power : g.power[at.powerBefore], g.load, now ? voltage : g.voltage[at.voltageBefore],
                 now ? conjugateCurrent : g.conjugateCurrent[at.powerBefore], lane, io, solved);
    if (io.passes.real) io.passes.real[solved] = repeats ? maxIterations : solving.pass;
    // Finding the largest change costs as much as a pass on the settled end
    // of a case, so it is left out where nobody asks.
    if (io.finalVoltageChange.real)
        io.finalVoltageChange.real[solved] = largestChange<W>(voltage, g.voltage[at.voltageBefore], lane);
    std::size_t column = 0;
    if (!columns.take(column)) return false;
    solving = {column, 0};
    loadLane(g, lane, io, column, at.voltageNow);
    if constexpr (W >= 8) prefetchResults(io, column);
    if (columns.next != columns.end) prefetchInputs(io, columns.next);
    return true;
}

template <class T>
void solveGroups(const BatchIO& io, ColumnSource source, RepeatingCases repeating) {
    constexpr int W = laneCount<T>;
    Group<W> g{};
    const InputParts& z = io.branchImpedance;
    Cx<T> impedance[branchCount];
    for (int b = 0; b < branchCount; ++b)
        impedance[b] = {broadcastAs<T>(z.real[b * z.stride]), broadcastAs<T>(z.imag ? z.imag[b * z.stride] : 0.0)};

    // Buffer indices of the pass just run; freshly loaded cases sit there as
    // their state before pass 1: their start voltages (their powers and
    // currents before, loads and zeros, are markLanes's).
    int powerNow = 0, voltageNow = 0;
    LaneCase lanes[W];
    LaneBits active = 0;
    ColumnCursor columns{source};
    std::size_t column = 0;
    for (int lane = 0; lane < W && columns.take(column); ++lane) {
        lanes[lane] = {column, 0};
        loadLane(g, lane, io, column, voltageNow);
        if constexpr (W >= 8) prefetchResults(io, column);
        active |= 1u << lane;
    }
    LaneBits fresh = active;  // loaded, no pass run yet

    while (active) {
        const int powerBefore = powerNow, voltageBefore = voltageNow;
        const int voltageTwoBefore = (voltageNow + 2) % 3;
        powerNow ^= 1;
        voltageNow = (voltageNow + 1) % 3;
        runPass<T>(impedance, g.load, g.endNumerator, g.power[powerNow], g.conjugateCurrent[powerNow],
                   g.voltage[voltageBefore], g.voltage[voltageNow], std::make_integer_sequence<int, branchCount>{});

        const double* power = g.power[powerNow];
        const double* conjugateCurrent = g.conjugateCurrent[powerNow];
        const double* voltage = g.voltage[voltageNow];
        const TestMarks marks = markLanes<T>(power, g.power[powerBefore], voltage, g.voltage[voltageBefore],
                                             conjugateCurrent, g.conjugateCurrent[powerBefore], g.load, active, fresh);
        LaneBits failing = marks.failing;
        for (LaneBits unsure = marks.unsure; unsure; unsure &= unsure - 1) {
            const int lane = __builtin_ctz(unsure);
            if (blendsFresh<T> && ((fresh >> lane) & 1))
                writeFreshBefore<W>(g.power[powerBefore], g.conjugateCurrent[powerBefore], g.load, lane);
            if (exactlyFailing<W>(power, g.power[powerBefore], voltage, g.voltage[voltageBefore], conjugateCurrent,
                                  g.conjugateCurrent[powerBefore], lane))
                failing |= 1u << lane;
        }
        LaneBits atLimit = 0, pastFirst = 0;
        for (int lane = 0; lane < W; ++lane) {
            lanes[lane].pass += (active >> lane) & 1;
            atLimit |= LaneBits{lanes[lane].pass == maxIterations} << lane;
            pastFirst |= LaneBits{lanes[lane].pass >= 2} << lane;
        }
        const LaneBits ended = active & (~failing | atLimit);
        const LaneBits mayRepeat = active & ~ended & pastFirst;
        const LaneBits repeats = repeating == RepeatingCases::shortcut && mayRepeat
                                     ? repeatsTwoBefore<T>(voltage, g.voltage[voltageTwoBefore], mayRepeat)
                                     : 0;
        fresh = 0;
        if (!(ended | repeats)) continue;

        const PassBuffers at{powerNow, powerBefore, voltageNow, voltageBefore};
        for (LaneBits done = ended | repeats; done; done &= done - 1) {
            const int lane = __builtin_ctz(done);
            if (finishLane(g, lane, lanes[lane], (repeats >> lane) & 1, at, io, columns)) fresh |= 1u << lane;
            else active &= ~(1u << lane);
        }
    }
}

}  // namespace
