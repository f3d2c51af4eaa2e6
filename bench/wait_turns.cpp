// The pool's sleep and wake on the futex against a plain condition variable
// (bench/condition_wait.cpp), both pools in one program so that their runs
// can alternate: an empty runTasks on 2 and 15 threads, and a batch of 1,000
// cases of the realistic day on all threads (threads = 0, as many as the
// cases feed), its inputs and results in memory written before. Run with
//   wait_turns --benchmark_repetitions=R --benchmark_enable_random_interleaving=true
// so that the two alternate within one run (docs/performance.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "batch.h"
#include "bench_data.h"
#include "workers.h"

// The second build of the pool and the batch, over the condition variable.
void conditionRunTasks(std::size_t count, Task task, void* context, std::size_t casesPerTask);
void conditionEndWorkers();
void conditionSolveBatch(const BatchIO& io, std::int32_t columnCount, std::size_t threads);

namespace {

// Every worker of a pool takes part in every round, so each run starts from
// a pool of none: it then holds exactly the workers its calls use, whichever
// run came before.
template <void (*run)(std::size_t, Task, void*, std::size_t), void (*end)()>
void BM_EmptyRunTasks(benchmark::State& state) {
    const std::size_t threads = static_cast<std::size_t>(state.range(0));
    end();
    for (auto _ : state) run(threads, [](void*, std::size_t) {}, nullptr, 0);
    state.counters["threads"] = static_cast<double>(threads);
}

template <void (*solve)(const BatchIO&, std::int32_t, std::size_t), void (*end)()>
void BM_Batch(benchmark::State& state) {
    constexpr std::int32_t cases = 1000;
    static const CaseBatch batch = bench::makeCases(bench::Kind::day, cases);
    bench::Flat flat(batch);
    flat.solve();  // every page written once
    end();
    for (auto _ : state) {
        solve(flat.io, cases, 0);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = static_cast<double>(threadsFor(0, cases));
}

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK_TEMPLATE(BM_EmptyRunTasks, runTasks, endWorkers)->ArgName("threads")->Arg(2)->Arg(15)->UseRealTime()
    ->ComputeStatistics("min", smallest);
BENCHMARK_TEMPLATE(BM_EmptyRunTasks, conditionRunTasks, conditionEndWorkers)->ArgName("threads")->Arg(2)->Arg(15)->UseRealTime()
    ->ComputeStatistics("min", smallest);
BENCHMARK_TEMPLATE(BM_Batch, solveBatch, endWorkers)->UseRealTime()->ComputeStatistics("min", smallest);
BENCHMARK_TEMPLATE(BM_Batch, conditionSolveBatch, conditionEndWorkers)->UseRealTime()->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
