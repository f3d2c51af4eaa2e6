// What a year's hosting search costs: every load node of the sample feeder
// in each of 8,760 hours (a generator of 0 to 10 MVA at unity power factor,
// found to 1 kVA: 297,840 (node, hour) pairs), with the band, an ampacity
// and reverse flow at the source, on one thread and on every hardware
// thread (BM_Hosting), against the module's call solving as many cases as
// the search solves load flows, one output (S) kept (BM_ModuleCall: the
// same pairs' cases, each with its unit at the size the search found, a
// load flow of the search's own kind). Run with
//   hosting_year --benchmark_repetitions=R --benchmark_enable_random_interleaving=true
// so that the two alternate within one run, and compare per_load_flow of
// the _min rows (docs/performance.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "batch.h"
#include "hosting.h"
#include "sample_feeder.h"

namespace {

constexpr std::size_t hours = 8760;
constexpr std::size_t pairs = hours * (nodeCount - 1);
constexpr double ampacity = 400;  // A per phase, every branch: some hours of some plants pass it
constexpr double pi = 3.141592653589793;

struct Year {
    std::vector<double> zReal, zImag, loadReal, loadImag, start, nodes, ampacities;
    std::vector<double> capacity, limit, element, baseViolations;
    double loadFlows = 0;
    Year() {
        const SampleFeeder feeder = makeSampleFeeder();
        for (const auto& z : feeder.branchImpedance) zReal.push_back(z.real()), zImag.push_back(z.imag());
        for (std::size_t h = 0; h < hours; ++h) {
            // The day's profile, 10 % above it in mid-winter and below it in mid-summer.
            const double season = 1 + 0.1 * std::cos(2 * pi * static_cast<double>(h / 24) / 365);
            const double level = dailyLoadLevel(static_cast<int>(h % 24)) * season;
            for (int row = 0; row < nodeCount; ++row) {
                loadReal.push_back(feeder.peakLoad[row].real() * level);
                loadImag.push_back(feeder.peakLoad[row].imag() * level);
            }
        }
        start.assign(nodeCount, sampleSourceVoltage);
        for (int node = 1; node < nodeCount; ++node) nodes.push_back(node);
        ampacities.assign(branchCount, ampacity);
        capacity.resize(nodeCount * hours);
        limit.resize(capacity.size());
        element.resize(capacity.size());
        baseViolations.resize(hours);
    }
    study::HostingRequest request(std::size_t threads) const {
        study::HostingRequest r;
        r.impedance = {zReal.data(), zImag.data(), 1};
        r.loads = {loadReal.data(), loadImag.data(), 1};
        r.start = {start.data(), nullptr, 1};
        r.sharedStart = true;
        r.count = hours;
        r.nodes = nodes.data();
        r.nodesAsked = nodes.size();
        r.low = 0;
        r.high = 10e6;       // VA
        r.resolution = 1e3;  // VA
        r.baseVoltage = sampleSourceVoltage;
        r.ampacity = ampacities.data();
        r.reverseFlowLimit = 0;  // W: nothing sent back into the source
        r.threads = threads;
        return r;
    }
    bool search(std::size_t threads) {
        const study::HostingFigures figures{capacity.data(), limit.data(), element.data(), baseViolations.data(),
                                            &loadFlows};
        study::Failure failure;
        return study::solveHosting(request(threads), figures, failure);
    }
};

Year& year() {
    static Year made;
    return made;
}

void BM_Hosting(benchmark::State& state) {
    Year& y = year();
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        if (!y.search(threads)) state.SkipWithError("the search failed");
        benchmark::ClobberMemory();
    }
    state.counters["load_flows_per_pair"] = y.loadFlows / static_cast<double>(pairs);
    state.counters["per_pair"] = benchmark::Counter(static_cast<double>(pairs),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.counters["per_load_flow"] = benchmark::Counter(y.loadFlows, benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

// Each pair's case with its unit at its capacity, a column each.
struct AtCapacity {
    std::vector<double> real, imag, power;
    AtCapacity() {
        Year& y = year();
        if (!y.search(0)) std::abort();
        real.reserve(nodeCount * pairs);
        imag.reserve(nodeCount * pairs);
        for (std::size_t h = 0; h < hours; ++h)
            for (int node = 1; node < nodeCount; ++node) {
                for (int row = 0; row < nodeCount; ++row) {
                    real.push_back(y.loadReal[h * nodeCount + row]);
                    imag.push_back(y.loadImag[h * nodeCount + row]);
                }
                real[real.size() - nodeCount + node] -= y.capacity[h * nodeCount + node];
            }
        power.resize(2 * nodeCount * pairs);
    }
};

void BM_ModuleCall(benchmark::State& state) {
    static AtCapacity cases;
    Year& y = year();
    BatchIO io;
    io.branchImpedance = {y.zReal.data(), y.zImag.data(), 1};
    io.nodeLoad = {cases.real.data(), cases.imag.data(), 1};
    io.nodeVoltageStart = {y.start.data(), nullptr, 1};
    io.sharedStart = true;
    io.nodePower = {cases.power.data(), cases.power.data() + 1, 2};
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        solveBatch(io, static_cast<std::int32_t>(pairs), threads);
        benchmark::ClobberMemory();
    }
    state.counters["per_load_flow"] = benchmark::Counter(static_cast<double>(pairs),
                                                         benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK(BM_Hosting)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);
BENCHMARK(BM_ModuleCall)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
