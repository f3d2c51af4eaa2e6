// The one order of a call's steps, whichever call it is (the module's,
// call/run.h; the study engine's, study/engine.h) and whichever host makes
// it: read and check the inputs, arrange the workers' end, create the
// outputs, compute into them, hand them to the host, with the one answer
// to each failure. A binding is a host adaptor that does each host step in
// its host's way; the call says what each step reads, creates and computes.
//
// A call provides:
//   bool read(Failure&)               the inputs described, checked and
//                                     viewed in place; false: refused
//   bool mayStartWorkers() const      whether compute may start a worker
//   bool create(Failure&)             every output created through the host
//   bool compute(Failure&)            the numbers, into the outputs; throws
//                                     nothing
//   int outputCount() const           the outputs to hand over
//   bool outOfMemory(Stage, Failure&) the call's words for running out of
//                                     memory at a stage; false
// A host adaptor provides:
//   void arrangeWorkersEnd()          before a call that may start worker
//                                     threads: make the host end them
//                                     before it unloads the binary
//   void handOver(int outputCount)    the first outputCount outputs to the
//                                     host's slots, all or none
//   void release()                    frees every output not handed over
// Any step that asks the host (reading, creating, handing over) may throw:
// in the host's hands that can only be running out of memory. The
// adaptor's own error function, which may not return, is called by the
// binding only after runSteps has returned and the adaptor is gone.
#pragma once

#include "failure.h"

namespace call {

// Where a call can run out of memory in its host's hands.
enum class Stage { readingInputs, creatingOutputs };

template <class Host, class Call>
bool runSteps(Host& host, Call& call, Failure& failure) {
    try {
        if (!call.read(failure)) return false;
    } catch (...) {
        return call.outOfMemory(Stage::readingInputs, failure);
    }
    // Before any output exists and before any worker does.
    if (call.mayStartWorkers()) host.arrangeWorkersEnd();
    // Until every output is created the call holds only plain values: a
    // host that ends the call inside a creation (MATLAB does when it cannot
    // create an array) leaves nothing behind.
    try {
        if (!call.create(failure)) {
            host.release();
            return false;
        }
    } catch (...) {
        host.release();
        return call.outOfMemory(Stage::creatingOutputs, failure);
    }
    if (!call.compute(failure)) {
        host.release();
        return false;
    }
    try {
        host.handOver(call.outputCount());
        return true;
    } catch (...) {
        host.release();
        return call.outOfMemory(Stage::creatingOutputs, failure);
    }
}

}  // namespace call
