// The host's entry points for the MEX interface. This file and
// octave/feedersweep.cc are the only code that touches host arrays: it
// describes the call's inputs to the shared rules (mex/call.h), views them,
// creates the requested outputs, and hands one description of the inputs and
// the outputs (BatchIO) to the batch solver, which writes every case's
// results in place. It does no arithmetic.
//
// Two rules keep the host alive. No C++ exception leaves mexFunction: the work
// runs in runCall, which catches everything. And the host's error function,
// which does not return, is called only from mexFunction's own frame, after
// every C++ object of the call has been destroyed.
#include <algorithm>
#include <utility>

#include "call.h"
#include "mexapi.h"
#include "workers.h"

// The MATLAB release the module is built for, as hexadecimal digits (0x2022B
// for R2022b); each build sets it (mex/CMakeLists.txt, build_feedersweep.m).
#ifndef FEEDERSWEEP_RELEASE_CODE
#error "FEEDERSWEEP_RELEASE_CODE must be defined"
#endif

namespace {

using rules::Call;
using rules::Failure;

constexpr unsigned int arrayInterfaceVersion = 0x07300000;  // separate complex, 64-bit sizes

const char* classNameOf(const void* array) { return mxGetClassName(static_cast<const mxArray*>(array)); }

// The inputs as the rules see them.
bool describeInputs(int nrhs, const mxArray* prhs[], rules::Argument (&inputs)[rules::maxInputs], Failure& failure) {
    try {
        for (int i = 0; i < std::min(nrhs, rules::maxInputs); ++i) {
            rules::Argument& input = inputs[i];
            const mxArray* array = prhs[i];
            input.className = classNameOf;
            input.array = array;
            input.isDouble = mxIsDouble(array);
            input.isNumeric = mxIsNumeric(array);
            input.isComplex = mxIsComplex(array);
            input.isSparse = mxIsSparse(array);
            input.elementCount = mxGetNumberOfElements(array);
            if (input.holdsRealScalar()) input.scalar = mxGetScalar(array);
        }
        return true;
    } catch (...) {
        return rules::outOfMemory(rules::Stage::readingInputs, failure);
    }
}

// The rules ask the host for a class name to word a refusal, which a host
// may copy out and so fail to allocate.
bool checkInputs(int nlhs, int nrhs, const rules::Argument (&inputs)[rules::maxInputs], Call& call,
                 Failure& failure) {
    try {
        return rules::check(nlhs, nrhs, inputs, call, failure);
    } catch (...) {
        return rules::outOfMemory(rules::Stage::readingInputs, failure);
    }
}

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
        return rules::outOfMemory(rules::Stage::readingInputs, failure);
    }
}

// The arrays a call returns, created before anything is solved; where their
// parts live goes into the call's BatchIO.
struct Outputs {
    mxArray* arrays[rules::maxOutputs] = {};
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
        return rules::outOfMemory(rules::Stage::creatingOutputs, failure);
    }
}

void releaseOutputs(Outputs& outputs) {
    for (mxArray*& array : outputs.arrays)
        if (array) {
            mxDestroyArray(array);
            array = nullptr;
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
    rules::Argument inputs[rules::maxInputs];
    Call call;
    if (!describeInputs(nrhs, prhs, inputs, failure) || !checkInputs(nlhs, nrhs, inputs, call, failure) ||
        !viewInputs(prhs, call, failure))
        return false;
    endThreadsBeforeUnload(call);
    Outputs outputs;
    if (!createOutputs(call, outputs, failure) || !rules::solve(call, failure)) {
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
