// The study functions' engine for Octave, feedersweep_engine.oct: a host
// adaptor for runEngineCall (study/engine.h), which answers the m-code's
// requests (a plan's loads and draws, a study's chunks). It views Octave's
// arrays in place (complex ones interleaved, stride 2), creates the outputs
// the engine asks for and hands them to Octave; it does no arithmetic.
// Not a function for users: feedersweep_cases and feedersweep_study call it.
//
// No C++ exception leaves the function but Octave's own error, raised once
// every object of the call is gone.
#include <octave/oct.h>
#include <octave/ov-cx-mat.h>

#include <algorithm>
#include <vector>

#include "engine.h"
#include "workers.h"

namespace {

// The engine has its own pool of workers (its own copy of the solver's
// threads layer): ended when Octave unloads the oct-file (clear
// feedersweep_engine, or Octave's exit), by this static object's
// destructor, before its code is unmapped.
struct WorkersEndedOnUnload {
    ~WorkersEndedOnUnload() { endWorkers(); }
};
const WorkersEndedOnUnload workersEndedOnUnload;

class OctaveEngineHost {
public:
    explicit OctaveEngineHost(const octave_value_list& args) : args_(args) {}

    study::EngineInput input(int position) {
        const octave_value& value = args_(position);
        study::EngineInput given;
        given.isDouble = value.is_double_type() && !value.issparse() && value.ndims() == 2;
        if (!given.isDouble) return given;
        // Grown here, where running out of memory is the engine's error.
        if (real_.size() <= static_cast<std::size_t>(position)) {
            real_.resize(position + 1);
            complex_.resize(position + 1);
        }
        given.rows = static_cast<std::size_t>(value.rows());
        given.columns = static_cast<std::size_t>(value.columns());
        if (value.iscomplex()) {
            complex_[position] = value.complex_array_value();
            const double* first = reinterpret_cast<const double*>(complex_[position].data());
            given.parts = {first, first + 1, 2};
        } else {
            real_[position] = value.array_value();
            given.parts = {real_[position].data(), nullptr, 1};
        }
        return given;
    }

    // An oct-file registers no exit function: the pool ends when Octave
    // unloads it (workersEndedOnUnload).
    void arrangeWorkersEnd() const {}

    Parts create(int position, std::size_t rows, std::size_t columns, study::OutputKind kind) {
        if (outputs_.size() <= static_cast<std::size_t>(position)) outputs_.resize(position + 1);
        const dim_vector shape(static_cast<octave_idx_type>(rows), static_cast<octave_idx_type>(columns));
        Output& output = outputs_[position];
        output.kind = kind;
        if (kind == study::OutputKind::real) {
            output.real = NDArray(shape);
            return {output.real.fortran_vec(), nullptr, 1};
        }
        output.complex = ComplexNDArray(shape);
        double* first = reinterpret_cast<double*>(output.complex.fortran_vec());
        return {first, first + 1, 2};
    }

    // A complex output whose imaginary parts are all zero becomes real as
    // Octave makes its values, unless it is to stay complex (complex()).
    void handOver(int outputCount) {
        octave_value_list values(outputCount);
        for (int k = 0; k < outputCount; ++k) {
            const Output& output = outputs_[k];
            if (output.kind == study::OutputKind::real) {
                values(k) = output.real;
            } else if (output.kind == study::OutputKind::complex) {
                values(k) = output.complex;
            } else {
                values(k) = octave_value(new octave_complex_matrix(output.complex));
            }
        }
        result = values;
    }

    // The arrays free their storage as they go; none is Octave's yet.
    void release() { outputs_.clear(); }

    octave_value_list result;  // assigned only once every output is Octave's

private:
    struct Output {
        study::OutputKind kind = study::OutputKind::real;
        NDArray real;
        ComplexNDArray complex;
    };
    const octave_value_list& args_;
    std::vector<NDArray> real_;
    std::vector<ComplexNDArray> complex_;
    std::vector<Output> outputs_;
};

octave_value_list engine(const octave_value_list& args, int nargout) {
    call::Failure failure;
    {
        OctaveEngineHost host(args);
        const int inputCount = static_cast<int>(std::min<octave_idx_type>(args.length(), 1 << 20));
        if (study::runEngineCall(host, nargout, inputCount, failure)) return host.result;
    }
    // The function's name before the message, as Octave puts it for the MEX
    // build of the engine.
    error_with_id(failure.identifier, "%s: %s", study::engineName, failure.message);
}

}  // namespace

DEFUN_DLD(feedersweep_engine, args, nargout, "The study functions' compiled engine; not for direct use.") {
    return engine(args, nargout);
}
