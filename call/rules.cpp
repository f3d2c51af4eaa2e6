#include "rules.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <new>

#if defined(FEEDERSWEEP_NEEDS_AVX2_FMA)
#include <cpuid.h>
#endif

namespace call {
namespace {

const char* inputName(int position) { return inputSlots[position].name; }

// One way to format text, through vsnprintf alone: the macOS bundle may
// import only the system functions it lists.
void formatInto(char* text, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, size, format, arguments);
    va_end(arguments);
}

// Asks the processor itself: __builtin_cpu_supports needs the compiler's
// runtime library, which the macOS bundle does not link.
bool askProcessor() {
#if defined(FEEDERSWEEP_NEEDS_AVX2_FMA)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    if (!(ecx & bit_FMA) || !(ecx & bit_AVX) || !(ecx & bit_OSXSAVE)) return false;
    // The system must also save the vector registers across task switches:
    // XCR0 bits 1 and 2 (SSE and AVX state).
    unsigned int xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 0x6) != 0x6) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & bit_AVX2) != 0;
#else
    return true;
#endif
}

const char* describe(const Argument& argument) {
    return argument.isSparse ? "sparse" : argument.className(argument.array);
}

// A number as the caller wrote it: whole numbers in full, anything else with
// every digit a double holds, so that 1 + eps does not read as 1.
struct ExactNumber {
    char text[48];
};

ExactNumber exactly(double value) {
    ExactNumber number;
    const bool whole = std::fabs(value) < 0x1p63 && static_cast<double>(static_cast<long long>(value)) == value;
    formatInto(number.text, sizeof number.text, whole ? "%.0f" : "%.17g", value);
    return number;
}

bool checkThreads(const Argument& argument, std::size_t& threads, Failure& failure) {
    const char* const rule =
        "Input 6, threads, must be a whole number: 1 (the default) solves on the calling thread, 0 on up to one "
        "thread per hardware thread, more on up to that many threads";
    if (!argument.holdsRealScalar())
        return fail(failure, "feedersweep:threads", "%s; it is %s with %zu elements%s.", rule, describe(argument),
                    argument.elementCount, argument.isComplex ? ", complex" : "");
    if (!threadRequest(argument.scalar, threads))
        return fail(failure, "feedersweep:threads", "%s; it is %s.", rule, exactly(argument.scalar).text);
    return true;
}

// In a virtual machine every cpuid traps to the hypervisor, and the four of
// one question take as long as a whole small call. The answer
// cannot change while the process runs, so the first call's is kept: the one
// value the module keeps between calls, written once (two calls racing to
// write it write the same).
bool processorRunsThisBuild() {
    enum : unsigned char { notAsked, runs, cannotRun };
    static std::atomic<unsigned char> answer{notAsked};
    unsigned char known = answer.load(std::memory_order_relaxed);
    if (known == notAsked) {
        known = askProcessor() ? runs : cannotRun;
        answer.store(known, std::memory_order_relaxed);
    }
    return known == runs;
}

}  // namespace

bool checkProcessor(Failure& failure) {
    return processorRunsThisBuild() ||
           fail(failure, "feedersweep:cpu",
                "This build of feedersweep needs a processor with AVX2 and FMA; this one lacks them.");
}

bool check(int outputsRequested, int inputCount, const Argument inputs[], Plan& plan, Failure& failure) {
    if (!checkProcessor(failure)) return false;
    if (inputCount < requiredInputs || inputCount > maxInputs)
        return fail(failure, "feedersweep:nargin",
                    "Expected 5 or 6 inputs (Z, spare, loads, V0, n, threads); got %d.", inputCount);
    if (outputsRequested > maxOutputs)
        return fail(failure, "feedersweep:nargout",
                    "At most 5 outputs (S, V, I, passes, change) can be returned; %d were requested.",
                    outputsRequested);
    for (int i = 0; i < 4; ++i)
        if (!inputs[i].isDouble || inputs[i].isSparse)
            return fail(failure, "feedersweep:inputClass",
                        "Input %d, %s, must be a full double array; it is %s.", i + 1, inputName(i),
                        describe(inputs[i]));
    const Argument& count = inputs[4];
    if (!count.holdsRealScalar())
        return fail(failure, "feedersweep:count",
                    "Input 5, %s, must be a real numeric scalar; it is %s with %zu elements%s.", inputName(4),
                    describe(count), count.elementCount, count.isComplex ? ", complex" : "");
    plan.columnCount = truncateCount(count.scalar);
    if (plan.columnCount < 0)
        return fail(failure, "feedersweep:count",
                    "Input 5, %s, must be a whole number of cases from 0 to 2147483647; it is %s.",
                    inputName(4), exactly(count.scalar).text);
    if (inputCount > requiredInputs && !checkThreads(inputs[5], plan.threads, failure)) return false;
    plan.outputCount = outputsRequested > 0 ? outputsRequested : 1;

    const std::size_t impedances = inputs[0].elementCount, loads = inputs[2].elementCount,
                      starts = inputs[3].elementCount;
    if (impedances < branchCount)
        return fail(failure, "feedersweep:inputSize", "Input 1, %s, needs at least %d elements; it has %zu.",
                    inputName(0), branchCount, impedances);
    const std::uint64_t needed = std::uint64_t{nodeCount} * static_cast<std::uint64_t>(plan.columnCount);
    if (loads < needed)
        return fail(failure, "feedersweep:inputSize",
                    "Input 3, %s, needs at least 35 x %d = %llu elements; it has %zu.", inputName(2),
                    plan.columnCount, static_cast<unsigned long long>(needed), loads);
    plan.io.sharedStart = startServesEveryCase(starts);
    if (starts < needed && !plan.io.sharedStart)
        return fail(failure, "feedersweep:inputSize",
                    "Input 4, %s, needs 35 elements (one start for every case) or at least 35 x %d = %llu; "
                    "it has %zu.",
                    inputName(3), plan.columnCount, static_cast<unsigned long long>(needed), starts);
    return true;
}

bool outOfMemory(Stage stage, Failure& failure) {
    return fail(failure, "feedersweep:outOfMemory", "Out of memory while %s.",
                stage == Stage::readingInputs ? "reading the inputs" : "creating the outputs");
}

bool solve(const Plan& plan, Failure& failure) {
    try {
        solveBatch(plan.io, plan.columnCount, plan.threads);
        return true;
    } catch (const std::bad_alloc&) {
        return fail(failure, "feedersweep:outOfMemory", "Out of memory while solving the cases.");
    } catch (const std::exception& e) {
        return fail(failure, "feedersweep:internal", "Internal failure: %s", e.what());
    } catch (...) {
        return fail(failure, "feedersweep:internal", "Internal failure of an unknown kind.");
    }
}

}  // namespace call
