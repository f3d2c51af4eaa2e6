// Octave's own entry point, the oct-file feedersweep.oct: the same function
// as the MEX gateway (mex/feedersweep.cpp), with the same rules, identifiers
// and messages (mex/call.h), over Octave's arrays. The help text is that of
// feedersweep.m beside the oct-file. Octave's arrays hold complex numbers
// interleaved, which the kernel reads and writes in place: the inputs are
// never copied, and the outputs are storage of the call's own, first touched
// by the threads that solve into it and handed to Octave whole once every
// case is solved. It does no arithmetic.
//
// No C++ exception leaves the function but Octave's own error, raised once
// every object of the call is gone.
#include <octave/oct.h>
#include <octave/parse.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "call.h"
#include "workers.h"

namespace {

using rules::Call;
using rules::Failure;

// Array<T>'s constructor from a pointer takes ownership of storage it later
// frees through its allocator: this build's must be std::allocator, whose
// allocate leaves the storage uninitialised (a sized Array would have the
// calling thread write every element first).
static_assert(std::is_same_v<Array<Complex>, Array<Complex, std::allocator<Complex>>> &&
                  std::is_same_v<Array<double>, Array<double, std::allocator<double>>>,
              "Octave's arrays must take storage from std::allocator");

// Worker threads outlive the call that starts them (solver/workers.h) and
// must be ended before Octave unmaps the oct-file (clear feedersweep, or
// Octave's exit), or they would run on in unmapped code. An oct-file
// registers no exit function, but its static objects are destroyed when it
// is unloaded: this one, which holds nothing, ends the pool then.
struct WorkersEndedOnUnload {
    ~WorkersEndedOnUnload() { endWorkers(); }
};
const WorkersEndedOnUnload workersEndedOnUnload;

struct Inputs {
    std::string classNames[rules::maxInputs];
    rules::Argument arguments[rules::maxInputs];
    // Holders of the storage Z, the loads and the start voltages are read
    // from, which they share with the caller's arrays.
    NDArray real[3];
    ComplexNDArray complex[3];
};

const char* classNameOf(const void* name) { return static_cast<const std::string*>(name)->c_str(); }

void describeInputs(const octave_value_list& args, Inputs& inputs) {
    const int described = static_cast<int>(std::min<octave_idx_type>(args.length(), rules::maxInputs));
    for (int i = 0; i < described; ++i) {
        const octave_value& value = args(i);
        rules::Argument& input = inputs.arguments[i];
        inputs.classNames[i] = value.class_name();
        input.className = classNameOf;
        input.array = &inputs.classNames[i];
        input.isDouble = value.is_double_type();
        input.isNumeric = value.isnumeric();
        input.isComplex = value.iscomplex();
        input.isSparse = value.issparse();
        input.elementCount = static_cast<std::size_t>(value.numel());
        if (input.holdsRealScalar()) input.scalar = value.scalar_value(true);
    }
}

// A checked full double array's storage, read where it is: a real array's
// imaginary parts read as zeros, a complex one's lie between its real parts.
InputParts viewInput(const octave_value& value, NDArray& real, ComplexNDArray& complex) {
    if (value.iscomplex()) {
        complex = value.complex_array_value();
        const double* first = reinterpret_cast<const double*>(complex.data());
        return {first, first + 1, 2};
    }
    real = value.array_value();
    return {real.data(), nullptr, 1};
}

void viewInputs(const octave_value_list& args, Inputs& inputs, BatchIO& io) {
    InputParts* const parts[3] = {&io.branchImpedance, &io.nodeLoad, &io.nodeVoltageStart};
    const int positions[3] = {0, 2, 3};  // spare (input 2) is never read
    for (int k = 0; k < 3; ++k) *parts[k] = viewInput(args(positions[k]), inputs.real[k], inputs.complex[k]);
}

// One output's storage, the call's until Octave's array takes it.
template <class T>
class Storage {
public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
        if (data_) std::allocator<T>().deallocate(data_, count_);
    }

    T* allocate(std::size_t rows, std::size_t columns) {
        rows_ = rows;
        columns_ = columns;
        count_ = rows * columns;
        data_ = std::allocator<T>().allocate(count_);
        return data_;
    }

    // The storage as an Octave value of rows x columns; from then on the
    // value's (if making it fails, the storage is still this one's).
    octave_value handOver() {
        Array<T> array(data_, dim_vector(static_cast<octave_idx_type>(rows_), static_cast<octave_idx_type>(columns_)));
        data_ = nullptr;
        return octave_value(array);
    }

private:
    T* data_ = nullptr;
    std::size_t rows_ = 0, columns_ = 0, count_ = 0;
};

struct Outputs {
    Storage<Complex> complex[3];  // S, V, I
    Storage<double> real[2];      // passes, change
};

Parts interleaved(Complex* data) {
    double* first = reinterpret_cast<double*>(data);
    return {first, first + 1, 2};
}

// The requested outputs only, in slot order, never written here.
void createOutputs(Call& call, Outputs& outputs) {
    const std::size_t columns = static_cast<std::size_t>(call.columnCount);
    BatchIO& to = call.io;
    to.nodePower = interleaved(outputs.complex[0].allocate(nodeCount, columns));
    if (call.outputCount > 1) to.nodeVoltage = interleaved(outputs.complex[1].allocate(nodeCount, columns));
    if (call.outputCount > 2) to.branchCurrent = interleaved(outputs.complex[2].allocate(branchCount, columns));
    if (call.outputCount > 3) to.passes = outputs.real[0].allocate(1, columns);
    if (call.outputCount > 4) to.finalVoltageChange = outputs.real[1].allocate(1, columns);
}

void handOver(const Call& call, Outputs& outputs, octave_value_list& result) {
    octave_value_list values(call.outputCount);
    for (int k = 0; k < call.outputCount; ++k)
        values(k) = k < 3 ? outputs.complex[k].handOver() : outputs.real[k - 3].handOver();
    result = values;
}

// Check, read the inputs, create the outputs, solve into them, hand them to
// Octave. `result` is assigned only once every output is Octave's; on any
// failure the outputs' storage is freed as the call's objects go.
bool runCall(const octave_value_list& args, int nargout, octave_value_list& result, Failure& failure) {
    Inputs inputs;
    Call call;
    try {
        describeInputs(args, inputs);
        const int inputCount = static_cast<int>(std::min<octave_idx_type>(args.length(), 1 << 30));
        if (!rules::check(nargout, inputCount, inputs.arguments, call, failure)) return false;
        viewInputs(args, inputs, call.io);
    } catch (...) {
        return rules::outOfMemory(rules::Stage::readingInputs, failure);
    }
    Outputs outputs;
    try {
        createOutputs(call, outputs);
    } catch (...) {
        return rules::outOfMemory(rules::Stage::creatingOutputs, failure);
    }
    if (!rules::solve(call, failure)) return false;
    try {
        handOver(call, outputs, result);
        return true;
    } catch (...) {
        return rules::outOfMemory(rules::Stage::creatingOutputs, failure);
    }
}

// The help text users read is feedersweep.m's, the file beside the oct-file
// (as a MEX file's is): taken from there when Octave loads the oct-file, or
// none if that file is missing or unreadable.
std::string helpBeside(const std::string& moduleFile) {
    try {
        const std::string::size_type slash = moduleFile.find_last_of("/\\");  // Windows names take either
        const std::string folder = slash == std::string::npos ? "." : moduleFile.substr(0, slash);
        bool found = false;
        return octave::get_help_from_file(folder + "/feedersweep.m", found);
    } catch (...) {
        return "";
    }
}

octave_value_list feedersweep(const octave_value_list& args, int nargout) {
    Failure failure;
    {
        octave_value_list result;
        if (runCall(args, nargout, result, failure)) return result;
    }
    error_with_id(failure.identifier, "%s: %s", rules::functionName, failure.message);
}

}  // namespace

// What DEFUN_DLD defines, with the help text read at load time in place of
// one compiled in.
extern "C" OCTAVE_EXPORT octave_function* Gfeedersweep(const octave::dynamic_library& library, bool relative) {
    check_version(OCTAVE_API_VERSION, rules::functionName);
    octave_dld_function* function =
        octave_dld_function::create(feedersweep, library, rules::functionName, helpBeside(library.file_name()));
    if (relative) function->mark_relative();
    return function;
}
