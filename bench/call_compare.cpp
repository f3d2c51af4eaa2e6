// Times the ordinary five-input call of any built module file on the
// benchmark data sets, so that two builds (this one and an older or a
// differently compiled one) can be compared through the same stand-in host:
//   call_compare MODULE [CASES [REPETITIONS]]
// Prints the lowest time per case over the repetitions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench_data.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s MODULE [CASES [REPETITIONS]]\n", argv[0]);
        return 2;
    }
    std::printf("memory: %s\n", bench::setMemoryMode());
    const standin::Module module(argv[1]);
    const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
    const int repetitions = argc > 3 ? std::atoi(argv[3]) : 20;
    for (const bench::Kind kind : {bench::Kind::day, bench::Kind::neverSettling}) {
        const CaseBatch batch = bench::makeCases(kind, count);
        const bench::HostCall call(batch, bench::HostCall::noThreadsInput);
        double best = 1e300;
        for (int r = 0; r < repetitions; ++r) {
            const auto start = std::chrono::steady_clock::now();
            const standin::CallOutcome outcome = module.call(3, call.inputs);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            if (outcome.raised) {
                std::fprintf(stderr, "%s: %s\n", outcome.identifier.c_str(), outcome.message.c_str());
                return 1;
            }
            best = std::min(best, elapsed.count());
        }
        std::printf("%-15s %8zu cases  %10.3f us per case\n", bench::nameOf(kind), count, best / count * 1e6);
    }
}
