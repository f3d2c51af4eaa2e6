// The study functions' engine for Octave, feedersweep_engine.oct: a host
// adaptor for runEngine (study/engine.h), which answers the m-code's
// requests (a plan's loads and draws, a study's chunks). It views Octave's
// arrays in place (complex ones interleaved, stride 2), creates the outputs
// the engine asks for and hands them to Octave; it does no arithmetic.
// Not a function for users: feedersweep_cases and feedersweep_study call it.
//
// No C++ exception leaves the function but Octave's own error, raised once
// every object of the call is gone.
#include <octave/oct.h>
#include <octave/ov-cx-mat.h>

#include <string>
#include <vector>

#include "engine.h"
#include "rules.h"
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
    explicit OctaveEngineHost(const octave_value_list& args)
        : args_(args), real_(args.length()), complex_(args.length()) {}

    static study::EngineInput input(void* state, int position) {
        auto& host = *static_cast<OctaveEngineHost*>(state);
        const octave_value& value = host.args_(position);
        study::EngineInput given;
        given.isDouble = value.is_double_type() && !value.issparse() && value.ndims() == 2;
        if (!given.isDouble) return given;
        given.rows = static_cast<std::size_t>(value.rows());
        given.columns = static_cast<std::size_t>(value.columns());
        if (value.iscomplex()) {
            host.complex_[position] = value.complex_array_value();
            const double* first = reinterpret_cast<const double*>(host.complex_[position].data());
            given.parts = {first, first + 1, 2};
        } else {
            host.real_[position] = value.array_value();
            given.parts = {host.real_[position].data(), nullptr, 1};
        }
        return given;
    }

    static Parts create(void* state, int position, std::size_t rows, std::size_t columns, study::OutputKind kind) {
        auto& host = *static_cast<OctaveEngineHost*>(state);
        if (host.outputs_.size() <= static_cast<std::size_t>(position)) host.outputs_.resize(position + 1);
        const dim_vector shape(static_cast<octave_idx_type>(rows), static_cast<octave_idx_type>(columns));
        Output& output = host.outputs_[position];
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
    octave_value_list handOver() const {
        octave_value_list values(static_cast<octave_idx_type>(outputs_.size()));
        for (std::size_t k = 0; k < outputs_.size(); ++k) {
            const Output& output = outputs_[k];
            if (output.kind == study::OutputKind::real) {
                values(k) = output.real;
            } else if (output.kind == study::OutputKind::complex) {
                values(k) = output.complex;
            } else {
                values(k) = octave_value(new octave_complex_matrix(output.complex));
            }
        }
        return values;
    }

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
    study::Failure failure;
    {
        try {
            if (!call::processorRunsThisBuild()) {
                study::fail(failure, "feedersweep:cpu", "%s", call::processorRefusal);
            } else {
                OctaveEngineHost host(args);
                study::EngineHost engineHost;
                engineHost.input = OctaveEngineHost::input;
                engineHost.create = OctaveEngineHost::create;
                engineHost.state = &host;
                engineHost.inputCount = static_cast<int>(std::min<octave_idx_type>(args.length(), 1 << 20));
                engineHost.outputCount = nargout;
                if (study::runEngine(engineHost, failure)) return host.handOver();
            }
        } catch (...) {
            // Octave's allocations throw std::bad_alloc, or its own error
            // once it has given up.
            study::fail(failure, "feedersweep:study:memory",
                        "The cases asked for do not fit in memory; give a smaller 'ChunkSize'.");
        }
    }
    error_with_id(failure.identifier, "%s", failure.message);
}

}  // namespace

DEFUN_DLD(feedersweep_engine, args, nargout, "The study functions' compiled engine; not for direct use.") {
    return engine(args, nargout);
}
