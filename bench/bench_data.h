// The benchmark data sets, as flat kernel columns and as host arrays.
#pragma once

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "case_mix.h"
#include "driver.h"
#include "kernel_probes.h"
#include "schedule.h"

namespace bench {

enum class Kind { day, neverSettling };

// What a call finds in memory decides much of its time on large batches: in
// a virtual machine a first write to a fresh 4 KiB page can cost as much as
// solving a case. glibc's own choice depends on what the process freed
// before (its thresholds move), so each program fixes it, from the
// environment variable FEEDERSWEEP_BENCH_MEMORY:
//   fresh (the default): every block of 128 KiB or more, the host's arrays
//     and the module's, is fresh memory, as on a first call of that size;
//     smaller blocks come from the heap the process already has, as in any
//     session (the heap is not trimmed, or a call of a hundred cases would
//     find its small blocks fresh again each time);
//   reused: freed memory of any size stays with the process and serves the
//     next call, as in a long session whose allocator has grown.
inline const char* setMemoryMode() {
    const char* chosen = std::getenv("FEEDERSWEEP_BENCH_MEMORY");
    const bool reused = chosen && std::strcmp(chosen, "reused") == 0;
    if (chosen && !reused && std::strcmp(chosen, "fresh") != 0) {
        std::fprintf(stderr, "FEEDERSWEEP_BENCH_MEMORY must be fresh or reused, not %s\n", chosen);
        std::exit(2);
    }
    constexpr int freshFrom = 128 << 10;   // bytes, glibc's starting threshold
    constexpr int keepUpTo = 1 << 30;      // bytes, more than any benchmark frees
    mallopt(M_MMAP_THRESHOLD, reused ? keepUpTo : freshFrom);
    mallopt(M_TRIM_THRESHOLD, keepUpTo);
    return reused ? "reused" : "fresh";
}

inline CaseBatch makeCases(Kind kind, std::size_t count) {
    return kind == Kind::day ? realisticDay(count) : neverSettling(count);
}

inline const char* nameOf(Kind kind) { return kind == Kind::day ? "day" : "never_settling"; }

// Kernel inputs and outputs for a batch.
struct Flat {
    explicit Flat(const CaseBatch& batch)
        : count(batch.count), out(8, std::vector<double>(count * nodeCount)), passes(count), change(count) {
        for (const auto& z : batch.branchImpedance) {
            impedanceReal.push_back(z.real());
            impedanceImag.push_back(z.imag());
        }
        io.branchImpedance = {impedanceReal.data(), impedanceImag.data()};
        io.nodeLoad = {batch.loadReal.data(), batch.loadImag.data()};
        io.nodeVoltageStart = {batch.startReal.data(), batch.startImag.data()};
        io.nodePower = {out[0].data(), out[1].data()};
        io.nodeVoltage = {out[2].data(), out[3].data()};
        io.branchCurrent = {out[4].data(), out[5].data()};
        io.passes = {passes.data()};
        io.finalVoltageChange = {change.data()};
    }
    std::size_t count;
    std::vector<double> impedanceReal, impedanceImag;
    std::vector<std::vector<double>> out;
    std::vector<double> passes, change;
    BatchIO io;

    void solve(KernelPath path = KernelPath::lanes) {
        ColumnRange all(0, count);
        solveColumns(io, all.source(), path);
    }

    double totalPasses() const {
        double total = 0;
        for (double p : passes) total += p;
        return total;
    }
};

// The host inputs of a call on a batch: five, or six with a threads value.
struct HostCall {
    static constexpr double noThreadsInput = -1;
    HostCall(const CaseBatch& batch, double threads) {
        std::vector<double> zr, zi;
        for (const auto& z : batch.branchImpedance) {
            zr.push_back(z.real());
            zi.push_back(z.imag());
        }
        owned.emplace_back(standin::complexMatrix(branchCount, 1, zr, zi));
        owned.emplace_back(standin::realMatrix(0, 0, {}));
        owned.emplace_back(standin::complexMatrix(nodeCount, batch.count, batch.loadReal, batch.loadImag));
        owned.emplace_back(standin::complexMatrix(nodeCount, batch.count, batch.startReal, batch.startImag));
        owned.emplace_back(standin::scalar(static_cast<double>(batch.count)));
        if (threads != noThreadsInput) owned.emplace_back(standin::scalar(threads));
        for (const auto& array : owned) inputs.push_back(array.get());
    }
    std::vector<standin::Array> owned;
    std::vector<const mxArray*> inputs;
};

}  // namespace bench
