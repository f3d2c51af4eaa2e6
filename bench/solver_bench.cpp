// Time per case and per pass of the solver on the sample data set: the 24
// hours of the sample day and an overloaded case that runs all 100 passes.
#include <benchmark/benchmark.h>

#include "sample_feeder.h"
#include "sweep.h"

namespace {

struct Case {
    ComplexVector load, start;
};

void solveCases(benchmark::State& state, const std::vector<Case>& cases) {
    const SampleFeeder feeder = makeSampleFeeder();
    ComplexVector impedance = feeder.branchImpedance, spare, power, voltage, current;
    std::vector<Case> work = cases;
    long passes = 0;
    for (auto _ : state) {
        for (Case& c : work) {
            passes += CCsolveFBSM(impedance, spare, c.load, c.start, power, voltage, current);
            benchmark::DoNotOptimize(voltage.data());
        }
    }
    const double caseCount = static_cast<double>(state.iterations()) * static_cast<double>(work.size());
    state.counters["passes_per_case"] = static_cast<double>(passes) / caseCount;
    // Rates inverted: seconds per case and per pass, printed with SI prefixes.
    state.counters["time_per_case"] = benchmark::Counter(caseCount, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["time_per_pass"] = benchmark::Counter(static_cast<double>(passes),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<long>(caseCount));
}

void BM_SampleDay(benchmark::State& state) {
    const SampleFeeder feeder = makeSampleFeeder();
    std::vector<Case> day;
    for (int hour = 0; hour < 24; ++hour) day.push_back({scaledLoad(feeder, dailyLoadLevel(hour)), flatStart()});
    solveCases(state, day);
}

void BM_Overloaded(benchmark::State& state) {
    const SampleFeeder feeder = makeSampleFeeder();
    solveCases(state, {{scaledLoad(feeder, overloadLevel), flatStart()}});
}

BENCHMARK(BM_SampleDay);
BENCHMARK(BM_Overloaded);

}  // namespace

BENCHMARK_MAIN();
