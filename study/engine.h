// The study functions' engine, whichever host calls it: one request of the
// m-code (make a plan's loads, a kind's uniforms or draws, solve a chunk,
// tell the host's block of cases, digest a plan) read by name and answered in arrays the
// host creates, in the call room's one order of a call's steps
// (call/steps.h). A binding is a host adaptor that describes its values,
// finds a field of a struct by name and copies out text, creates its
// outputs, and runs runEngineCall; everything else, the names of the
// requests' fields and every identifier and message included, is here, so
// a binding for another language needs only an adaptor.
//
// feedersweep_engine(request, plan): two inputs, each read by name through
// the table of study/protocol.h, which names every field once with its
// form and bounds.
//   request  a struct scalar: what ('loads', 'uniforms', 'draws', 'chunk',
//            'block' or 'digest'; 'cases' and 'planFields' check a study's
//            n and a plan's field names); the cases first ..
//            first+count-1, within 1 .. lastCase for what a plan makes, 1 .. lastStudyCase for a
//            chunk of given loads; threads by the module's rule
//            (threadRequest); kind (uniforms); hostValues, the numbers of
//            the plan's handles for those cases (loads, draws); and for a
//            chunk baseVoltage (0: each case's source), band [low high],
//            keep (letters of 'SVI'), Z, loads (35 x count; []: made from
//            the plan) and V0 (35 x 1 or 35 x count); for a digest texts,
//            the texts of the plan's handles; for studyOptions and
//            summaryOptions the options given to feedersweep_study or
//            feedersweep_summary (options, checked by study/options.h)
//   plan     the plan feedersweep_cases makes, as it is: base, Profile,
//            Cycle, Spread, Seed and Add (its kinds: sign, PowerFactor,
//            Units, Nodes, Size, Profile), for a digest its format too; []
//            for a chunk of given loads
// Outputs: loads: the loads; uniforms: units x count; draws: per kind node,
// size, power, present (1 or 0), installed, then the spread factors; chunk:
// passes, change, settled (1 or 0), minVoltage, minVoltageNode, maxVoltage,
// maxVoltageNode, sourcePower, losses, nodeMinVoltage, nodeMaxVoltage,
// nodeBelowBand, nodeAboveBand, S, V, I (empty unless kept), then, when
// asked for, the progress line's [shownAt shown] after the chunk; block:
// the cases per call of the host's handles; digest: the plan's digest
// (study/digest.h), its 14 characters' codes in a row of doubles, from
// the plan and the request's texts of its handles; studyOptions,
// summaryOptions: 1 (the options given are as the function takes them).
// hosting (its fields in protocol.h's hosting): capacityByCase,
// limitByCase, elementByCase (35 x count), baseViolations (1 x count),
// then per node capacity, bindingCase, limit, element, unbounded (35 x 1),
// loadFlows, and with perCriterion byCriterion (35 x 6, each criterion's
// capacity alone in the order of the violation bits); hostingOptions: 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cases.h"
#include "chunk.h"
#include "digest.h"
#include "hosting.h"
#include "kernel.h"
#include "steps.h"
#include "fingerprint.h"
#include "summary.h"

namespace study {

// A run stopped because its host was interrupted: the adaptor answers it
// in its host's own way (Octave's interrupt) once the engine has returned.
constexpr const char* interruptedIdentifier = "feedersweep:study:interrupted";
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

// What a host's value is, as far as the engine tells values apart.
enum class ValueKind {
    missing,    // no such input or field
    doubles,    // a full double array of two dimensions, real or complex
    logical,    // a full logical array of two dimensions
    text,       // a char array of two dimensions
    structure,  // a struct array of two dimensions
    handle,     // a function handle
    other,      // anything else: another class, sparse, more dimensions
};

// One value of the host's, described: `host` is the host's own reference,
// handed back to field and text; rows x columns its elements.
struct EngineValue {
    const void* host = nullptr;
    ValueKind kind = ValueKind::missing;
    std::size_t rows = 0, columns = 0;
    InputParts parts;    // doubles: viewed in place (a null real part for an empty array)
    bool truth = false;  // logical: whether its first element is true
};

// How an output holds its numbers: real; complex, which a host may make
// real when every imaginary part is zero (Octave does); or complex kept so.
enum class OutputKind { real, complex, keptComplex };

// What the engine asks of its host. input(state, position) describes an
// input; field(state, structure, element, name) the field `name` of element
// `element` of a struct array (missing when it has no such field; a field
// that holds nothing, as MATLAB may keep [], an empty double array);
// text(state, value, out, capacity) copies a char row into out with its
// terminating zero, false when it does not fit; create(state, position,
// rows, columns, kind, whole) creates an output and gives its parts (whole:
// the engine writes every element, so the host need not clear them first,
// a first write the engine's threads then make), kept by the
// adaptor until it hands them over (it may throw, as out of memory).
// print(state, text) shows text as the host's output (progress);
// interrupted(state) tells whether the user asked the host to stop (its
// Ctrl-C), leaving the request to the host to answer once the engine has
// returned (interruptedIdentifier).
// runEngineCall fills it in from a host adaptor; the engine's core,
// compiled once, calls through it.
struct EngineHost {
    EngineValue (*input)(void* state, int position) = nullptr;
    EngineValue (*field)(void* state, const EngineValue& structure, std::size_t element, const char* name) = nullptr;
    bool (*text)(void* state, const EngineValue& value, char* out, std::size_t capacity) = nullptr;
    Parts (*create)(void* state, int position, std::size_t rows, std::size_t columns, OutputKind kind,
                    bool whole) = nullptr;
    void (*print)(void* state, const char* text) = nullptr;
    bool (*interrupted)(void* state) = nullptr;
    bool tellsInterrupts = false;  // whether interrupted can ever be true
    void* state = nullptr;
    int inputCount = 0;
    int outputCount = 0;  // the outputs the caller asks for
};

namespace protocol {
struct Field;
}

// One request as call::runSteps takes it: read (the processor, the
// request, the plan, the fields the request names, every check), create
// (every output, before any number is computed), compute. Refusals are
// those of study/protocol.h for a request the m-code would never make, the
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
        EngineValue baseProfile;
        EngineValue sizes[maxKinds];
        EngineValue profiles[maxKinds];
    };
    static bool hostProfile(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                            std::size_t* rows, Failure& failure);
    static bool hostSizes(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                          Failure& failure);

    // Each refuses (throws std::invalid_argument, with the field's
    // refusal kept) what the m-code would never make; read, create and
    // compute turn it into the failure.
    [[noreturn]] void refuse(const protocol::Field& field);
    [[noreturn]] void refuse() const;
    [[noreturn]] void refuseKind(const char* identifier, const char* format, ...);
    EngineValue field(const EngineValue& structure, const protocol::Field& field, std::size_t element = 0);
    EngineValue doubles(const EngineValue& structure, const protocol::Field& field, std::size_t element = 0);
    double number(const EngineValue& structure, const protocol::Field& field, std::size_t element = 0);
    bool flag(const EngineValue& structure, const protocol::Field& field, std::size_t element = 0);
    Profile::Source range(const EngineValue& structure, const protocol::Field& field, double bounds[2],
                          std::size_t element = 0);
    EngineValue structures(const EngineValue& structure, const protocol::Field& field);
    int choice(const EngineValue& structure, const protocol::Field& field, std::size_t element = 0);
    unsigned letters(const EngineValue& structure, const protocol::Field& field);
    void textOf(const EngineValue& structure, const protocol::Field& field, char* out, std::size_t room,
                std::size_t element = 0);
    Curve curveOf(const EngineValue& add, const protocol::Field& field, std::size_t k);
    void readControl();
    bool controlled() const;  // a chunk of a plan whose kinds carry curves
    int controlAt() const;    // where its control figures are
    bool checkStudyCount(Failure& failure);
    void readRun();
    void readLimits();
    // Whether the chunk asks a limit (not only the installed powers).
    bool limitAsked() const {
        return chunk_.ampacity || chunk_.reverseFlowLimit == chunk_.reverseFlowLimit ||
               chunk_.voltageChangeLimit == chunk_.voltageChangeLimit;
    }
    void readLimitsSummary();
    bool checkLimitsSummary(Failure& failure) const;
    bool solveRun(const CaseFigures& figures, NodeFigures& nodes, LimitFigures& limits, Failure& failure);
    void showProgress(std::uint64_t done, bool last);
    bool checkPlanFields(Failure& failure);
    Profile profileOf(const EngineValue& structure, const protocol::Field& field, std::size_t element,
                      std::size_t rows);
    Parts make(int position, std::size_t rows, std::size_t columns, OutputKind kind, bool whole = false);
    void readRequest();
    void readPlan();
    void readKind(const EngineValue& add, std::size_t k);
    void readHostValues();
    void readDigest();
    void requirePlanRange() const;
    bool readRest(Failure& failure);
    void createAll();
    bool computeAll(Failure& failure);

    const EngineHost& host_;
    std::chrono::steady_clock::time_point started_;
    const protocol::Field* refused_ = nullptr;  // the field refused; null: the request as a whole
    // A unit kind refused by the plan's own rules (refuseKind).
    bool kindRefused_ = false;
    Failure kindRefusal_;
    EngineValue request_, planGiven_;
    double baseReal_[nodeCount] = {}, baseImag_[nodeCount] = {};
    HostValues values_{};
    PlanHandles handles_;
    Plan plan_;
    int what_ = 0, outputsAsked_ = 1, created_ = 0, keptOutputs_ = 0;
    std::uint64_t first_ = 1;
    std::size_t count_ = 0, threads_ = 1, kinds_ = 0, kind_ = 0;
    ChunkRequest chunk_;
    // The chunk's place in its run (request::run): loads and V0 from their
    // column `column`, solved `piece` cases at a time, progress shown.
    struct Run {
        bool given = false;
        std::uint64_t column = 1, done = 0, total = 0;
        std::size_t piece = 0, shown = 0;
        int progress = 0;
        double elapsed = 0, shownAt = -1;
        bool endLine = false;
    } run_;
    // The limits the chunk asks (request::limits), read into chunk_; the
    // chosen branches' mask lives here.
    bool limitsGiven_ = false, installedAsked_ = false;
    double reverseBranches_[branchCount] = {};
    LimitSummary limitSummary_;
    double probes_[probeCount] = {};
    // hostingTable: the table read, in the host's arrays.
    const double* tableCapacities_ = nullptr;
    const double* tableGroup_ = nullptr;
    std::size_t tableRows_ = 0, tableCount_ = 0, tableGroups_ = 0;
    double tableShare_ = 0;
    std::size_t probeCount_ = 0;
    DigestText digest_ = {};
    Parts outputs_[mostOutputs];
    std::size_t outputElements_[mostOutputs] = {};
    bool outputWhole_[mostOutputs] = {};
    // The hosting request: the search, what it reads that the host's
    // arrays do not hold as the core takes it, and its progress line.
    bool readHosting(Failure& failure);
    void createHosting();
    bool computeHosting(Failure& failure);
    void showHostingProgress(std::uint64_t done, bool ending);
    HostingRequest hosting_;
    double hostingNodes_[nodeCount] = {}, hostingAmpacity_[branchCount] = {},
           hostingBranches_[branchCount] = {};
    std::vector<double> shape_;
    bool perCriterion_ = false;
    int hostingProgress_ = 0;
    double hostingShownAt_ = -1;
    std::size_t hostingShown_ = 0;
    std::uint64_t hostingTotal_ = 0;
};

// One request of a host adaptor, in call::runSteps' order. The adaptor
// provides, besides arrangeWorkersEnd, handOver and release (call/steps.h):
//   EngineValue input(int position)   the input at `position`, described
//                                     (a double array viewed in place)
//   EngineValue field(const EngineValue& structure, std::size_t element,
//                     const char* name)
//                                     a field of a struct array's element,
//                                     described; missing where there is
//                                     no such field
//   bool text(const EngineValue& value, char* out, std::size_t capacity)
//                                     a char row's characters, ended by a
//                                     zero; false when they do not fit
//   Parts create(int position, std::size_t rows, std::size_t columns,
//                OutputKind kind, bool whole)
//                                     the output at `position`, kept by the
//                                     adaptor until handed over; whole: the
//                                     engine writes every element
//   void print(const char* text)      text shown as the host's output
//   bool interrupted()                whether the host was asked to stop
//   static constexpr bool tellsInterrupts
//                                     whether interrupted can ever be true
template <class Host>
bool runEngineCall(Host& host, int outputsRequested, int inputCount, Failure& failure) {
    EngineHost view;
    view.input = [](void* state, int position) { return static_cast<Host*>(state)->input(position); };
    view.field = [](void* state, const EngineValue& structure, std::size_t element, const char* name) {
        return static_cast<Host*>(state)->field(structure, element, name);
    };
    view.text = [](void* state, const EngineValue& value, char* out, std::size_t capacity) {
        return static_cast<Host*>(state)->text(value, out, capacity);
    };
    view.create = [](void* state, int position, std::size_t rows, std::size_t columns, OutputKind kind,
                     bool whole) { return static_cast<Host*>(state)->create(position, rows, columns, kind, whole); };
    view.print = [](void* state, const char* text) { static_cast<Host*>(state)->print(text); };
    view.interrupted = [](void* state) { return static_cast<Host*>(state)->interrupted(); };
    view.tellsInterrupts = Host::tellsInterrupts;
    view.state = &host;
    view.inputCount = inputCount;
    view.outputCount = outputsRequested;
    EngineCall engineCall(view);
    return call::runSteps(host, engineCall, failure);
}

}  // namespace study
