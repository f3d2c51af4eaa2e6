// The study functions' engine, whichever host calls it: one request of the
// m-code (make a plan's loads, a kind's uniforms or draws, solve a chunk,
// tell the host's block of cases) read from plain arrays and answered in
// arrays the host creates, in the call room's one order of a call's steps
// (call/steps.h). A binding is a host adaptor that views its inputs and
// creates its outputs, and runs runEngineCall; everything else, the layout
// of the requests and every identifier and message included, is here, so
// a binding for another language needs only an adaptor.
//
// Inputs, all real or complex full double arrays:
//   0 request  [what first count threads kind baseVoltage bandLow bandHigh outputs]
//              what: 1 loads, 2 uniforms, 3 draws, 4 chunk, 5 block;
//              cases first .. first+count-1 within 1 .. lastCase for what
//              a plan makes, 1 .. lastStudyCase for a chunk of given
//              loads; threads by the module's rule (threadRequest);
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
#include <cstdint>

#include "cases.h"
#include "chunk.h"
#include "kernel.h"
#include "steps.h"

namespace study {

// The engine's name, which a host puts before its messages (a MEX host
// does; the oct-file puts it there itself, so that both read the same).
constexpr const char* engineName = "feedersweep_engine";
// The last case of a study whose loads are given (an array or a handle):
// the study functions number cases in doubles, which hold every whole
// number up to 2^53. A plan's cases end at lastCase (cases.h).
constexpr std::uint64_t lastStudyCase = std::uint64_t{1} << 53;
// The most outputs a request has: a plan's draws, five per kind and the
// spread factors.
constexpr int mostOutputs = 5 * static_cast<int>(maxKinds) + 1;

struct EngineInput {
    InputParts parts;  // null real part: no such input, or an empty one
    std::size_t rows = 0, columns = 0;
    bool isDouble = false;  // full double, real or complex, of two dimensions
};

// How an output holds its numbers: real; complex, which a host may make
// real when every imaginary part is zero (Octave does); or complex kept so.
enum class OutputKind { real, complex, keptComplex };

// What the engine asks of its host: input(state, position) views one
// input in place; create(state, position, rows, columns, kind) creates an
// output and gives its parts, kept by the adaptor until it hands them over
// (it may throw, as out of memory). runEngineCall fills it in from a host
// adaptor; the engine's core, compiled once, calls through it.
struct EngineHost {
    EngineInput (*input)(void* state, int position) = nullptr;
    Parts (*create)(void* state, int position, std::size_t rows, std::size_t columns, OutputKind kind) = nullptr;
    void* state = nullptr;
    int inputCount = 0;
    int outputCount = 0;  // the outputs the caller asks for
};

// One request as call::runSteps takes it: read (the processor, the
// request, the plan, the inputs the request names, every check), create
// (every output, before any number is computed), compute. Refusals are
// feedersweep:engine:input for a request the m-code would never make, the
// identifiers of cases and study for what a plan or a chunk refuses, and
// feedersweep:study:memory.
class EngineCall {
public:
    explicit EngineCall(const EngineHost& host) : host_(host) {}

    bool read(Failure& failure);
    bool mayStartWorkers() const { return threads_ != 1; }
    bool create(Failure& failure);
    bool compute(Failure& failure);
    int outputCount() const { return created_; }
    static bool outOfMemory(call::Stage stage, Failure& failure);

private:
    // The host's numbers for a plan (its handles' results), handed to the
    // core as it asks for a range of cases.
    struct HostValues {
        const EngineInput* baseProfile;
        const EngineInput* sizes;     // one per kind
        const EngineInput* profiles;  // one per kind
    };
    static bool hostProfile(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                            std::size_t* rows, Failure& failure);
    static bool hostSizes(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                          Failure& failure);

    // Each throws std::invalid_argument for a request the m-code would
    // never make; read, create and compute turn it into the refusal.
    EngineInput input(int position) const;
    Parts make(int position, std::size_t rows, std::size_t columns, OutputKind kind);
    void readRequest();
    void readPlan();
    void readHostValues();
    void requirePlanRange() const;
    bool readRest(Failure& failure);
    void createAll();
    bool computeAll(Failure& failure);

    const EngineHost& host_;
    EngineInput request_, base_;
    double baseReal_[nodeCount] = {}, baseImag_[nodeCount] = {};
    EngineInput profiles_[maxKinds + 1], nodes_[maxKinds];
    EngineInput hostBase_, hostSizes_[maxKinds], hostProfiles_[maxKinds];
    HostValues values_{};
    PlanHandles handles_;
    Plan plan_;
    int what_ = 0, outputsAsked_ = 1, created_ = 0, keptOutputs_ = 0;
    std::uint64_t first_ = 1;
    std::size_t count_ = 0, threads_ = 1, kinds_ = 0, kind_ = 0;
    ChunkRequest chunk_;
    Parts outputs_[mostOutputs];
};

// One request of a host adaptor, in call::runSteps' order. The adaptor
// provides, besides arrangeWorkersEnd, handOver and release (call/steps.h):
//   EngineInput input(int position)   the input at `position`, viewed in
//                                     place; isDouble false for anything but
//                                     a full double array of two dimensions
//   Parts create(int position, std::size_t rows, std::size_t columns,
//                OutputKind kind)     the output at `position`, kept by the
//                                     adaptor until handed over
template <class Host>
bool runEngineCall(Host& host, int outputsRequested, int inputCount, Failure& failure) {
    EngineHost view;
    view.input = [](void* state, int position) { return static_cast<Host*>(state)->input(position); };
    view.create = [](void* state, int position, std::size_t rows, std::size_t columns, OutputKind kind) {
        return static_cast<Host*>(state)->create(position, rows, columns, kind);
    };
    view.state = &host;
    view.inputCount = inputCount;
    view.outputCount = outputsRequested;
    EngineCall engineCall(view);
    return call::runSteps(host, engineCall, failure);
}

}  // namespace study
