// The study functions' engine as a MEX file (feedersweep_engine.mexa64 and
// the other platforms'): a host adaptor for runEngineCall (study/engine.h)
// over the MEX interface, which describes the inputs and the fields the
// engine asks for by name, views double arrays' separate parts in place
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

    study::EngineValue input(int position) const { return describe(inputs_[position]); }

    // Null for a field that holds no value, which MATLAB may keep for [].
    study::EngineValue field(const study::EngineValue& structure, std::size_t element, const char* name) const {
        const mxArray* array = static_cast<const mxArray*>(structure.host);
        const int number = mxGetFieldNumber(array, name);
        if (number < 0) return {};
        return describe(mxGetFieldByNumber(array, element, number));
    }

    bool text(const study::EngineValue& value, char* out, std::size_t capacity) const {
        return mxGetString(static_cast<const mxArray*>(value.host), out, capacity) == 0;
    }

    // Worker threads outlive the call that starts them (solver/workers.h):
    // the host's exit function ends them before it unloads the engine.
    void arrangeWorkersEnd() const { mexAtExit(endWorkers); }

    // MATLAB's arrays come cleared (whole or not).
    Parts create(int position, std::size_t rows, std::size_t columns, study::OutputKind kind, bool /*whole*/) {
        mxArray*& array = outputs_[position];
        const bool isComplex = kind != study::OutputKind::real;
        array = mxCreateDoubleMatrix(rows, columns, isComplex ? mxCOMPLEX : mxREAL);
        return {mxGetPr(array), isComplex ? mxGetPi(array) : nullptr, 1};
    }

    void print(const char* text) const { mexPrintf("%s", text); }

    // MATLAB gives a MEX file no documented way to learn of its Ctrl-C (nor
    // does Octave's MEX layer): the study's m-code then runs chunk by chunk.
    static constexpr bool tellsInterrupts = false;
    bool interrupted() const { return false; }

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
    // mxGetN of an array of more than two dimensions is the product of its
    // trailing ones: such an array is asked for its dimensions and refused.
    static study::EngineValue describe(const mxArray* array) {
        study::EngineValue value;
        value.kind = study::ValueKind::doubles;  // an empty field's
        value.host = array;
        if (!array) return value;
        value.kind = study::ValueKind::other;
        if (mxGetNumberOfDimensions(array) != 2) return value;
        value.rows = mxGetM(array);
        value.columns = mxGetN(array);
        if (mxIsDouble(array) && !mxIsSparse(array)) {
            value.kind = study::ValueKind::doubles;
            value.parts = {mxGetPr(array), mxIsComplex(array) ? mxGetPi(array) : nullptr, 1};
        } else if (mxIsLogical(array) && !mxIsSparse(array)) {
            value.kind = study::ValueKind::logical;
            value.truth = value.rows * value.columns > 0 && mxGetLogicals(array)[0] != 0;
        } else if (mxIsChar(array)) {
            value.kind = study::ValueKind::text;
        } else if (mxIsStruct(array)) {
            value.kind = study::ValueKind::structure;
        } else if (mxIsClass(array, "function_handle")) {
            value.kind = study::ValueKind::handle;
        }
        return value;
    }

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
