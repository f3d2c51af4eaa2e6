// A stand-in for the host's matrix and MEX libraries, for tests. It keeps the
// host behaviour the module relies on: real arrays have no imaginary data,
// arrays the module creates but does not store in an output slot are freed
// after the call, and the error function does not return (it throws
// HostError, which only the test driver catches).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "../mex/mexapi.h"

struct mxArray_tag {
    std::string className = "double";
    bool sparse = false;
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<double> real;  // one value per element, whatever the class
    std::vector<double> imag;  // holds data only when complex
    bool complex = false;
    // Data larger than the test wants to store (the allocation-failure tests
    // pass arrays that claim far more elements than exist in memory).
    const double* externalReal = nullptr;
    std::size_t claimedElements = 0;
};

namespace standin {

struct HostError {
    std::string identifier;
    std::string message;
};

mxArray* createArray(const std::string& className, std::size_t rows, std::size_t columns, bool complex,
                     bool sparse = false);
mxArray* realMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& values);
mxArray* complexMatrix(std::size_t rows, std::size_t columns, const std::vector<double>& real,
                       const std::vector<double>& imag);
mxArray* scalar(double value);
void destroyArray(mxArray* array);
// Gives an array another shape with the same elements in the same order.
void reshape(mxArray* array, std::size_t rows, std::size_t columns);
std::size_t liveArrayCount();

// Arrays created from beginCall on belong to the call; endCall frees those not
// listed as kept (the stored outputs), as the host does when a call returns.
void beginCall();
void endCall(const std::vector<mxArray*>& kept);

// Makes creation number `index` (0-based, counted from beginCall) fail with
// std::bad_alloc, as an out-of-memory host does; -1 turns this off.
void failCreationAt(int index);
// Every host function called since beginCall, in order.
std::vector<std::string> callLog();

}  // namespace standin
