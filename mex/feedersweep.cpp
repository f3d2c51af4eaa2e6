// The host's entry points. This file is the only code that touches host
// arrays: it checks the call, creates the requested outputs, and hands one
// description of the inputs and the outputs (BatchIO) to the batch solver,
// which writes every case's results in place. It does no arithmetic.
//
// Two rules keep the host alive. No C++ exception leaves mexFunction: the work
// runs in runCall, which catches everything. And the host's error function,
// which does not return, is called only from mexFunction's own frame, after
// every C++ object of the call has been destroyed.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#if defined(FEEDERSWEEP_NEEDS_AVX2_FMA)
#include <cpuid.h>
#endif

#include "batch.h"
#include "mexapi.h"
#include "workers.h"

// The MATLAB release the module is built for, as hexadecimal digits (0x2022B
// for R2022b); each build sets it (mex/CMakeLists.txt, build_feedersweep.m).
#ifndef FEEDERSWEEP_RELEASE_CODE
#error "FEEDERSWEEP_RELEASE_CODE must be defined"
#endif

namespace {

constexpr unsigned int arrayInterfaceVersion = 0x07300000;  // separate complex, 64-bit sizes
constexpr int requiredInputs = 5;
constexpr int maxInputs = 6;
constexpr int maxOutputs = 5;
const char* const inputNames[maxInputs] = {"Z (branch impedances)", "spare (unused per-branch values)",
                                           "loads (node loads)",    "V0 (start voltages)",
                                           "n (case count)",        "threads"};

struct Failure {
    const char* identifier = nullptr;
    char message[512] = {};
};

// One way to format text, through vsnprintf alone: the macOS bundle may
// import only the system functions it lists.
void formatInto(char* text, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, size, format, arguments);
    va_end(arguments);
}

bool refuse(Failure& failure, const char* identifier, const char* format, ...) {
    failure.identifier = identifier;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(failure.message, sizeof failure.message, format, arguments);
    va_end(arguments);
    return false;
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

const char* describe(const mxArray* array) {
    return mxIsSparse(array) ? "sparse" : mxGetClassName(array);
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

bool isRealScalar(const mxArray* array) {
    return mxIsNumeric(array) && !mxIsSparse(array) && !mxIsComplex(array) && mxGetNumberOfElements(array) == 1;
}

bool checkThreads(const mxArray* array, std::size_t& threads, Failure& failure) {
    const char* const rule =
        "Input 6, threads, must be a whole number: 1 (the default) solves on the calling thread, 0 on up to one "
        "thread per hardware thread, more on up to that many threads";
    if (!isRealScalar(array))
        return refuse(failure, "feedersweep:threads", "%s; it is %s with %zu elements%s.", rule, describe(array),
                      mxGetNumberOfElements(array), mxIsComplex(array) ? ", complex" : "");
    const double value = mxGetScalar(array);
    if (!threadRequest(value, threads))
        return refuse(failure, "feedersweep:threads", "%s; it is %s.", rule, exactly(value).text);
    return true;
}

// What a checked call asks for: where its inputs and results live (the
// inputs read in place, the results once createOutputs has made them), the
// case count and the threads.
struct Call {
    BatchIO io;
    std::int32_t columnCount = 0;
    std::size_t threads = 1;
    int outputCount = 1;  // the host always offers the first slot (ans), even for nlhs == 0
};

// Inputs 1, 3 and 4 as the host's separate parts; spare (input 2) is never
// read. A host may have to convert an array to hand out separate parts
// (Octave does for complex arrays), which allocates and can fail in the
// host's own way.
bool viewInputs(const mxArray* prhs[], Call& call, Failure& failure) {
    try {
        for (auto [input, parts] : {std::pair{0, &call.io.branchImpedance}, {2, &call.io.nodeLoad},
                                    {3, &call.io.nodeVoltageStart}})
            *parts = {mxGetPr(prhs[input]), mxGetPi(prhs[input])};
        return true;
    } catch (...) {
        return refuse(failure, "feedersweep:outOfMemory", "Out of memory while reading the inputs.");
    }
}

bool checkCall(int nlhs, int nrhs, const mxArray* prhs[], Call& call, Failure& failure) {
    if (!processorRunsThisBuild())
        return refuse(failure, "feedersweep:cpu",
                      "This build of feedersweep needs a processor with AVX2 and FMA; this one lacks them.");
    if (nrhs < requiredInputs || nrhs > maxInputs)
        return refuse(failure, "feedersweep:nargin",
                      "Expected 5 or 6 inputs (Z, spare, loads, V0, n, threads); got %d.", nrhs);
    if (nlhs > maxOutputs)
        return refuse(failure, "feedersweep:nargout",
                      "At most 5 outputs (S, V, I, passes, change) can be returned; %d were requested.", nlhs);
    for (int i = 0; i < 4; ++i)
        if (!mxIsDouble(prhs[i]) || mxIsSparse(prhs[i]))
            return refuse(failure, "feedersweep:inputClass",
                          "Input %d, %s, must be a full double array; it is %s.", i + 1, inputNames[i],
                          describe(prhs[i]));
    const mxArray* count = prhs[4];
    if (!isRealScalar(count))
        return refuse(failure, "feedersweep:count",
                      "Input 5, %s, must be a real numeric scalar; it is %s with %zu elements%s.", inputNames[4],
                      describe(count), mxGetNumberOfElements(count), mxIsComplex(count) ? ", complex" : "");

    if (!viewInputs(prhs, call, failure)) return false;
    const double requested = mxGetScalar(count);
    call.columnCount = truncateCount(requested);
    if (call.columnCount < 0)
        return refuse(failure, "feedersweep:count",
                      "Input 5, %s, must be a whole number of cases from 0 to 2147483647; it is %s.",
                      inputNames[4], exactly(requested).text);
    if (nrhs > requiredInputs && !checkThreads(prhs[5], call.threads, failure)) return false;
    call.outputCount = nlhs > 0 ? nlhs : 1;

    const std::size_t impedances = mxGetNumberOfElements(prhs[0]), loads = mxGetNumberOfElements(prhs[2]),
                      starts = mxGetNumberOfElements(prhs[3]);
    if (impedances < branchCount)
        return refuse(failure, "feedersweep:inputSize", "Input 1, %s, needs at least %d elements; it has %zu.",
                      inputNames[0], branchCount, impedances);
    const std::uint64_t needed = std::uint64_t{nodeCount} * static_cast<std::uint64_t>(call.columnCount);
    if (loads < needed)
        return refuse(failure, "feedersweep:inputSize",
                      "Input 3, %s, needs at least 35 x %d = %llu elements; it has %zu.", inputNames[2],
                      call.columnCount, static_cast<unsigned long long>(needed), loads);
    call.io.sharedStart = startServesEveryCase(starts);
    if (starts < needed && !call.io.sharedStart)
        return refuse(failure, "feedersweep:inputSize",
                      "Input 4, %s, needs 35 elements (one start for every case) or at least 35 x %d = %llu; "
                      "it has %zu.",
                      inputNames[3], call.columnCount, static_cast<unsigned long long>(needed), starts);
    return true;
}

// The arrays a call returns, created before anything is solved; where their
// parts live goes into the call's BatchIO.
struct Outputs {
    mxArray* arrays[maxOutputs] = {};
};

Parts createComplex(std::size_t rows, std::size_t columns, mxArray*& array) {
    array = mxCreateDoubleMatrix(rows, columns, mxCOMPLEX);
    return {mxGetPr(array), mxGetPi(array)};
}

double* createReal(std::size_t columns, mxArray*& array) {
    array = mxCreateDoubleMatrix(1, columns, mxREAL);
    return mxGetPr(array);
}

// Creates the requested outputs, in slot order. A host that cannot create
// an array may end the call right there (MATLAB does); the call holds only
// plain values so far, nothing that needs destroying, so nothing is left
// behind, and the host frees the arrays it created. One that reports it by
// an exception of its own (Octave does) gets it caught here.
bool createOutputs(Call& call, Outputs& outputs, Failure& failure) {
    const std::size_t columns = static_cast<std::size_t>(call.columnCount);
    BatchIO& to = call.io;
    try {
        to.nodePower = createComplex(nodeCount, columns, outputs.arrays[0]);
        if (call.outputCount > 1) to.nodeVoltage = createComplex(nodeCount, columns, outputs.arrays[1]);
        if (call.outputCount > 2) to.branchCurrent = createComplex(branchCount, columns, outputs.arrays[2]);
        if (call.outputCount > 3) to.passes = createReal(columns, outputs.arrays[3]);
        if (call.outputCount > 4) to.finalVoltageChange = createReal(columns, outputs.arrays[4]);
        return true;
    } catch (...) {
        return refuse(failure, "feedersweep:outOfMemory", "Out of memory while creating the outputs.");
    }
}

void releaseOutputs(Outputs& outputs) {
    for (mxArray*& array : outputs.arrays)
        if (array) {
            mxDestroyArray(array);
            array = nullptr;
        }
}

bool solve(const Call& call, Failure& failure) {
    try {
        solveBatch(call.io, call.columnCount, call.threads);
        return true;
    } catch (const std::bad_alloc&) {
        return refuse(failure, "feedersweep:outOfMemory", "Out of memory while solving the cases.");
    } catch (const std::exception& e) {
        return refuse(failure, "feedersweep:internal", "Internal failure: %s", e.what());
    } catch (...) {
        return refuse(failure, "feedersweep:internal", "Internal failure of an unknown kind.");
    }
}

// Worker threads outlive the call that starts them (solver/workers.h); the
// host must have them ended before it unloads the module, or they would run
// on in unmapped code. Every call that may start them says so first; one
// that asks for one thread (the default) starts none and registers nothing.
void endThreadsBeforeUnload(const Call& call) {
    if (call.threads != 1) mexAtExit(endWorkers);
}

// Check, create the outputs, solve into them, store them. The slots are
// written only once every requested output holds its results; on any failure
// every created array is released and nothing is stored.
bool runCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Failure& failure) {
    Call call;
    if (!checkCall(nlhs, nrhs, prhs, call, failure)) return false;
    endThreadsBeforeUnload(call);
    Outputs outputs;
    if (!createOutputs(call, outputs, failure) || !solve(call, failure)) {
        releaseOutputs(outputs);
        return false;
    }
    std::copy(outputs.arrays, outputs.arrays + call.outputCount, plhs);
    return true;
}

}  // namespace

extern "C" {

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    Failure failure;
    if (!runCall(nlhs, plhs, nrhs, prhs, failure)) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}

void mexfilerequiredapiversion(unsigned int* releaseCode, unsigned int* interfaceVersion) {
    *releaseCode = FEEDERSWEEP_RELEASE_CODE;
    *interfaceVersion = arrayInterfaceVersion;
}

}
