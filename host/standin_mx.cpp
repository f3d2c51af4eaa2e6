// Stand-in libmx: the matrix functions the module imports.
#include <algorithm>
#include <array>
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

std::size_t elementCount(const mxArray* array) {
    return array->claimedElements ? array->claimedElements : array->rows * array->columns;
}

}  // namespace

namespace standin {

mxArray* createArray(const std::string& className, std::size_t rows, std::size_t columns, bool complex,
                     bool sparse) {
    auto array = std::make_unique<mxArray>();
    array->className = className;
    array->sparse = sparse;
    array->rows = rows;
    array->columns = columns;
    array->real.assign(rows * columns, 0.0);
    array->complex = complex;
    if (complex) array->imag.assign(rows * columns, 0.0);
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

void destroyArray(mxArray* array) {
    state().live.erase(array);
    state().createdInCall.erase(array);
    delete array;
}

void reshape(mxArray* array, std::size_t rows, std::size_t columns) {
    if (rows * columns != array->rows * array->columns) throw std::invalid_argument("reshape changes the element count");
    array->rows = rows;
    array->columns = columns;
}

std::size_t liveArrayCount() { return state().live.size(); }

void beginCall() {
    state().createdInCall.clear();
    state().creationsInCall = 0;
    state().logLength = 0;
}

void endCall(const std::vector<mxArray*>& kept) {
    std::vector<mxArray*> temporaries;
    for (mxArray* array : state().createdInCall)
        if (std::find(kept.begin(), kept.end(), array) == kept.end()) temporaries.push_back(array);
    for (mxArray* array : temporaries) destroyArray(array);
    state().createdInCall.clear();
}

void failCreationAt(int index) { state().failingCreation = index; }

std::vector<std::string> callLog() {
    const HostState& host = state();
    return {host.log.begin(), host.log.begin() + host.logLength};
}

}  // namespace standin

extern "C" {

double* mxGetPr(const mxArray* array) {
    logCall("mxGetPr");
    if (array->externalReal) return const_cast<double*>(array->externalReal);
    return const_cast<double*>(array->real.data());
}

double* mxGetPi(const mxArray* array) {
    logCall("mxGetPi");
    return array->complex ? const_cast<double*>(array->imag.data()) : nullptr;
}

double mxGetScalar(const mxArray* array) {
    logCall("mxGetScalar");
    return array->real.empty() ? 0.0 : array->real[0];
}

std::size_t mxGetNumberOfElements(const mxArray* array) { return elementCount(array); }
bool mxIsDouble(const mxArray* array) { return array->className == "double"; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
bool mxIsComplex(const mxArray* array) { return array->complex; }
const char* mxGetClassName(const mxArray* array) { return array->className.c_str(); }

bool mxIsNumeric(const mxArray* array) {
    static const char* const numeric[] = {"double", "single", "int8",  "uint8",  "int16", "uint16",
                                          "int32",  "uint32", "int64", "uint64"};
    return std::any_of(std::begin(numeric), std::end(numeric),
                       [&](const char* name) { return array->className == name; });
}

mxArray* mxCreateDoubleMatrix_730(mwSize rows, mwSize columns, mxComplexity complexity) {
    logCall("mxCreateDoubleMatrix_730");
    if (state().creationsInCall++ == state().failingCreation) throw std::bad_alloc();
    mxArray* array = standin::createArray("double", rows, columns, complexity == mxCOMPLEX);
    try {
        state().createdInCall.insert(array);
    } catch (...) {
        standin::destroyArray(array);
        throw;
    }
    return array;
}

}
