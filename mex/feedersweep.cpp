// The host's entry points. This file is the only code that touches host
// arrays: it checks the call, hands plain pointers to the batch solver and
// copies the results into arrays the host creates. It does no arithmetic.
//
// Two rules keep the host alive. No C++ exception leaves mexFunction: the work
// runs in runCall, which catches everything. And the host's error function,
// which does not return, is called only from mexFunction's own frame, after
// every C++ object of the call has been destroyed.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

#if defined(FEEDERSWEEP_NEEDS_AVX2_FMA)
#include <cpuid.h>
#endif

#include "batch.h"
#include "mexapi.h"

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

// In a virtual machine every cpuid traps to the hypervisor (about 2 us each
// here, four per question), as long as a whole small call takes. The answer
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

InputArray view(const mxArray* array) {
    const double* real = mxGetPr(array);
    const double* imag = mxGetPi(array);
    return {real, imag, mxGetNumberOfElements(array)};
}

bool isRealScalar(const mxArray* array) {
    return mxIsNumeric(array) && !mxIsSparse(array) && !mxIsComplex(array) && mxGetNumberOfElements(array) == 1;
}

bool checkThreads(const mxArray* array, std::size_t& threads, Failure& failure) {
    const char* const rule =
        "Input 6, threads, must be a whole number: 1 (the default) solves on the calling thread, 0 on one "
        "thread per hardware thread, more on that many threads";
    if (!isRealScalar(array))
        return refuse(failure, "feedersweep:threads", "%s; it is %s with %zu elements%s.", rule, describe(array),
                      mxGetNumberOfElements(array), mxIsComplex(array) ? ", complex" : "");
    const double value = mxGetScalar(array);
    if (!threadRequest(value, threads)) return refuse(failure, "feedersweep:threads", "%s; it is %g.", rule, value);
    return true;
}

bool checkInputs(int nlhs, int nrhs, const mxArray* prhs[], InputArray (&arrays)[4],
                 std::int32_t& columnCount, std::size_t& threads, Failure& failure) {
    if (!processorRunsThisBuild())
        return refuse(failure, "feedersweep:cpu",
                      "This build of feedersweep needs a processor with AVX2 and FMA; this one lacks them.");
    if (nrhs < requiredInputs || nrhs > maxInputs)
        return refuse(failure, "feedersweep:nargin",
                      "feedersweep takes 5 or 6 inputs (Z, spare, loads, V0, n, threads); it got %d.", nrhs);
    if (nlhs > maxOutputs)
        return refuse(failure, "feedersweep:nargout",
                      "feedersweep returns at most 5 outputs (S, V, I, passes, change); %d were requested.", nlhs);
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

    for (int i = 0; i < 4; ++i) arrays[i] = view(prhs[i]);
    const double requested = mxGetScalar(count);
    columnCount = truncateCount(requested);
    if (columnCount < 0)
        return refuse(failure, "feedersweep:count",
                      "Input 5, %s, must be a whole number of cases from 0 to 2147483647; it is %g.",
                      inputNames[4], requested);
    threads = 1;
    if (nrhs > requiredInputs && !checkThreads(prhs[5], threads, failure)) return false;

    if (arrays[0].elementCount < branchCount)
        return refuse(failure, "feedersweep:inputSize", "Input 1, %s, needs at least %d elements; it has %zu.",
                      inputNames[0], branchCount, arrays[0].elementCount);
    const std::uint64_t needed = std::uint64_t{nodeCount} * static_cast<std::uint64_t>(columnCount);
    for (int i = 2; i < 4; ++i)
        if (arrays[i].elementCount < needed)
            return refuse(failure, "feedersweep:inputSize",
                          "Input %d, %s, needs at least 35 x %d = %llu elements; it has %zu.", i + 1,
                          inputNames[i], columnCount, static_cast<unsigned long long>(needed),
                          arrays[i].elementCount);
    return true;
}

mxArray* complexOutput(const ComplexColumns& columns, double*& real, double*& imag) {
    mxArray* output = mxCreateDoubleMatrix(columns.rows, columns.columns, mxCOMPLEX);
    real = mxGetPr(output);
    imag = mxGetPi(output);
    return output;
}

mxArray* realRowOutput(std::size_t count, double*& values) {
    mxArray* output = mxCreateDoubleMatrix(1, count, mxREAL);
    values = mxGetPr(output);
    return output;
}

bool runCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], Failure& failure) {
    InputArray arrays[4];
    std::int32_t columnCount = 0;
    std::size_t threads = 1;
    if (!checkInputs(nlhs, nrhs, prhs, arrays, columnCount, threads, failure)) return false;
    try {
        // The host always offers the first slot (ans), even for nlhs == 0. Slots
        // are filled only once every requested output exists and holds its
        // results, so a failure while creating or filling them stores nothing
        // (the host frees arrays left out of the slots).
        const int requested = nlhs > 0 ? nlhs : 1;
        const BatchResults results =
            solveBatch(arrays[0], arrays[1], arrays[2], arrays[3], columnCount, threads, requested > 4);
        const std::size_t columns = results.nodePower.columns;
        mxArray* outputs[maxOutputs] = {};
        ResultStorage storage;
        outputs[0] = complexOutput(results.nodePower, storage.nodePowerReal, storage.nodePowerImag);
        if (requested > 1) outputs[1] = complexOutput(results.nodeVoltage, storage.nodeVoltageReal, storage.nodeVoltageImag);
        if (requested > 2)
            outputs[2] = complexOutput(results.branchCurrent, storage.branchCurrentReal, storage.branchCurrentImag);
        if (requested > 3) outputs[3] = realRowOutput(columns, storage.passes);
        if (requested > 4) outputs[4] = realRowOutput(columns, storage.finalVoltageChange);
        copyResults(results, storage);
        std::copy(outputs, outputs + requested, plhs);
        return true;
    } catch (const std::bad_alloc& e) {
        return refuse(failure, "feedersweep:outOfMemory", "feedersweep ran out of memory (%s).", e.what());
    } catch (const std::exception& e) {
        return refuse(failure, "feedersweep:internal", "feedersweep failed: %s", e.what());
    } catch (...) {
        return refuse(failure, "feedersweep:internal", "feedersweep failed with an unknown exception.");
    }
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
