// One call of the built module on a million realistic cases (or another
// count), through the stand-in host: prints the time per case and the peak
// memory the call adds to the process (its working set and the outputs).
//   million_call [threads [cases [day|never]]]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bench_data.h"

namespace {

// The second field of statm counts resident pages, taken here as 4 KiB each; a file that cannot be
// opened or parsed yields 0.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * 4096.0;
}

// Linux gives ru_maxrss in KiB. It is a high-water mark, so memory the call has already freed
// still counts.
double peakBytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first so that the allocator settings already hold for the batch and the host arrays.
    std::printf("memory: %s\n", bench::setMemoryMode());
    const double threads = argc > 1 ? std::atof(argv[1]) : 1;
    const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000000;
    const bool day = argc <= 3 || std::strcmp(argv[3], "never") != 0;

    // Declared outside the block so that the host inputs outlive the batch, whose own columns are
    // released before the baseline is read.
    std::unique_ptr<bench::HostCall> call;
    {
        const CaseBatch batch = bench::makeCases(day ? bench::Kind::day : bench::Kind::neverSettling, count);
        call = std::make_unique<bench::HostCall>(batch, threads);
    }
    const standin::Module module(FEEDERSWEEP_MODULE);
    const double before = residentBytes();
    // Loads and start voltages, each with a real and an imaginary part, make four doubles per node
    // and case; the impedances are left out.
    const double inputs = static_cast<double>(count) * nodeCount * 4 * 8;
    const auto start = std::chrono::steady_clock::now();
    standin::CallOutcome outcome = module.call(5, call->inputs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome.raised) {
        std::printf("call failed: %s %s\n", outcome.identifier.c_str(), outcome.message.c_str());
        return 1;
    }
    const double gib = 1024.0 * 1024.0 * 1024.0;
    // The three complex results take two doubles per entry; the two further outputs add one double
    // each per case.
    const double outputs = static_cast<double>(count) * (2.0 * (nodeCount + nodeCount + branchCount) + 2.0) * 8.0;
    const double specified = static_cast<double>(count) * 5.0 * nodeCount * 16.0 + outputs;
    std::printf("%zu %s cases, threads %g: %.3f s, %.3f us per case\n", count, day ? "realistic" : "never-settling",
                threads, seconds, seconds * 1e6 / static_cast<double>(count));
    std::printf("inputs held by the host: %.2f GiB\n", inputs / gib);
    std::printf("peak added by the call: %.2f GiB (outputs %.2f GiB); five vectors per case plus outputs: %.2f GiB\n",
                (peakBytes() - before) / gib, outputs / gib, specified / gib);
    // The divisor holds just inputs and outputs, so whatever the ratio shows above 1 is memory
    // beyond those two.
    std::printf("peak of the process: %.2f GiB, %.3f times inputs and outputs\n", peakBytes() / gib,
                peakBytes() / (inputs + outputs));
    return 0;
}
