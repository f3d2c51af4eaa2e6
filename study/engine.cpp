#include "engine.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "options.h"
#include "batch.h"
#include "fingerprint.h"
#include "protocol.h"
#include "rules.h"
#include "schedule.h"

namespace study {

namespace P = protocol;

namespace {

// In the order of the words of P::request::what, from 1.
enum Request { loadsRequest = 1, uniformsRequest, drawsRequest, chunkRequest, blockRequest, casesRequest,
               planFieldsRequest, feederRequest, interruptsRequest, digestRequest, studyOptionsRequest,
               summaryOptionsRequest, limitsSummaryRequest, hostingRequest, hostingOptionsRequest, probesRequest, timeMapRequest, hostingTableRequest };
// In the order of the letters of P::request::keep.
enum { outputS = 1, outputV = 2, outputI = 4 };
// The per-case figures (passes .. losses), the node figures, then S, V, I.
constexpr int plainFigures = 7, nodeFiguresAt = 9, keptAt = 13, chunkOutputs = 16;
// With limits, after the progress line's state: per case maxLoading,
// maxLoadingBranch, maxVoltageChange, violations, installed (kinds x count);
// branchMaxCurrent, branchOverAmpacity, reverseFlowCount,
// branchReverseCount, nodeChangeCount.
constexpr int limitsAt = chunkOutputs + 1, limitOutputs = 10;
// A controlled plan's: controlSolves, reactivePower, curtailed, controlled.
constexpr int controlOutputs = 4;
// Room for the longest word of a request (what's), with its ending zero.
constexpr std::size_t textRoom = 16;
// Room for a plan's format ('feedersweep_cases plan 1'), with its ending
// zero and room to spare.
constexpr std::size_t formatRoom = 64;

std::size_t elements(const EngineValue& value) { return value.rows * value.columns; }

double at(const EngineValue& value, std::size_t i) { return value.parts.real[i * value.parts.stride]; }

bool within(double value, const P::Field& field) {
    return value >= field.lowest && value <= field.highest && !((field.also & P::notZero) && value == 0);
}

// Within the bounds first, so the conversion is defined (every whole
// field's bounds lie within 2^53 of 0). No floor: the macOS bundle may
// import only the system functions its stubs list.
bool whole(double value, const P::Field& field) {
    return within(value, field) && static_cast<double>(static_cast<std::int64_t>(value)) == value;
}

// The length of the word that starts at `word`, up to a space or the end.
std::size_t wordLength(const char* word) {
    std::size_t length = 0;
    while (word[length] && word[length] != ' ') ++length;
    return length;
}

// Where the word after `word` starts (the end, after the last).
const char* nextWord(const char* word) {
    const std::size_t length = wordLength(word);
    return word + length + (word[length] == ' ');
}

bool sameText(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool realScalar(const EngineValue& value) {
    return value.kind == ValueKind::doubles && elements(value) == 1 && !value.parts.imag;
}

bool refusal(const P::Refusal& refusal, Failure& failure) {
    return fail(failure, refusal.identifier, "%s", refusal.message);
}


// A line of text into `out`, through vsnprintf alone (the macOS bundle
// imports no snprintf).
void format(char* out, std::size_t room, const char* pattern, ...) {
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(out, room, pattern, arguments);
    va_end(arguments);
}

using Clock = std::chrono::steady_clock;

// How a plan's cases map to time: the steps of its longest profile given
// as numbers (a handle's are the host's, unseen here); more than one, and
// the summary dates a cycled plan's case by its step.
std::size_t timeSteps(const Plan& plan) {
    std::size_t steps = plan.profile.source == Profile::Source::array ? plan.profile.columns : 0;
    for (std::size_t k = 0; k < plan.kinds.size(); ++k) {
        const Profile& profile = plan.kinds[k].profile;
        if (profile.source == Profile::Source::array && profile.columns > steps) steps = profile.columns;
    }
    return steps;
}

// Each node's parent and the branch that feeds it (NaN for the source,
// which has none) and its electrical distance from the source, ohm: the sum of the moduli of the
// branches' impedances on its path, the axis along which a picture of the
// feeder draws its branches as lines (a voltage falls along it, not along
// the nodes' numbers).
void feederDrawing(InputParts impedance, double* parent, double* distance, double* feedingBranch) {
    parent[0] = feedingBranch[0] = std::numeric_limits<double>::quiet_NaN();
    distance[0] = 0;
    for (std::size_t b = 0; b < branchCount; ++b) {
        const BranchEnds& branch = feederBranches[b];
        const double z = std::hypot(impedance.real[b * impedance.stride],
                                    impedance.imag ? impedance.imag[b * impedance.stride] : 0.0);
        parent[branch.child] = branch.parent;
        feedingBranch[branch.child] = static_cast<double>(b);
        // In sweep order a parent's distance is known before its children's.
        distance[branch.child] = distance[branch.parent] + z;
    }
}

}  // namespace

bool EngineCall::outOfMemory(call::Stage, Failure& failure) {
    return fail(failure, "feedersweep:study:memory",
                "The cases asked for do not fit in memory; run the study in slices ('Slice'), keep fewer outputs "
                "('Keep') or give a smaller 'ChunkSize'.");
}

// The m-code computes the host's numbers for the very block the engine is
// asked about.
bool EngineCall::hostProfile(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                             std::size_t* rows, Failure& failure) {
    const HostValues& values = *static_cast<HostValues*>(state);
    const EngineValue& given = kind == 0 ? values.baseProfile : values.profiles[kind - 1];
    if (given.columns != count || given.parts.imag || (given.rows != 1 && given.rows != nodeCount))
        return refusal((kind == 0 ? P::hostValues::profile : P::hostValues::kindProfile).refusal, failure);
    *rows = given.rows;
    for (std::size_t i = 0; i < given.rows * count; ++i) out[i] = at(given, i);
    return true;
}

bool EngineCall::hostSizes(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                           Failure& failure) {
    const EngineValue& given = static_cast<HostValues*>(state)->sizes[kind - 1];
    if (elements(given) != count || given.parts.imag) return refusal(P::hostValues::sizes.refusal, failure);
    for (std::size_t i = 0; i < count; ++i) out[i] = at(given, i);
    return true;
}

bool EngineCall::read(Failure& failure) {
    started_ = Clock::now();
    if (!call::checkProcessor(failure)) return false;
    try {
        readRequest();
        return readRest(failure);
    } catch (const std::invalid_argument&) {
        if (kindRefused_) {
            failure = kindRefusal_;
            return false;
        }
        return refusal(refused_ ? refused_->refusal : P::theirs, failure);
    }
}

// A unit kind the plan's rules refuse, in feedersweep_cases' words;
// identifier a literal, which outlives the call.
void EngineCall::refuseKind(const char* identifier, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(kindRefusal_.message, sizeof kindRefusal_.message, format, arguments);
    va_end(arguments);
    kindRefusal_.identifier = identifier;
    kindRefused_ = true;
    throw std::invalid_argument(identifier);
}

bool EngineCall::create(Failure& failure) {
    try {
        createAll();
        return true;
    } catch (const std::invalid_argument&) {
        return refusal(P::theirs, failure);
    }
}

// The core's own buffers (a chunk's are its threads') are all it can run
// out of here: no host function is called once the outputs exist.
bool EngineCall::compute(Failure& failure) {
    try {
        return computeAll(failure);
    } catch (...) {
        return outOfMemory(call::Stage::creatingOutputs, failure);
    }
}

// Thrown as a standard exception, whose type information the C++ runtime
// has (the macOS bundle may import only what its stubs list).
void EngineCall::refuse(const P::Field& field) {
    refused_ = &field;
    throw std::invalid_argument(field.name);
}

void EngineCall::refuse() const { throw std::invalid_argument("not a request of the study functions"); }

EngineValue EngineCall::field(const EngineValue& structure, const P::Field& field, std::size_t element) {
    if (structure.kind != ValueKind::structure || element >= elements(structure)) refuse(field);
    const EngineValue value = host_.field(host_.state, structure, element, field.name);
    if (value.kind == ValueKind::missing && !(field.also & P::optional)) refuse(field);
    return value;
}

EngineValue EngineCall::doubles(const EngineValue& structure, const P::Field& field, std::size_t element) {
    const EngineValue value = this->field(structure, field, element);
    if (value.kind != ValueKind::doubles || (elements(value) == 0 && !(field.also & P::orEmpty))) refuse(field);
    return value;
}

// A whole or real number within its bounds; threads as given, for the
// module's rule.
double EngineCall::number(const EngineValue& structure, const P::Field& field, std::size_t element) {
    const EngineValue value = this->field(structure, field, element);
    if (!realScalar(value)) refuse(field);
    const double x = at(value, 0);
    if ((field.form == P::whole && !whole(x, field)) || (field.form == P::real && !within(x, field))) refuse(field);
    return x;
}

bool EngineCall::flag(const EngineValue& structure, const P::Field& field, std::size_t element) {
    const EngineValue value = this->field(structure, field, element);
    if (value.kind == ValueKind::logical && elements(value) == 1) return value.truth;
    if (!realScalar(value)) refuse(field);
    return at(value, 0) != 0;
}

// [low high] into bounds (array), [] (none) or a function handle (host),
// as the field allows.
Profile::Source EngineCall::range(const EngineValue& structure, const P::Field& field, double bounds[2],
                                  std::size_t element) {
    const EngineValue value = this->field(structure, field, element);
    if (value.kind == ValueKind::handle && (field.also & P::orHandle)) return Profile::Source::host;
    if (value.kind == ValueKind::doubles && elements(value) == 0 && (field.also & P::orEmpty))
        return Profile::Source::none;
    if (value.kind != ValueKind::doubles || value.parts.imag || elements(value) != 2) refuse(field);
    bounds[0] = at(value, 0);
    bounds[1] = at(value, 1);
    if (!within(bounds[0], field) || !within(bounds[1], field) || !(bounds[0] <= bounds[1])) refuse(field);
    return Profile::Source::array;
}

EngineValue EngineCall::structures(const EngineValue& structure, const P::Field& field) {
    const EngineValue value = this->field(structure, field);
    if (value.kind == ValueKind::missing) return value;  // an optional field, missing
    if (value.kind != ValueKind::structure || !within(static_cast<double>(elements(value)), field)) refuse(field);
    return value;
}

// A text field's characters, at most room - 1 of them.
void EngineCall::textOf(const EngineValue& structure, const P::Field& field, char* out, std::size_t room,
                        std::size_t element) {
    const EngineValue value = this->field(structure, field, element);
    if (value.kind != ValueKind::text || value.rows > 1 || !host_.text(host_.state, value, out, room)) refuse(field);
}

namespace {

// Appends `length` characters of `text` to the string `out` of `room`
// bytes, as many as fit (the macOS bundle imports no snprintf).
void append(char* out, std::size_t room, const char* text, std::size_t length) {
    const std::size_t used = std::strlen(out);
    if (used + 1 >= room) return;
    if (length > room - used - 1) length = room - used - 1;
    std::memcpy(out + used, text, length);
    out[used + length] = '\0';
}
void append(char* out, std::size_t room, const char* text) { append(out, room, text, std::strlen(text)); }

// Whether `words` (space-separated) holds `name` (of `length` characters).
bool holdsWord(const char* words, const char* name, std::size_t length) {
    for (const char* word = words; *word; word = nextWord(word))
        if (wordLength(word) == length && sameText(word, name, length)) return true;
    return false;
}

// Whether name a comes before name b in character order, as the hosts sort
// names.
bool precedes(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
    for (std::size_t i = 0; i < aLength && i < bLength; ++i)
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    return aLength < bLength;
}

// Appends to `out` (of `room` bytes) each name of `words` that `against`
// lacks, in character order (as the hosts sort names), after `before`,
// with " and " between them.
void appendMissing(const char* words, const char* against, const char* before, char* out, std::size_t room) {
    const char* last = nullptr;
    std::size_t lastLength = 0;
    for (;;) {
        // The next name after `last` in character order.
        const char* next = nullptr;
        std::size_t nextLength = 0;
        for (const char* word = words; *word; word = nextWord(word)) {
            const std::size_t letters = wordLength(word);
            if (!holdsWord(against, word, letters) && (!last || precedes(last, lastLength, word, letters)) &&
                (!next || precedes(word, letters, next, nextLength))) {
                next = word;
                nextLength = letters;
            }
        }
        if (!next) return;
        if (out[0]) append(out, room, " and ");
        append(out, room, before);
        append(out, room, next, nextLength);
        last = next;
        lastLength = nextLength;
    }
}

}  // namespace

bool EngineCall::checkStudyCount(Failure& failure) {
    const double n = number(request_, P::request::n);
    const bool forPlan = flag(request_, P::request::forPlan);
    char given[sizeof failure.message];
    textOf(request_, P::request::given, given, sizeof given);
    const std::uint64_t last = forPlan ? lastCase : lastStudyCase;
    if (n >= 0 && n <= static_cast<double>(last) && n == static_cast<double>(static_cast<std::uint64_t>(n))) return true;
    return fail(failure, P::studyCountIdentifier, "n must be a whole number from 0 to 2^%d for %s; given %s.",
                forPlan ? 42 : 53, forPlan ? "a plan of feedersweep_cases" : "array or handle loads", given);
}

bool EngineCall::checkPlanFields(Failure& failure) {
    char given[sizeof failure.message];
    textOf(request_, P::request::fields, given, sizeof given);
    // What the plan lacks (but may lack), then what no plan has.
    char required[sizeof failure.message] = {};
    for (const char* word = P::planFieldNames; *word; word = nextWord(word)) {
        const std::size_t letters = wordLength(word);
        if (!holdsWord(P::planFieldsOptional, word, letters)) {
            if (required[0]) append(required, sizeof required, " ");
            append(required, sizeof required, word, letters);
        }
    }
    char known[sizeof failure.message] = {};
    append(known, sizeof known, P::planFieldNames);
    append(known, sizeof known, " ");
    append(known, sizeof known, P::planFieldsOfEarlierPlans);
    char problems[sizeof failure.message] = {};
    appendMissing(required, given, "lacks ", problems, sizeof problems);
    appendMissing(given, known, "has ", problems, sizeof problems);
    if (!problems[0]) return true;
    char listed[sizeof failure.message] = {};
    for (const char* word = P::planFieldNames; *word; word = nextWord(word)) {
        if (listed[0]) append(listed, sizeof listed, ", ");
        append(listed, sizeof listed, word, wordLength(word));
    }
    return fail(failure, P::planFieldsIdentifier,
                "A plan of feedersweep_cases has the fields %s; this one %s. Make the plan again with feedersweep_cases.",
                listed, problems);
}

// Which of a word field's words the value is, from 0.
int EngineCall::choice(const EngineValue& structure, const P::Field& field, std::size_t element) {
    char given[textRoom];
    textOf(structure, field, given, sizeof given, element);
    const std::size_t length = std::strlen(given);
    int index = 0;
    for (const char* word = field.words; *word; word = nextWord(word), ++index)
        if (wordLength(word) == length && length > 0 && sameText(word, given, length)) return index;
    refuse(field);
}

// The letters of a letters field the value holds, as bits (the first
// letter 1, the next 2, ...).
unsigned EngineCall::letters(const EngineValue& structure, const P::Field& field) {
    char given[textRoom];
    textOf(structure, field, given, sizeof given);
    unsigned bits = 0;
    for (const char* letter = given; *letter; ++letter) {
        unsigned bit = 0;
        for (std::size_t k = 0; field.words[k]; ++k)
            if (field.words[k] == *letter) bit = 1u << k;
        if (!bit || (bits & bit)) refuse(field);
        bits |= bit;
    }
    return bits;
}

// None, an array of 1 or `rows` rows and a column or more, or the host's.
Profile EngineCall::profileOf(const EngineValue& structure, const P::Field& field, std::size_t element,
                              std::size_t rows) {
    const EngineValue value = this->field(structure, field, element);
    Profile profile;
    if (value.kind == ValueKind::handle && (field.also & P::orHandle)) {
        profile.source = Profile::Source::host;
        profile.rows = rows;
    } else if (value.kind == ValueKind::doubles && elements(value) == 0 && (field.also & P::orEmpty)) {
        profile.source = Profile::Source::none;
    } else {
        if (value.kind != ValueKind::doubles || value.parts.imag || (value.rows != 1 && value.rows != rows))
            refuse(field);
        profile.source = Profile::Source::array;
        profile.values = value.parts.real;  // stride 1: a real array
        profile.rows = value.rows;
        profile.columns = value.columns;
    }
    return profile;
}

Parts EngineCall::make(int position, std::size_t rows, std::size_t columns, OutputKind kind, bool whole) {
    if (position >= outputsAsked_) refuse();
    outputs_[position] = host_.create(host_.state, position, rows, columns, kind, whole);
    outputElements_[position] = rows * columns;
    outputWhole_[position] = whole;
    created_ = position + 1;
    return outputs_[position];
}

void EngineCall::readRequest() {
    if (host_.inputCount != 2) refuse();
    request_ = host_.input(host_.state, 0);
    planGiven_ = host_.input(host_.state, 1);
    if (request_.kind != ValueKind::structure || elements(request_) != 1) refuse();
    what_ = choice(request_, P::request::what) + 1;
    outputsAsked_ = host_.outputCount < 1 ? 1 : host_.outputCount;
    if (what_ == blockRequest || what_ == casesRequest || what_ == planFieldsRequest || what_ == feederRequest ||
        what_ == interruptsRequest || what_ == digestRequest)
        return;
    if (what_ == probesRequest || what_ == timeMapRequest || what_ == hostingTableRequest) return;  // no cases
    if (what_ == studyOptionsRequest || what_ == summaryOptionsRequest || what_ == limitsSummaryRequest)
        return;  // no cases
    if (what_ == hostingOptionsRequest) return;
    if (what_ == hostingRequest) {  // its cases are its loads' columns
        if (!threadRequest(number(request_, P::request::threads), threads_)) refuse(P::request::threads);
        return;
    }
    first_ = static_cast<std::uint64_t>(number(request_, P::request::first));
    count_ = static_cast<std::size_t>(number(request_, P::request::count));
    // In whole numbers: in doubles, 2^53 - 1 + 2 rounds to 2^53.
    if (first_ - 1 + count_ > lastStudyCase) refuse(P::request::count);
    // The module's own rule: any whole count of 0 or more, at most maxThreads.
    if ((what_ == loadsRequest || what_ == drawsRequest || what_ == chunkRequest) &&
        !threadRequest(number(request_, P::request::threads), threads_))
        refuse(P::request::threads);
}

// What a plan makes ends at its last case.
void EngineCall::requirePlanRange() const {
    if (first_ - 1 + count_ > lastCase) refuse();
}

void EngineCall::readPlan() {
    if (planGiven_.kind != ValueKind::structure || elements(planGiven_) != 1) refuse();
    plan_.seed = static_cast<std::uint32_t>(number(planGiven_, P::plan::seed));
    plan_.cycle = flag(planGiven_, P::plan::cycle);
    double spread[2];
    plan_.spread = range(planGiven_, P::plan::spread, spread) == Profile::Source::array;
    if (plan_.spread) {
        plan_.spreadLow = spread[0];
        plan_.spreadHigh = spread[1];
    }
    const EngineValue base = doubles(planGiven_, P::plan::base);
    if (elements(base) != nodeCount) refuse(P::plan::base);
    // Copied out of the host's layout (a complex one may be interleaved).
    for (std::size_t row = 0; row < nodeCount; ++row) {
        baseReal_[row] = base.parts.real[row * base.parts.stride];
        if (base.parts.imag) baseImag_[row] = base.parts.imag[row * base.parts.stride];
    }
    plan_.baseReal = baseReal_;
    plan_.baseImag = base.parts.imag ? baseImag_ : nullptr;
    plan_.profile = profileOf(planGiven_, P::plan::profile, 0, nodeCount);
    const EngineValue add = structures(planGiven_, P::plan::add);
    kinds_ = elements(add);
    for (std::size_t k = 0; k < kinds_; ++k) readKind(add, k);
}

void EngineCall::readKind(const EngineValue& add, std::size_t k) {
    UnitKind kind;
    kind.sign = number(add, P::unit::sign, k);
    kind.powerFactor = number(add, P::unit::powerFactor, k);
    const EngineValue units = doubles(add, P::unit::units, k);
    if (units.parts.imag || (elements(units) != 1 && elements(units) != 2)) refuse(P::unit::units);
    const double fewest = at(units, 0), most = at(units, elements(units) - 1);
    if (!whole(fewest, P::unit::units) || !whole(most, P::unit::units) || fewest > most) refuse(P::unit::units);
    kind.fewestUnits = static_cast<std::uint32_t>(fewest);
    kind.units = static_cast<std::uint32_t>(most);
    kind.drawnCount = elements(units) == 2;
    const EngineValue nodes = doubles(add, P::unit::nodes, k);
    if (nodes.parts.imag || (nodes.rows != 1 && nodes.columns != 1) || (kind.units > 0 && elements(nodes) == 0))
        refuse(P::unit::nodes);
    kind.nodes = nodes.parts.real;  // stride 1: a real array
    kind.nodeCount = elements(nodes);
    for (std::size_t n = 0; n < kind.nodeCount; ++n)
        if (!whole(kind.nodes[n], P::unit::nodes)) refuse(P::unit::nodes);
    double size[2];
    kind.sizeFromHost = range(add, P::unit::size, size, k) == Profile::Source::host;
    if (!kind.sizeFromHost) {
        kind.sizeLow = size[0];
        kind.sizeHigh = size[1];
    }
    kind.profile = profileOf(add, P::unit::profile, k, 1);
    kind.voltVar = curveOf(add, P::unit::voltVar, k);
    kind.voltWatt = curveOf(add, P::unit::voltWatt, k);
    kind.powerFactorByPower = curveOf(add, P::unit::powerFactorByPower, k);
    if (kind.controlled()) {
        // Curves steer generation; a reactive curve sets what a power
        // factor would, and one of them at a time. Refused with the words
        // of feedersweep_cases, whose plans come here to be digested.
        const int number = static_cast<int>(k) + 1;
        constexpr const char* voltVar = "feedersweep:cases:VoltVar";
        constexpr const char* voltWatt = "feedersweep:cases:VoltWatt";
        constexpr const char* byPower = "feedersweep:cases:PowerFactorByPower";
        const std::size_t named = std::strlen("feedersweep:cases:");  // the field's name after it
        const char* first = kind.voltVar.count ? voltVar : kind.voltWatt.count ? voltWatt : byPower;
        if (kind.sign != -1)
            refuseKind(first, "Unit kind %d: %s steers generation; a kind of 'load' takes no curve.", number,
                       first + named);
        if (kind.voltVar.count && kind.powerFactorByPower.count)
            refuseKind(byPower,
                       "Unit kind %d: VoltVar and PowerFactorByPower both set the reactive power; give one of them.",
                       number);
        const char* reactive = kind.voltVar.count ? voltVar : byPower;
        if (kind.reactiveControlled() && kind.powerFactor != 1)
            refuseKind(reactive, "Unit kind %d: %s sets the reactive power, so PowerFactor must be 1; given %g.",
                       number, reactive + named, kind.powerFactor);
        for (std::size_t i = 0; i < kind.powerFactorByPower.count; ++i)
            if (kind.powerFactorByPower.points[kind.powerFactorByPower.count + i] == 0)
                refuse(P::unit::powerFactorByPower);
        const EngineValue rating = field(add, P::unit::apparentPower, k);
        if (rating.kind != ValueKind::missing && !(rating.kind == ValueKind::doubles && elements(rating) == 0)) {
            if (!realScalar(rating) || !within(at(rating, 0), P::unit::apparentPower)) refuse(P::unit::apparentPower);
            kind.apparentPower = at(rating, 0);
        }
        if (field(add, P::unit::priority, k).kind != ValueKind::missing)
            kind.activePriority = choice(add, P::unit::priority, k) == 1;
        if (field(add, P::unit::atNight, k).kind != ValueKind::missing) kind.atNight = flag(add, P::unit::atNight, k);
    }
    plan_.kinds.push_back(kind);
}

// A kind's curve: missing or [] none; else k x 2 real finite points, k >= 2,
// the first column strictly increasing, the second within the field's
// bounds.
Curve EngineCall::curveOf(const EngineValue& add, const P::Field& curveField, std::size_t k) {
    const EngineValue value = field(add, curveField, k);
    if (value.kind == ValueKind::missing || (value.kind == ValueKind::doubles && elements(value) == 0)) return {};
    if (value.kind != ValueKind::doubles || value.parts.imag || value.columns != 2 || value.rows < 2 ||
        value.parts.stride != 1)
        refuse(curveField);
    const double* points = value.parts.real;
    for (std::size_t i = 0; i < value.rows; ++i) {
        const double x = points[i], y = points[value.rows + i];
        if (!(std::fabs(x) <= std::numeric_limits<double>::max()) || !within(y, curveField) ||
            !(std::fabs(y) <= std::numeric_limits<double>::max()) || (i > 0 && !(points[i - 1] < x)))
            refuse(curveField);
    }
    return {points, value.rows};
}

bool EngineCall::controlled() const { return what_ == chunkRequest && chunk_.plan && plan_.controlled(); }

int EngineCall::controlAt() const { return limitsGiven_ ? limitsAt + limitOutputs : limitsAt; }

// The control loop's settings, the defaults unless given.
void EngineCall::readControl() {
    const EngineValue given = structures(request_, P::request::control);
    if (given.kind == ValueKind::missing) return;
    const EngineValue damping = doubles(given, P::control::damping);
    if (elements(damping) != 0) {
        if (!realScalar(damping) || !(at(damping, 0) > 0 && at(damping, 0) <= 1)) refuse(P::control::damping);
        chunk_.damping = at(damping, 0);
    }
    chunk_.tolerance = number(given, P::control::tolerance);
    if (!(chunk_.tolerance > 0)) refuse(P::control::tolerance);
    chunk_.maxSolves = static_cast<std::size_t>(number(given, P::control::maxSolves));
}

// The numbers of the plan's handles, for a plan that has them.
void EngineCall::readHostValues() {
    handles_ = {hostProfile, hostSizes, &values_};
    if (!plan_.hasHostValues()) return;
    const EngineValue given = structures(request_, P::request::hostValues);
    values_.baseProfile = doubles(given, P::hostValues::profile);
    const EngineValue kinds = structures(given, P::hostValues::kinds);
    if (elements(kinds) != kinds_) refuse(P::hostValues::kinds);
    for (std::size_t k = 0; k < kinds_; ++k) {
        values_.sizes[k] = doubles(kinds, P::hostValues::sizes, k);
        values_.profiles[k] = doubles(kinds, P::hostValues::kindProfile, k);
    }
}

// The plan's digest, made as it is read: its fields as the host holds them
// (readPlan has checked them), a handle by its text in the request's texts.
// Nothing of the host's is kept for compute.
void EngineCall::readDigest() {
    static const double zero = 0, one = 1;
    PlanDigestValues values;
    const EngineValue format = field(planGiven_, P::plan::format);
    char formatText[formatRoom];
    textOf(planGiven_, P::plan::format, formatText, sizeof formatText);
    if (std::strlen(formatText) != elements(format)) refuse(P::plan::format);
    values.format = textValue(formatText, elements(format));
    values.format.rows = format.rows;
    values.format.columns = format.columns;
    const auto numbers = [&](const EngineValue& structure, const P::Field& field, std::size_t element) {
        const EngineValue given = this->field(structure, field, element);
        return numbersValue(given.parts, given.rows, given.columns);
    };
    // A field that may hold a handle, which counts by its text's codes:
    // textField of the texts (ofKind: of their kinds' element `element`).
    EngineValue texts, textKinds;
    bool textsRead = false;
    const auto numbersOrText = [&](const EngineValue& structure, const P::Field& field, std::size_t element,
                                   const P::Field& textField, bool ofKind) {
        if (this->field(structure, field, element).kind != ValueKind::handle)
            return numbers(structure, field, element);
        if (!textsRead) {
            texts = structures(request_, P::request::texts);
            textKinds = structures(texts, P::texts::kinds);
            if (elements(textKinds) != kinds_) refuse(P::texts::kinds);
            textsRead = true;
        }
        const EngineValue codes = ofKind ? doubles(textKinds, textField, element) : doubles(texts, textField);
        if (codes.parts.imag || codes.rows != 1 || codes.columns == 0) refuse(textField);
        for (std::size_t i = 0; i < codes.columns; ++i)
            if (!whole(at(codes, i), textField)) refuse(textField);
        return codesValue(codes.parts.real, codes.rows, codes.columns);
    };
    values.base = numbers(planGiven_, P::plan::base, 0);
    values.profile = numbersOrText(planGiven_, P::plan::profile, 0, P::texts::profile, false);
    // A logical as its double.
    const double cycle = plan_.cycle ? 1 : 0;
    const bool logicalCycle = field(planGiven_, P::plan::cycle).kind == ValueKind::logical;
    values.cycle = logicalCycle ? numberValue(cycle) : numbers(planGiven_, P::plan::cycle, 0);
    values.spread = numbers(planGiven_, P::plan::spread, 0);
    values.seed = numbers(planGiven_, P::plan::seed, 0);
    const EngineValue add = structures(planGiven_, P::plan::add);
    values.kindCount = kinds_;
    for (std::size_t k = 0; k < kinds_; ++k) {
        PlanDigestValues::Kind& kind = values.kinds[k];
        kind.sign = numbers(add, P::unit::sign, k);
        kind.size = numbersOrText(add, P::unit::size, k, P::texts::size, true);
        kind.nodes = numbers(add, P::unit::nodes, k);
        kind.powerFactor = numbers(add, P::unit::powerFactor, k);
        kind.units = numbers(add, P::unit::units, k);
        kind.profile = numbersOrText(add, P::unit::profile, k, P::texts::kindProfile, true);
        // A kind with a curve adds its control, as the host holds it, the
        // priority and AtNight by their meaning: every plan without a
        // curve keeps its digest.
        kind.controlled = plan_.kinds[k].controlled();
        if (!kind.controlled) continue;
        kind.voltVar = numbers(add, P::unit::voltVar, k);
        kind.voltWatt = numbers(add, P::unit::voltWatt, k);
        kind.powerFactorByPower = numbers(add, P::unit::powerFactorByPower, k);
        kind.apparentPower = numbers(add, P::unit::apparentPower, k);
        static const char* const priorities[] = {"reactive", "active"};
        const char* priority = priorities[plan_.kinds[k].activePriority ? 1 : 0];
        kind.priority = textValue(priority, std::strlen(priority));
        kind.atNight = numberValue(plan_.kinds[k].atNight ? one : zero);
    }
    planDigest(values, digest_);
}

// What each request reads besides what and the cases, and every check of
// it, before anything is created.
bool EngineCall::readRest(Failure& failure) {
    if (what_ == casesRequest) return checkStudyCount(failure);
    if (what_ == planFieldsRequest) return checkPlanFields(failure);
    if (what_ == interruptsRequest) return true;
    if (what_ == probesRequest) {
        probeCount_ = probeCases(number(request_, P::request::probesOf), probes_);
        return true;
    }
    if (what_ == timeMapRequest) {
        readPlan();
        return true;
    }
    if (what_ == hostingTableRequest) {
        namespace T = P::hostingTable;
        const EngineValue capacities = doubles(request_, T::capacities), group = doubles(request_, T::group);
        if (capacities.parts.imag || capacities.parts.stride != 1) refuse(T::capacities);
        tableRows_ = capacities.rows;
        tableCount_ = capacities.columns;
        tableCapacities_ = capacities.parts.real;
        tableShare_ = number(request_, T::share);
        tableGroups_ = static_cast<std::size_t>(number(request_, T::groups));
        tableGroup_ = nullptr;
        if (elements(group) != 0) {
            if (elements(group) != tableCount_ || group.parts.imag || group.parts.stride != 1) refuse(T::group);
            for (std::size_t c = 0; c < tableCount_; ++c)
                if (!(at(group, c) >= 1 && at(group, c) <= static_cast<double>(tableGroups_)) ||
                    at(group, c) != static_cast<double>(static_cast<std::size_t>(at(group, c))))
                    refuse(T::group);
            tableGroup_ = group.parts.real;
        }
        return true;
    }
    if (what_ == limitsSummaryRequest) {
        readLimitsSummary();
        return checkLimitsSummary(failure);
    }
    if (what_ == feederRequest) {
        const EngineValue Z = doubles(request_, P::request::Z);
        if (elements(Z) < branchCount) refuse(P::request::Z);
        chunk_.impedance = Z.parts;
        return true;
    }
    if (what_ == studyOptionsRequest) return options::checkRequest(host_, request_, options::studySet, failure);
    if (what_ == summaryOptionsRequest) return options::checkRequest(host_, request_, options::summarySet, failure);
    if (what_ == hostingOptionsRequest) return options::checkRequest(host_, request_, options::hostingSet, failure);
    if (what_ == hostingRequest) return readHosting(failure);
    if (what_ != chunkRequest) readPlan();
    switch (what_) {
        case loadsRequest:
        case drawsRequest:
            requirePlanRange();
            readHostValues();
            return checkRange(plan_, static_cast<double>(first_), static_cast<double>(count_), failure);
        case uniformsRequest: {
            requirePlanRange();
            const double kind = number(request_, P::request::kind);
            if (kind > static_cast<double>(kinds_)) refuse(P::request::kind);
            kind_ = static_cast<std::size_t>(kind) - 1;
            return true;
        }
        case blockRequest: return true;
        case digestRequest: readDigest(); return true;
        default: break;
    }
    const EngineValue Z = doubles(request_, P::request::Z), loads = doubles(request_, P::request::loads),
                      start = doubles(request_, P::request::V0);
    if (elements(Z) < branchCount) refuse(P::request::Z);
    chunk_.impedance = Z.parts;
    chunk_.first = first_;
    chunk_.count = count_;
    chunk_.threads = threads_;
    chunk_.baseVoltage = number(request_, P::request::baseVoltage);
    double band[2];
    range(request_, P::request::band, band);
    chunk_.bandLow = band[0];
    chunk_.bandHigh = band[1];
    readRun();
    readLimits();
    readControl();
    // The columns from `column` on hold the chunk's cases (one column of V0:
    // every case's).
    const std::uint64_t before = run_.column - 1;
    const auto holdsChunk = [&](const EngineValue& value) {
        return value.columns >= count_ && value.columns - count_ >= before;
    };
    if (start.rows != nodeCount || (start.columns != 1 && !holdsChunk(start))) refuse(P::request::V0);
    chunk_.sharedStart = start.columns == 1 && count_ != 1;
    chunk_.start = start.columns == 1 ? start.parts : offset(start.parts, before * nodeCount);
    keptOutputs_ = static_cast<int>(letters(request_, P::request::keep));
    if (elements(loads) != 0) {
        if (loads.rows != nodeCount || !holdsChunk(loads)) refuse(P::request::loads);
        // Loads given: no plan.
        if (planGiven_.kind != ValueKind::doubles || elements(planGiven_) != 0) refuse();
        chunk_.loads = offset(loads.parts, before * nodeCount);
        return true;
    }
    readPlan();
    if (plan_.hasHostValues()) refuse();
    requirePlanRange();
    chunk_.plan = &plan_;
    return checkRange(plan_, static_cast<double>(first_), static_cast<double>(count_), failure);
}

void EngineCall::readRun() {
    const EngineValue given = structures(request_, P::request::run);
    run_ = Run{};
    run_.piece = count_;
    if (given.kind == ValueKind::missing) return;
    run_.given = true;
    run_.column = static_cast<std::uint64_t>(number(given, P::run::column));
    run_.piece = static_cast<std::size_t>(number(given, P::run::piece));
    run_.progress = static_cast<int>(number(given, P::run::progress));
    run_.done = static_cast<std::uint64_t>(number(given, P::run::done));
    run_.total = static_cast<std::uint64_t>(number(given, P::run::total));
    run_.elapsed = number(given, P::run::elapsed);
    run_.shownAt = number(given, P::run::shownAt);
    run_.shown = static_cast<std::size_t>(number(given, P::run::shown));
    run_.endLine = flag(given, P::run::endLine);
    if (run_.done > run_.total || run_.total - run_.done < count_) refuse(P::run::total);
}

// A result's per-case limits, each of the count of its violations.
void EngineCall::readLimitsSummary() {
    namespace L = P::limitsSummary;
    const EngineValue violations = doubles(request_, L::violations), counted = doubles(request_, L::counted);
    const std::size_t count = elements(violations);
    if (elements(counted) != count || violations.parts.imag || counted.parts.imag) refuse(L::counted);
    LimitCases limitCases;
    limitCases.count = count;
    limitCases.violations = violations.parts.real;
    limitCases.counted = counted.parts.real;
    const auto perCase = [&](const P::Field& field) -> const double* {
        const EngineValue value = doubles(request_, field);
        if (elements(value) == 0) return nullptr;
        if (elements(value) != count || value.parts.imag) refuse(field);
        return value.parts.real;
    };
    limitCases.maxLoading = perCase(L::maxLoading);
    limitCases.maxLoadingBranch = perCase(L::maxLoadingBranch);
    if (!limitCases.maxLoading != !limitCases.maxLoadingBranch) refuse(L::maxLoadingBranch);
    limitCases.maxVoltageChange = perCase(L::maxVoltageChange);
    const EngineValue installed = doubles(request_, L::installed), generation = doubles(request_, L::generation);
    if (elements(installed) != 0) {
        if (installed.columns != count || installed.parts.imag || elements(generation) != installed.rows ||
            generation.parts.imag)
            refuse(L::installed);
        limitCases.installed = installed.parts.real;
        limitCases.kinds = installed.rows;
        limitCases.generation = generation.parts.real;
    }
    // Summed here, before any output exists: the curve's bands are known
    // when the outputs are made.
    limitSummary_ = summarizeLimits(limitCases, number(request_, L::bandWidth));
}

bool EngineCall::checkLimitsSummary(Failure& failure) const {
    if (!limitSummary_.tooManyBands) return true;
    return fail(failure, "feedersweep:summary:InstalledBand",
                "Option 'InstalledBand' is too narrow for this study's installed power: more than %.0f bands; give a "
                "wider one.", mostBands);
}

// A limit is a real scalar of 0 or more, or []: NaN, not asked.
void EngineCall::readLimits() {
    const EngineValue given = structures(request_, P::request::limits);
    limitsGiven_ = given.kind != ValueKind::missing;
    if (!limitsGiven_) return;
    const EngineValue ampacity = doubles(given, P::limits::ampacity);
    if (elements(ampacity) != 0) {
        if (elements(ampacity) != branchCount || ampacity.parts.imag || ampacity.parts.stride != 1)
            refuse(P::limits::ampacity);
        chunk_.ampacity = ampacity.parts.real;
    }
    const auto scalarOrNone = [&](const P::Field& field) {
        const EngineValue value = doubles(given, field);
        if (elements(value) == 0) return std::numeric_limits<double>::quiet_NaN();
        if (!realScalar(value) || !(at(value, 0) >= 0)) refuse(field);
        return at(value, 0);
    };
    chunk_.reverseFlowLimit = scalarOrNone(P::limits::reverseFlow);
    chunk_.voltageChangeLimit = scalarOrNone(P::limits::voltageChange);
    const EngineValue branches = doubles(given, P::limits::reverseBranches);
    if (elements(branches) != 0) {
        if (branches.parts.imag || std::isnan(chunk_.reverseFlowLimit)) refuse(P::limits::reverseBranches);
        for (std::size_t b = 0; b < elements(branches); ++b) {
            const double branch = at(branches, b);
            if (!whole(branch, P::limits::reverseBranches)) refuse(P::limits::reverseBranches);
            reverseBranches_[static_cast<std::size_t>(branch)] = 1;
        }
        chunk_.reverseBranches = reverseBranches_;
    }
    installedAsked_ = flag(given, P::limits::installed);
}

void EngineCall::createAll() {
    switch (what_) {
        case loadsRequest:
            make(0, nodeCount, count_, plan_.complexLoads() ? OutputKind::complex : OutputKind::real);
            return;
        case uniformsRequest: make(0, plan_.kinds[kind_].units, count_, OutputKind::real); return;
        case blockRequest:
        case casesRequest:
        case planFieldsRequest:
        case interruptsRequest: make(0, 1, 1, OutputKind::real); return;
        case feederRequest:
            make(0, 1, nodeCount, OutputKind::real);
            make(1, 1, nodeCount, OutputKind::real);
            make(2, 1, nodeCount, OutputKind::real);
            return;
        case digestRequest: make(0, 1, digestDigits, OutputKind::real); return;
        case studyOptionsRequest:
        case summaryOptionsRequest: make(0, 1, 1, OutputKind::real); return;
        case probesRequest: make(0, 1, probeCount_, OutputKind::real); return;
        case timeMapRequest: make(0, 1, timeSteps(plan_) > 1 ? 2 : 0, OutputKind::real); return;
        case hostingTableRequest:
            make(0, tableRows_, 1, OutputKind::real);
            make(1, tableRows_, tableGroups_, OutputKind::real);
            return;
        case limitsSummaryRequest:
            make(0, 1, limitBits, OutputKind::real);
            make(1, 1, 5, OutputKind::real);
            make(2, limitSummary_.bands.size() / 7, 7, OutputKind::real);
            return;
        case hostingOptionsRequest: make(0, 1, 1, OutputKind::real); return;
        case hostingRequest: createHosting(); return;
        case drawsRequest:
            for (std::size_t k = 0; k < kinds_; ++k) {
                const std::size_t units = plan_.kinds[k].units;
                const int position = static_cast<int>(5 * k);
                make(position, units, count_, OutputKind::real);
                make(position + 1, units, count_, OutputKind::real);
                // Complex however small its imaginary parts, as complex() made it.
                make(position + 2, units, count_, OutputKind::keptComplex);
                make(position + 3, units, count_, OutputKind::real);
                make(position + 4, 1, count_, OutputKind::real);
            }
            make(static_cast<int>(5 * kinds_), plan_.spread ? nodeCount : 0, plan_.spread ? count_ : 0,
                 OutputKind::real);
            return;
    }
    // A run's figures are the study's fields as they are, complex however
    // small their imaginary parts.
    const OutputKind complexFigure = run_.given ? OutputKind::keptComplex : OutputKind::complex;
    // Each element of a chunk's outputs is written by the engine, the
    // per-case ones by the threads that solve the case: on several threads
    // the host need not clear them first (their first writes then fault in
    // on every thread at once, not on the calling thread alone); a chunk on
    // one thread was faster on outputs the host had cleared (docs/performance.md).
    const bool whole = threadsFor(threads_, static_cast<std::int32_t>(count_ < INT32_MAX ? count_ : INT32_MAX)) > 1;
    for (int position = 0; position < plainFigures; ++position) make(position, 1, count_, OutputKind::real, whole);
    make(plainFigures, 1, count_, complexFigure, whole);      // source power
    make(plainFigures + 1, 1, count_, complexFigure, whole);  // losses
    for (int k = 0; k < 4; ++k) make(nodeFiguresAt + k, nodeCount, 1, OutputKind::real, whole);
    const auto kept = [&](int position, int flag, std::size_t rows) {
        const bool wanted = (keptOutputs_ & flag) != 0;
        Parts parts = make(position, wanted ? rows : 0, wanted ? count_ : 0, complexFigure, whole);
        return wanted ? parts : Parts{};
    };
    chunk_.keptS = kept(keptAt, outputS, nodeCount);
    chunk_.keptV = kept(keptAt + 1, outputV, nodeCount);
    chunk_.keptI = kept(keptAt + 2, outputI, branchCount);
    if (outputsAsked_ > chunkOutputs) make(chunkOutputs, 1, 2, OutputKind::real);  // the progress line's state
    if (limitsGiven_) {
        const bool loading = chunk_.ampacity != nullptr, change = !std::isnan(chunk_.voltageChangeLimit);
        const std::size_t kinds = installedAsked_ && chunk_.plan ? plan_.kinds.size() : 0;
        make(limitsAt, 1, loading ? count_ : 0, OutputKind::real, whole);
        make(limitsAt + 1, 1, loading ? count_ : 0, OutputKind::real, whole);
        make(limitsAt + 2, 1, change ? count_ : 0, OutputKind::real, whole);
        make(limitsAt + 3, 1, limitAsked() ? count_ : 0, OutputKind::real, whole);
        make(limitsAt + 4, kinds, kinds ? count_ : 0, OutputKind::real, whole);
        make(limitsAt + 5, branchCount, 1, OutputKind::real, whole);
        make(limitsAt + 6, branchCount, 1, OutputKind::real, whole);
        make(limitsAt + 7, 1, 1, OutputKind::real, whole);
        make(limitsAt + 8, branchCount, 1, OutputKind::real, whole);
        make(limitsAt + 9, nodeCount, 1, OutputKind::real, whole);
    }
    if (!controlled()) return;
    // A controlled plan's figures after the limits (or after the progress
    // line's state without them).
    const int at = controlAt();
    make(at, 1, count_, OutputKind::real);
    make(at + 1, plan_.kinds.size(), count_, OutputKind::real);
    make(at + 2, plan_.kinds.size(), count_, OutputKind::real);
    make(at + 3, 1, count_, OutputKind::real);
}

// The chunk in pieces of run_.piece cases, the progress shown and the host
// asked whether to stop after each; every case's figures are the same in
// any pieces (a case is solved alone in its lane), and the node figures
// join exactly.
bool EngineCall::solveRun(const CaseFigures& figures, NodeFigures& nodes, LimitFigures& limits, Failure& failure) {
    const std::size_t piece = run_.piece > 0 ? run_.piece : 1;
    std::size_t solved = 0;
    do {
        const std::size_t size = count_ - solved < piece ? count_ - solved : piece;
        ChunkRequest part = chunk_;
        part.first = first_ + solved;
        part.count = size;
        if (!chunk_.plan) part.loads = offset(chunk_.loads, solved * nodeCount);
        if (!chunk_.sharedStart) part.start = offset(chunk_.start, solved * nodeCount);
        part.keptS = offset(chunk_.keptS, solved * nodeCount);
        part.keptV = offset(chunk_.keptV, solved * nodeCount);
        part.keptI = offset(chunk_.keptI, solved * branchCount);
        CaseFigures partFigures = figures;
        double** perCase[] = {&partFigures.passes,     &partFigures.change,         &partFigures.settled,
                              &partFigures.minVoltage, &partFigures.minVoltageNode, &partFigures.maxVoltage,
                              &partFigures.maxVoltageNode};
        for (double** column : perCase)
            if (*column) *column += solved;
        partFigures.sourcePower = offset(figures.sourcePower, solved);
        partFigures.losses = offset(figures.losses, solved);
        for (double** column : {&partFigures.maxLoading, &partFigures.maxLoadingBranch, &partFigures.maxVoltageChange})
            if (*column) *column += solved;
        if (partFigures.violations) partFigures.violations += solved;
        if (partFigures.installed) partFigures.installed += solved * plan_.kinds.size();
        for (double** column : {&partFigures.controlSolves, &partFigures.controlled})
            if (*column) *column += solved;
        for (double** column : {&partFigures.reactivePower, &partFigures.curtailed})
            if (*column) *column += solved * plan_.kinds.size();
        NodeFigures partNodes;
        LimitFigures partLimits;
        if (!solveChunk(part, partFigures, partNodes, partLimits, failure)) {
            showProgress(0, true);
            return false;
        }
        nodes.join(partNodes);
        limits.join(partLimits);
        solved += size;
        showProgress(run_.done + solved, false);
        if (solved < count_ && host_.interrupted(host_.state)) {
            showProgress(0, true);
            return fail(failure, interruptedIdentifier, "The study was interrupted after %llu of its %llu cases.",
                        static_cast<unsigned long long>(run_.done + solved),
                        static_cast<unsigned long long>(run_.total));
        }
    } while (solved < count_);
    return true;
}

// One line of progress once its interval has passed since the last (and
// at the run's last case): a rewritten line every quarter second, as often
// as a person reads it, or a line every 30 s, which a log can hold for
// hours. `ending`: the run stops here; a rewritten line is ended when the
// engine is to end it.
void EngineCall::showProgress(std::uint64_t done, bool ending) {
    if (run_.progress == 0) return;
    const bool rewrite = run_.progress == 2;
    char text[4096 + 256];
    if (!ending) {
        const double elapsed = run_.elapsed + std::chrono::duration<double>(Clock::now() - started_).count();
        const double interval = rewrite ? 0.25 : 30;  // s
        const bool last = done == run_.total;
        if (run_.shownAt >= 0 && elapsed - run_.shownAt < interval && !last) return;
        const double left = elapsed / static_cast<double>(done) * static_cast<double>(run_.total - done);
        // Backspaces over the line shown, copied in blocks (the macOS
        // bundle imports memcpy, not the memset a filling loop becomes).
        static const char backspaces[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
        constexpr std::size_t block = sizeof backspaces - 1;
        std::size_t at = 0;
        if (rewrite)
            for (; at < run_.shown; at += block < run_.shown - at ? block : run_.shown - at)
                std::memcpy(text + at, backspaces, block < run_.shown - at ? block : run_.shown - at);
        format(text + at, sizeof text - at, "feedersweep_study: %llu of %llu cases (%.0f%%), %.1f s elapsed, about %.1f s left%s",
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(run_.total),
               100.0 * static_cast<double>(done) / static_cast<double>(run_.total), elapsed, left, rewrite ? "" : "\n");
        host_.print(host_.state, text);
        run_.shown = rewrite ? std::strlen(text) - at : 0;
        run_.shownAt = elapsed;
        if (!last) return;
    }
    if (rewrite && run_.endLine && run_.shown > 0) {
        host_.print(host_.state, "\n");
        run_.shown = 0;
    }
}

bool EngineCall::computeAll(Failure& failure) {
    switch (what_) {
        case loadsRequest: {
            Parts out = outputs_[0];
            if (!plan_.complexLoads()) out.imag = nullptr;
            if (plan_.hasHostValues()) return makeLoads(plan_, first_, count_, out, &handles_, failure);
            return makeLoadsOnThreads(plan_, first_, count_, out, threads_, failure);
        }
        case uniformsRequest: unitUniforms(plan_, kind_, first_, count_, outputs_[0].real); return true;
        case blockRequest: outputs_[0].real[0] = static_cast<double>(hostBlock(plan_)); return true;
        case casesRequest:
        case planFieldsRequest: outputs_[0].real[0] = 1; return true;
        case interruptsRequest: outputs_[0].real[0] = host_.tellsInterrupts; return true;
        case feederRequest:
            feederDrawing(chunk_.impedance, outputs_[0].real, outputs_[1].real, outputs_[2].real);
            return true;
        case digestRequest:
            for (std::size_t d = 0; d < digestDigits; ++d) outputs_[0].real[d] = digest_[d];
            return true;
        case studyOptionsRequest:
        case summaryOptionsRequest: outputs_[0].real[0] = 1; return true;
        case probesRequest:
            for (std::size_t k = 0; k < probeCount_; ++k) outputs_[0].real[k] = probes_[k];
            return true;
        case hostingTableRequest:
            hostingTable(tableCapacities_, tableRows_, tableCount_, tableShare_, tableGroup_, tableGroups_,
                         outputs_[0].real, outputs_[1].real);
            return true;
        case timeMapRequest:
            if (timeSteps(plan_) > 1) {
                outputs_[0].real[0] = static_cast<double>(timeSteps(plan_));
                outputs_[0].real[1] = plan_.cycle ? 1 : 0;
            }
            return true;
        case limitsSummaryRequest: {
            const LimitSummary& summary = limitSummary_;
            for (std::size_t b = 0; b < limitBits; ++b) outputs_[0].real[b] = summary.cases[b];
            const double worst[] = {summary.worstLoading, summary.worstLoadingCase, summary.worstLoadingBranch,
                                    summary.worstChange, summary.worstChangeCase};
            for (std::size_t k = 0; k < 5; ++k) outputs_[1].real[k] = worst[k];
            // Bands x 7, column-major as the host keeps arrays.
            const std::size_t bands = summary.bands.size() / 7;
            const Parts& curve = outputs_[2];
            for (std::size_t band = 0; band < bands; ++band)
                for (std::size_t column = 0; column < 7; ++column)
                    curve.real[column * bands + band] = summary.bands[7 * band + column];
            return true;
        }
        case hostingOptionsRequest: outputs_[0].real[0] = 1; return true;
        case hostingRequest: return computeHosting(failure);
        case drawsRequest: {
            const Parts* out = outputs_;
            if (!plan_.hasHostValues()) {
                Drawn drawn;
                for (std::size_t k = 0; k < kinds_; ++k)
                    drawn.kinds[k] = {out[5 * k].real, out[5 * k + 1].real, out[5 * k + 2], out[5 * k + 3].real,
                                      out[5 * k + 4].real};
                if (plan_.spread) drawn.spread = out[5 * kinds_].real;
                return drawOnThreads(plan_, first_, count_, drawn, threads_, failure);
            }
            for (std::size_t k = 0; k < kinds_; ++k) {
                if (!drawUnits(plan_, k, first_, count_, out[5 * k].real, out[5 * k + 1].real, out[5 * k + 2],
                               &handles_, failure))
                    return false;
                presentUnits(plan_, k, first_, count_, out[5 * k + 1].real, out[5 * k + 3].real,
                             out[5 * k + 4].real);
            }
            if (plan_.spread) spreadFactors(plan_, first_, count_, out[5 * kinds_].real);
            return true;
        }
    }
    CaseFigures figures;
    figures.passes = outputs_[0].real;
    figures.change = outputs_[1].real;
    figures.settled = outputs_[2].real;
    figures.minVoltage = outputs_[3].real;
    figures.minVoltageNode = outputs_[4].real;
    figures.maxVoltage = outputs_[5].real;
    figures.maxVoltageNode = outputs_[6].real;
    figures.sourcePower = outputs_[plainFigures];
    figures.losses = outputs_[plainFigures + 1];
    // The violation bits in bytes of the engine's own, handed over as
    // doubles (the hosts' arrays here are doubles).
    std::vector<std::uint8_t> violations;
    if (limitsGiven_) {
        figures.maxLoading = chunk_.ampacity ? outputs_[limitsAt].real : nullptr;
        figures.maxLoadingBranch = chunk_.ampacity ? outputs_[limitsAt + 1].real : nullptr;
        figures.maxVoltageChange = std::isnan(chunk_.voltageChangeLimit) ? nullptr : outputs_[limitsAt + 2].real;
        if (limitAsked()) {
            violations.resize(count_);
            figures.violations = violations.data();
        }
        figures.installed = installedAsked_ && chunk_.plan && plan_.kinds.size() > 0 ? outputs_[limitsAt + 4].real
                                                                                   : nullptr;
    }
    // The outputs the threads write whole, readied as the module readies
    // its results for several threads (huge pages asked for).
    for (int position = 0; position < created_; ++position)
        if (outputWhole_[position]) prepareOutput(outputs_[position], outputElements_[position], false);
    if (controlled()) {
        const int at = controlAt();
        figures.controlSolves = outputs_[at].real;
        figures.reactivePower = outputs_[at + 1].real;
        figures.curtailed = outputs_[at + 2].real;
        figures.controlled = outputs_[at + 3].real;
    }
    NodeFigures nodes;
    LimitFigures limits;
    if (!solveRun(figures, nodes, limits, failure)) return false;
    if (limitsGiven_) {
        for (std::size_t c = 0; c < violations.size(); ++c) outputs_[limitsAt + 3].real[c] = violations[c];
        std::memcpy(outputs_[limitsAt + 5].real, limits.branchMaxCurrent, sizeof(double) * branchCount);
        std::memcpy(outputs_[limitsAt + 6].real, limits.branchOverAmpacity, sizeof(double) * branchCount);
        outputs_[limitsAt + 7].real[0] = limits.reverseFlowCount;
        std::memcpy(outputs_[limitsAt + 8].real, limits.branchReverseCount, sizeof(double) * branchCount);
        std::memcpy(outputs_[limitsAt + 9].real, limits.nodeChangeCount, sizeof(double) * nodeCount);
    }
    const double* columns[] = {nodes.minVoltage, nodes.maxVoltage, nodes.below, nodes.above};
    for (int k = 0; k < 4; ++k) std::memcpy(outputs_[nodeFiguresAt + k].real, columns[k], sizeof(double) * nodeCount);
    if (outputsAsked_ > chunkOutputs) {
        outputs_[chunkOutputs].real[0] = run_.shownAt;
        outputs_[chunkOutputs].real[1] = static_cast<double>(run_.shown);
    }
    return true;
}


namespace {

// hosting's outputs: per case, then per node, the load flows solved, then
// each criterion's capacity alone when asked.
constexpr int hostingByCase = 0, hostingBaseViolations = 3, hostingByNodeAt = 4, hostingLoadFlows = 9,
              hostingByCriterion = 10;
// The criteria in the order of their columns of byCriterion (and of their bits).
constexpr std::uint8_t hostingCriteria[] = {violation::overBand,    violation::underBand,     violation::overAmpacity,
                                            violation::reverseFlow, violation::voltageChange, violation::notSettled};
constexpr std::size_t hostingCriterionCount = sizeof hostingCriteria;
// Cases searched between two looks at the progress line and at an
// interrupt: a quarter of a year's hours, some 0.6 s of the search of
// every node on one thread, enough for every thread to take many blocks.
constexpr std::size_t hostingPiece = 2048;

bool finiteNumber(double x) { return x >= -std::numeric_limits<double>::max() && x <= std::numeric_limits<double>::max(); }

}  // namespace

bool EngineCall::readHosting(Failure& failure) {
    if (planGiven_.kind != ValueKind::doubles || elements(planGiven_) != 0) refuse();
    const EngineValue Z = doubles(request_, P::request::Z), loads = doubles(request_, P::request::loads),
                      start = doubles(request_, P::request::V0);
    if (elements(Z) < branchCount) refuse(P::request::Z);
    if (elements(loads) != 0 && loads.rows != nodeCount) refuse(P::request::loads);
    count_ = elements(loads) != 0 ? loads.columns : 0;
    if (start.rows != nodeCount || (start.columns != 1 && start.columns != count_)) refuse(P::request::V0);
    HostingRequest& h = hosting_;
    h.impedance = Z.parts;
    h.loads = loads.parts;
    h.start = start.parts;
    h.sharedStart = start.columns == 1 && count_ != 1;
    h.count = count_;
    h.threads = threads_;
    const EngineValue nodes = doubles(request_, P::hosting::nodes);
    if (nodes.parts.imag || (nodes.rows != 1 && nodes.columns != 1) || elements(nodes) > nodeCount - 1)
        refuse(P::hosting::nodes);
    bool seen[nodeCount] = {};
    for (std::size_t k = 0; k < elements(nodes); ++k) {
        const double node = at(nodes, k);
        if (!whole(node, P::hosting::nodes) || seen[static_cast<std::size_t>(node)]) refuse(P::hosting::nodes);
        seen[static_cast<std::size_t>(node)] = true;
        hostingNodes_[k] = node;
    }
    h.nodes = hostingNodes_;
    h.nodesAsked = elements(nodes);
    h.generation = choice(request_, P::hosting::kind) == 0;
    h.powerFactor = number(request_, P::hosting::powerFactor);
    const EngineValue shape = doubles(request_, P::hosting::shape);
    if (shape.parts.imag || (elements(shape) > 1 && shape.rows != 1 && shape.columns != 1)) refuse(P::hosting::shape);
    if (elements(shape) > 1 && elements(shape) != count_)
        return fail(failure, "feedersweep:hosting:Shape",
                    "Option 'Shape' must hold one multiplier per case (%llu) or one for all; given %llu.",
                    static_cast<unsigned long long>(count_), static_cast<unsigned long long>(elements(shape)));
    shape_.clear();
    for (std::size_t c = 0; elements(shape) != 0 && c < count_; ++c) {
        const double multiplier = at(shape, elements(shape) == 1 ? 0 : c);
        if (!(multiplier >= 0 && finiteNumber(multiplier))) refuse(P::hosting::shape);
        shape_.push_back(multiplier);
    }
    h.shape = elements(shape) != 0 ? shape_.data() : nullptr;
    double bounds[2];
    range(request_, P::hosting::range, bounds);
    if (!(bounds[0] < bounds[1]) || !finiteNumber(bounds[1])) refuse(P::hosting::range);
    h.low = bounds[0];
    h.high = bounds[1];
    h.resolution = number(request_, P::hosting::resolution);
    if (!finiteNumber(h.resolution)) refuse(P::hosting::resolution);
    h.baseVoltage = number(request_, P::request::baseVoltage);
    double band[2];
    range(request_, P::request::band, band);
    h.bandLow = band[0];
    h.bandHigh = band[1];
    const EngineValue ampacity = doubles(request_, P::hosting::ampacity);
    h.ampacity = nullptr;
    if (elements(ampacity) != 0) {
        if (ampacity.parts.imag || elements(ampacity) != branchCount) refuse(P::hosting::ampacity);
        for (std::size_t b = 0; b < branchCount; ++b) {
            hostingAmpacity_[b] = at(ampacity, b);
            if (!(hostingAmpacity_[b] > 0 && finiteNumber(hostingAmpacity_[b]))) refuse(P::hosting::ampacity);
        }
        h.ampacity = hostingAmpacity_;
    }
    // A limit given as [] is not asked; else one real number within its bounds.
    const auto limit = [&](const P::Field& field, bool zeroTaken) {
        const EngineValue value = doubles(request_, field);
        if (elements(value) == 0) return std::numeric_limits<double>::quiet_NaN();
        const double x = at(value, 0);
        if (value.parts.imag || elements(value) != 1 || !finiteNumber(x) || !(zeroTaken ? x >= 0 : x > 0))
            refuse(field);
        return x;
    };
    h.reverseFlowLimit = limit(P::hosting::reverseFlow, true);
    h.voltageChangeLimit = limit(P::hosting::voltageChange, false);
    const EngineValue branches = doubles(request_, P::hosting::reverseBranches);
    h.reverseBranches = nullptr;
    if (elements(branches) != 0) {
        if (branches.parts.imag || (branches.rows != 1 && branches.columns != 1) || elements(branches) > branchCount)
            refuse(P::hosting::reverseBranches);
        for (std::size_t b = 0; b < branchCount; ++b) hostingBranches_[b] = 0;
        for (std::size_t k = 0; k < elements(branches); ++k) {
            const double branch = at(branches, k);
            if (!whole(branch, P::hosting::reverseBranches) || hostingBranches_[static_cast<std::size_t>(branch)])
                refuse(P::hosting::reverseBranches);
            hostingBranches_[static_cast<std::size_t>(branch)] = 1;
        }
        h.reverseBranches = hostingBranches_;
    }
    perCriterion_ = field(request_, P::hosting::perCriterion).kind != ValueKind::missing &&
                    flag(request_, P::hosting::perCriterion);
    hostingProgress_ = field(request_, P::hosting::progress).kind != ValueKind::missing
                           ? static_cast<int>(number(request_, P::hosting::progress))
                           : 0;
    return true;
}

void EngineCall::createHosting() {
    for (int k = 0; k < 3; ++k) make(hostingByCase + k, nodeCount, count_, OutputKind::real);
    make(hostingBaseViolations, 1, count_, OutputKind::real);
    for (int k = 0; k < 5; ++k) make(hostingByNodeAt + k, nodeCount, 1, OutputKind::real);
    make(hostingLoadFlows, 1, 1, OutputKind::real);
    if (perCriterion_) make(hostingByCriterion, nodeCount, hostingCriterionCount, OutputKind::real);
}

// Every case's search (and each criterion's alone, when asked) in pieces,
// the progress shown and the host asked whether to stop between them;
// a case's figures are the same in any pieces.
bool EngineCall::computeHosting(Failure& failure) {
    const HostingFigures figures{outputs_[hostingByCase].real, outputs_[hostingByCase + 1].real,
                                 outputs_[hostingByCase + 2].real, outputs_[hostingBaseViolations].real, nullptr};
    bool criterionAsked[hostingCriterionCount];
    std::size_t searches = 1;
    for (std::size_t k = 0; k < hostingCriterionCount; ++k) {
        const std::uint8_t bit = hostingCriteria[k];
        criterionAsked[k] = perCriterion_ && (bit == violation::overAmpacity   ? hosting_.ampacity != nullptr
                                              : bit == violation::reverseFlow   ? !std::isnan(hosting_.reverseFlowLimit)
                                              : bit == violation::voltageChange ? !std::isnan(hosting_.voltageChangeLimit)
                                                                                : true);
        searches += criterionAsked[k];
    }
    const std::uint64_t total = static_cast<std::uint64_t>(count_) * searches;
    hostingTotal_ = total;
    std::uint64_t done = 0;
    double loadFlows = 0;
    // One search of every case into `into`, with the criteria `criteria`.
    const auto searchAll = [&](const HostingFigures& into, std::uint8_t criteria) {
        for (std::size_t solved = 0; solved < count_;) {
            const std::size_t size = count_ - solved < hostingPiece ? count_ - solved : hostingPiece;
            HostingRequest block = hosting_;
            block.criteria = criteria;
            block.count = size;
            block.loads = offset(hosting_.loads, solved * nodeCount);
            if (!hosting_.sharedStart) block.start = offset(hosting_.start, solved * nodeCount);
            if (hosting_.shape) block.shape = hosting_.shape + solved;
            double flows = 0;
            const HostingFigures piece{into.capacity + solved * nodeCount, into.limit + solved * nodeCount,
                                       into.element + solved * nodeCount, into.baseViolations + solved, &flows};
            if (!solveHosting(block, piece, failure)) {
                showHostingProgress(0, true);
                return false;
            }
            loadFlows += flows;
            solved += size;
            done += size;
            showHostingProgress(done, false);
            if (done < total && host_.interrupted(host_.state)) {
                showHostingProgress(0, true);
                return fail(failure, interruptedIdentifier, "The hosting search was interrupted after %llu of its %llu cases.",
                            static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
            }
        }
        return true;
    };
    if (!searchAll(figures, everyCriterion)) return false;
    HostingNodes nodes;
    hostingByNode(figures, count_, nodes);
    const double* columns[] = {nodes.capacity, nodes.bindingCase, nodes.limit, nodes.element, nodes.unbounded};
    for (int k = 0; k < 5; ++k)
        std::memcpy(outputs_[hostingByNodeAt + k].real, columns[k], sizeof(double) * nodeCount);
    if (perCriterion_) {
        std::vector<double> capacity(nodeCount * count_), limit(capacity.size()), element(capacity.size()),
            base(count_);
        const HostingFigures alone{capacity.data(), limit.data(), element.data(), base.data(), nullptr};
        for (std::size_t k = 0; k < hostingCriterionCount; ++k) {
            double* out = outputs_[hostingByCriterion].real + k * nodeCount;
            for (std::size_t row = 0; row < nodeCount; ++row) out[row] = std::numeric_limits<double>::quiet_NaN();
            if (!criterionAsked[k]) continue;
            if (!searchAll(alone, hostingCriteria[k])) return false;
            HostingNodes byNode;
            hostingByNode(alone, count_, byNode);
            std::memcpy(out, byNode.capacity, sizeof(double) * nodeCount);
        }
    }
    outputs_[hostingLoadFlows].real[0] = loadFlows;
    return true;
}

// The search's progress line, as a run's (a line rewritten every quarter
// second, or a line every 30 s for a log), ended with the search.
void EngineCall::showHostingProgress(std::uint64_t done, bool ending) {
    if (hostingProgress_ == 0) return;
    const bool rewrite = hostingProgress_ == 2;
    if (!ending) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - started_).count();
        const double interval = rewrite ? 0.25 : 30;  // s
        const std::uint64_t total = hostingTotal_;
        const bool last = done == total;
        if (hostingShownAt_ >= 0 && elapsed - hostingShownAt_ < interval && !last) return;
        const double left = elapsed / static_cast<double>(done) * static_cast<double>(total - done);
        char text[2 * 256];
        // Backspaces over the line shown, copied in blocks (the macOS
        // bundle imports memcpy, not the memset a filling loop becomes).
        static const char backspaces[] = "\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b";
        constexpr std::size_t block = sizeof backspaces - 1;
        std::size_t at = 0;
        const std::size_t shown = hostingShown_ < 256 ? hostingShown_ : 256;
        if (rewrite)
            for (; at < shown; at += block < shown - at ? block : shown - at)
                std::memcpy(text + at, backspaces, block < shown - at ? block : shown - at);
        format(text + at, sizeof text - at,
               "feedersweep_hosting: %llu of %llu case searches (%.0f%%), %.1f s elapsed, about %.1f s left%s",
               static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
               100.0 * static_cast<double>(done) / static_cast<double>(total), elapsed, left, rewrite ? "" : "\n");
        host_.print(host_.state, text);
        hostingShown_ = rewrite ? std::strlen(text) - at : 0;
        hostingShownAt_ = elapsed;
        if (!last) return;
    }
    if (rewrite && hostingShown_ > 0) {
        host_.print(host_.state, "\n");
        hostingShown_ = 0;
    }
}

static_assert(keptAt + 3 == chunkOutputs && limitsAt + limitOutputs + controlOutputs <= mostOutputs,
              "a chunk's outputs fit the table");
static_assert(P::lastCaseNumber == static_cast<double>(lastStudyCase), "one last case of a study");

}  // namespace study
