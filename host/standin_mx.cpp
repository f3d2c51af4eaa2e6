// Stand-in libmx: the matrix functions the module imports.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>

#include "standin.h"

namespace {

struct HostState {
    std::set<mxArray*> live;
    std::set<mxArray*> createdInCall;
    int creationsInCall = 0;
    int failingCreation = -1;
    int imaginaryAccessesInCall = 0;
    int failingImaginaryAccess = -1;
    // Fixed storage: a host's accessors never fail, so logging must not allocate.
    std::array<const char*, 64> log{};
    std::size_t logLength = 0;
};

HostState& state() {
    static HostState host;
    return host;
}

void logCall(const char* name) {
    HostState& host = state();
    if (host.logLength < host.log.size()) host.log[host.logLength++] = name;
}

// Arrays created in the call that are not stored in an output slot and were
// not released by the module: the host frees them when the call returns.
std::vector<mxArray*> leftToHost(const std::vector<mxArray*>& kept) {
    std::vector<mxArray*> left;
    for (mxArray* array : state().createdInCall)
        if (std::find(kept.begin(), kept.end(), array) == kept.end()) left.push_back(array);
    return left;
}

enum class Kind { Double, Single, Char, Logical, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, NoData };

struct ClassInfo {
    const char* name;
    Kind kind;
    std::size_t bytes;  // per element
};

constexpr ClassInfo classes[] = {
    {"double", Kind::Double, 8}, {"single", Kind::Single, 4}, {"char", Kind::Char, 2},
    {"logical", Kind::Logical, 1}, {"int8", Kind::Int8, 1},   {"uint8", Kind::UInt8, 1},
    {"int16", Kind::Int16, 2},   {"uint16", Kind::UInt16, 2}, {"int32", Kind::Int32, 4},
    {"uint32", Kind::UInt32, 4}, {"int64", Kind::Int64, 8},   {"uint64", Kind::UInt64, 8},
    {"cell", Kind::NoData, 0},   {"struct", Kind::NoData, 0}, {"function_handle", Kind::NoData, 0},
};

const ClassInfo* findClass(const std::string& name) {
    for (const ClassInfo& info : classes)
        if (name == info.name) return &info;
    return nullptr;
}

const ClassInfo& classOf(const mxArray* array) { return *findClass(array->className); }

template <class T>
T saturated(double value) {
    if (std::isnan(value)) return 0;
    const double whole = std::round(value);
    if (whole <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (whole >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(whole);
}

template <class T>
void put(unsigned char* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

template <class T>
double get(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return static_cast<double>(value);
}

void storeTyped(Kind kind, unsigned char* at, double value) {
    switch (kind) {
        case Kind::Single:
            put<float>(at, std::isfinite(value) && std::fabs(value) > FLT_MAX
                               ? std::copysign(HUGE_VALF, static_cast<float>(value))
                               : static_cast<float>(value));
            break;
        case Kind::Char: put(at, saturated<std::uint16_t>(value)); break;
        case Kind::Logical: put(at, static_cast<std::uint8_t>(value != 0)); break;
        case Kind::Int8: put(at, saturated<std::int8_t>(value)); break;
        case Kind::UInt8: put(at, saturated<std::uint8_t>(value)); break;
        case Kind::Int16: put(at, saturated<std::int16_t>(value)); break;
        case Kind::UInt16: put(at, saturated<std::uint16_t>(value)); break;
        case Kind::Int32: put(at, saturated<std::int32_t>(value)); break;
        case Kind::UInt32: put(at, saturated<std::uint32_t>(value)); break;
        case Kind::Int64: put(at, saturated<std::int64_t>(value)); break;
        case Kind::UInt64: put(at, saturated<std::uint64_t>(value)); break;
        case Kind::Double:
        case Kind::NoData: break;
    }
}

double loadTyped(Kind kind, const unsigned char* at) {
    switch (kind) {
        case Kind::Single: return get<float>(at);
        case Kind::Char: return get<std::uint16_t>(at);
        case Kind::Logical: return get<std::uint8_t>(at);
        case Kind::Int8: return get<std::int8_t>(at);
        case Kind::UInt8: return get<std::uint8_t>(at);
        case Kind::Int16: return get<std::int16_t>(at);
        case Kind::UInt16: return get<std::uint16_t>(at);
        case Kind::Int32: return get<std::int32_t>(at);
        case Kind::UInt32: return get<std::uint32_t>(at);
        case Kind::Int64: return get<std::int64_t>(at);
        case Kind::UInt64: return get<std::uint64_t>(at);
        case Kind::Double:
        case Kind::NoData: break;
    }
    return 0.0;
}

std::size_t elementCount(const mxArray* array) { return array->rows * array->columns; }

}  // namespace

namespace standin {

bool knownClass(const std::string& className) { return findClass(className) != nullptr; }

mxArray* createArray(const std::string& className, std::size_t rows, std::size_t columns, bool complex,
                     bool sparse, std::size_t sparseValues) {
    const ClassInfo* info = findClass(className);
    if (!info) throw std::invalid_argument("the stand-in host has no class " + className);
    if (sparse && info->kind != Kind::Double && info->kind != Kind::Logical)
        throw std::invalid_argument("only double and logical arrays can be sparse");
    auto array = std::make_unique<mxArray>();
    array->className = className;
    array->sparse = sparse;
    array->rows = rows;
    array->columns = columns;
    array->complex = complex;
    const std::size_t stored = sparse ? std::max<std::size_t>(sparseValues, 1) : rows * columns;
    if (info->kind == Kind::Double) {
        array->real.resize(stored);
        if (complex) array->imag.resize(stored);
    } else {
        array->typedReal.resize(stored * info->bytes);
        if (complex) array->typedImag.resize(stored * info->bytes);
    }
    state().live.insert(array.get());
    return array.release();
}

mxArray* realMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& values) {
    mxArray* array = createArray("double", rows, columns, false);
    std::copy_n(values.begin(), std::min(values.size(), array->real.size()), array->real.begin());
    return array;
}

mxArray* complexMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& real,
                       const std::vector<double>& imag) {
    mxArray* array = createArray("double", rows, columns, true);
    std::copy_n(real.begin(), std::min(real.size(), array->real.size()), array->real.begin());
    std::copy_n(imag.begin(), std::min(imag.size(), array->imag.size()), array->imag.begin());
    return array;
}

mxArray* scalar(double value) { return realMatrix(1, 1, {value}); }

mxArray* externalArray(std::size_t rows, std::size_t columns, const double* real, const double* imag) {
    mxArray* array = createArray("double", 0, 0, imag != nullptr);
    array->rows = rows;
    array->columns = columns;
    array->externalReal = real;
    array->externalImag = imag;
    return array;
}

mxArray* text(const std::string& characters) {
    mxArray* array = createArray("char", 1, characters.size(), false);
    std::vector<double> codes(characters.begin(), characters.end());
    setStoredValues(array, codes);
    return array;
}

mxArray* logicalScalar(bool value) {
    mxArray* array = createArray("logical", 1, 1, false);
    setStoredValues(array, {value ? 1.0 : 0.0});
    return array;
}

mxArray* functionHandle() { return createArray("function_handle", 1, 1, false); }

mxArray* structArray(std::size_t rows, std::size_t columns, const std::vector<std::string>& fieldNames) {
    mxArray* array = createArray("struct", rows, columns, false);
    array->fieldNames = fieldNames;
    array->fieldValues.assign(rows * columns * fieldNames.size(), nullptr);
    return array;
}

void setField(mxArray* structure, std::size_t element, const std::string& name, mxArray* value) {
    const auto named = std::find(structure->fieldNames.begin(), structure->fieldNames.end(), name);
    if (structure->className != "struct" || element >= elementCount(structure) || named == structure->fieldNames.end())
        throw std::invalid_argument("the stand-in struct has no element " + std::to_string(element) + " field " + name);
    mxArray*& slot = structure->fieldValues[element * structure->fieldNames.size() +
                                            static_cast<std::size_t>(named - structure->fieldNames.begin())];
    if (slot) destroyArray(slot);
    slot = value;
}

void destroyArray(mxArray* array) {
    for (mxArray* value : array->fieldValues)
        if (value) destroyArray(value);
    state().live.erase(array);
    state().createdInCall.erase(array);
    delete array;
}

void reshape(mxArray* array, std::size_t rows, std::size_t columns) { reshape(array, rows, columns, 1); }

void reshape(mxArray* array, std::size_t rows, std::size_t columns, std::size_t pages) {
    if (rows * columns * pages != array->rows * array->columns)
        throw std::invalid_argument("reshape changes the element count");
    array->rows = rows;
    array->columns = columns * pages;
    array->dimensionCount = pages == 1 ? 2 : 3;
}

std::size_t liveArrayCount() { return state().live.size(); }

std::size_t storedValueCount(const mxArray* array) {
    if (array->externalReal) return elementCount(array);
    const ClassInfo& info = classOf(array);
    if (info.kind == Kind::Double) return array->real.size();
    return info.bytes ? array->typedReal.size() / info.bytes : 0;
}

void setStoredValues(mxArray* array, const std::vector<double>& real, const std::vector<double>& imag) {
    if (array->externalReal) throw std::invalid_argument("an external array's values belong to its owner");
    const ClassInfo& info = classOf(array);
    const std::size_t count = storedValueCount(array);
    for (std::size_t i = 0; i < count; ++i) {
        const double re = i < real.size() ? real[i] : 0.0;
        const double im = i < imag.size() ? imag[i] : 0.0;
        if (info.kind == Kind::Double) {
            array->real[i] = re;
            if (array->complex) array->imag[i] = im;
        } else {
            storeTyped(info.kind, &array->typedReal[i * info.bytes], re);
            if (array->complex) storeTyped(info.kind, &array->typedImag[i * info.bytes], im);
        }
    }
}

double storedValue(const mxArray* array, std::size_t position, bool imaginary) {
    if (imaginary && !array->complex) return 0.0;
    if (array->externalReal) return imaginary ? array->externalImag[position] : array->externalReal[position];
    const ClassInfo& info = classOf(array);
    if (info.kind == Kind::Double) return imaginary ? array->imag.at(position) : array->real.at(position);
    const auto& data = imaginary ? array->typedImag : array->typedReal;
    return loadTyped(info.kind, &data.at(position * info.bytes));
}

void beginCall() {
    state().createdInCall.clear();
    state().creationsInCall = 0;
    state().imaginaryAccessesInCall = 0;
    state().logLength = 0;
}

std::size_t unreleasedInCall(const std::vector<mxArray*>& kept) { return leftToHost(kept).size(); }

void endCall(const std::vector<mxArray*>& kept) {
    for (mxArray* array : leftToHost(kept)) destroyArray(array);
    state().createdInCall.clear();
}

void failCreationAt(int index) { state().failingCreation = index; }
void failImaginaryAccessAt(int index) { state().failingImaginaryAccess = index; }

std::vector<std::string> callLog() {
    const HostState& host = state();
    return {host.log.begin(), host.log.begin() + host.logLength};
}

}  // namespace standin

extern "C" {

double* mxGetPr(const mxArray* array) {
    logCall("mxGetPr");
    if (array->externalReal) return const_cast<double*>(array->externalReal);
    if (classOf(array).kind == Kind::Double) return const_cast<double*>(array->real.data());
    if (array->typedReal.empty()) return nullptr;
    return reinterpret_cast<double*>(const_cast<unsigned char*>(array->typedReal.data()));
}

double* mxGetPi(const mxArray* array) {
    logCall("mxGetPi");
    // Not a bad_alloc: a host reports its own failures in its own way.
    if (state().imaginaryAccessesInCall++ == state().failingImaginaryAccess)
        throw std::runtime_error("out of memory or dimension too large for Octave's index type");
    if (!array->complex) return nullptr;
    if (array->externalReal) return const_cast<double*>(array->externalImag);
    if (classOf(array).kind == Kind::Double) return const_cast<double*>(array->imag.data());
    return reinterpret_cast<double*>(const_cast<unsigned char*>(array->typedImag.data()));
}

double mxGetScalar(const mxArray* array) {
    logCall("mxGetScalar");
    if (elementCount(array) == 0 || standin::storedValueCount(array) == 0) return 0.0;
    return standin::storedValue(array, 0);
}

std::size_t mxGetNumberOfElements(const mxArray* array) { return elementCount(array); }
std::size_t mxGetM(const mxArray* array) { return array->rows; }
std::size_t mxGetN(const mxArray* array) { return array->columns; }
std::size_t mxGetNumberOfDimensions_730(const mxArray* array) { return array->dimensionCount; }
bool mxIsDouble(const mxArray* array) { return array->className == "double"; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
const char* mxGetClassName(const mxArray* array) { return array->className.c_str(); }

bool mxIsStruct(const mxArray* array) { return array->className == "struct"; }
bool mxIsChar(const mxArray* array) { return array->className == "char"; }
bool mxIsLogical(const mxArray* array) { return array->className == "logical"; }
bool mxIsClass(const mxArray* array, const char* className) { return array->className == className; }

mxLogical* mxGetLogicals(const mxArray* array) {
    return const_cast<mxLogical*>(static_cast<const mxLogical*>(array->typedReal.data()));
}

int mxGetFieldNumber(const mxArray* array, const char* name) {
    const auto& names = array->fieldNames;
    const auto named = std::find(names.begin(), names.end(), name);
    return mxIsStruct(array) && named != names.end() ? static_cast<int>(named - names.begin()) : -1;
}

mxArray* mxGetFieldByNumber(const mxArray* array, std::size_t index, int number) {
    const std::size_t fields = array->fieldNames.size();
    if (!mxIsStruct(array) || index >= elementCount(array) || number < 0 || static_cast<std::size_t>(number) >= fields)
        return nullptr;
    return array->fieldValues[index * fields + static_cast<std::size_t>(number)];
}

// As the host does: the characters a column at a time, truncated (and 1)
// when they and their terminating zero do not fit.
int mxGetString(const mxArray* array, char* out, mwSize length) {
    if (!mxIsChar(array)) return 1;
    if (length == 0) return 0;
    const std::size_t count = elementCount(array), copied = std::min<std::size_t>(count, length - 1);
    for (std::size_t i = 0; i < copied; ++i) out[i] = static_cast<char>(standin::storedValue(array, i));
    out[copied] = '\0';
    return copied == count ? 0 : 1;
}

bool mxIsNumeric(const mxArray* array) {
    static const char* const numeric[] = {"double", "single", "int8",  "uint8",  "int16", "uint16",
                                          "int32",  "uint32", "int64", "uint64"};
    return std::any_of(std::begin(numeric), std::end(numeric),
                       [&](const char* name) { return array->className == name; });
}

mxArray* mxCreateDoubleMatrix_730(mwSize rows, mwSize columns, mxComplexity complexity) {
    logCall("mxCreateDoubleMatrix_730");
    if (state().creationsInCall++ == state().failingCreation)
        throw std::runtime_error("out of memory or dimension too large for Octave's index type");
    mxArray* array = standin::createArray("double", rows, columns, complexity == mxCOMPLEX);
    try {
        state().createdInCall.insert(array);
    } catch (...) {
        standin::destroyArray(array);
        throw;
    }
    return array;
}

void mxDestroyArray(mxArray* array) {
    logCall("mxDestroyArray");
    if (array) standin::destroyArray(array);
}

}
