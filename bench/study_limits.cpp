// What a study chunk's limits cost: one chunk of the sample feeder's year of
// hours with a solar plant of 0 to 5 MVA per case at a node drawn from 1 to
// 34 (examples/hosting_capacity_study.m's plan, the hours cycled by the day),
// made and solved by solveChunk, asking for nothing besides the figures it
// always gives (asked 0), for each kind's installed power (1), for an
// ampacity (2), the reverse flow at the source and through every branch (3),
// both (4), the voltage change (5: every case solved again without its
// plant), each with the violation bits, and for all of them (6); on one thread and on every hardware thread. Run with
//   study_limits --benchmark_repetitions=R --benchmark_enable_random_interleaving=true
// so that the ways alternate within one run, and read the ratios of the
// _min rows (docs/performance.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "chunk.h"
#include "sample_feeder.h"

namespace {

constexpr std::size_t chunkCases = 20000;  // a chunk of a plan's study holds up to 100,000; each thread's share counts
constexpr double ampacity = 400;           // A per phase, every branch: some hours of some plants pass it
constexpr double exportLimit = 1e6;        // W
constexpr double changeLimit = 0.03;       // per unit

struct SolarPlan {
    std::vector<double> baseReal, baseImag, level, sun, nodes, impedance, start;
    study::Plan plan;
    SolarPlan() {
        const SampleFeeder feeder = makeSampleFeeder();
        for (const auto& load : feeder.peakLoad) baseReal.push_back(load.real()), baseImag.push_back(load.imag());
        for (const auto& z : feeder.branchImpedance) impedance.push_back(z.real());
        for (const auto& z : feeder.branchImpedance) impedance.push_back(z.imag());
        start.assign(nodeCount, sampleSourceVoltage);
        for (int hour = 0; hour < 24; ++hour) {
            level.push_back(dailyLoadLevel(hour));
            sun.push_back(std::max(0.0, std::sin(3.141592653589793 * (hour - 6) / 12)));
        }
        for (int node = 1; node < nodeCount; ++node) nodes.push_back(node);
        plan.baseReal = baseReal.data();
        plan.baseImag = baseImag.data();
        plan.profile = {study::Profile::Source::array, level.data(), 1, level.size()};
        plan.cycle = true;
        plan.seed = 1;
        study::UnitKind solar;
        solar.sign = -1;
        solar.nodes = nodes.data();
        solar.nodeCount = nodes.size();
        solar.sizeLow = 0;
        solar.sizeHigh = 5e6;  // VA
        solar.profile = {study::Profile::Source::array, sun.data(), 1, sun.size()};
        plan.kinds.push_back(solar);
    }
};

enum Asked { nothing, installed, thermal, reverse, thermalAndReverse, voltageChange, everything };

void BM_Chunk(benchmark::State& state) {
    static const SolarPlan solar;
    const auto asked = static_cast<Asked>(state.range(0));
    const std::size_t threads = static_cast<std::size_t>(state.range(1));
    std::vector<double> passes(chunkCases), change(chunkCases), perCase(4 * chunkCases), power(4 * chunkCases),
        limitFigures(4 * chunkCases), installedPower(chunkCases);
    std::vector<std::uint8_t> violations(chunkCases);
    const std::vector<double> ampacities(branchCount, ampacity), every(branchCount, 1);
    study::CaseFigures figures;
    figures.passes = passes.data();
    figures.change = change.data();
    figures.minVoltage = perCase.data();
    figures.minVoltageNode = perCase.data() + chunkCases;
    figures.maxVoltage = perCase.data() + 2 * chunkCases;
    figures.maxVoltageNode = perCase.data() + 3 * chunkCases;
    figures.sourcePower = {power.data(), power.data() + 1, 2};
    figures.losses = {power.data() + 2 * chunkCases, power.data() + 2 * chunkCases + 1, 2};
    study::ChunkRequest request;
    request.impedance = {solar.impedance.data(), solar.impedance.data() + branchCount, 1};
    request.plan = &solar.plan;
    request.start = {solar.start.data(), nullptr, 1};
    request.sharedStart = true;
    request.count = chunkCases;
    request.threads = threads;
    if (asked == installed || asked == everything) figures.installed = installedPower.data();
    if (asked == thermal || asked == thermalAndReverse || asked == everything) {
        request.ampacity = ampacities.data();
        figures.maxLoading = limitFigures.data();
        figures.maxLoadingBranch = limitFigures.data() + chunkCases;
    }
    if (asked == reverse || asked == thermalAndReverse || asked == everything) {
        request.reverseFlowLimit = exportLimit;
        request.reverseBranches = every.data();
    }
    if (asked == voltageChange || asked == everything) {
        request.voltageChangeLimit = changeLimit;
        figures.maxVoltageChange = limitFigures.data() + 2 * chunkCases;
    }
    if (asked != nothing && asked != installed) figures.violations = violations.data();
    study::Failure failure;
    for (auto _ : state) {
        study::NodeFigures nodes;
        study::LimitFigures limits;
        if (!study::solveChunk(request, figures, nodes, limits, failure)) state.SkipWithError(failure.message);
        benchmark::DoNotOptimize(limits);
        benchmark::ClobberMemory();
    }
    state.counters["per_case"] =
        benchmark::Counter(static_cast<double>(chunkCases), benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK(BM_Chunk)
    ->ArgNames({"asked", "threads"})
    ->ArgsProduct({{nothing, installed, thermal, reverse, thermalAndReverse, voltageChange, everything}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
