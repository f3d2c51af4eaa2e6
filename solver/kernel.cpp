// The kernel's entry points, compiled for the build's own instruction set
// (the flags of FEEDERSWEEP_SOLVER_FLAGS), and the choice of lanes: where the
// build has the wide lanes (kernel_wide.cpp), a batch of enough cases takes
// them on a processor and system that run AVX-512.
#include "kernel.h"
#include "kernel_probes.h"
#include "kernel_wide.h"

#include "lanes.h"
#include "kernel_body.h"

#if defined(FEEDERSWEEP_WIDE_LANES)
#include <atomic>
#include <cpuid.h>
#endif

namespace {

// cpuid leaf 7, sub-leaf 0, EBX: AVX512F, AVX512DQ, AVX512VL.
constexpr unsigned wideInstructions = (1u << 16) | (1u << 17) | (1u << 31);
// XCR0: SSE, AVX, opmask, upper halves of zmm0-15, zmm16-31.
constexpr unsigned long long wideState = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);

#if defined(FEEDERSWEEP_WIDE_LANES)
ProcessorState askProcessor() {
    ProcessorState state{0, 0};
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    // XGETBV exists only where the system has enabled it (OSXSAVE).
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE)) return state;
    unsigned int low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    state.xcr0 = static_cast<unsigned long long>(high) << 32 | low;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) state.leaf7Ebx = ebx;
    return state;
}
#endif

}  // namespace

bool wideLanesRunOn(ProcessorState state) {
    return (state.leaf7Ebx & wideInstructions) == wideInstructions && (state.xcr0 & wideState) == wideState;
}

// Asked once, as the processor check is (call/rules.cpp): in a virtual machine
// every cpuid traps to the hypervisor. The answer cannot change while the
// process runs; two calls racing to write it write the same.
bool wideLanesRunHere() {
#if defined(FEEDERSWEEP_WIDE_LANES)
    enum : unsigned char { notAsked, run, doNotRun };
    static std::atomic<unsigned char> answer{notAsked};
    unsigned char known = answer.load(std::memory_order_relaxed);
    if (known == notAsked) {
        known = wideLanesRunOn(askProcessor()) ? run : doNotRun;
        answer.store(known, std::memory_order_relaxed);
    }
    return known == run;
#else
    return false;
#endif
}

KernelPath lanesFor(std::size_t cases, bool wideLanesRun) {
    return wideLanesRun && cases >= wideLanesFrom ? KernelPath::wideLanes : KernelPath::lanes;
}

KernelPath lanesFor(std::size_t cases) { return cases < wideLanesFrom ? KernelPath::lanes : lanesFor(cases, wideLanesRunHere()); }

void solveColumns(const BatchIO& io, ColumnSource columns, KernelPath path, RepeatingCases repeating) {
#if defined(FEEDERSWEEP_WIDE_LANES)
    if (path == KernelPath::wideLanes && wideLanesRunHere()) return solveColumnsWide(io, columns, repeating);
#endif
    if (path == KernelPath::oneByOne) solveGroups<double>(io, columns, repeating);
    else solveGroups<Pack>(io, columns, repeating);
}

void solveColumns(const BatchIO& io, ColumnSource columns, KernelPath path) {
    solveColumns(io, columns, path, RepeatingCases::shortcut);
}

void kernelDivide(const double numerator[2], const double denominator[2], double quotient[2]) {
    const Cx<double> q = Cx<double>{numerator[0], numerator[1]} / Cx<double>{denominator[0], denominator[1]};
    quotient[0] = q.re;
    quotient[1] = q.im;
}

double kernelLargestModulus(const double re[], const double im[]) { return largestModulus(re, im); }
