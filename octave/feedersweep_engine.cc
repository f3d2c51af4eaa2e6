// The study functions' engine for Octave, feedersweep_engine.oct: a host
// adaptor for runEngineCall (study/engine.h), which answers the m-code's
// requests (a plan's loads and draws, a study's chunks). It describes
// Octave's values and the fields the engine asks for by name, views double
// arrays in place (complex ones interleaved, stride 2), creates the outputs
// the engine asks for and hands them to Octave; it does no arithmetic.
// Not a function for users: feedersweep_cases and feedersweep_study call it.
//
// No C++ exception leaves the function but Octave's own error, raised once
// every object of the call is gone.
#include <octave/oct.h>
#include <octave/ov-cx-mat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine.h"
#include "workers.h"

namespace {

// Array<T>'s constructor from a pointer takes ownership of storage it later
// frees through its allocator: this build's must be std::allocator.
static_assert(std::is_same_v<Array<Complex>, Array<Complex, std::allocator<Complex>>> &&
                  std::is_same_v<Array<double>, Array<double, std::allocator<double>>>,
              "Octave's arrays must take storage from std::allocator");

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

    study::EngineValue input(int position) { return describe(args_(position)); }

    study::EngineValue field(const study::EngineValue& structure, std::size_t element, const char* name) {
        const octave_map map = static_cast<const octave_value*>(structure.host)->map_value();
        if (!map.isfield(name) || element >= static_cast<std::size_t>(map.numel())) return {};
        // Kept here, where running out of memory is the engine's error, as
        // long as the engine may look at it.
        values_.push_back(map.contents(name)(static_cast<octave_idx_type>(element)));
        return describe(values_.back());
    }

    bool text(const study::EngineValue& value, char* out, std::size_t capacity) const {
        const std::string characters = static_cast<const octave_value*>(value.host)->string_value();
        if (characters.size() >= capacity) return false;
        std::memcpy(out, characters.c_str(), characters.size() + 1);
        return true;
    }

    // An oct-file registers no exit function: the pool ends when Octave
    // unloads it (workersEndedOnUnload).
    void arrangeWorkersEnd() const {}

    // An output the engine writes whole is left uninitialised: a sized
    // array would have this thread clear every element first (and take
    // every page's first write), before the engine's threads write them.
    Parts create(int position, std::size_t rows, std::size_t columns, study::OutputKind kind, bool whole) {
        if (outputs_.size() <= static_cast<std::size_t>(position)) outputs_.resize(position + 1);
        const dim_vector shape(static_cast<octave_idx_type>(rows), static_cast<octave_idx_type>(columns));
        const std::size_t count = rows * columns;
        Output& output = outputs_[position];
        output.kind = kind;
        if (kind == study::OutputKind::real) {
            output.real = whole && count ? NDArray(Array<double>(std::allocator<double>().allocate(count), shape))
                                         : NDArray(shape);
            return {output.real.fortran_vec(), nullptr, 1};
        }
        output.complex = whole && count
                             ? ComplexNDArray(Array<Complex>(std::allocator<Complex>().allocate(count), shape))
                             : ComplexNDArray(shape);
        double* first = reinterpret_cast<double*>(output.complex.fortran_vec());
        return {first, first + 1, 2};
    }

    void print(const char* text) const { octave_stdout << text << std::flush; }

    // Ctrl-C as Octave's handler records it; Octave itself answers it once
    // the engine has returned.
    static constexpr bool tellsInterrupts = true;
    bool interrupted() const { return octave_signal_caught != 0; }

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
    study::EngineValue describe(const octave_value& value) {
        study::EngineValue given;
        given.host = &value;
        given.kind = study::ValueKind::other;
        if (value.ndims() != 2) return given;
        given.rows = static_cast<std::size_t>(value.rows());
        given.columns = static_cast<std::size_t>(value.columns());
        if (value.is_double_type() && !value.issparse()) {
            given.kind = study::ValueKind::doubles;
            if (value.iscomplex()) {
                complex_.push_back(value.complex_array_value());
                const double* first = reinterpret_cast<const double*>(complex_.back().data());
                given.parts = {first, first + 1, 2};
            } else {
                real_.push_back(value.array_value());
                given.parts = {real_.back().data(), nullptr, 1};
            }
        } else if (value.islogical() && !value.issparse()) {
            given.kind = study::ValueKind::logical;
            given.truth = value.numel() > 0 && value.bool_array_value()(0);
        } else if (value.is_string()) {
            given.kind = study::ValueKind::text;
        } else if (value.isstruct()) {
            given.kind = study::ValueKind::structure;
        } else if (value.is_function_handle()) {
            given.kind = study::ValueKind::handle;
        }
        return given;
    }

    struct Output {
        study::OutputKind kind = study::OutputKind::real;
        NDArray real;
        ComplexNDArray complex;
    };
    const octave_value_list& args_;
    // Each stays where it is as more are added.
    std::deque<octave_value> values_;
    std::deque<NDArray> real_;
    std::deque<ComplexNDArray> complex_;
    std::vector<Output> outputs_;
};

octave_value_list engine(const octave_value_list& args, int nargout) {
    call::Failure failure;
    {
        OctaveEngineHost host(args);
        const int inputCount = static_cast<int>(std::min<octave_idx_type>(args.length(), 1 << 20));
        if (study::runEngineCall(host, nargout, inputCount, failure)) return host.result;
    }
    // Stopped at the user's Ctrl-C: Octave's own interrupt, as any of its
    // functions gives it.
    if (std::strcmp(failure.identifier, study::interruptedIdentifier) == 0) octave_quit();
    // The function's name before the message, as Octave puts it for the MEX
    // build of the engine.
    error_with_id(failure.identifier, "%s: %s", study::engineName, failure.message);
}

}  // namespace

DEFUN_DLD(feedersweep_engine, args, nargout, "The study functions' compiled engine; not for direct use.") {
    return engine(args, nargout);
}
