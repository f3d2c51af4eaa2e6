// One call of feedersweep, the same steps under every host: describe the
// inputs to the rules, view them in place, create the requested outputs,
// solve into them, hand them to the host. The binding is a host adaptor
// that does each step in its host's way, and runCall is the one order of
// them, with the one answer to each failure.
//
// A host adaptor provides:
//   Argument describe(int position)    the input at `position`, described
//   InputParts view(int position)      a checked full double input's parts,
//                                      read where they are
//   Parts create(int position, std::size_t rows, std::size_t columns,
//                bool isComplex)       the output of slot `position`, kept
//                                      by the adaptor until handed over; its
//                                      contents are written by the solve
//   void arrangeWorkersEnd()           before a call that may start worker
//                                      threads: make the host end them
//                                      before it unloads the module
//   void handOver(int outputCount)     the first outputCount outputs to the
//                                      host's slots, all or none
//   void release()                     frees every output not handed over
// Any of describe, view, create and handOver may throw: in the host's hands
// that can only be running out of memory. The adaptor's own error function,
// which may not return, is called by the binding only after runCall has
// returned and the adaptor is gone.
#pragma once

#include <algorithm>
#include <cstddef>

#include "rules.h"
#include "slots.h"

namespace call {

template <class Host>
bool runCall(Host& host, int outputsRequested, int inputCount, Failure& failure) {
    Plan plan;
    try {
        Argument inputs[maxInputs];
        for (int position = 0; position < std::min(inputCount, maxInputs); ++position)
            inputs[position] = host.describe(position);
        // The rules may ask the host for a class name to word a refusal,
        // which a host may copy out and so fail to allocate.
        if (!check(outputsRequested, inputCount, inputs, plan, failure)) return false;
        for (const InputSlot& slot : inputSlots)
            if (slot.parts) plan.io.*slot.parts = host.view(slot.position);
    } catch (...) {
        return outOfMemory(Stage::readingInputs, failure);
    }
    // Before any output exists and before any worker does.
    if (plan.threads != 1) host.arrangeWorkersEnd();
    // Until every output is created the call holds only plain values: a
    // host that ends the call inside a creation (MATLAB does when it cannot
    // create an array) leaves nothing behind.
    const std::size_t columns = static_cast<std::size_t>(plan.columnCount);
    try {
        for (const OutputSlot& slot : outputSlots)
            if (slot.position < plan.outputCount) {
                const ResultField& field = resultFields[static_cast<int>(slot.result)];
                plan.io.*field.parts =
                    host.create(slot.position, static_cast<std::size_t>(field.rows), columns, field.isComplex);
            }
    } catch (...) {
        host.release();
        return outOfMemory(Stage::creatingOutputs, failure);
    }
    if (!solve(plan, failure)) {
        host.release();
        return false;
    }
    try {
        host.handOver(plan.outputCount);
        return true;
    } catch (...) {
        host.release();
        return outOfMemory(Stage::creatingOutputs, failure);
    }
}

}  // namespace call
