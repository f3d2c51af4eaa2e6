// A stand-in for the host's matrix and MEX libraries, for tests. It keeps the
// host behaviour the module relies on: real arrays have no imaginary data,
// arrays the module creates but does not store in an output slot are freed
// after the call (and counted, so tests can tell them from those the module
// released itself), and the error function does not return (it throws
// HostError, which only the test driver catches). It also keeps what a
// careless module would trip over: an array of another class holds its
// elements in that class's own type, and a sparse array holds only its stored
// values, while mxGetPr hands out that storage all the same.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../mex/mexapi.h"

namespace standin {
// Element storage as a host on the C allocator takes it, from calloc: zero
// from the start, so large arrays come as fresh zero pages, first touched by
// whoever writes them, not by their creation.
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U> ZeroedAllocator(const ZeroedAllocator<U>&) {}
    T* allocate(std::size_t count) {
        void* block = std::calloc(count ? count : 1, sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) { std::free(block); }
    // Elements made without a value are already zero.
    template <class U, class... Args> void construct(U* at, Args&&... args) {
        if constexpr (sizeof...(Args) > 0) ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <class U> bool operator==(const ZeroedAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const ZeroedAllocator<U>&) const { return false; }
};
template <class T> using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;
}  // namespace standin

struct mxArray_tag {
    std::string className = "double";
    bool sparse = false;
    std::size_t rows = 0;
    std::size_t columns = 0;  // as mxGetN: the product of every dimension but the first
    std::size_t dimensionCount = 2;
    // Double arrays: one value per element; a sparse one: per stored value.
    standin::ZeroedVector<double> real;
    standin::ZeroedVector<double> imag;  // holds data only when complex
    // Every other class: its elements in the class's own type, as the host
    // stores them (char as 16-bit codes; cell, struct and function handle
    // arrays have none the module may read).
    standin::ZeroedVector<unsigned char> typedReal;
    standin::ZeroedVector<unsigned char> typedImag;
    bool complex = false;
    // A double array whose data lives elsewhere (externalArray), for more
    // elements than a test wants to hold in the array itself.
    const double* externalReal = nullptr;
    const double* externalImag = nullptr;
    std::size_t claimedElements = 0;
    // A struct array: its fields' names and each element's values, element
    // by element (element * fieldNames.size() + field), owned by the array;
    // null for a field that holds nothing, as MATLAB may keep [].
    std::vector<std::string> fieldNames;
    std::vector<mxArray*> fieldValues;
};

namespace standin {

// The host's error. Fixed storage: the host raises it without the module's
// allocator, so it cannot fail when the module's memory has run out.
struct HostError {
    char identifier[256] = {};
    char message[2048] = {};
};

// The classes the stand-in models: double, single, char, logical, the eight
// integer classes, cell, struct and function_handle.
bool knownClass(const std::string& className);

// A sparse array stores `sparseValues` values (the host keeps room for at
// least one); only double and logical arrays can be sparse.
mxArray* createArray(const std::string& className, std::size_t rows, std::size_t columns, bool complex,
                     bool sparse = false, std::size_t sparseValues = 1);
mxArray* realMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& values);
mxArray* complexMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& real,
                       const std::vector<double>& imag);
mxArray* scalar(double value);
// A rows x columns double array reading its elements from `real` and `imag`
// (null for a real array), which the caller keeps alive and unchanged.
mxArray* externalArray(std::size_t rows, std::size_t columns, const double* real, const double* imag);
// A 1 x n char array of the text's characters, a logical scalar, and a
// function handle (which holds nothing the module may read).
mxArray* text(const std::string& characters);
mxArray* logicalScalar(bool value);
mxArray* functionHandle();
// A rows x columns struct array of the named fields, each holding nothing;
// setField gives element `element`'s field `name` a value, which the struct
// then owns (and destroys with itself, or when it is given another).
mxArray* structArray(std::size_t rows, std::size_t columns, const std::vector<std::string>& fieldNames);
void setField(mxArray* structure, std::size_t element, const std::string& name, mxArray* value);
// Destroys an array, and a struct's field values with it.
void destroyArray(mxArray* array);
// Gives an array another shape with the same elements in the same order:
// rows x columns, or rows x columns x pages.
void reshape(mxArray* array, std::size_t rows, std::size_t columns);
void reshape(mxArray* array, std::size_t rows, std::size_t columns, std::size_t pages);
std::size_t liveArrayCount();

// The values the array stores: every element, or a sparse array's stored
// values. setStoredValues converts doubles to the array's class as the host
// converts them (integers round half away from zero and saturate, NaN gives
// 0; logical is 1 for anything nonzero); missing values are zero.
std::size_t storedValueCount(const mxArray* array);
void setStoredValues(mxArray* array, const std::vector<double>& real, const std::vector<double>& imag = {});
double storedValue(const mxArray* array, std::size_t position, bool imaginary = false);

// Arrays created from beginCall on belong to the call; endCall frees those not
// listed as kept (the stored outputs), as the host does when a call returns.
void beginCall();
void endCall(const std::vector<mxArray*>& kept);

// Makes creation number `index` (0-based, counted from beginCall) fail, or
// call number `index` of mxGetPi (where a host converting a complex array
// allocates), as an out-of-memory host does: with an exception of the host's
// own, not std::bad_alloc. -1 turns this off.
void failCreationAt(int index);
void failImaginaryAccessAt(int index);
// Arrays created since beginCall that are neither in `kept` nor released with
// mxDestroyArray: what the host would have to free after the call.
std::size_t unreleasedInCall(const std::vector<mxArray*>& kept);
// Every host function called since beginCall, in order.
std::vector<std::string> callLog();

// The exit function registered with mexAtExit since the last take (null for
// none), cleared by taking it: the driver takes it after each call of a
// module and keeps it for that module, as a host keeps one per module.
using ExitFunction = void (*)();
ExitFunction takeExitFunction();

}  // namespace standin
