// Two builds of the kernel in one program, raced in turns: the kernel of
// another tree (compiled with its entry points renamed, see
// kernel_turns.sh) against this tree's, one thread, every input and result
// in memory written before. Prints the lowest time per case of each over the
// rounds, their ratio, and whether every result has the same bits.
//   kernel_turns [CASES [ROUNDS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "case_mix.h"
#include "schedule.h"

void otherSolveColumns(const BatchIO& io, ColumnSource columns, KernelPath path);

namespace {

struct Results {
    explicit Results(const CaseBatch& batch) {
        for (const auto& z : batch.branchImpedance) {
            impedanceReal.push_back(z.real());
            impedanceImag.push_back(z.imag());
        }
        for (auto& part : parts) part.assign(batch.count * nodeCount, 0.0);
        io.branchImpedance = {impedanceReal.data(), impedanceImag.data()};
        io.nodeLoad = {batch.loadReal.data(), batch.loadImag.data()};
        io.nodeVoltageStart = {batch.startReal.data(), batch.startImag.data()};
        io.nodePower = {parts[0].data(), parts[1].data()};
        io.nodeVoltage = {parts[2].data(), parts[3].data()};
        io.branchCurrent = {parts[4].data(), parts[5].data()};
    }
    std::vector<double> impedanceReal, impedanceImag, parts[6];
    BatchIO io;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    for (const bool day : {true, false}) {
        const CaseBatch batch = day ? realisticDay(count) : neverSettling(count);
        Results other(batch), mine(batch);
        double best[2] = {1e300, 1e300};
        for (int round = 0; round < rounds; ++round)
            for (int which = 0; which < 2; ++which) {
                ColumnRange all(0, count);
                const auto start = std::chrono::steady_clock::now();
                if (which == 0) otherSolveColumns(other.io, all.source(), KernelPath::lanes);
                else solveColumns(mine.io, all.source(), KernelPath::lanes);
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
                best[which] = std::min(best[which], elapsed.count());
            }
        bool same = true;
        for (int p = 0; p < 6; ++p) same = same && other.parts[p] == mine.parts[p];
        std::printf("%-15s %8zu  other %7.3f us/case  this %7.3f us/case  this/other %.3f  %s\n",
                    day ? "day" : "never_settling", count, best[0] / count * 1e6, best[1] / count * 1e6,
                    best[1] / best[0], same ? "same results" : "RESULTS DIFFER");
    }
}
