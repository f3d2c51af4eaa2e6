// Python's entry point, feedersweep._feedersweep: a host adaptor for runCall
// (call/run.h) over NumPy arrays, so the same function as the MEX gateway
// and the oct-file, with the same rules, identifiers and messages; and one
// for the study engine's runEngineCall (study/engine.h, namespace engine
// below), as feedersweep_engine's. Neither does arithmetic.
//
// A case is a row in Python: a C-ordered (n, 35) array is the module's
// column-major 35 x n memory, so it is read where it is; so is a
// Fortran-ordered (35, n) one. Complex arrays hold their parts interleaved,
// as Octave's do (stride 2). The outputs are storage of the call's own,
// first touched by the threads that solve into it and handed to NumPy whole
// once every case is solved, or the caller's own arrays (out=).
//
// Everything the call needs of Python is read before runCall, which then
// runs without the interpreter lock: the adaptor holds only plain values,
// and takes the lock back only to hand its outputs over.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "matfile.h"
#include "run.h"
#include "workers.h"

namespace py = pybind11;

namespace {

// The module's inputs as runCall counts them: Z, spare, loads, V0, n,
// threads. Python passes no spare; it is described as an empty double
// array, which the module reads nothing of.
constexpr int inputCount = call::maxInputs;
constexpr int positionOfZ = 0, positionOfSpare = 1, positionOfLoads = 2, positionOfStart = 3, positionOfCount = 4,
              positionOfThreads = 5;
static_assert(positionOfThreads + 1 == inputCount, "Python passes every input of the module's call");

// The error classes, by identifier: each a feedersweep.Error and the
// built-in exception a Python user expects of such a refusal. Identifiers
// the module does not have are this binding's own (layout, outputs, out);
// one it has and Python cannot cause (nargin, nargout) raises Error itself.
struct ErrorKind {
    const char* identifier;
    const char* className;
    PyObject* builtin;
};

std::vector<ErrorKind> errorKinds() {
    return {
        {"feedersweep:inputClass", "InputClassError", PyExc_TypeError},
        {"feedersweep:inputSize", "InputSizeError", PyExc_ValueError},
        {"feedersweep:count", "CountError", PyExc_ValueError},
        {"feedersweep:threads", "ThreadsError", PyExc_ValueError},
        {"feedersweep:layout", "LayoutError", PyExc_ValueError},
        {"feedersweep:outputs", "OutputsError", PyExc_ValueError},
        {"feedersweep:out", "OutputsError", PyExc_ValueError},
        {"feedersweep:outOfMemory", "OutOfMemoryError", PyExc_MemoryError},
        {"feedersweep:study:memory", "OutOfMemoryError", PyExc_MemoryError},
        {"feedersweep:cpu", "ProcessorError", PyExc_RuntimeError},
        {"feedersweep:internal", "InternalError", PyExc_RuntimeError},
    };
}

// Raises the failure as its class, with the module's message and
// identifier. The classes are the extension module's attributes, made once
// when it is imported (defineErrors).
[[noreturn]] void raise(const call::Failure& failure) {
    const py::module_ self = py::module_::import("feedersweep._feedersweep");
    std::string className = "Error";
    for (const ErrorKind& kind : errorKinds())
        if (std::string(kind.identifier) == failure.identifier) className = kind.className;
    const py::object type = self.attr(className.c_str());
    const py::object error = type(py::str(failure.message));
    error.attr("identifier") = py::str(failure.identifier);
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

[[noreturn]] void refuse(const char* identifier, const std::string& message) {
    call::Failure failure;
    call::fail(failure, identifier, "%s", message.c_str());
    raise(failure);
}

void defineErrors(py::module_& module) {
    const py::object type = py::module_::import("builtins").attr("type");
    py::dict baseNamespace;
    baseNamespace["__module__"] = "feedersweep";
    baseNamespace["__doc__"] =
        "A refused or failed call of feedersweep.solve or feedersweep.study. .identifier is the module's "
        "identifier ('feedersweep:inputSize', 'feedersweep:study:n', ...); the message is the module's.";
    baseNamespace["identifier"] = py::none();
    const py::object base = type("Error", py::make_tuple(py::reinterpret_borrow<py::object>(PyExc_Exception)),
                                 baseNamespace);
    module.attr("Error") = base;
    for (const ErrorKind& kind : errorKinds()) {
        if (py::hasattr(module, kind.className)) continue;  // two identifiers, one class
        py::dict classNamespace;
        classNamespace["__module__"] = "feedersweep";
        module.attr(kind.className) =
            type(kind.className, py::make_tuple(base, py::reinterpret_borrow<py::object>(kind.builtin)),
                 classNamespace);
    }
}

const char* classNameOf(const void* name) { return static_cast<const std::string*>(name)->c_str(); }

constexpr int cContiguous = py::detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_;
constexpr int fContiguous = py::detail::npy_api::NPY_ARRAY_F_CONTIGUOUS_;
constexpr int aligned = py::detail::npy_api::NPY_ARRAY_ALIGNED_;
constexpr int writeable = py::detail::npy_api::NPY_ARRAY_WRITEABLE_;

bool inMachineOrder(const py::dtype& type) {
    const char order = type.byteorder();
    const unsigned probe = 1;
    const bool little = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    return order == '=' || order == '|' || order == (little ? '<' : '>');
}

bool isDoubleType(const py::dtype& type) {
    return (type.kind() == 'f' && type.itemsize() == 8) || (type.kind() == 'c' && type.itemsize() == 16);
}

std::string shapeOf(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < array.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(array.shape(d));
    return text + (array.ndim() == 1 ? ",)" : ")");
}

const char* inputName(int position) { return call::inputSlots[position].name; }

std::string inputLabel(int position) {
    return "Input " + std::to_string(position + 1) + ", " + inputName(position) + ",";
}

// One input as the rules take it, and where its numbers are.
struct Input {
    call::Argument argument;
    std::string className;
    InputParts parts;
    const char* first = nullptr;  // the bytes it spans, for out='s overlaps
    const char* end = nullptr;
    std::size_t cases = 0;  // of a 2-D loads or start: its rows (C-ordered) or columns (Fortran-ordered)
};

// An array as the rules see it: its dtype's name, what kind of number it
// holds and how many; the value of a real numeric scalar.
// NumPy's name of a dtype: the usual ones without asking NumPy, whose
// dtype.name is Python code (it would cost more than a small call).
std::string dtypeName(const py::dtype& type) {
    const char kind = type.kind();
    const std::string bits = std::to_string(type.itemsize() * 8);
    if (kind == 'b') return "bool";
    if (kind == 'f') return "float" + bits;
    if (kind == 'c') return "complex" + bits;
    if (kind == 'i') return "int" + bits;
    if (kind == 'u') return "uint" + bits;
    return py::str(type.attr("name"));
}

void describeArray(const py::array& array, Input& input) {
    const py::dtype type = array.dtype();
    input.className = dtypeName(type);
    call::Argument& argument = input.argument;
    argument.isDouble = isDoubleType(type);
    argument.isNumeric = type.kind() == 'f' || type.kind() == 'c' || type.kind() == 'i' || type.kind() == 'u';
    argument.isComplex = type.kind() == 'c';
    argument.elementCount = static_cast<std::size_t>(array.size());
    if (argument.holdsRealScalar()) argument.scalar = py::float_(array.attr("item")());
}

bool isNegative(const py::handle value) {
    const py::int_ zero(0);
    return PyObject_RichCompareBool(value.ptr(), zero.ptr(), Py_LT) == 1;
}

// A count or a thread number: a Python number, a NumPy scalar or array;
// anything else is described by its type's name, so the rules refuse it.
void describeNumber(const py::handle value, Input& input) {
    call::Argument& argument = input.argument;
    if (py::isinstance<py::array>(value)) return describeArray(py::reinterpret_borrow<py::array>(value), input);
    input.className = py::str(py::type::of(value).attr("__name__"));
    // The usual ones first, without asking NumPy.
    if ((PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr())) && !PyBool_Check(value.ptr())) {
        argument.isNumeric = true;
        argument.isDouble = PyFloat_CheckExact(value.ptr());
        argument.elementCount = 1;
        argument.scalar = PyFloat_AsDouble(value.ptr());
        if (argument.scalar == -1.0 && PyErr_Occurred()) {
            // A whole number past the doubles' range: no count or thread number.
            PyErr_Clear();
            argument.scalar = isNegative(value) ? -HUGE_VAL : HUGE_VAL;
        }
        return;
    }
    const bool isBool = PyBool_Check(value.ptr()) || py::isinstance(value, py::module_::import("numpy").attr("bool_"));
    argument.elementCount = PySequence_Check(value.ptr()) && !isBool ? static_cast<std::size_t>(py::len(value)) : 1;
    if (isBool || PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) return;
    if (PyComplex_Check(value.ptr()) || py::isinstance(value, py::module_::import("numpy").attr("complexfloating"))) {
        argument.isNumeric = argument.isComplex = true;
        return;
    }
    if (!PyNumber_Check(value.ptr()) || PySequence_Check(value.ptr())) return;
    argument.isNumeric = true;
    argument.isDouble = PyFloat_Check(value.ptr());
    const double scalar = PyFloat_AsDouble(value.ptr());
    if (scalar == -1.0 && PyErr_Occurred()) {
        // A whole number past the doubles' range: no count or thread number.
        PyErr_Clear();
        argument.scalar = isNegative(value) ? -HUGE_VAL : HUGE_VAL;
    } else {
        argument.scalar = scalar;
    }
}

// The parts of a checked double array, read where they are: a real one's
// imaginary parts read as zeros, a complex one's lie between its real parts.
void viewArray(const py::array& array, Input& input) {
    const double* first = static_cast<const double*>(array.data());
    input.parts = input.argument.isComplex ? InputParts{first, first + 1, 2} : InputParts{first, nullptr, 1};
    input.first = static_cast<const char*>(array.data());
    input.end = input.first + array.nbytes();
}

// Z, loads or V0: a NumPy array of float64 or complex128 is the module's
// double array; anything else is refused by the module's class rule. A
// double array the kernel cannot read where it is is refused here, with
// how to give it.
void describeDoubleInput(const py::handle value, int position, Input& input) {
    if (!py::isinstance<py::array>(value)) {
        input.className = py::str(py::type::of(value).attr("__name__"));
        return;
    }
    const py::array array = py::reinterpret_borrow<py::array>(value);
    describeArray(array, input);
    if (!input.argument.isDouble) return;
    const std::string label = inputLabel(position);
    if (!inMachineOrder(array.dtype()) || !(array.flags() & aligned))
        refuse("feedersweep:layout", label + " must be aligned and in the machine's byte order, to be read in place; "
                                             "this one is not (numpy.require(x, x.dtype.newbyteorder('='), 'CA') "
                                             "makes such a copy).");
    const int flags = array.flags();
    const bool isStart = position == positionOfStart;
    if (position == positionOfZ) {
        if (array.ndim() != 1 || !(flags & cContiguous))
            refuse("feedersweep:layout", label + " must be one-dimensional and contiguous, branch b at position b; it "
                                                 "is of shape " + shapeOf(array) +
                                                 (array.ndim() == 1 ? ", not contiguous." : "."));
    } else if (isStart && array.ndim() == 1) {
        // One start for every case; any other length the size rule refuses.
        if (!(flags & cContiguous))
            refuse("feedersweep:layout", label + " of one dimension must be contiguous; this one is not.");
    } else if (array.ndim() != 2) {
        refuse("feedersweep:layout",
               label + " must be two-dimensional, one case per row: (n, 35)" +
                   (isStart ? ", or one start for every case, (35,)" : "") + "; it is of shape " + shapeOf(array) +
                   ".");
    } else {
        const py::ssize_t rows = array.shape(0), columns = array.shape(1);
        // A case is 35 values side by side in memory, as in the module's
        // column-major 35 x n array; a square array is read by its memory
        // order (rows if C-ordered, columns if Fortran-ordered).
        if (columns == nodeCount && (flags & cContiguous)) {
            input.cases = static_cast<std::size_t>(rows);
        } else if (rows == nodeCount && (flags & fContiguous)) {
            input.cases = static_cast<std::size_t>(columns);
        } else if (columns == nodeCount) {
            refuse("feedersweep:layout", label + " of shape " + shapeOf(array) +
                                             " must be C-contiguous, each case's 35 values side by side; this one "
                                             "is not (numpy.ascontiguousarray(x) makes such a copy).");
        } else if (rows == nodeCount) {
            refuse("feedersweep:layout",
                   label + " of shape " + shapeOf(array) +
                       " must be Fortran-ordered to be read as one case per column; this one holds each case's 35 "
                       "values " + std::to_string(columns) +
                       " apart. Give one case per row, (n, 35) C-ordered (numpy.ascontiguousarray(x.T)), or "
                       "numpy.asfortranarray(x).");
        } else {
            refuse("feedersweep:layout", label + " must be (n, 35), one case per row, or Fortran-ordered (35, n); it "
                                                 "is of shape " + shapeOf(array) + ".");
        }
    }
    viewArray(array, input);
}

// One output of a call: which slot, the caller's array for it (out=) or
// storage of the call's own, and the NumPy array it becomes.
struct Output {
    bool requested = false;
    int order = 0;  // its place in the tuple solve returns
    PyObject* given = nullptr;  // the caller's array (held by the call's tuple of them), or none
    void* data = nullptr;
    std::size_t bytes = 0;
    bool owned = false;  // data is the call's own storage (malloc)
    std::size_t rows = 0, columns = 0;
    bool isComplex = false;
};

// Holds only plain values while runCall runs without the interpreter lock;
// the Python objects it names are the caller's and outlive the call.
class PythonHost {
public:
    PythonHost(const Input (&inputs)[inputCount], Output (&outputs)[call::maxOutputs], int requestedCount)
        : inputs_(inputs), outputs_(outputs), requestedCount_(requestedCount) {}
    PythonHost(const PythonHost&) = delete;
    PythonHost& operator=(const PythonHost&) = delete;
    ~PythonHost() { release(); }

    call::Argument describe(int position) const { return inputs_[position].argument; }
    InputParts view(int position) const { return inputs_[position].parts; }

    // The pool is ended at the interpreter's exit (atexit, registered when
    // the module is imported), before Python unloads anything.
    void arrangeWorkersEnd() const {}

    // A slot the caller did not name gets no storage: the kernel stores
    // nothing there, and computes no change it was not asked for.
    Parts create(int position, std::size_t rows, std::size_t columns, bool isComplex) {
        Output& output = outputs_[position];
        if (!output.requested) return {};
        output.rows = rows;
        output.columns = columns;
        output.isComplex = isComplex;
        if (!output.given) {
            output.bytes = rows * columns * (isComplex ? 2 : 1) * sizeof(double);
            output.data = std::malloc(std::max<std::size_t>(output.bytes, 1));
            if (!output.data) throw std::bad_alloc();
            output.owned = true;
        }
        double* first = static_cast<double*>(output.data);
        return isComplex ? Parts{first, first + 1, 2} : Parts{first};
    }

    // Every output holds its results; what Python gets of them is made
    // once runCall has returned and the lock is back (toPython): taking
    // the lock inside a call's steps, a thread the interpreter ends as it
    // exits would be unwound through them.
    void handOver(int) {
        for (Output& output : outputs_)
            if (output.requested && output.isComplex) asTheHostsShowIt(output);
    }

    // The outputs as the tuple solve returns, in the caller's order; with
    // the lock held. On a failure every storage not yet NumPy's is freed.
    py::tuple toPython() {
        try {
            py::tuple values(requestedCount_);
            for (Output& output : outputs_) {
                if (!output.requested) continue;
                values[output.order] =
                    output.given ? py::reinterpret_borrow<py::object>(output.given) : adopt(output);
            }
            return values;
        } catch (...) {
            release();
            call::Failure failure;
            call::outOfMemory(call::Stage::creatingOutputs, failure);
            raise(failure);
        }
    }

    void release() {
        for (Output& output : outputs_)
            if (output.owned) {
                std::free(output.data);
                output.data = nullptr;
                output.owned = false;
            }
    }

private:
    // MATLAB and Octave hand back an output whose every imaginary part is
    // zero as a real array, which reads as having +0 there; the kernel
    // writes some zeros negative (a conjugated +0). Python returns complex
    // arrays always, so such an output gets the +0s the other hosts show:
    // the same bytes through every host. One with any other imaginary part
    // the hosts keep as it is, and so does this one.
    static void asTheHostsShowIt(Output& output) {
        double* imag = static_cast<double*>(output.data) + 1;
        const std::size_t count = output.rows * output.columns;
        for (std::size_t i = 0; i < count; ++i)
            if (imag[2 * i] != 0) return;
        for (std::size_t i = 0; i < count; ++i) imag[2 * i] = 0;
    }

    // The call's storage as a NumPy array of one case per row, which frees
    // it; from then on the array's (if making it fails, it is still ours).
    static py::object adopt(Output& output) {
        const py::capsule owner(output.data, [](void* data) { std::free(data); });
        output.owned = false;
        const auto columns = static_cast<py::ssize_t>(output.columns), rows = static_cast<py::ssize_t>(output.rows);
        const std::vector<py::ssize_t> shape =
            rows == 1 ? std::vector<py::ssize_t>{columns} : std::vector<py::ssize_t>{columns, rows};
        if (output.isComplex)
            return py::array_t<std::complex<double>>(shape, static_cast<std::complex<double>*>(output.data), owner);
        return py::array_t<double>(shape, static_cast<double*>(output.data), owner);
    }

    const Input (&inputs_)[inputCount];
    Output (&outputs_)[call::maxOutputs];
    int requestedCount_;
};

// The named outputs, in the caller's order, as slot positions.
std::vector<int> requestedSlots(const py::handle outputs) {
    const std::string names = "'S', 'V', 'I', 'passes', 'change'";
    std::vector<py::object> items;
    if (PyUnicode_Check(outputs.ptr())) {
        items.push_back(py::reinterpret_borrow<py::object>(outputs));
    } else if (PySequence_Check(outputs.ptr())) {
        for (const py::handle item : py::reinterpret_borrow<py::sequence>(outputs))
            items.push_back(py::reinterpret_borrow<py::object>(item));
    } else {
        refuse("feedersweep:outputs", "outputs must name outputs among " + names + "; it is " +
                                          std::string(py::str(py::type::of(outputs).attr("__name__"))) + ".");
    }
    std::vector<int> slots;
    for (const py::object& item : items) {
        int found = -1;
        const char* name = PyUnicode_Check(item.ptr()) ? PyUnicode_AsUTF8(item.ptr()) : nullptr;
        if (!name) PyErr_Clear();
        for (const call::OutputSlot& slot : call::outputSlots)
            if (name && std::string(name) == slot.name) found = slot.position;
        if (found < 0)
            refuse("feedersweep:outputs",
                   "outputs must name outputs among " + names + "; it names " + std::string(py::repr(item)) + ".");
        if (std::find(slots.begin(), slots.end(), found) != slots.end())
            refuse("feedersweep:outputs", "outputs names " + std::string(py::repr(item)) + " twice.");
        slots.push_back(found);
    }
    return slots;
}

bool overlaps(const char* first, const char* end, const char* otherFirst, const char* otherEnd) {
    return first < otherEnd && otherFirst < end;
}

// The caller's arrays for the outputs: one for each output named, in that
// order, each what solve would have made (its dtype and shape, C-ordered),
// writeable and sharing no byte with an input or another output.
void takeGivenOutputs(const py::handle out, const std::vector<int>& slots, std::int32_t columnCount,
                      const Input (&inputs)[inputCount], Output (&outputs)[call::maxOutputs]) {
    if (!PySequence_Check(out.ptr()) || PyUnicode_Check(out.ptr()))
        refuse("feedersweep:out", "out must be a sequence of arrays, one for each output named; it is " +
                                      std::string(py::str(py::type::of(out).attr("__name__"))) + ".");
    const py::sequence given = py::reinterpret_borrow<py::sequence>(out);
    if (py::len(given) != slots.size())
        refuse("feedersweep:out", "out must hold one array for each output named (" + std::to_string(slots.size()) +
                                      "); it holds " + std::to_string(py::len(given)) + ".");
    std::vector<std::pair<const char*, const char*>> taken;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        const call::OutputSlot& slot = call::outputSlots[slots[k]];
        const ResultField& field = resultFields[static_cast<int>(slot.result)];
        const std::string label = std::string("out's array for ") + slot.name;
        const py::object item = given[k];  // held by the call's tuple as well
        if (!py::isinstance<py::array>(item))
            refuse("feedersweep:out", label + " must be a numpy.ndarray; it is " +
                                          std::string(py::str(py::type::of(item).attr("__name__"))) + ".");
        py::array array = py::reinterpret_borrow<py::array>(item);
        const py::dtype type = array.dtype();
        const char* const dtypeName = field.isComplex ? "complex128" : "float64";
        if (!isDoubleType(type) || (type.kind() == 'c') != field.isComplex || !inMachineOrder(type))
            refuse("feedersweep:out", label + " must be of dtype " + dtypeName + " in the machine's byte order; it is " +
                                          std::string(py::str(static_cast<const py::object&>(type))) + ".");
        if (columnCount >= 0) {
            const bool oneRow = field.rows == 1;
            const bool sameShape = array.ndim() == (oneRow ? 1 : 2) && array.shape(0) == columnCount &&
                                   (oneRow || array.shape(1) == field.rows);
            if (!sameShape)
                refuse("feedersweep:out", label + " must be of shape (" + std::to_string(columnCount) +
                                              (oneRow ? ",)" : ", " + std::to_string(field.rows) + ")") +
                                              "; it is of shape " + shapeOf(array) + ".");
        }
        const int flags = array.flags();
        if (!(flags & cContiguous) || !(flags & aligned) || !(flags & writeable))
            refuse("feedersweep:out", label + " must be C-contiguous, aligned and writeable; it is " +
                                          (!(flags & writeable) ? "read-only." : "not contiguous or not aligned."));
        const char* first = static_cast<const char*>(array.data());
        const char* end = first + array.nbytes();
        for (const Input& input : inputs)
            if (overlaps(first, end, input.first, input.end))
                refuse("feedersweep:out", label + " shares memory with an input; the results would overwrite it.");
        for (const auto& other : taken)
            if (overlaps(first, end, other.first, other.second))
                refuse("feedersweep:out", label + " shares memory with another output's array.");
        taken.emplace_back(first, end);
        Output& output = outputs[slot.position];
        output.given = item.ptr();
        output.data = array.mutable_data();
    }
}

// A reference of the call's own, dropped only while the lock is held: a
// thread the interpreter ends as it exits (a daemon thread taking the lock
// back) is unwound without it, and leaves the reference.
struct OwnedWithLock {
    PyObject* object = nullptr;
    OwnedWithLock() = default;
    OwnedWithLock(const OwnedWithLock&) = delete;
    OwnedWithLock& operator=(const OwnedWithLock&) = delete;
    ~OwnedWithLock() {
        if (object && PyGILState_Check()) Py_DECREF(object);
    }
};

py::tuple solve(const py::object& Z, const py::object& loads, const py::object& V0, const py::object& n,
                const py::object& threads, const py::object& outputs, const py::object& out) {
    Input inputs[inputCount];
    for (Input& input : inputs) {
        input.argument.className = classNameOf;
        input.argument.array = &input.className;
    }
    describeDoubleInput(Z, positionOfZ, inputs[positionOfZ]);
    inputs[positionOfSpare].className = "float64";
    inputs[positionOfSpare].argument.isDouble = inputs[positionOfSpare].argument.isNumeric = true;
    describeDoubleInput(loads, positionOfLoads, inputs[positionOfLoads]);
    describeDoubleInput(V0, positionOfStart, inputs[positionOfStart]);
    Input& count = inputs[positionOfCount];
    if (n.is_none()) {
        // As many cases as loads holds (none if it is not an array the
        // module reads: the rules refuse it first).
        count.className = "int";
        count.argument.isNumeric = true;
        count.argument.elementCount = 1;
        count.argument.scalar = static_cast<double>(inputs[positionOfLoads].cases);
    } else {
        describeNumber(n, count);
    }
    describeNumber(threads, inputs[positionOfThreads]);

    const std::vector<int> slots = requestedSlots(outputs);
    Output slotOutputs[call::maxOutputs];
    int outputsRequested = 0;
    for (std::size_t k = 0; k < slots.size(); ++k) {
        slotOutputs[slots[k]].requested = true;
        slotOutputs[slots[k]].order = static_cast<int>(k);
        outputsRequested = std::max(outputsRequested, slots[k] + 1);
    }
    OwnedWithLock given;
    if (!out.is_none()) {
        // Held by a tuple of the call's own, which a list's owner cannot
        // empty while the cases are solved into them.
        if (PySequence_Check(out.ptr()) && !PyUnicode_Check(out.ptr())) {
            given.object = PySequence_Tuple(out.ptr());
            if (!given.object) throw py::error_already_set();
        }
        // Sizes checked against the count the rules will take; a count they
        // refuse is refused by them.
        const std::int32_t columnCount = count.argument.holdsRealScalar() ? truncateCount(count.argument.scalar) : -1;
        takeGivenOutputs(given.object ? given.object : out.ptr(), slots, columnCount, inputs, slotOutputs);
    }

    PythonHost host(inputs, slotOutputs, static_cast<int>(slots.size()));
    call::Failure failure;
    // runCall throws nothing. Taking the lock back is no destructor's
    // work: where the interpreter ends a daemon thread as it exits, it
    // unwinds the thread from there, which no destructor may let through.
    PyThreadState* const unlocked = PyEval_SaveThread();
    const bool solved = call::runCall(host, outputsRequested, inputCount, failure);
    PyEval_RestoreThread(unlocked);
    if (!solved) raise(failure);
    return host.toPython();
}

// The study engine's host adaptor, for feedersweep.study: the engine's
// requests (study/engine.h) made of Python values, described as Octave's
// are. A dict is a struct scalar and a list of dicts a struct array; str is
// a char row; bool a logical scalar (a NumPy bool array a logical array);
// int, float and their NumPy scalars, and complex, are double scalars;
// None is []; a callable is a function handle. A NumPy float64 or
// complex128 array is a double array viewed in place, as a column-major
// host lays it out: a 1-D (k,) is 1 x k, a C-ordered (n, 35) of one case
// per row is 35 x n, as solve reads it, a Fortran-ordered (rows, columns)
// is rows x columns; any other is refused (feedersweep:layout), since the
// engine reads every array where it is.
//
// Every value is described before the engine runs, which then runs without
// the interpreter lock: the adaptor holds plain values and its own
// references to the arrays it views (a dict's owner may replace a field
// while the cases are solved). Only print and interrupted take the lock
// back, briefly, between the run's pieces. The outputs are storage of the
// call's own, handed to NumPy once the engine has returned.
namespace engine {

// Deeper than any request the engine reads (request.hostValues.kinds is
// three levels): a dict that holds itself ends here, described as nothing
// the engine takes.
constexpr int deepestValue = 16;

// A described value and, for a structure, each element's fields by name.
struct Value {
    study::EngineValue described;
    std::string text;                                                   // a char row's characters
    std::vector<std::vector<std::pair<std::string, const Value*>>> elements;  // a struct array's
    double scalar[2] = {};                                              // a scalar's own parts
};

// References of the call's own, dropped only while the lock is held (see
// OwnedWithLock).
struct References {
    std::vector<PyObject*> held;
    References() = default;
    References(const References&) = delete;
    References& operator=(const References&) = delete;
    ~References() {
        if (!PyGILState_Check()) return;
        for (PyObject* object : held) Py_DECREF(object);
    }
    void hold(const py::handle object) {
        held.push_back(object.ptr());
        Py_INCREF(object.ptr());
    }
};

std::string layoutWords(const std::string& where, const py::array& array, const char* what) {
    return where + " of shape " + shapeOf(array) + " " + what +
           ", to be read in place (numpy.require(x, x.dtype.newbyteorder('='), 'FA') makes such a copy).";
}

// NumPy's scalar types the description tells apart, borrowed: NumPy keeps
// them as long as it is imported, so the description holds no reference of
// its own past the interpreter lock.
struct NumpyTypes {
    py::handle boolean, integer;
};

class Description {
public:
    Description(References& references, NumpyTypes numpy) : references_(references), numpy_(numpy) {}

    const Value* describe(const py::handle object, const std::string& where, int depth = 0) {
        values_.emplace_back();
        Value& value = values_.back();
        study::EngineValue& given = value.described;
        given.host = &value;
        given.kind = study::ValueKind::other;
        PyObject* const raw = object.ptr();
        if (depth > deepestValue) return &value;
        if (object.is_none()) {
            given.kind = study::ValueKind::doubles;  // [], 0 x 0: no part to view
        } else if (PyBool_Check(raw) || isInstance(raw, numpy_.boolean)) {
            scalarShape(given, study::ValueKind::logical);
            given.truth = PyObject_IsTrue(raw) == 1;
        } else if (PyDict_Check(raw)) {
            given.kind = study::ValueKind::structure;
            given.rows = given.columns = 1;
            value.elements.push_back(fieldsOf(object, where, depth));
        } else if ((PyList_Check(raw) || PyTuple_Check(raw)) && holdsOnlyDicts(object)) {
            given.kind = study::ValueKind::structure;
            const py::sequence items = py::reinterpret_borrow<py::sequence>(object);
            given.rows = 1;
            given.columns = py::len(items);
            for (std::size_t k = 0; k < given.columns; ++k)
                value.elements.push_back(fieldsOf(items[k], where + "[" + std::to_string(k) + "]", depth));
        } else if (PyUnicode_Check(raw)) {
            Py_ssize_t length = 0;
            const char* characters = PyUnicode_AsUTF8AndSize(raw, &length);
            if (!characters) {
                PyErr_Clear();  // no UTF-8 of it (a lone surrogate): no char row
                return &value;
            }
            value.text.assign(characters, static_cast<std::size_t>(length));
            given.kind = study::ValueKind::text;
            given.rows = length > 0 ? 1 : 0;  // '' is 0 x 0, as Octave's
            given.columns = static_cast<std::size_t>(length);
        } else if (py::isinstance<py::array>(object)) {
            describeArray(py::reinterpret_borrow<py::array>(object), where, value);
        } else if (PyComplex_Check(raw)) {
            scalarShape(given, study::ValueKind::doubles);
            value.scalar[0] = PyComplex_RealAsDouble(raw);
            value.scalar[1] = PyComplex_ImagAsDouble(raw);
            given.parts = {value.scalar, value.scalar + 1, 2};
        } else if (PyFloat_Check(raw) || PyLong_Check(raw) || isInstance(raw, numpy_.integer)) {
            scalarShape(given, study::ValueKind::doubles);
            value.scalar[0] = PyFloat_AsDouble(raw);
            if (value.scalar[0] == -1.0 && PyErr_Occurred()) {
                // A whole number past the doubles' range.
                PyErr_Clear();
                value.scalar[0] = isNegative(object) ? -HUGE_VAL : HUGE_VAL;
            }
            given.parts = {value.scalar, nullptr, 1};
        } else if (PyCallable_Check(raw)) {
            given.kind = study::ValueKind::handle;
            given.rows = given.columns = 1;
        }
        return &value;
    }

private:
    // An object whose class cannot be asked is of neither.
    static bool isInstance(PyObject* object, py::handle type) {
        const int answer = PyObject_IsInstance(object, type.ptr());
        if (answer < 0) PyErr_Clear();
        return answer == 1;
    }

    static void scalarShape(study::EngineValue& given, study::ValueKind kind) {
        given.kind = kind;
        given.rows = given.columns = 1;
    }

    static bool holdsOnlyDicts(const py::handle sequence) {
        for (const py::handle item : py::reinterpret_borrow<py::sequence>(sequence))
            if (!PyDict_Check(item.ptr())) return false;
        return true;
    }

    std::vector<std::pair<std::string, const Value*>> fieldsOf(const py::handle dict, const std::string& where,
                                                               int depth) {
        std::vector<std::pair<std::string, const Value*>> fields;
        for (const auto item : py::reinterpret_borrow<py::dict>(dict)) {
            if (!PyUnicode_Check(item.first.ptr())) continue;  // a struct's fields have names
            const std::string name = py::str(item.first);
            fields.emplace_back(name, describe(item.second, where + "['" + name + "']", depth + 1));
        }
        return fields;
    }

    void describeArray(const py::array& array, const std::string& where, Value& value) {
        study::EngineValue& given = value.described;
        const py::dtype type = array.dtype();
        const bool isLogical = type.kind() == 'b';
        if (array.ndim() > 2 || (!isDoubleType(type) && !isLogical)) return;  // as Octave's other arrays
        const int flags = array.flags();
        const py::ssize_t a = array.ndim() > 0 ? array.shape(0) : 1, b = array.ndim() > 1 ? array.shape(1) : 1;
        // One case per row first, so that a (1, 35), Fortran-ordered too, is
        // one case, as solve reads it.
        const bool caseRows = array.ndim() == 2 && b == nodeCount && (flags & cContiguous);
        if (array.ndim() < 2) {
            given.rows = 1;
            given.columns = static_cast<std::size_t>(a);
        } else if (caseRows) {
            given.rows = nodeCount;
            given.columns = static_cast<std::size_t>(a);
        } else {
            given.rows = static_cast<std::size_t>(a);
            given.columns = static_cast<std::size_t>(b);
        }
        if (isLogical) {
            given.kind = study::ValueKind::logical;
            given.truth = array.size() > 0 && PyObject_IsTrue(array.attr("flat")[py::int_(0)].ptr()) == 1;
            return;
        }
        if (array.ndim() < 2 ? !(flags & cContiguous) : !(caseRows || (flags & fContiguous)))
            refuse("feedersweep:layout",
                   layoutWords(where, array, array.ndim() < 2 ? "must be contiguous"
                                                              : "must be Fortran-ordered, or C-ordered of 35 columns "
                                                                "(one case per row)"));
        if (!inMachineOrder(type) || !(flags & aligned))
            refuse("feedersweep:layout", layoutWords(where, array, "must be aligned and in the machine's byte order"));
        given.kind = study::ValueKind::doubles;
        const double* first = static_cast<const double*>(array.data());
        given.parts = type.kind() == 'c' ? InputParts{first, first + 1, 2} : InputParts{first, nullptr, 1};
        references_.hold(array);
    }

    References& references_;
    NumpyTypes numpy_;
    std::deque<Value> values_;  // each stays where it is as more are added
};

struct Output {
    double* data = nullptr;  // malloc'd, the call's until NumPy's
    std::size_t rows = 0, columns = 0;
    study::OutputKind kind = study::OutputKind::real;
};

// Runs without the interpreter lock but in print and interrupted, which
// take it back from `saved`, the calling thread's state.
class PythonEngineHost {
public:
    PythonEngineHost(const Value* request, const Value* plan, bool mainThread, bool daemonThread)
        : request_(request), plan_(plan), mainThread_(mainThread), daemonThread_(daemonThread) {}
    PythonEngineHost(const PythonEngineHost&) = delete;
    PythonEngineHost& operator=(const PythonEngineHost&) = delete;
    ~PythonEngineHost() { release(); }

    study::EngineValue input(int position) const { return (position == 0 ? request_ : plan_)->described; }

    study::EngineValue field(const study::EngineValue& structure, std::size_t element, const char* name) const {
        const Value& value = *static_cast<const Value*>(structure.host);
        if (element >= value.elements.size()) return {};
        for (const auto& field : value.elements[element])
            if (field.first == name) return field.second->described;
        return {};
    }

    bool text(const study::EngineValue& value, char* out, std::size_t capacity) const {
        const std::string& characters = static_cast<const Value*>(value.host)->text;
        if (characters.size() >= capacity) return false;
        std::memcpy(out, characters.c_str(), characters.size() + 1);
        return true;
    }

    // The pool is ended at the interpreter's exit (atexit), as solve's.
    void arrangeWorkersEnd() const {}

    Parts create(int position, std::size_t rows, std::size_t columns, study::OutputKind kind, bool /*whole*/) {
        if (outputs_.size() <= static_cast<std::size_t>(position)) outputs_.resize(position + 1);
        Output& output = outputs_[position];
        std::free(output.data);
        output = Output{};
        const std::size_t doubles = rows * columns * (kind == study::OutputKind::real ? 1 : 2);
        output.data = static_cast<double*>(std::malloc(std::max<std::size_t>(doubles, 1) * sizeof(double)));
        if (!output.data) throw std::bad_alloc();
        output.rows = rows;
        output.columns = columns;
        output.kind = kind;
        return kind == study::OutputKind::real ? Parts{output.data} : Parts{output.data, output.data + 1, 2};
    }

    // The engine's progress line on sys.stdout. A daemon thread keeps its
    // lines until the run returns: the interpreter, exiting, ends such a
    // thread where it waits for the lock, and would unwind it through the
    // engine.
    void print(const char* text) {
        if (daemonThread_) {
            deferred_ += text;
            return;
        }
        PyEval_RestoreThread(saved);
        write(text);
        saved = PyEval_SaveThread();
    }

    // Python runs its signal handlers on the main thread alone; what one
    // raises there (KeyboardInterrupt for Ctrl-C) stops the run between two
    // pieces, and is raised once the engine has returned. So does a
    // progress line that could not be written.
    static constexpr bool tellsInterrupts = true;
    bool interrupted() {
        if (mainThread_ && !pending_.type) {
            PyEval_RestoreThread(saved);
            if (PyErr_CheckSignals() < 0) keepPending();
            saved = PyEval_SaveThread();
        }
        return pending_.type != nullptr;
    }

    void handOver(int outputCount) { handed_ = outputCount; }

    void release() {
        for (Output& output : outputs_) {
            std::free(output.data);
            output.data = nullptr;
        }
    }

    // With the lock held, once the engine has returned: the lines kept, and
    // what stopped the run, raised (false: nothing did).
    void writeDeferred() {
        if (!deferred_.empty()) write(deferred_.c_str());
        deferred_.clear();
    }

    bool raisePending(const call::Failure& failure) {
        if (!pending_.type) return false;
        PyErr_NormalizeException(&pending_.type, &pending_.value, &pending_.traceback);
        if (failure.identifier && std::strcmp(failure.identifier, study::interruptedIdentifier) == 0 && pending_.value &&
            PyObject_HasAttrString(pending_.value, "add_note")) {
            // How far the run went, on the exception the handler raised.
            PyObject* note = PyObject_CallMethod(pending_.value, "add_note", "s", failure.message);
            if (note) Py_DECREF(note);
            else PyErr_Clear();
        }
        PyErr_Restore(pending_.type, pending_.value, pending_.traceback);
        pending_ = {};
        throw py::error_already_set();
    }

    // The outputs handed over, as Fortran-ordered (rows, columns) NumPy
    // arrays that own their storage; with the lock held.
    py::tuple toPython() {
        try {
            py::tuple values(handed_);
            for (int k = 0; k < handed_; ++k) values[k] = adopt(outputs_[k]);
            return values;
        } catch (...) {
            release();
            call::Failure failure;
            study::EngineCall::outOfMemory(call::Stage::creatingOutputs, failure);
            raise(failure);
        }
    }

    PyThreadState* saved = nullptr;

private:
    struct Pending {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
    };

    void keepPending() { PyErr_Fetch(&pending_.type, &pending_.value, &pending_.traceback); }

    void write(const char* text) {
        PyObject* out = PySys_GetObject("stdout");  // borrowed; None where there is none
        if (!out || out == Py_None) return;
        PyObject* written = PyObject_CallMethod(out, "write", "s", text);
        PyObject* flushed = written ? PyObject_CallMethod(out, "flush", nullptr) : nullptr;
        Py_XDECREF(written);
        Py_XDECREF(flushed);
        if (!flushed && !pending_.type) keepPending();
        PyErr_Clear();
    }

    // A complex output whose every imaginary part is zero reads in MATLAB
    // and Octave as a real array, with +0 there; the bytes those hosts show
    // (solve's outputs do the same). One kept complex stays as it is.
    static void asTheHostsShowIt(Output& output) {
        if (output.kind != study::OutputKind::complex) return;
        const std::size_t count = output.rows * output.columns;
        for (std::size_t i = 0; i < count; ++i)
            if (output.data[2 * i + 1] != 0) return;
        for (std::size_t i = 0; i < count; ++i) output.data[2 * i + 1] = 0;
    }

    static py::object adopt(Output& output) {
        asTheHostsShowIt(output);
        const py::capsule owner(output.data, [](void* data) { std::free(data); });
        output.data = nullptr;
        const auto rows = static_cast<py::ssize_t>(output.rows), columns = static_cast<py::ssize_t>(output.columns);
        const bool isReal = output.kind == study::OutputKind::real;
        const py::ssize_t item = isReal ? sizeof(double) : sizeof(std::complex<double>);
        const std::vector<py::ssize_t> shape{rows, columns}, strides{item, item * rows};
        if (isReal) return py::array_t<double>(shape, strides, static_cast<double*>(owner.get_pointer()), owner);
        return py::array_t<std::complex<double>>(shape, strides,
                                                 static_cast<std::complex<double>*>(owner.get_pointer()), owner);
    }

    const Value* request_;
    const Value* plan_;
    bool mainThread_, daemonThread_;
    std::vector<Output> outputs_;
    int handed_ = 0;
    std::string deferred_;
    Pending pending_;
};

}  // namespace engine

py::tuple studyEngine(const py::object& request, const py::object& plan, int outputs) {
    engine::References references;
    const engine::Value* requestValue = nullptr;
    const engine::Value* planValue = nullptr;
    bool mainThread = false, daemonThread = false;
    // Every Python object of this block is gone before the lock is released:
    // a thread the interpreter ends as it exits is unwound without the lock,
    // past whatever this frame still holds.
    std::optional<engine::Description> description;
    {
        const py::module_ numpy = py::module_::import("numpy");
        description.emplace(references, engine::NumpyTypes{numpy.attr("bool_"), numpy.attr("integer")});
        requestValue = description->describe(request, "request");
        planValue = description->describe(plan, "plan");
        const py::module_ threading = py::module_::import("threading");
        const py::object current = threading.attr("current_thread")();
        mainThread = current.is(threading.attr("main_thread")());
        daemonThread = current.attr("daemon").cast<bool>();
    }
    engine::PythonEngineHost host(requestValue, planValue, mainThread, daemonThread);
    call::Failure failure;
    // As solve's: the lock taken back here, never by a destructor.
    host.saved = PyEval_SaveThread();
    const bool done = study::runEngineCall(host, outputs, 2, failure);
    PyEval_RestoreThread(host.saved);
    host.writeDeferred();
    host.raisePending(failure);
    if (!done) raise(failure);
    return host.toPython();
}

// The study file (study/matfile.h): Python's values as the writer takes
// them, and what the reader read as Python's. The values come as
// feedersweep.save arranges them: a dict a struct scalar (its keys the
// fields, in order), a list a cell row, a str a char row ('' 0 x 0), None
// [], and float64, complex128 and bool arrays of two dimensions in Fortran
// order (complex ones' parts interleaved, read where they are). Nothing
// here decides what a result holds.
namespace file {

namespace mf = study::matfile;

std::u16string utf16Of(const py::handle& text) {
    const py::bytes units = py::reinterpret_steal<py::bytes>(
        PyUnicode_AsEncodedString(text.ptr(), "utf-16-le", "surrogatepass"));
    if (!units) throw py::error_already_set();
    const std::string bytes = units;
    std::u16string out(bytes.size() / 2, u'\0');
    if (!out.empty()) std::memcpy(&out[0], bytes.data(), bytes.size());
    return out;
}

// value as the writer's, `held` keeping every array it views alive.
mf::Value describe(const py::handle& value, const std::string& where, py::list& held) {
    if (value.is_none()) return mf::emptyArray();
    if (py::isinstance<py::str>(value)) {
        mf::Value text = mf::textRow("");
        text.text = utf16Of(value);
        text.rows = text.text.empty() ? 0 : 1;
        text.columns = text.text.size();
        return text;
    }
    if (py::isinstance<py::dict>(value)) {
        mf::Value structure = mf::structScalar();
        for (const auto& item : py::reinterpret_borrow<py::dict>(value)) {
            const std::string name = py::str(item.first);
            mf::addField(structure, name.c_str(), describe(item.second, where + "." + name, held));
        }
        return structure;
    }
    if (py::isinstance<py::list>(value)) {
        const py::list items = py::reinterpret_borrow<py::list>(value);
        mf::Value cell;
        cell.kind = mf::Value::Kind::cell;
        cell.rows = items.size() ? 1 : 0;
        cell.columns = items.size();
        for (std::size_t k = 0; k < items.size(); ++k)
            cell.elements.push_back(describe(items[k], where + "{" + std::to_string(k + 1) + "}", held));
        return cell;
    }
    if (py::isinstance<py::array>(value)) {
        const py::array array = py::reinterpret_borrow<py::array>(value);
        const py::dtype type = array.dtype();
        const bool fortran = (array.flags() & fContiguous) && (array.flags() & aligned) && inMachineOrder(type);
        if (array.ndim() == 2 && fortran && (isDoubleType(type) || type.kind() == 'b')) {
            held.append(array);
            const auto rows = static_cast<std::size_t>(array.shape(0)), columns = static_cast<std::size_t>(array.shape(1));
            if (type.kind() == 'b') return mf::logicalArray(static_cast<const std::uint8_t*>(array.data()), rows, columns);
            const auto* numbers = static_cast<const double*>(array.data());
            if (type.kind() == 'f') return mf::realArray(numbers, rows, columns);
            return mf::complexArray(numbers, numbers + 1, rows, columns, 2);
        }
    }
    throw py::type_error("feedersweep.save: " + where + " is " + std::string(py::str(py::repr(value))).substr(0, 120) +
                         ", not a value the study file holds here (a dict, list, str, None, or a Fortran-ordered "
                         "2-D float64, complex128 or bool array)");
}

template <class Number>
py::array handOver(std::vector<Number>&& numbers, std::size_t rows, std::size_t columns) {
    auto* owned = new std::vector<Number>(std::move(numbers));
    const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<Number>*>(p); });
    const auto r = static_cast<py::ssize_t>(rows), c = static_cast<py::ssize_t>(columns);
    const auto size = static_cast<py::ssize_t>(sizeof(Number));
    return py::array(py::dtype::of<Number>(), {r, c}, {size, size * r}, owned->data(), owner);
}

py::object toPython(mf::Value& value) {
    switch (value.kind) {
    case mf::Value::Kind::doubles:
        if (!value.imag) return handOver(std::move(value.ownReal), value.rows, value.columns);
        {
            std::vector<std::complex<double>> numbers(value.count());
            for (std::size_t k = 0; k < numbers.size(); ++k) numbers[k] = {value.real[k], value.imag[k]};
            value.ownReal = {};
            value.ownImag = {};
            return handOver(std::move(numbers), value.rows, value.columns);
        }
    case mf::Value::Kind::logicals: {
        auto* owned = new std::vector<std::uint8_t>(std::move(value.ownLogicals));
        const py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
        const auto r = static_cast<py::ssize_t>(value.rows), c = static_cast<py::ssize_t>(value.columns);
        return py::array(py::dtype("bool"), {r, c}, {py::ssize_t(1), r}, owned->data(), owner);
    }
    case mf::Value::Kind::text: {
        int order = -1;  // little-endian
        PyObject* text = PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(value.text.data()),
                                               static_cast<py::ssize_t>(2 * value.text.size()), "surrogatepass", &order);
        if (!text) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(text);
    }
    case mf::Value::Kind::cell: {
        py::list items;
        for (mf::Value& element : value.elements) items.append(toPython(element));
        return std::move(items);
    }
    case mf::Value::Kind::structure: {
        if (value.count() != 1) {
            py::list elements;
            for (std::size_t k = 0; k < value.count(); ++k) {
                py::dict fields;
                for (std::size_t f = 0; f < value.names.size(); ++f)
                    fields[py::str(value.names[f])] = toPython(value.elements[k * value.names.size() + f]);
                elements.append(fields);
            }
            return std::move(elements);
        }
        py::dict fields;
        for (std::size_t f = 0; f < value.names.size(); ++f)
            fields[py::str(value.names[f])] = toPython(value.elements[f]);
        return std::move(fields);
    }
    }
    return py::none();
}

void save(const std::string& path, const std::string& name, const py::object& value, const std::string& what) {
    py::list held;
    const mf::Value described = describe(value, name, held);
    call::Failure failure;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = mf::write(path.c_str(), name.c_str(), described, what.c_str(), failure);
    }
    if (!done) raise(failure);
}

py::object load(const std::string& path, const std::string& name) {
    mf::Value value;
    call::Failure failure;
    bool done;
    {
        py::gil_scoped_release unlocked;
        done = mf::read(path.c_str(), name.c_str(), value, failure);
    }
    if (!done) raise(failure);
    return toPython(value);
}

}  // namespace file

void endWorkersUnlocked() {
    py::gil_scoped_release unlocked;
    endWorkers();
}

}  // namespace

PYBIND11_MODULE(_feedersweep, module) {
    module.doc() = "The compiled call of feedersweep and its study engine; use feedersweep.solve and feedersweep.study.";
    defineErrors(module);
    module.def("solve", &solve, py::arg("Z"), py::arg("loads"), py::arg("V0"), py::arg("n"), py::arg("threads"),
               py::arg("outputs"), py::arg("out"));
    module.def("_engine", &studyEngine, py::arg("request"), py::arg("plan") = py::none(), py::arg("outputs") = 1,
               "One request of the study engine (feedersweep.study makes them): the engine's outputs as "
               "Fortran-ordered (rows, columns) arrays.");
    module.def("_save", &file::save, py::arg("path"), py::arg("name"), py::arg("value"), py::arg("what"),
               "Writes value as the variable name of the study file at path, whole or not at all "
               "(feedersweep.save arranges a result's fields).");
    module.def("_load", &file::load, py::arg("path"), py::arg("name"),
               "The variable name of the study file at path, as dicts, lists, str and Fortran-ordered arrays.");
    module.def("_end_workers", &endWorkersUnlocked,
               "Ends the pool's worker threads; the next call on more than one thread starts new ones.");
    module.attr("output_names") =
        py::make_tuple(call::outputSlots[0].name, call::outputSlots[1].name, call::outputSlots[2].name,
                       call::outputSlots[3].name, call::outputSlots[4].name);
    static_assert(call::maxOutputs == 5, "output_names lists every output slot");
    // Worker threads outlive the call that starts them and must end before
    // the interpreter unloads the module, or they would run on in unmapped
    // code: atexit runs before any module is torn down.
    py::module_::import("atexit").attr("register")(module.attr("_end_workers"));
}
