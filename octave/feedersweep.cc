// Octave's own entry point, the oct-file feedersweep.oct: a host adaptor for
// runCall (call/run.h) over Octave's arrays, so the same function as the MEX
// gateway, with the same rules, identifiers and messages. The help text is
// that of feedersweep.m beside the oct-file. Octave's arrays hold complex
// numbers interleaved, which the kernel reads and writes in place: the
// inputs are never copied, and the outputs are storage of the call's own,
// first touched by the threads that solve into it and handed to Octave whole
// once every case is solved. It does no arithmetic.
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

#include "run.h"
#include "workers.h"

namespace {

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

// One output's storage, the call's until Octave's array takes it.
template <class T>
class Storage {
public:
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() { discard(); }

    void discard() {
        if (data_) std::allocator<T>().deallocate(data_, count_);
        data_ = nullptr;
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

const char* classNameOf(const void* name) { return static_cast<const std::string*>(name)->c_str(); }

class OctaveHost {
public:
    explicit OctaveHost(const octave_value_list& args) : args_(args) {}

    call::Argument describe(int position) {
        const octave_value& value = args_(position);
        call::Argument input;
        classNames_[position] = value.class_name();
        input.className = classNameOf;
        input.array = &classNames_[position];
        input.isDouble = value.is_double_type();
        input.isNumeric = value.isnumeric();
        input.isComplex = value.iscomplex();
        input.isSparse = value.issparse();
        input.elementCount = static_cast<std::size_t>(value.numel());
        if (input.holdsRealScalar()) input.scalar = value.scalar_value(true);
        return input;
    }

    // Read where it is: a real array's imaginary parts read as zeros, a
    // complex one's lie between its real parts. The holders share the
    // caller's storage.
    InputParts view(int position) {
        const octave_value& value = args_(position);
        if (value.iscomplex()) {
            complex_[position] = value.complex_array_value();
            const double* first = reinterpret_cast<const double*>(complex_[position].data());
            return {first, first + 1, 2};
        }
        real_[position] = value.array_value();
        return {real_[position].data(), nullptr, 1};
    }

    // An oct-file registers no exit function: the pool ends when Octave
    // unloads it (workersEndedOnUnload).
    void arrangeWorkersEnd() const {}

    Parts create(int position, std::size_t rows, std::size_t columns, bool isComplex) {
        isComplex_[position] = isComplex;
        if (!isComplex) return {realOutputs_[position].allocate(rows, columns)};
        double* first = reinterpret_cast<double*>(complexOutputs_[position].allocate(rows, columns));
        return {first, first + 1, 2};
    }

    void handOver(int outputCount) {
        octave_value_list values(outputCount);
        for (int k = 0; k < outputCount; ++k)
            values(k) = isComplex_[k] ? complexOutputs_[k].handOver() : realOutputs_[k].handOver();
        result = values;
    }

    void release() {
        for (auto& output : complexOutputs_) output.discard();
        for (auto& output : realOutputs_) output.discard();
    }

    octave_value_list result;  // assigned only once every output is Octave's

private:
    const octave_value_list& args_;
    std::string classNames_[call::maxInputs];
    NDArray real_[call::maxInputs];
    ComplexNDArray complex_[call::maxInputs];
    Storage<Complex> complexOutputs_[call::maxOutputs];
    Storage<double> realOutputs_[call::maxOutputs];
    bool isComplex_[call::maxOutputs] = {};
};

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
    call::Failure failure;
    {
        OctaveHost host(args);
        const int inputCount = static_cast<int>(std::min<octave_idx_type>(args.length(), 1 << 30));
        if (call::runCall(host, nargout, inputCount, failure)) return host.result;
    }
    error_with_id(failure.identifier, "%s: %s", call::functionName, failure.message);
}

}  // namespace

// What DEFUN_DLD defines, with the help text read at load time in place of
// one compiled in.
extern "C" OCTAVE_EXPORT octave_function* Gfeedersweep(const octave::dynamic_library& library, bool relative) {
    check_version(OCTAVE_API_VERSION, call::functionName);
    octave_dld_function* function =
        octave_dld_function::create(feedersweep, library, call::functionName, helpBeside(library.file_name()));
    if (relative) function->mark_relative();
    return function;
}
