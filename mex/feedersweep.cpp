// The host's entry points for the MEX interface: a host adaptor for runCall
// (call/run.h), and with the other bindings the only code that touches host
// arrays. It describes the inputs, views them, creates the outputs runCall
// asks for and stores them in the slots. It does no arithmetic.
//
// Two rules keep the host alive. No C++ exception leaves mexFunction: runCall
// catches everything. And the host's error function, which does not return,
// is called only from mexFunction's own frame, after every C++ object of the
// call has been destroyed.
#include <algorithm>

#include "mexapi.h"
#include "run.h"
#include "workers.h"

// The MATLAB release the module is built for, as hexadecimal digits (0x2022B
// for R2022b); each build sets it (mex/CMakeLists.txt, build_feedersweep.m).
#ifndef FEEDERSWEEP_RELEASE_CODE
#error "FEEDERSWEEP_RELEASE_CODE must be defined"
#endif

namespace {

constexpr unsigned int arrayInterfaceVersion = 0x07300000;  // separate complex, 64-bit sizes

const char* classNameOf(const void* array) { return mxGetClassName(static_cast<const mxArray*>(array)); }

// Holds only plain values: MATLAB may end the call inside any of its
// functions (it does when it cannot create an array), and then frees the
// arrays it created itself.
class MexHost {
public:
    MexHost(mxArray** slots, const mxArray** inputs) : slots_(slots), inputs_(inputs) {}

    call::Argument describe(int position) const {
        const mxArray* array = inputs_[position];
        call::Argument input;
        input.className = classNameOf;
        input.array = array;
        input.isDouble = mxIsDouble(array);
        input.isNumeric = mxIsNumeric(array);
        input.isComplex = mxIsComplex(array);
        input.isSparse = mxIsSparse(array);
        input.elementCount = mxGetNumberOfElements(array);
        if (input.holdsRealScalar()) input.scalar = mxGetScalar(array);
        return input;
    }

    // The host's separate parts; a real array has no imaginary ones. A host
    // may have to convert an array to hand them out (Octave's MEX layer does
    // for complex arrays), which allocates and can fail in its own way.
    InputParts view(int position) const {
        const mxArray* array = inputs_[position];
        return {mxGetPr(array), mxGetPi(array)};
    }

    // Worker threads outlive the call that starts them (solver/workers.h):
    // the host's exit function ends them before it unloads the module.
    void arrangeWorkersEnd() const { mexAtExit(endWorkers); }

    Parts create(int position, std::size_t rows, std::size_t columns, bool isComplex) {
        mxArray*& array = outputs_[position];
        array = mxCreateDoubleMatrix(rows, columns, isComplex ? mxCOMPLEX : mxREAL);
        return {mxGetPr(array), isComplex ? mxGetPi(array) : nullptr};
    }

    void handOver(int outputCount) { std::copy(outputs_, outputs_ + outputCount, slots_); }

    void release() {
        for (mxArray*& array : outputs_)
            if (array) {
                mxDestroyArray(array);
                array = nullptr;
            }
    }

private:
    mxArray** slots_;
    const mxArray** inputs_;
    mxArray* outputs_[call::maxOutputs] = {};
};

bool runCall(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], call::Failure& failure) {
    MexHost host(plhs, prhs);
    return call::runCall(host, nlhs, nrhs, failure);
}

}  // namespace

extern "C" {

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    call::Failure failure;
    if (!runCall(nlhs, plhs, nrhs, prhs, failure)) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}

void mexfilerequiredapiversion(unsigned int* releaseCode, unsigned int* interfaceVersion) {
    *releaseCode = FEEDERSWEEP_RELEASE_CODE;
    *interfaceVersion = arrayInterfaceVersion;
}

}
