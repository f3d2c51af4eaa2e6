// The rules of one call of feedersweep, whichever host makes it: which
// inputs and outputs a call may have, their classes and sizes, the count and
// the threads, and every identifier and message of a refused or failed call.
// Every binding shares them (mex/feedersweep.cpp, octave/feedersweep.cc),
// through runCall (call/run.h): each describes its host's arguments in the
// plain terms of Argument, reads the inputs and creates the outputs in its
// host's way, and reports the Failure formatted here, so that a user sees
// the same function through any.
#pragma once

#include <cstddef>
#include <cstdint>

#include "batch.h"
#include "failure.h"
#include "steps.h"
#include "slots.h"

namespace call {
// What a MEX host puts before a module's error messages; the Octave binding
// puts it there itself, so that both read the same.
constexpr const char* functionName = "feedersweep";

// One input as the host describes it. The rules read nothing else of it.
struct Argument {
    // The host's name of its class ("double", "int32", "cell", ...), of the
    // host's array `array`; asked for only to word a refusal (a host may
    // copy it out for each asking: Octave's MEX interface does).
    const char* (*className)(const void* array) = nullptr;
    const void* array = nullptr;
    bool isDouble = false;       // of class double, full or sparse
    bool isNumeric = false;
    bool isComplex = false;
    bool isSparse = false;
    std::size_t elementCount = 0;
    double scalar = 0;  // the host's value of it, read only when holdsRealScalar()

    bool holdsRealScalar() const { return isNumeric && !isSparse && !isComplex && elementCount == 1; }
};

// What a checked call asks for: where its inputs and results live (filled
// in through the slot table: the inputs read in place, the results once
// created), the case count and the threads.
struct Plan {
    BatchIO io;
    std::int32_t columnCount = 0;
    std::size_t threads = 1;
    int outputCount = 1;  // the host always offers the first slot (ans), even when no output is requested
};

// Whether this processor runs this build's kernel (AVX2 and FMA on the
// x86-64 FMA build; always elsewhere), asked once; false with the
// refusal (feedersweep:cpu) when it does not. The study engine, which
// solves with the same kernel, checks it too.
bool checkProcessor(Failure& failure);

// Refuses a bad call, before anything is read or created: the processor,
// the number of inputs (inputCount, of which the first min(inputCount,
// maxInputs) are described in `inputs`) and outputs, classes, the count, the
// threads, the sizes. On success `plan` holds the count, the threads, the
// outputs to create and whether one start serves every case.
bool check(int outputsRequested, int inputCount, const Argument inputs[], Plan& plan, Failure& failure);

// Fills in the out-of-memory failure of that stage; returns false.
bool outOfMemory(Stage stage, Failure& failure);

// Solves the checked call into the outputs its BatchIO describes; any
// exception becomes its failure (out of memory or internal).
bool solve(const Plan& plan, Failure& failure);

}  // namespace call
