// Two builds of the kernel in one program, raced in turns: the kernel of
// another tree (compiled with its entry points renamed, see
// kernel_turns.sh) against this tree's own lanes and, where the processor
// runs them, its eight AVX-512 lanes (and the other tree's eight, where it
// has them: OTHER_WIDE_LANES); one thread, every input and result in
// memory written before. Prints the lowest time per case of each over the
// rounds, their ratios to the other tree's, and whether every result has
// the same bits.
//   kernel_turns [CASES [ROUNDS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "case_mix.h"
#include "kernel_probes.h"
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
    // The other tree's lanes, this tree's own, its eight where they run and
    // the other tree's eight where it has them.
#if defined(OTHER_WIDE_LANES)
    const int contenders = wideLanesRunHere() ? 4 : 2;
#else
    const int contenders = wideLanesRunHere() ? 3 : 2;
#endif
    if (contenders == 2) std::printf("no eight lanes here (not built, or no AVX-512 F, DQ, VL and its state in XCR0): own lanes only\n");
    for (const bool day : {true, false}) {
        const CaseBatch batch = day ? realisticDay(count) : neverSettling(count);
        Results other(batch), own(batch), wide(batch), otherWide(batch);
        Results* results[4] = {&other, &own, &wide, &otherWide};
        double best[4] = {1e300, 1e300, 1e300, 1e300};
        for (int round = 0; round < rounds; ++round)
            for (int which = 0; which < contenders; ++which) {
                ColumnRange all(0, count);
                const KernelPath path = which == 0 || which == 1 ? KernelPath::lanes : KernelPath::wideLanes;
                const auto start = std::chrono::steady_clock::now();
                if (which == 0 || which == 3) otherSolveColumns(results[which]->io, all.source(), path);
                else solveColumns(results[which]->io, all.source(), path);
                const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
                best[which] = std::min(best[which], elapsed.count());
            }
        std::printf("%-15s %8zu  other %7.3f us/case", day ? "day" : "never_settling", count, best[0] / count * 1e6);
        for (int which = 1; which < contenders; ++which) {
            bool same = true;
            for (int p = 0; p < 6; ++p) same = same && other.parts[p] == results[which]->parts[p];
            const char* name = which == 1 ? "this, own lanes" : which == 2 ? "this, 8 lanes" : "other, 8 lanes";
            std::printf("  %s %7.3f us/case (/other %.3f, %s)", name, best[which] / count * 1e6,
                        best[which] / best[0], same ? "same results" : "RESULTS DIFFER");
        }
        if (contenders >= 3) std::printf("  this 8 lanes/own %.3f", best[2] / best[1]);
        if (contenders == 4) std::printf("  this 8 lanes/other 8 lanes %.3f", best[2] / best[3]);
        std::printf("\n");
    }
}
