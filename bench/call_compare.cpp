// Whole calls side by side, in turns within one run, through the stand-in
// host (whose arrays start as fresh zero pages, as a host on the C allocator
// gives them): the literal reference call, this build's module, and any
// other module files given (an older or a differently compiled build).
//   call_compare [--cases N,N,...] [--repetitions R] [--threads T] [--kernel-only] [MODULE ...]
// For each data set and size prints the lowest time per case of each and
// its ratio to the literal reference (with --threads, the modules' calls
// pass threads = T; the literal reference stays on one thread); then each
// module on all hardware threads (threads = 0) against one thread, at every
// size; then this module's whole call against its kernel alone on the same
// cases (the kernel's inputs and results in memory written before, on as
// many threads as the call runs), on one thread and on all. --kernel-only
// runs that last race alone (the literal reference takes minutes at a
// million cases).
//
// The literal reference call is the sweep's description taken at its word:
// every case's loads, start voltages and three results as vectors of their
// own, all cases solved by the literal sweep, then the three outputs
// created and the results copied in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "bench_data.h"
#include "literal_sweep.h"
#include "schedule.h"
#include "workers.h"

namespace {

std::vector<ComplexVector> columnsOf(const mxArray* array, std::size_t count) {
    const double* real = mxGetPr(array);
    const double* imag = mxGetPi(array);
    std::vector<ComplexVector> columns(count, ComplexVector(nodeCount));
    for (std::size_t k = 0; k < count; ++k)
        for (int i = 0; i < nodeCount; ++i)
            columns[k][i] = {real[k * nodeCount + i], imag ? imag[k * nodeCount + i] : 0.0};
    return columns;
}

void copyOut(const std::vector<ComplexVector>& results, std::size_t rows, mxArray* output) {
    double* real = mxGetPr(output);
    double* imag = mxGetPi(output);
    for (std::size_t k = 0; k < results.size(); ++k)
        for (std::size_t i = 0; i < rows; ++i) {
            real[k * rows + i] = results[k][i].real();
            imag[k * rows + i] = results[k][i].imag();
        }
}

standin::CallOutcome literalCall(const std::vector<const mxArray*>& inputs) {
    const std::size_t count = static_cast<std::size_t>(mxGetScalar(inputs[4]));
    ComplexVector impedance(branchCount);
    const double* zr = mxGetPr(inputs[0]);
    const double* zi = mxGetPi(inputs[0]);
    for (int b = 0; b < branchCount; ++b) impedance[b] = {zr[b], zi ? zi[b] : 0.0};
    const std::vector<ComplexVector> loads = columnsOf(inputs[2], count), starts = columnsOf(inputs[3], count);
    std::vector<ComplexVector> power(count, ComplexVector(nodeCount)), voltage(count, ComplexVector(nodeCount)),
        current(count, ComplexVector(nodeCount));
    for (std::size_t k = 0; k < count; ++k) literalSolve(impedance, loads[k], starts[k], power[k], voltage[k], current[k]);
    standin::CallOutcome outcome;
    standin::beginCall();
    const std::size_t rows[] = {nodeCount, nodeCount, branchCount};
    const std::vector<ComplexVector>* results[] = {&power, &voltage, &current};
    std::vector<mxArray*> kept;
    for (int o = 0; o < 3; ++o) {
        kept.push_back(mxCreateDoubleMatrix_730(rows[o], count, mxCOMPLEX));
        copyOut(*results[o], rows[o], kept.back());
    }
    standin::endCall(kept);
    for (mxArray* output : kept) outcome.outputs.emplace_back(output);
    return outcome;
}

using Caller = std::function<standin::CallOutcome(const std::vector<const mxArray*>&)>;

struct Contender {
    std::string name;
    Caller call;
    double best = 1e300;
};

std::vector<std::size_t> parseCounts(const char* list) {
    std::vector<std::size_t> counts;
    for (const char* at = list; *at;) {
        char* end = nullptr;
        counts.push_back(std::strtoul(at, &end, 10));
        at = *end == ',' ? end + 1 : end;
        if (end == at && *at) break;
    }
    return counts;
}

// Runs each contender once per round, `rounds` times, keeping the lowest.
bool race(std::vector<Contender>& contenders, const std::vector<const mxArray*>& inputs, int rounds) {
    for (Contender& contender : contenders) contender.best = 1e300;
    for (int round = 0; round < rounds; ++round)
        for (Contender& contender : contenders) {
            const auto start = std::chrono::steady_clock::now();
            const standin::CallOutcome outcome = contender.call(inputs);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            if (outcome.raised) {
                std::fprintf(stderr, "%s: %s: %s\n", contender.name.c_str(), outcome.identifier.c_str(),
                             outcome.message.c_str());
                return false;
            }
            contender.best = std::min(contender.best, elapsed.count());
        }
    return true;
}

// The kernel alone on a batch, on the threads a call of that size with
// `threads` runs on: every input and result in memory written before, and
// the three results of the ordinary call only.
struct KernelAlone {
    KernelAlone(const CaseBatch& batch, std::size_t threads)
        : flat(batch), threadCount(threadsFor(threads, static_cast<std::int32_t>(batch.count))) {
        flat.io.passes = {};
        flat.io.finalVoltageChange = {};
        run();
    }
    bench::Flat flat;
    std::size_t threadCount;

    void run() { solveShared(flat.io, flat.count, threadCount); }
};

int againstKernel(const std::vector<std::unique_ptr<standin::Module>>& loaded,
                  const std::vector<std::string>& modules, const std::vector<std::size_t>& counts, int rounds) {
    std::printf("\nthe whole call against this build's kernel alone, raced in turns: us per case "
                "(ratio call / kernel)\n");
    for (const std::size_t threads : {1, 0})
        for (const bench::Kind kind : {bench::Kind::day, bench::Kind::neverSettling})
            for (const std::size_t count : counts) {
                const CaseBatch batch = bench::makeCases(kind, count);
                const bench::HostCall call(batch, static_cast<double>(threads));
                KernelAlone kernel(batch, threads);
                std::vector<Contender> contenders = {{"kernel", [&](const auto&) {
                                                          kernel.run();
                                                          return standin::CallOutcome{};
                                                      }}};
                for (std::size_t m = 0; m < loaded.size(); ++m)
                    contenders.push_back({m ? modules[m - 1] : "module",
                                          [&, m](const auto&) { return loaded[m]->call(3, call.inputs); }});
                if (!race(contenders, call.inputs, rounds)) return 1;
                std::printf("threads=%zu (%3zu) %-15s %8zu  kernel %8.3f", threads, kernel.threadCount,
                            bench::nameOf(kind), count, contenders[0].best / count * 1e6);
                for (std::size_t c = 1; c < contenders.size(); ++c)
                    std::printf("  %s %8.3f (%4.2fx)", contenders[c].name.c_str(), contenders[c].best / count * 1e6,
                                contenders[c].best / contenders[0].best);
                std::printf("\n");
                std::fflush(stdout);
            }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> counts = {1, 10, 100, 1000, 4800, 20000};
    int rounds = 7;
    double threadsInput = bench::HostCall::noThreadsInput;
    std::vector<std::string> modules;
    bool kernelOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--kernel-only")) kernelOnly = true;
        else if (!std::strcmp(argv[i], "--cases") && i + 1 < argc) counts = parseCounts(argv[++i]);
        else if (!std::strcmp(argv[i], "--repetitions") && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) threadsInput = std::atof(argv[++i]);
        else modules.push_back(argv[i]);
    }
    std::printf("memory: %s; lowest of %d rounds, contenders in turns\n", bench::setMemoryMode(), rounds);
    std::vector<std::unique_ptr<standin::Module>> loaded;
    loaded.push_back(std::make_unique<standin::Module>(FEEDERSWEEP_MODULE));
    for (const std::string& path : modules) loaded.push_back(std::make_unique<standin::Module>(path));
    if (kernelOnly) return againstKernel(loaded, modules, counts, rounds);

    std::vector<Contender> contenders = {{"literal", literalCall}};
    contenders.push_back({"module", [&](const auto& in) { return loaded[0]->call(3, in); }});
    for (std::size_t m = 1; m < loaded.size(); ++m)
        contenders.push_back({modules[m - 1], [&, m](const auto& in) { return loaded[m]->call(3, in); }});

    if (threadsInput == bench::HostCall::noThreadsInput)
        std::printf("\none thread, [S, V, I] = feedersweep(Z, spare, loads, V0, n): us per case (ratio literal / it)\n");
    else
        std::printf("\n[S, V, I] = feedersweep(Z, spare, loads, V0, n, %g): us per case (ratio literal / it)\n",
                    threadsInput);
    for (const bench::Kind kind : {bench::Kind::day, bench::Kind::neverSettling})
        for (const std::size_t count : counts) {
            const CaseBatch batch = bench::makeCases(kind, count);
            const bench::HostCall call(batch, threadsInput);
            if (!race(contenders, call.inputs, rounds)) return 1;
            std::printf("%-15s %8zu", bench::nameOf(kind), count);
            for (const Contender& contender : contenders)
                std::printf("  %s %9.3f (%5.2fx)", contender.name.c_str(), contender.best / count * 1e6,
                            contenders[0].best / contender.best);
            std::printf("\n");
        }

    std::printf("\nthreads = 0 (%u hardware threads) against threads = 1: us per case\n", hardwareThreads());
    for (std::size_t m = 0; m < loaded.size(); ++m)
        for (const bench::Kind kind : {bench::Kind::day, bench::Kind::neverSettling})
            for (const std::size_t count : counts) {
                const CaseBatch batch = bench::makeCases(kind, count);
                const bench::HostCall one(batch, 1), all(batch, 0);
                const standin::Module& module = *loaded[m];
                std::vector<Contender> threads = {{"1", [&](const auto&) { return module.call(3, one.inputs); }},
                                                  {"0", [&](const auto&) { return module.call(3, all.inputs); }}};
                if (!race(threads, one.inputs, rounds)) return 1;
                std::printf("%-8s %-15s %8zu  threads=1 %9.3f  threads=0 %9.3f  (%5.2fx)\n",
                            m ? modules[m - 1].c_str() : "module", bench::nameOf(kind), count,
                            threads[0].best / count * 1e6, threads[1].best / count * 1e6,
                            threads[0].best / threads[1].best);
            }
    return againstKernel(loaded, modules, counts, rounds);
}
