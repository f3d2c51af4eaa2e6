// The host's side of the slot table: which argument of a call feeds which
// member of the call's BatchIO, and which result goes to which output slot,
// under what name, and when it is created. What a result holds per case (its
// rows, whether it is complex) is the solver's side, resultFields
// (solver/kernel.h); a binding learns both from here and writes neither
// down again. Adding an output is one row here, one in resultFields, its
// BatchIO member, what the kernel stores for it and the help's outputs.
#pragma once

#include "kernel.h"

namespace call {

// Positions count from 0, as a host hands its arguments to the module; the
// names are the ones messages use.
struct InputSlot {
    int position;
    const char* name;
    InputParts BatchIO::*parts;  // where it is read in place; null: never viewed
};

constexpr InputSlot inputSlots[] = {
    {0, "Z (branch impedances)", &BatchIO::branchImpedance},
    // Changes nothing, so its data are never asked for: a host may have to
    // convert an array to hand them out.
    {1, "spare (unused per-branch values)", nullptr},
    {2, "loads (node loads)", &BatchIO::nodeLoad},
    {3, "V0 (start voltages)", &BatchIO::nodeVoltageStart},
    {4, "n (case count)", nullptr},  // a value the rules read from its description
    {5, "threads", nullptr},         // likewise
};
constexpr int maxInputs = static_cast<int>(sizeof inputSlots / sizeof inputSlots[0]);
constexpr int requiredInputs = 5;

// Output k is created once the caller asks for more than k outputs; the
// first always, since a host offers its slot (ans) even to a call that asks
// for none (Plan::outputCount).
struct OutputSlot {
    int position;
    const char* name;
    Result result;
};

constexpr OutputSlot outputSlots[] = {
    {0, "S", Result::nodePower},
    {1, "V", Result::nodeVoltage},
    {2, "I", Result::branchCurrent},
    {3, "passes", Result::passes},
    {4, "change", Result::finalVoltageChange},
};
constexpr int maxOutputs = static_cast<int>(sizeof outputSlots / sizeof outputSlots[0]);

constexpr bool slotsInPositionOrder() {
    for (int i = 0; i < maxInputs; ++i)
        if (inputSlots[i].position != i) return false;
    for (int i = 0; i < maxOutputs; ++i)
        if (outputSlots[i].position != i) return false;
    return maxOutputs == resultCount;
}
static_assert(slotsInPositionOrder(), "slots are listed by position, one output for each result");

}  // namespace call
