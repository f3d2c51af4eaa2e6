// Where the pool's tasks run when the machine is busy: this build's pool
// (its woken workers spread over the process's processors), the same pool
// without the spread (bench/no_placement.cpp) and threads started for each
// call (bench/spawn_tasks.cpp), in turns in one program. Each call solves a
// batch on T threads (the kernel's lanes, every thread taking from one
// SharedColumns, the inputs and results in memory written before); each
// task notes its processor and when it started. Prints per contender the
// lowest time per case, its ratio to threads started per call, and the
// medians over the rounds of how many distinct processors the tasks started
// on and how late the last one started.
//   pool_spread [--cases N] [--threads T] [--rounds R] [--kind day|never]
// bench/pool_spread.sh runs it beside busy processes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <sched.h>

#include "bench_data.h"
#include "schedule.h"
#include "workers.h"

void unspreadRunTasks(std::size_t count, Task task, void* context);
void unspreadEndWorkers();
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
    void (*run)(std::size_t, Task, void*);
    double best = 1e300;
    std::vector<double> distinct, lastStart;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t cases = 20000, threads = hardwareThreads();
    int rounds = 30;
    bench::Kind kind = bench::Kind::day;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--cases")) cases = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--threads")) threads = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--kind")) kind = argv[i + 1][0] == 'n' ? bench::Kind::neverSettling : bench::Kind::day;
    }
    threads = std::max<std::size_t>(1, std::min(threads, maxThreads));
    const CaseBatch batch = bench::makeCases(kind, cases);
    bench::Flat flat(batch);
    Contender contenders[] = {{"threads per call", spawnRunTasks, 1e300, {}, {}},
                              {"pool, no spread", unspreadRunTasks, 1e300, {}, {}},
                              {"pool, spread", runTasks, 1e300, {}, {}}};
    for (int round = 0; round < rounds; ++round)
        for (Contender& contender : contenders) {
            SharedColumns columns(cases, threads);
            Call call{flat.io, &columns, lanesFor(cases), Clock::now(), {}, {}};
            contender.run(threads, solveAndNote, &call);
            const double elapsed = std::chrono::duration<double>(Clock::now() - call.start).count();
            contender.best = std::min(contender.best, elapsed);
            contender.distinct.push_back(static_cast<double>(std::set<int>(call.processor, call.processor + threads).size()));
            contender.lastStart.push_back(*std::max_element(call.startedAfter, call.startedAfter + threads));
        }
    std::printf("%s, %zu cases, %zu threads, %d rounds in turns (processors this process may use: %u)\n",
                bench::nameOf(kind), cases, threads, rounds, hardwareThreads());
    for (const Contender& contender : contenders)
        std::printf("%-17s %8.3f us/case (%.2fx threads per call)  distinct processors %4.1f  last task started %6.2f ms\n",
                    contender.name, contender.best / cases * 1e6, contender.best / contenders[0].best,
                    median(contender.distinct), median(contender.lastStart) * 1e3);
    unspreadEndWorkers();
    endWorkers();
}
