// The study functions' engine, whichever host calls it: one request of the
// m-code (make a plan's loads, a kind's uniforms or draws, solve a chunk,
// tell the host's block of cases) read from plain arrays and answered in
// arrays the host creates. A binding is a host adaptor that views its
// inputs and creates its outputs (EngineHost); everything else, the
// layout of the requests included, is here, so a binding for another
// language needs only an adaptor.
//
// Inputs, all real or complex full double arrays:
//   0 request  [what first count threads kind baseVoltage bandLow bandHigh outputs]
//              what: 1 loads, 2 uniforms, 3 draws, 4 chunk, 5 block;
//              baseVoltage 0 for each case's source; outputs: 1 S, 2 V, 4 I
//   1 plan     [seed cycle spread spreadLow spreadHigh profileSource K, then
//              per kind: sign powerFactor fewest most drawnCount sizeFromHost
//              sizeLow sizeHigh profileSource]; a profile's source is 0
//              (none), 1 (the array given) or 2 (the host's values)
//   2 base loads (35), 3 the base loads' profile array
//   4 .. 3+K each kind's nodes, 4+K .. 3+2K each kind's profile array
//   4+2K the host's base profile values, then each kind's sizes, then each
//        kind's profile values (4+2K .. 4+4K; empty where none)
//   chunk only, after those: Z, loads (35 x count; empty: made from the
//        plan), V0 (35 x 1 or 35 x count)
// Outputs: loads: the loads; uniforms: units x count; draws: per kind node,
// size, power, present (1 or 0), installed, then the spread factors; chunk:
// passes, change, settled (1 or 0), minVoltage, minVoltageNode, maxVoltage,
// maxVoltageNode, sourcePower, losses, nodeMinVoltage, nodeMaxVoltage,
// nodeBelowBand, nodeAboveBand, S, V, I (empty unless asked for); block:
// the cases per call of the host's handles.
#pragma once

#include <cstddef>

#include "cases.h"
#include "kernel.h"

namespace study {

struct EngineInput {
    InputParts parts;  // null real part: no such input, or an empty one
    std::size_t rows = 0, columns = 0;
    bool isDouble = false;  // full double, real or complex
};

// How an output holds its numbers: real; complex, which a host may make
// real when every imaginary part is zero (Octave does); or complex kept so.
enum class OutputKind { real, complex, keptComplex };

// What the engine asks of its host: input(state, position) views one
// input in place; create(state, position, rows, columns, kind) creates an
// output and gives its parts, kept by the adaptor until it hands them over
// (it may throw, as out of memory). Every output is created before any
// number is computed.
struct EngineHost {
    EngineInput (*input)(void* state, int position) = nullptr;
    Parts (*create)(void* state, int position, std::size_t rows, std::size_t columns, OutputKind kind) = nullptr;
    void* state = nullptr;
    int inputCount = 0;
    int outputCount = 0;  // the outputs the caller asks for
};

// Answers one request; false with the failure (feedersweep:engine:input
// for a request the m-code would never make, the identifiers of cases and
// study for what a plan or a chunk refuses, feedersweep:study:memory).
bool runEngine(const EngineHost& host, Failure& failure);

}  // namespace study
