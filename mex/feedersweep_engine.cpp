// The study functions' engine as a MEX file (feedersweep_engine.mexa64 and
// the other platforms'): a host adaptor for runEngineCall (study/engine.h)
// over the MEX interface, which views the inputs' separate parts in place
// and creates the outputs the engine asks for. It does no arithmetic. Its
// own copy of the solver has its own pool of workers, ended by the host's
// exit function (clear feedersweep_engine, or the host's exit).
//
// As in the module's gateway: no C++ exception leaves mexFunction
// (runSteps catches everything), and the host's error function is called
// only from mexFunction's own frame, after every C++ object of the call has
// been destroyed.
#include "engine.h"
#include "mexapi.h"
#include "workers.h"

#ifndef FEEDERSWEEP_RELEASE_CODE
#error "FEEDERSWEEP_RELEASE_CODE must be defined"
#endif

namespace {

constexpr unsigned int arrayInterfaceVersion = 0x07300000;  // separate complex, 64-bit sizes

// Holds only plain values: MATLAB may end the call inside any of its
// functions (it does when it cannot create an array), and then frees the
// arrays it created itself.
class MexEngineHost {
public:
    MexEngineHost(mxArray** slots, const mxArray** inputs) : slots_(slots), inputs_(inputs) {}

    // mxGetN of an array of more than two dimensions is the product of its
    // trailing ones: such an array is asked for its dimensions and refused.
    study::EngineInput input(int position) const {
        const mxArray* array = inputs_[position];
        study::EngineInput given;
        given.isDouble = mxIsDouble(array) && !mxIsSparse(array) && mxGetNumberOfDimensions(array) == 2;
        if (!given.isDouble) return given;
        given.rows = mxGetM(array);
        given.columns = mxGetN(array);
        given.parts = {mxGetPr(array), mxIsComplex(array) ? mxGetPi(array) : nullptr, 1};
        return given;
    }

    // Worker threads outlive the call that starts them (solver/workers.h):
    // the host's exit function ends them before it unloads the engine.
    void arrangeWorkersEnd() const { mexAtExit(endWorkers); }

    Parts create(int position, std::size_t rows, std::size_t columns, study::OutputKind kind) {
        mxArray*& array = outputs_[position];
        const bool isComplex = kind != study::OutputKind::real;
        array = mxCreateDoubleMatrix(rows, columns, isComplex ? mxCOMPLEX : mxREAL);
        return {mxGetPr(array), isComplex ? mxGetPi(array) : nullptr, 1};
    }

    void handOver(int outputCount) {
        for (int k = 0; k < outputCount; ++k) {
            slots_[k] = outputs_[k];
            outputs_[k] = nullptr;
        }
    }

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
    mxArray* outputs_[study::mostOutputs] = {};
};

bool runEngine(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], call::Failure& failure) {
    MexEngineHost host(plhs, prhs);
    return study::runEngineCall(host, nlhs, nrhs, failure);
}

}  // namespace

extern "C" {

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    call::Failure failure;
    if (!runEngine(nlhs, plhs, nrhs, prhs, failure)) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}

void mexfilerequiredapiversion(unsigned int* releaseCode, unsigned int* interfaceVersion) {
    *releaseCode = FEEDERSWEEP_RELEASE_CODE;
    *interfaceVersion = arrayInterfaceVersion;
}

}
