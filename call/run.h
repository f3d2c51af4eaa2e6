// One call of feedersweep, the same steps under every host, in the one
// order of call/steps.h: describe the inputs to the rules, view them in
// place, create the requested outputs, solve into them, hand them to the
// host. The binding is a host adaptor that does each step in its host's
// way.
//
// A host adaptor provides, besides arrangeWorkersEnd, handOver and release
// (call/steps.h):
//   Argument describe(int position)    the input at `position`, described
//   InputParts view(int position)      a checked full double input's parts,
//                                      read where they are
//   Parts create(int position, std::size_t rows, std::size_t columns,
//                bool isComplex)       the output of slot `position`, kept
//                                      by the adaptor until handed over; its
//                                      contents are written by the solve
#pragma once

#include <algorithm>
#include <cstddef>

#include "rules.h"
#include "slots.h"
#include "steps.h"

namespace call {

// The module's call as runSteps takes it: the rules, the slot table and
// the solve over one host adaptor.
template <class Host>
class ModuleCall {
public:
    ModuleCall(Host& host, int outputsRequested, int inputCount)
        : host_(host), outputsRequested_(outputsRequested), inputCount_(inputCount) {}

    bool read(Failure& failure) {
        Argument inputs[maxInputs];
        for (int position = 0; position < std::min(inputCount_, maxInputs); ++position)
            inputs[position] = host_.describe(position);
        // The rules may ask the host for a class name to word a refusal,
        // which a host may copy out and so fail to allocate.
        if (!check(outputsRequested_, inputCount_, inputs, plan_, failure)) return false;
        for (const InputSlot& slot : inputSlots)
            if (slot.parts) plan_.io.*slot.parts = host_.view(slot.position);
        return true;
    }

    bool mayStartWorkers() const { return plan_.threads != 1; }

    bool create(Failure&) {
        const std::size_t columns = static_cast<std::size_t>(plan_.columnCount);
        for (const OutputSlot& slot : outputSlots)
            if (slot.position < plan_.outputCount) {
                const ResultField& field = resultFields[static_cast<int>(slot.result)];
                plan_.io.*field.parts =
                    host_.create(slot.position, static_cast<std::size_t>(field.rows), columns, field.isComplex);
            }
        return true;
    }

    bool compute(Failure& failure) { return solve(plan_, failure); }
    int outputCount() const { return plan_.outputCount; }
    static bool outOfMemory(Stage stage, Failure& failure) { return call::outOfMemory(stage, failure); }

private:
    Host& host_;
    int outputsRequested_, inputCount_;
    Plan plan_;
};

template <class Host>
bool runCall(Host& host, int outputsRequested, int inputCount, Failure& failure) {
    ModuleCall<Host> moduleCall(host, outputsRequested, inputCount);
    return runSteps(host, moduleCall, failure);
}

}  // namespace call
