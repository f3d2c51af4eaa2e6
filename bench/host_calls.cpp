// The stand-in host's side of bench/octave_calls.sh: the ordinary call
// [S, V, I] = feedersweep(Z, spare, loads, V0, n, threads) of the Linux
// module on the day's COUNT cases (the data write_cases writes for Octave),
// threads = 1 and 0 in turns, ROUNDS rounds. Prints, for each, the lowest
// and the median milliseconds per call, in the lines octave_calls.m prints.
//   host_calls COUNT ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_data.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s COUNT ROUNDS\n", argv[0]);
        return 2;
    }
    const std::size_t count = std::strtoul(argv[1], nullptr, 10);
    const int rounds = std::max(1, std::atoi(argv[2]));
    const char* memory = bench::setMemoryMode();
    const standin::Module module(FEEDERSWEEP_MODULE);
    const CaseBatch batch = bench::makeCases(bench::Kind::day, count);
    const double threads[] = {1, 0};
    std::vector<bench::HostCall> calls;
    for (double t : threads) calls.emplace_back(batch, t);
    std::vector<double> times[2];
    for (int round = 0; round < rounds; ++round)
        for (int t = 0; t < 2; ++t) {
            const auto start = std::chrono::steady_clock::now();
            const standin::CallOutcome outcome = module.call(3, calls[t].inputs);
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            if (outcome.raised) {
                std::fprintf(stderr, "%s: %s\n", outcome.identifier.c_str(), outcome.message.c_str());
                return 1;
            }
            times[t].push_back(elapsed.count());
        }
    for (int t = 0; t < 2; ++t) {
        std::sort(times[t].begin(), times[t].end());
        std::printf("%-28s %8zu  threads=%.0f  lowest %9.2f ms  median %9.2f ms\n",
                    memory[0] == 'f' ? "stand-in host" : "stand-in host (reused)", count, threads[t],
                    times[t].front(), times[t][times[t].size() / 2]);
    }
    return 0;
}
