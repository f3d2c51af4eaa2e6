#include "hosting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "numerics.h"
#include "schedule.h"
#include "workers.h"

namespace study {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// The cases whose pairs step together: with every node asked, 272 columns a
// step, enough to keep the eight-case lanes full while the last pairs of a
// block finish, and the buffers of a block (some 0.5 MB) within a core's
// cache.
constexpr std::size_t caseBlock = 8;
constexpr std::size_t mostPairs = caseBlock * (nodeCount - 1);

// What a case without the unit gives, against which each trial is judged.
struct Base {
    double scale;                    // the per-unit base, V
    double perUnit[nodeCount];       // |V| / scale
    double magnitude[nodeCount];     // |V|, V
    double current[branchCount];     // |I|, A
    double back[branchCount];        // W toward the source through each branch
    double sourceBack;               // W sent back into the source, -Re S(0)
    bool judged;                     // settled and without NaN
};

// A branch's active power toward the source, W, as the chunk reckons it:
// the negative of what enters the branch at its parent, sqrt(3) V_parent
// conj(I) (S three-phase, V line to line, I per phase).
double towardSource(InputParts V, InputParts I, std::size_t branch) {
    const std::size_t parent = static_cast<std::size_t>(feederBranches[branch].parent);
    const double vr = V.real[parent * V.stride], vi = V.imag[parent * V.stride];
    const double ir = I.real[branch * I.stride], ii = I.imag[branch * I.stride];
    return -(dropFactor * (vr * ir + vi * ii));
}

template <class Double>
InputParts column(const PartsOf<Double>& parts, std::size_t elements) {
    return {parts.real + elements * parts.stride, parts.imag ? parts.imag + elements * parts.stride : nullptr,
            parts.stride};
}

// One solved column: voltages, powers, currents (when a limit reads them)
// and the last change.
struct Trial {
    InputParts V, S, I;
    double change;
};

struct Search {
    const HostingRequest& request;
    const HostingFigures& figures;
    SharedColumns columns;
    bool wantCurrent;  // a limit reads the branch currents
    bool reverseAsked, changeAsked;
    double reactive;   // sqrt(1 - pf^2): the unit's reactive share of its size
    std::vector<double> loadFlows;  // per task
};

bool settled(double change) { return change < settledChange; }

void describeBase(const Search& search, const Trial& t, Base& b, double& bits) {
    const HostingRequest& request = search.request;
    b.scale = request.baseVoltage > 0 ? request.baseVoltage : std::hypot(t.V.real[0], t.V.imag[0]);
    bool holdsNaN = false;
    for (std::size_t row = 0; row < nodeCount; ++row) {
        b.magnitude[row] = std::hypot(t.V.real[row * t.V.stride], t.V.imag[row * t.V.stride]);
        b.perUnit[row] = b.magnitude[row] / b.scale;
        holdsNaN = holdsNaN || std::isnan(b.perUnit[row]);
    }
    b.judged = settled(t.change) && !holdsNaN;
    std::uint8_t found = 0;
    for (std::size_t row = 1; row < nodeCount; ++row) {
        if (b.perUnit[row] > request.bandHigh) found |= violation::overBand;
        if (b.perUnit[row] < request.bandLow) found |= violation::underBand;
    }
    for (std::size_t branch = 0; search.wantCurrent && branch < branchCount; ++branch) {
        b.current[branch] = std::hypot(t.I.real[branch * t.I.stride], t.I.imag[branch * t.I.stride]);
        if (request.ampacity && b.current[branch] > request.ampacity[branch]) found |= violation::overAmpacity;
    }
    if (search.reverseAsked) {
        b.sourceBack = -t.S.real[0];
        if (b.sourceBack > request.reverseFlowLimit) found |= violation::reverseFlow;
        for (std::size_t branch = 0; request.reverseBranches && branch < branchCount; ++branch) {
            if (request.reverseBranches[branch] == 0) continue;
            b.back[branch] = towardSource(t.V, t.I, branch);
            if (b.back[branch] > request.reverseFlowLimit) found |= violation::reverseFlow;
        }
    }
    bits = settled(t.change) ? found : violation::notSettled;
}

// A hair, relative, beyond the few roundings that part a modulus's square
// (two products and a sum) from the square of its hypot, and a limit's
// square from the square of the limit: a square short of a limit's by more
// cannot be beyond it, so hypot runs only near a limit (it costs about as
// much as the rest of a trial's judgement over 69 moduli).
constexpr double hair = 1e-9;

// The first criterion (in the order of the violation bits; notSettled
// alone for a trial that does not settle) the trial breaks where its case
// without the unit is not as bad, and the element that binds: the worst of
// those beyond the limit (the first of a tie). 0 for none. Every decision
// is the moduli's (hypot), as though each were computed.
std::uint8_t judge(const Search& search, const Base& b, const Trial& t, double& element) {
    const HostingRequest& request = search.request;
    const std::uint8_t asked = request.criteria;
    element = notANumber;
    double square[nodeCount], magnitude[nodeCount];
    bool exact[nodeCount] = {};
    bool holdsNaN = false;
    for (std::size_t row = 0; row < nodeCount; ++row) {
        const double re = t.V.real[row * t.V.stride], im = t.V.imag[row * t.V.stride];
        square[row] = re * re + im * im;
        holdsNaN = holdsNaN || std::isnan(square[row]);
    }
    // Its figures mean nothing: no other criterion can be judged.
    if (!settled(t.change) || holdsNaN) return asked & violation::notSettled;
    const auto modulus = [&](std::size_t row) {
        if (!exact[row])
            magnitude[row] = std::hypot(t.V.real[row * t.V.stride], t.V.imag[row * t.V.stride]), exact[row] = true;
        return magnitude[row];
    };
    const auto perUnit = [&](std::size_t row) { return modulus(row) / b.scale; };
    if (asked & violation::overBand) {
        const double below = (request.bandHigh * b.scale) * (request.bandHigh * b.scale) * (1 - hair);
        std::size_t worst = 0;
        for (std::size_t row = 1; row < nodeCount; ++row)
            if (!(square[row] < below) && perUnit(row) > request.bandHigh && perUnit(row) > b.perUnit[row] &&
                (worst == 0 || perUnit(row) > perUnit(worst)))
                worst = row;
        if (worst != 0) return element = static_cast<double>(worst), violation::overBand;
    }
    if (asked & violation::underBand) {
        const double above = (request.bandLow * b.scale) * (request.bandLow * b.scale) * (1 + hair);
        std::size_t worst = 0;
        for (std::size_t row = 1; row < nodeCount; ++row)
            if (!(square[row] > above) && perUnit(row) < request.bandLow && perUnit(row) < b.perUnit[row] &&
                (worst == 0 || perUnit(row) < perUnit(worst)))
                worst = row;
        if (worst != 0) return element = static_cast<double>(worst), violation::underBand;
    }
    if ((asked & violation::overAmpacity) && request.ampacity) {
        double most = 0;
        std::size_t worst = branchCount;
        for (std::size_t branch = 0; branch < branchCount; ++branch) {
            const double re = t.I.real[branch * t.I.stride], im = t.I.imag[branch * t.I.stride];
            const double limit = request.ampacity[branch];
            if (re * re + im * im < limit * limit * (1 - hair)) continue;
            const double current = std::hypot(re, im);
            const double loading = current / limit;
            if (current > limit && current > b.current[branch] && (worst == branchCount || loading > most))
                most = loading, worst = branch;
        }
        if (worst != branchCount) return element = static_cast<double>(worst), violation::overAmpacity;
    }
    if ((asked & violation::reverseFlow) && search.reverseAsked) {
        const double limit = request.reverseFlowLimit;
        bool found = false;
        double most = 0;
        const double source = -t.S.real[0];
        if (source > limit && source > b.sourceBack) found = true, most = source, element = sourceElement;
        for (std::size_t branch = 0; request.reverseBranches && branch < branchCount; ++branch) {
            if (request.reverseBranches[branch] == 0) continue;
            const double back = towardSource(t.V, t.I, branch);
            if (back > limit && back > b.back[branch] && (!found || back > most))
                found = true, most = back, element = static_cast<double>(branch);
        }
        if (found) return violation::reverseFlow;
    }
    if ((asked & violation::voltageChange) && search.changeAsked) {
        const double step = request.voltageChangeLimit * b.scale;  // V
        double most = 0;
        std::size_t worst = nodeCount;
        for (std::size_t row = 0; row < nodeCount; ++row) {
            // Within the limit either side, by a hair: not moved beyond it.
            const double up = b.magnitude[row] + step, down = b.magnitude[row] - step;
            if (square[row] < up * up * (1 - hair) && (down <= 0 || square[row] > down * down * (1 + hair))) continue;
            const double moved = std::fabs(modulus(row) - b.magnitude[row]) / b.scale;
            if (moved > request.voltageChangeLimit && (worst == nodeCount || moved > most)) most = moved, worst = row;
        }
        if (worst != nodeCount) return element = static_cast<double>(worst), violation::voltageChange;
    }
    return 0;
}

// Where a pair's search stands.
enum class Step { high, low, halve, done };

struct Pair {
    std::size_t c;     // the case within its block
    std::size_t node;
    double shape;      // the case's multiplier
    double lo, hi;     // lo without a violation (once known), hi with one
    double size;       // the size tried this step
    std::uint8_t bits;  // the criterion that broke at hi, and its element
    double element;
    Step step;
};

// A thread's buffers, a column per pair.
struct Buffers {
    std::vector<double> real, imag, startReal, startImag, voltage, power, current, change;
    std::vector<Pair> pairs;
    std::vector<std::size_t> active;
    Base bases[caseBlock];
    explicit Buffers(const Search& search) {
        real.resize(nodeCount * mostPairs);
        imag.resize(nodeCount * mostPairs);
        if (!search.request.sharedStart) startReal.resize(nodeCount * mostPairs), startImag.resize(nodeCount * mostPairs);
        voltage.resize(2 * nodeCount * mostPairs);
        power.resize(2 * nodeCount * mostPairs);
        if (search.wantCurrent) current.resize(2 * branchCount * mostPairs);
        change.resize(mostPairs);
        pairs.reserve(mostPairs);
        active.reserve(mostPairs);
    }
    BatchIO io(const Search& search, bool complexLoads) {
        const HostingRequest& request = search.request;
        BatchIO io;
        io.branchImpedance = request.impedance;
        io.nodeLoad = {real.data(), complexLoads ? imag.data() : nullptr, 1};
        io.sharedStart = request.sharedStart;
        io.nodeVoltageStart = request.sharedStart ? request.start
                                                  : InputParts{startReal.data(), startImag.data(), 1};
        io.nodePower = {power.data(), power.data() + 1, 2};
        io.nodeVoltage = {voltage.data(), voltage.data() + 1, 2};
        if (search.wantCurrent) io.branchCurrent = {current.data(), current.data() + 1, 2};
        io.finalVoltageChange = {change.data()};
        return io;
    }
    Trial trial(std::size_t column) const {
        return {{voltage.data() + 2 * nodeCount * column, voltage.data() + 2 * nodeCount * column + 1, 2},
                {power.data() + 2 * nodeCount * column, power.data() + 2 * nodeCount * column + 1, 2},
                current.empty() ? InputParts{}
                                : InputParts{current.data() + 2 * branchCount * column,
                                             current.data() + 2 * branchCount * column + 1, 2},
                change[column]};
    }
};

// Case `c` of the request (its loads and start) into column `to`.
void copyCase(const Search& search, Buffers& buffers, std::size_t c, std::size_t to) {
    const HostingRequest& request = search.request;
    const InputParts loads = column(request.loads, c * nodeCount);
    double* real = buffers.real.data() + to * nodeCount;
    double* imag = buffers.imag.data() + to * nodeCount;
    for (std::size_t row = 0; row < nodeCount; ++row) {
        real[row] = loads.real[row * loads.stride];
        imag[row] = loads.imag ? loads.imag[row * loads.stride] : 0.0;
    }
    if (request.sharedStart) return;
    const InputParts start = column(request.start, c * nodeCount);
    for (std::size_t row = 0; row < nodeCount; ++row) {
        buffers.startReal[to * nodeCount + row] = start.real[row * start.stride];
        buffers.startImag[to * nodeCount + row] = start.imag ? start.imag[row * start.stride] : 0.0;
    }
}

void solve(const Search& search, Buffers& buffers, std::size_t columns, bool complexLoads, double& loadFlows) {
    const BatchIO io = buffers.io(search, complexLoads);
    ColumnRange range(0, columns);
    const HostingRequest& request = search.request;
    solveColumns(io, range.source(), request.lanes == KernelPath::wideLanes ? lanesFor(columns) : request.lanes);
    loadFlows += static_cast<double>(columns);
}

void finish(const Search& search, std::size_t first, const Pair& pair, double capacity, std::uint8_t bits,
            double element) {
    const std::size_t at = (first + pair.c) * nodeCount + pair.node;
    search.figures.capacity[at] = capacity;
    search.figures.limit[at] = bits;
    search.figures.element[at] = element;
}

// After a step: the next one, or the result where the bracket is narrow
// enough (or no double lies inside it).
void nextHalving(const Search& search, std::size_t first, Pair& pair) {
    const double middle = pair.lo + (pair.hi - pair.lo) * 0.5;
    if (pair.hi - pair.lo <= search.request.resolution || !(middle > pair.lo && middle < pair.hi)) {
        pair.step = Step::done;
        finish(search, first, pair, pair.lo, pair.bits, pair.element);
        return;
    }
    pair.step = Step::halve;
    pair.size = middle;
}

// The pairs of cases first .. first+count-1, searched together.
void searchBlock(const Search& search, Buffers& buffers, std::size_t first, std::size_t count, double& loadFlows) {
    const HostingRequest& request = search.request;
    const HostingFigures& figures = search.figures;
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t row = 0; row < nodeCount; ++row) {
            const std::size_t at = (first + c) * nodeCount + row;
            figures.capacity[at] = notANumber;
            figures.limit[at] = 0;
            figures.element[at] = notANumber;
        }
    // The cases without the unit.
    for (std::size_t c = 0; c < count; ++c) copyCase(search, buffers, first + c, c);
    solve(search, buffers, count, true, loadFlows);
    for (std::size_t c = 0; c < count; ++c)
        describeBase(search, buffers.trial(c), buffers.bases[c], figures.baseViolations[first + c]);
    buffers.pairs.clear();
    for (std::size_t c = 0; c < count; ++c) {
        if (!buffers.bases[c].judged) continue;
        const double shape = request.shape ? request.shape[first + c] : 1.0;
        for (std::size_t k = 0; k < request.nodesAsked; ++k) {
            Pair pair{c, static_cast<std::size_t>(request.nodes[k]), shape, request.low, request.high, request.high,
                      0, notANumber, Step::high};
            if (shape < noOutputShape) {
                finish(search, first, pair, request.high, 0, notANumber);
                continue;
            }
            buffers.pairs.push_back(pair);
        }
    }
    const double sign = request.generation ? -1.0 : 1.0;
    for (;;) {
        buffers.active.clear();
        for (std::size_t p = 0; p < buffers.pairs.size(); ++p)
            if (buffers.pairs[p].step != Step::done) buffers.active.push_back(p);
        if (buffers.active.empty()) return;
        for (std::size_t a = 0; a < buffers.active.size(); ++a) {
            const Pair& pair = buffers.pairs[buffers.active[a]];
            copyCase(search, buffers, first + pair.c, a);
            const double output = pair.size * pair.shape;  // VA
            buffers.real[a * nodeCount + pair.node] += sign * (output * request.powerFactor);
            buffers.imag[a * nodeCount + pair.node] += sign * (output * search.reactive);
        }
        solve(search, buffers, buffers.active.size(), true, loadFlows);
        for (std::size_t a = 0; a < buffers.active.size(); ++a) {
            Pair& pair = buffers.pairs[buffers.active[a]];
            double element;
            const std::uint8_t bits = judge(search, buffers.bases[pair.c], buffers.trial(a), element);
            switch (pair.step) {
                case Step::high:
                    if (bits == 0) {
                        pair.step = Step::done;
                        finish(search, first, pair, request.high, 0, notANumber);
                        break;
                    }
                    pair.bits = bits, pair.element = element;
                    // A size of 0 is the case itself, which breaks nothing of the unit's.
                    if (request.low > 0) {
                        pair.step = Step::low;
                        pair.size = request.low;
                    } else {
                        nextHalving(search, first, pair);
                    }
                    break;
                case Step::low:
                    if (bits != 0) {
                        pair.step = Step::done;
                        finish(search, first, pair, request.low, bits, element);
                    } else {
                        nextHalving(search, first, pair);
                    }
                    break;
                case Step::halve:
                    if (bits != 0)
                        pair.hi = pair.size, pair.bits = bits, pair.element = element;
                    else
                        pair.lo = pair.size;
                    nextHalving(search, first, pair);
                    break;
                case Step::done: break;
            }
        }
    }
}

void runShare(Search& search, std::size_t task) {
    Buffers buffers(search);
    std::size_t begin, end;
    double& loadFlows = search.loadFlows[task];
    while (search.columns.take(begin, end))
        for (std::size_t first = begin; first < end; first += caseBlock)
            searchBlock(search, buffers, first, std::min(caseBlock, end - first), loadFlows);
}

void runTask(void* context, std::size_t task) { runShare(*static_cast<Search*>(context), task); }

}  // namespace

bool solveHosting(const HostingRequest& request, const HostingFigures& figures, Failure& failure) {
    if (request.count == 0) return true;
    try {
        // A pair's search costs some fifteen of the kernel's cases, and a
        // thread takes a block of cases at the least.
        const std::size_t pairs = request.count * std::max<std::size_t>(request.nodesAsked, 1);
        const std::size_t blocks = (request.count + caseBlock - 1) / caseBlock;
        const std::size_t threads = std::min(
            blocks, threadsFor(request.threads, static_cast<std::int32_t>(std::min<std::size_t>(15 * pairs, INT32_MAX))));
        const bool reverseAsked = !std::isnan(request.reverseFlowLimit);
        Search search{request,
                      figures,
                      SharedColumns(request.count, threads),
                      request.ampacity != nullptr || (reverseAsked && request.reverseBranches != nullptr),
                      reverseAsked,
                      !std::isnan(request.voltageChangeLimit),
                      std::sqrt(1 - request.powerFactor * request.powerFactor),
                      std::vector<double>(threads, 0.0)};
        runTasks(threads, runTask, &search, std::max<std::size_t>(1, 15 * pairs / threads));
        if (figures.loadFlows) {
            *figures.loadFlows = 0;
            for (const double flows : search.loadFlows) *figures.loadFlows += flows;
        }
        return true;
    } catch (const std::bad_alloc&) {
        return fail(failure, "feedersweep:hosting:memory", "The hosting search of %llu cases does not fit in memory.",
                    static_cast<unsigned long long>(request.count));
    }
}

void hostingByNode(const HostingFigures& figures, std::size_t count, HostingNodes& nodes) {
    for (std::size_t row = 0; row < nodeCount; ++row) {
        nodes.capacity[row] = nodes.bindingCase[row] = nodes.element[row] = notANumber;
        nodes.limit[row] = nodes.unbounded[row] = 0;
        std::size_t binding = count;
        for (std::size_t c = 0; c < count; ++c) {
            const double capacity = figures.capacity[c * nodeCount + row];
            if (!std::isnan(capacity) && (binding == count || capacity < nodes.capacity[row]))
                nodes.capacity[row] = capacity, binding = c;
        }
        if (binding == count) continue;
        const std::size_t at = binding * nodeCount + row;
        nodes.bindingCase[row] = static_cast<double>(binding + 1);
        nodes.limit[row] = figures.limit[at];
        nodes.element[row] = figures.element[at];
        nodes.unbounded[row] = figures.limit[at] == 0;
    }
}

}  // namespace study
