// Where the pool's tasks run when the machine is busy, in turns in one
// program: this build's pool (its woken workers spread over the process's
// processors where the round's shares are large enough for a move to pay),
// the same pool spreading every round whatever its size (a pool of its own,
// never told a share: 40febd9's rule), the same pool without the spread
// (bench/no_placement.cpp) and threads started for each call
// (bench/spawn_tasks.cpp). Each call solves a batch on T threads (the
// kernel's lanes, every thread taking from one SharedColumns, the inputs and
// results in memory written before), telling the pool each task's share in
// cases as solveShared does; each task notes its processor and when it
// started. Each round takes the contenders in another order. Prints per
// contender the lowest time per case and its ratios to threads started per
// call and to the pool without the spread, the median time per case and
// the medians of each round's same two ratios, and the medians over the
// rounds of how many distinct processors the tasks started on and how late
// the last one started.
//   pool_spread [--cases N] [--threads T] [--rounds R] [--kind day|never]
// T defaults to what solveBatch takes for N cases at threads = 0
// (threadsFor). bench/pool_spread.sh runs it beside busy processes.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include <sched.h>

#include "bench_data.h"
#include "schedule.h"
#include "workers.h"

void unspreadRunTasks(std::size_t count, Task task, void* context, std::size_t casesPerTask);
void unspreadEndWorkers();
void alwaysRunTasks(std::size_t count, Task task, void* context, std::size_t casesPerTask);
void alwaysEndWorkers();
void spawnRunTasks(std::size_t count, Task task, void* context);

namespace {

using Clock = std::chrono::steady_clock;

struct Call {
    BatchIO io;
    SharedColumns* columns;
    KernelPath path;
    Clock::time_point start;
    int processor[maxThreads];
    double startedAfter[maxThreads];  // seconds
};

void solveAndNote(void* opaque, std::size_t index) {
    Call& call = *static_cast<Call*>(opaque);
    call.processor[index] = sched_getcpu();
    call.startedAfter[index] = std::chrono::duration<double>(Clock::now() - call.start).count();
    solveColumns(call.io, call.columns->source(), call.path);
}

struct Contender {
    const char* name;
    void (*run)(std::size_t count, Task, void*, std::size_t casesPerTask);
    std::vector<double> elapsed, distinct, lastStart;
};

void spawnEachCall(std::size_t count, Task task, void* context, std::size_t) { spawnRunTasks(count, task, context); }
void spreadEveryRound(std::size_t count, Task task, void* context, std::size_t) { alwaysRunTasks(count, task, context, 0); }
void poolAsBuilt(std::size_t count, Task task, void* context, std::size_t casesPerTask) {
    runTasks(count, task, context, casesPerTask);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t cases = 20000, threads = 0;
    int rounds = 30;
    bench::Kind kind = bench::Kind::day;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--cases")) cases = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--threads")) threads = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--kind")) kind = argv[i + 1][0] == 'n' ? bench::Kind::neverSettling : bench::Kind::day;
    }
    if (threads == 0) threads = threadsFor(0, static_cast<std::int32_t>(std::min<std::size_t>(cases, INT32_MAX)));
    threads = std::max<std::size_t>(1, std::min(threads, maxThreads));
    const std::size_t casesPerTask = std::max<std::size_t>(1, cases / threads);
    const CaseBatch batch = bench::makeCases(kind, cases);
    bench::Flat flat(batch);
    Contender contenders[] = {{"threads per call", spawnEachCall, {}, {}, {}},
                              {"pool, no spread", unspreadRunTasks, {}, {}, {}},
                              {"pool, spread always", spreadEveryRound, {}, {}, {}},
                              {"pool", poolAsBuilt, {}, {}, {}}};
    // Each round takes the contenders in an order of its own (the same
    // orders in every run): one that follows another finds the processors
    // as that one left them, awake, or the busy processes owed the time it
    // took from them, so no contender may always follow the same one.
    std::mt19937 shuffler(20270104);
    int order[] = {0, 1, 2, 3};
    static_assert(sizeof order / sizeof order[0] == sizeof contenders / sizeof contenders[0], "one place each");
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(std::begin(order), std::end(order), shuffler);
        for (const int turn : order) {
            Contender& contender = contenders[turn];
            SharedColumns columns(cases, threads);
            Call call{flat.io, &columns, lanesFor(cases), Clock::now(), {}, {}};
            contender.run(threads, solveAndNote, &call, casesPerTask);
            contender.elapsed.push_back(std::chrono::duration<double>(Clock::now() - call.start).count());
            contender.distinct.push_back(static_cast<double>(std::set<int>(call.processor, call.processor + threads).size()));
            contender.lastStart.push_back(*std::max_element(call.startedAfter, call.startedAfter + threads));
        }
    }
    std::printf("%s, %zu cases, %zu threads (%zu cases each), %d rounds in turns (processors this process may use: %u)\n",
                bench::nameOf(kind), cases, threads, casesPerTask, rounds, hardwareThreads());
    const auto lowest = [](const Contender& contender) {
        return *std::min_element(contender.elapsed.begin(), contender.elapsed.end());
    };
    const Contender &spawned = contenders[0], &unspread = contenders[1];
    // The median over the rounds of each round's own ratio: a round's
    // contenders ran next to each other, under much the same load.
    const auto pairedRatio = [](const Contender& contender, const Contender& against) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < contender.elapsed.size(); ++i) ratios.push_back(contender.elapsed[i] / against.elapsed[i]);
        return median(ratios);
    };
    std::printf("%-20s %-37s %-37s %s\n", "", "lowest: us/case, x per call, x no spread",
                "median: us/case; of ratios per round", "processors, last start (ms)");
    for (const Contender& contender : contenders)
        std::printf("%-20s %8.4f %6.2f %6.3f               %8.4f %6.2f %6.3f               %4.1f %6.2f\n",
                    contender.name, lowest(contender) / cases * 1e6, lowest(contender) / lowest(spawned),
                    lowest(contender) / lowest(unspread), median(contender.elapsed) / cases * 1e6,
                    pairedRatio(contender, spawned), pairedRatio(contender, unspread), median(contender.distinct),
                    median(contender.lastStart) * 1e3);
    unspreadEndWorkers();
    alwaysEndWorkers();
    endWorkers();
}
