#include "chunk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <vector>

#include "schedule.h"
#include "workers.h"

namespace study {

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

template <class Double>
PartsOf<Double> offset(PartsOf<Double> parts, std::size_t elements) {
    if (parts.real) {
        parts.real += elements * parts.stride;
        if (parts.imag) parts.imag += elements * parts.stride;
    }
    return parts;
}

// min and max as Octave's: a NaN gives way to a number.
double lower(double held, double value) { return std::isnan(held) || value < held ? value : held; }
double higher(double held, double value) { return std::isnan(held) || value > held ? value : held; }

struct Chunk {
    const ChunkRequest& request;
    const CaseFigures& figures;
    SharedColumns columns;
    std::vector<NodeFigures> nodes;  // one per task
    std::vector<Failure> failures;   // one per task
    std::vector<char> failed;
    KernelPath lanes;
};

// The figures of one solved case, from its voltages V, its source power
// and its loads, each a column of nodeCount elements.
void reduceCase(const Chunk& chunk, std::size_t at, InputParts V, InputParts S, InputParts loads, NodeFigures& nodes) {
    const ChunkRequest& request = chunk.request;
    const CaseFigures& figures = chunk.figures;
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
    const bool settled = figures.change[at] < settledChange;
    if (figures.settled) figures.settled[at] = settled;
    if (!settled || holdsNaN) return;
    for (std::size_t row = 0; row < nodeCount; ++row) {
        nodes.minVoltage[row] = lower(nodes.minVoltage[row], perUnit[row]);
        nodes.maxVoltage[row] = higher(nodes.maxVoltage[row], perUnit[row]);
        nodes.below[row] += perUnit[row] < request.bandLow;
        nodes.above[row] += perUnit[row] > request.bandHigh;
    }
}

// One thread's share: columns taken a range at a time, made, solved and
// reduced in buffers of its own unless the outputs are kept whole.
void runShare(Chunk& chunk, std::size_t task) {
    const ChunkRequest& request = chunk.request;
    constexpr std::size_t most = 64;  // the largest range SharedColumns hands out
    std::vector<double> loadReal, loadImag, power(2 * nodeCount * most), voltage(2 * nodeCount * most);
    const bool made = request.plan != nullptr;
    const bool complexLoads = made && request.plan->complexLoads();
    if (made) {
        loadReal.resize(nodeCount * most);
        if (complexLoads) loadImag.resize(nodeCount * most);
    }
    NodeFigures& nodes = chunk.nodes[task];
    std::size_t begin, end;
    while (chunk.columns.take(begin, end)) {
        for (std::size_t part = begin; part < end; part += most) {
            const std::size_t count = std::min(most, end - part);
            BatchIO io;
            io.branchImpedance = request.impedance;
            if (made) {
                if (!makeLoads(*request.plan, request.first + part, count, {loadReal.data(), loadImag.data(), 1}, nullptr,
                               chunk.failures[task])) {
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
            io.branchCurrent = offset(request.keptI, part * branchCount);
            io.passes = {chunk.figures.passes + part};
            io.finalVoltageChange = {chunk.figures.change + part};
            ColumnRange range(0, count);
            solveColumns(io, range.source(), chunk.lanes);
            for (std::size_t c = 0; c < count; ++c) {
                const std::size_t at = c * nodeCount;
                InputParts V{io.nodeVoltage.real + at * io.nodeVoltage.stride,
                             io.nodeVoltage.imag + at * io.nodeVoltage.stride, io.nodeVoltage.stride};
                InputParts S{io.nodePower.real + at * io.nodePower.stride,
                             io.nodePower.imag + at * io.nodePower.stride, io.nodePower.stride};
                reduceCase(chunk, part + c, V, S, offset(io.nodeLoad, at), nodes);
            }
        }
    }
}

void runTask(void* context, std::size_t task) { runShare(*static_cast<Chunk*>(context), task); }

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

KernelPath chunkLanes(const ChunkRequest& request) {
    return request.lanes == KernelPath::wideLanes ? lanesFor(request.count) : request.lanes;
}

bool solveChunk(const ChunkRequest& request, const CaseFigures& figures, NodeFigures& nodes, Failure& failure) {
    if (request.count == 0) return true;
    try {
        const std::size_t threads =
            threadsFor(request.threads, static_cast<std::int32_t>(std::min<std::size_t>(request.count, INT32_MAX)));
        Chunk chunk{request, figures, SharedColumns(request.count, threads), std::vector<NodeFigures>(threads),
                    std::vector<Failure>(threads), std::vector<char>(threads, 0), chunkLanes(request)};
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
