// The study functions' engine as a MEX file (feedersweep_engine.mexa64 and
// the other platforms'): a host adaptor for runEngine (study/engine.h) over
// the MEX interface, which views the inputs' separate parts in place and
// creates the outputs the engine asks for. It does no arithmetic. Its own
// copy of the solver has its own pool of workers, ended by the host's exit
// function (clear feedersweep_engine, or the host's exit).
//
// As in the module's gateway: no C++ exception leaves mexFunction, and the
// host's error function is called only from mexFunction's own frame, after
// every C++ object of the call has been destroyed.
#include "engine.h"
#include "mexapi.h"
#include "rules.h"
#include "workers.h"

#ifndef FEEDERSWEEP_RELEASE_CODE
#error "FEEDERSWEEP_RELEASE_CODE must be defined"
#endif

namespace {

constexpr unsigned int arrayInterfaceVersion = 0x07300000;  // separate complex, 64-bit sizes
constexpr int mostOutputs = 5 * static_cast<int>(study::maxKinds) + 1;  // a plan's draws

// Holds only plain values: MATLAB may end the call inside any of its
// functions (it does when it cannot create an array), and then frees the
// arrays it created itself.
class MexEngineHost {
public:
    MexEngineHost(const mxArray** inputs) : inputs_(inputs) {}

    static study::EngineInput input(void* state, int position) {
        const mxArray* array = static_cast<MexEngineHost*>(state)->inputs_[position];
        study::EngineInput given;
        given.isDouble = mxIsDouble(array) && !mxIsSparse(array);
        if (!given.isDouble) return given;
        given.rows = mxGetM(array);
        given.columns = mxGetN(array);
        if (mxGetNumberOfElements(array) != given.rows * given.columns) given.isDouble = false;  // more than 2-D
        given.parts = {mxGetPr(array), mxIsComplex(array) ? mxGetPi(array) : nullptr, 1};
        return given;
    }

    static Parts create(void* state, int position, std::size_t rows, std::size_t columns, study::OutputKind kind) {
        mxArray*& array = static_cast<MexEngineHost*>(state)->outputs_[position];
        const bool isComplex = kind != study::OutputKind::real;
        array = mxCreateDoubleMatrix(rows, columns, isComplex ? mxCOMPLEX : mxREAL);
        return {mxGetPr(array), isComplex ? mxGetPi(array) : nullptr, 1};
    }

    void handOver(mxArray* slots[], int count) {
        for (int k = 0; k < count; ++k) {
            slots[k] = outputs_[k];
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
    const mxArray** inputs_;
    mxArray* outputs_[mostOutputs] = {};
};

bool runEngine(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], study::Failure& failure) {
    if (!call::processorRunsThisBuild()) {
        return study::fail(failure, "feedersweep:cpu", "%s", call::processorRefusal);
    }
    // Before any worker exists.
    mexAtExit(endWorkers);
    MexEngineHost host(prhs);
    study::EngineHost engineHost;
    engineHost.input = MexEngineHost::input;
    engineHost.create = MexEngineHost::create;
    engineHost.state = &host;
    engineHost.inputCount = nrhs;
    engineHost.outputCount = nlhs < mostOutputs ? nlhs : mostOutputs;
    try {
        if (study::runEngine(engineHost, failure)) {
            host.handOver(plhs, nlhs < 1 ? 1 : engineHost.outputCount);
            return true;
        }
    } catch (...) {
        study::fail(failure, "feedersweep:study:memory",
                    "The cases asked for do not fit in memory; give a smaller 'ChunkSize'.");
    }
    host.release();
    return false;
}

}  // namespace

extern "C" {

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    study::Failure failure;
    if (!runEngine(nlhs, plhs, nrhs, prhs, failure)) mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message);
}

void mexfilerequiredapiversion(unsigned int* releaseCode, unsigned int* interfaceVersion) {
    *releaseCode = FEEDERSWEEP_RELEASE_CODE;
    *interfaceVersion = arrayInterfaceVersion;
}

}
