// Time per case and per pass: the literal reference sweep, the kernel one
// case at a time, the kernel in SIMD lanes, and the whole call of the built
// module through the stand-in host (reading the inputs and filling the
// outputs included), on a realistic day and on cases that never settle, for
// 1, 100 and 10,000 cases; what starting and ending the threads of a call
// costs on its own; the kernel in lanes on 1, 2, 4, 8 and all hardware
// threads (beside plain arithmetic and the kernel on batches of their own on
// as many, the machine's own ceilings), and the module call on 1, 2, 4 and
// all of them. Per pass means per pass the results report (a repeating case
// counts 100, shortcut or not).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "batch.h"
#include "bench_data.h"
#include "literal_sweep.h"
#include "workers.h"

namespace {

using bench::Kind;

const CaseBatch& cases(Kind kind, std::size_t count) {
    static std::map<std::pair<Kind, std::size_t>, CaseBatch> made;
    auto found = made.find({kind, count});
    if (found == made.end()) found = made.emplace(std::make_pair(kind, count), bench::makeCases(kind, count)).first;
    return found->second;
}

// A benchmark's thread argument: 0 means one per hardware thread, as for
// the module's threads input.
std::size_t threadsMeant(std::int64_t argument) {
    return argument ? static_cast<std::size_t>(argument) : hardwareThreads();
}

double passesOf(const CaseBatch& batch) {
    bench::Flat flat(batch);
    flat.solve();
    return flat.totalPasses();
}

void report(benchmark::State& state, double caseCount, double passes) {
    const double iterations = static_cast<double>(state.iterations());
    // Rates inverted: seconds per case and per pass, printed with SI prefixes.
    state.counters["per_case"] = benchmark::Counter(caseCount * iterations, benchmark::Counter::kIsRate |
                                                                              benchmark::Counter::kInvert);
    state.counters["per_pass"] = benchmark::Counter(passes * iterations, benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
    state.counters["passes_per_case"] = passes / caseCount;
}

void BM_Literal(benchmark::State& state, Kind kind) {
    const CaseBatch& batch = cases(kind, state.range(0));
    std::vector<ComplexVector> loads, starts;
    for (std::size_t k = 0; k < batch.count; ++k) {
        loads.push_back(batch.load(k));
        starts.push_back(batch.start(k));
    }
    ComplexVector power, voltage, current;
    double passes = 0;
    for (auto _ : state) {
        passes = 0;
        for (std::size_t k = 0; k < batch.count; ++k) {
            passes += literalSolve(batch.branchImpedance, loads[k], starts[k], power, voltage, current);
            benchmark::DoNotOptimize(voltage.data());
        }
    }
    report(state, static_cast<double>(batch.count), passes);
}

// The kernel on its own, one case at a time or a case per SIMD lane, giving
// what the ordinary call [S, V, I] needs (no final change).
void BM_Kernel(benchmark::State& state, Kind kind, KernelPath path) {
    const CaseBatch& batch = cases(kind, state.range(0));
    bench::Flat flat(batch);
    flat.io.finalVoltageChange = {};
    for (auto _ : state) {
        flat.solve(path);
        benchmark::ClobberMemory();
    }
    report(state, static_cast<double>(batch.count), flat.totalPasses());
}

// The kernel in lanes on range(1) threads (0: one per hardware thread),
// taking chunks of the columns as the batch does, with every input and result
// in memory the process has used before: how the solve itself scales, apart
// from first writes to fresh memory and the host.
void BM_KernelThreads(benchmark::State& state, Kind kind) {
    const CaseBatch& batch = cases(kind, state.range(0));
    bench::Flat flat(batch);
    flat.io.finalVoltageChange = {};
    const std::size_t threads = threadsMeant(state.range(1));
    flat.solve();  // every page written once
    for (auto _ : state) {
        solveShared(flat.io, flat.count, threads);
        benchmark::ClobberMemory();
    }
    report(state, static_cast<double>(batch.count), flat.totalPasses());
    state.counters["threads"] = static_cast<double>(threads);
}

// The machine's own ceiling for the kernel's scaling: arithmetic alone (32
// independent multiply-add chains per thread, enough to keep the floating-
// point units busy as the kernel does; no memory), the same total
// split over range(0) threads. A virtual machine's processors may share
// physical cores or be descheduled; what this reaches on all of them is the
// most any solve can.
struct ArithmeticShare {
    long steps;
    std::size_t parts;
    double sums[maxThreads];
};

void arithmeticShare(void* context, std::size_t part) {
    ArithmeticShare& share = *static_cast<ArithmeticShare*>(context);
    double chain[32];
    for (int k = 0; k < 32; ++k) chain[k] = k;
    const double factor = 0.9999999, offset = 1e-7;
    for (long i = 0; i < share.steps / static_cast<long>(share.parts); ++i)
        for (double& x : chain) x = x * factor + offset;
    share.sums[part] = chain[0] + chain[31];
}

void BM_ArithmeticThreads(benchmark::State& state) {
    const std::size_t threads = threadsMeant(state.range(0));
    ArithmeticShare share{30000000, threads, {}};
    for (auto _ : state) {
        runTasks(threads, arithmeticShare, &share);
        benchmark::DoNotOptimize(share.sums);
    }
    state.counters["threads"] = static_cast<double>(threads);
}

// The kernel side by side: each of range(1) threads solves a batch of its
// own (its own copy of the inputs and its own results), nothing shared. Ideal
// is the time of one; on many threads it is the time of the slowest
// processor among them, slowed further by whatever they share (units,
// caches, power): what the machine gives that many sweeps at once.
struct OwnBatch {
    explicit OwnBatch(const CaseBatch& from) : cases(from), flat(cases) { flat.io.finalVoltageChange = {}; }
    CaseBatch cases;
    bench::Flat flat;
};

void solveOwn(void* context, std::size_t part) {
    OwnBatch& own = *(*static_cast<std::vector<std::unique_ptr<OwnBatch>>*>(context))[part];
    own.flat.solve();
}

void BM_KernelSideBySide(benchmark::State& state, Kind kind) {
    const CaseBatch& batch = cases(kind, state.range(0));
    const std::size_t threads = threadsMeant(state.range(1));
    std::vector<std::unique_ptr<OwnBatch>> own;
    for (std::size_t t = 0; t < threads; ++t) {
        own.push_back(std::make_unique<OwnBatch>(batch));
        solveOwn(&own, t);  // every page written once
    }
    for (auto _ : state) {
        runTasks(threads, solveOwn, &own);
        benchmark::ClobberMemory();
    }
    report(state, static_cast<double>(batch.count), own[0]->flat.totalPasses());
    state.counters["threads"] = static_cast<double>(threads);
}

// What runTasks itself costs a call: range(0) tasks that do nothing, so the
// time is that of getting every thread to its task and back (0: one per
// hardware thread, as threads = 0 asks).
void BM_RunTasks(benchmark::State& state) {
    const std::size_t threads = threadsMeant(state.range(0));
    for (auto _ : state) runTasks(threads, [](void*, std::size_t) {}, nullptr);
    state.counters["threads"] = static_cast<double>(threads);
}

const standin::Module& module() {
    static const standin::Module loaded(FEEDERSWEEP_MODULE);
    return loaded;
}

// range(0): cases; range(1): the threads input (0: one per hardware thread);
// range(2): outputs requested (3, the ordinary [S, V, I], or 5 with passes
// and the final change).
void BM_MexCall(benchmark::State& state, Kind kind) {
    const CaseBatch& batch = cases(kind, state.range(0));
    const bench::HostCall call(batch, static_cast<double>(state.range(1)));
    const double passes = passesOf(batch);
    const int outputs = static_cast<int>(state.range(2));
    for (auto _ : state) {
        standin::CallOutcome outcome = module().call(outputs, call.inputs);
        if (outcome.raised) state.SkipWithError(outcome.message.c_str());
        benchmark::DoNotOptimize(outcome.outputs.data());
    }
    report(state, static_cast<double>(batch.count), passes);
    state.counters["threads"] = static_cast<double>(threadsMeant(state.range(1)));
}

double smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void sizes(benchmark::internal::Benchmark* b) {
    b->ArgName("cases")->Arg(1)->Arg(100)->Arg(10000)->ComputeStatistics("min", smallest);
}
void callSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cases", "threads", "outputs"});
    for (int outputs : {3, 5})
        for (int count : {1, 100, 10000}) b->Args({count, 1, outputs});
    b->ComputeStatistics("min", smallest);
}
void threadScaling(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cases", "threads", "outputs"});
    for (int threads : {1, 2, 4, 0}) b->Args({10000, threads, 3});
    b->ComputeStatistics("min", smallest)->UseRealTime();
}
template <int cases>
void kernelScaling(benchmark::internal::Benchmark* b) {
    b->ArgNames({"cases", "threads"});
    for (int threads : {1, 2, 4, 8, 0}) b->Args({cases, threads});
    b->ComputeStatistics("min", smallest)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Literal, day, Kind::day)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Literal, never_settling, Kind::neverSettling)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Kernel, one_by_one_day, Kind::day, KernelPath::oneByOne)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Kernel, one_by_one_never_settling, Kind::neverSettling, KernelPath::oneByOne)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Kernel, in_lanes_day, Kind::day, KernelPath::lanes)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Kernel, in_lanes_never_settling, Kind::neverSettling, KernelPath::lanes)->Apply(sizes);
BENCHMARK(BM_RunTasks)->ArgName("threads")->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Arg(16)->ComputeStatistics("min", smallest)->UseRealTime();
BENCHMARK(BM_ArithmeticThreads)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->ComputeStatistics("min", smallest)->UseRealTime();
BENCHMARK_CAPTURE(BM_KernelSideBySide, in_lanes_day, Kind::day)->Apply(kernelScaling<1000>);
BENCHMARK_CAPTURE(BM_KernelSideBySide, in_lanes_never_settling, Kind::neverSettling)->Apply(kernelScaling<1000>);
BENCHMARK_CAPTURE(BM_KernelThreads, in_lanes_day, Kind::day)->Apply(kernelScaling<10000>);
BENCHMARK_CAPTURE(BM_KernelThreads, in_lanes_never_settling, Kind::neverSettling)->Apply(kernelScaling<10000>);
BENCHMARK_CAPTURE(BM_MexCall, day, Kind::day)->Apply(callSizes);
BENCHMARK_CAPTURE(BM_MexCall, never_settling, Kind::neverSettling)->Apply(callSizes);
BENCHMARK_CAPTURE(BM_MexCall, day_threads, Kind::day)->Apply(threadScaling);
BENCHMARK_CAPTURE(BM_MexCall, never_settling_threads, Kind::neverSettling)->Apply(threadScaling);

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("memory", bench::setMemoryMode());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
