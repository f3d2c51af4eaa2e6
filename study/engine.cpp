#include "engine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "rules.h"
#include "schedule.h"

namespace study {

namespace {

enum Request { loadsRequest = 1, uniformsRequest, drawsRequest, chunkRequest, blockRequest };
enum { outputS = 1, outputV = 2, outputI = 4 };
constexpr std::size_t requestLength = 9;
constexpr std::size_t planHead = 7, planPerKind = 9;
// The per-case figures (passes .. losses), the node figures, then S, V, I.
constexpr int plainFigures = 7, nodeFiguresAt = 9, keptAt = 13, chunkOutputs = 16;

// A request the m-code would never make: thrown as a standard exception,
// whose type information the C++ runtime has (the macOS bundle may import
// only what its stubs list).
[[noreturn]] void refuse() { throw std::invalid_argument("not a request of the study functions"); }

bool refused(Failure& failure) {
    return fail(failure, "feedersweep:engine:input",
                "feedersweep_engine serves the study functions; this request is not one of theirs.");
}

std::size_t elements(const EngineInput& input) { return input.rows * input.columns; }

double at(const EngineInput& input, std::size_t i) { return input.parts.real[i * input.parts.stride]; }

bool whole(double value, double lowest, double highest) {
    // Within the range first, so the conversion is defined.
    return value >= lowest && value <= highest && static_cast<double>(static_cast<std::uint64_t>(value)) == value;
}

bool missing(Failure& failure) {
    return fail(failure, "feedersweep:engine:input", "A handle's numbers do not fit the cases asked for.");
}

Profile profileOf(double source, const EngineInput& array, std::size_t rows) {
    Profile profile;
    if (source == 2) {
        profile.source = Profile::Source::host;
        profile.rows = rows;
    } else if (source == 1) {
        if (!array.parts.real || array.parts.imag || (array.rows != 1 && array.rows != rows) || array.columns == 0)
            refuse();
        profile.source = Profile::Source::array;
        profile.values = array.parts.real;  // stride 1: a real array
        profile.rows = array.rows;
        profile.columns = array.columns;
    } else if (source != 0) {
        refuse();
    }
    return profile;
}

}  // namespace

bool EngineCall::outOfMemory(call::Stage, Failure& failure) {
    return fail(failure, "feedersweep:study:memory",
                "The cases asked for do not fit in memory; give a smaller 'ChunkSize'.");
}

// The m-code computes the host's numbers for the very block the engine is
// asked about.
bool EngineCall::hostProfile(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                             std::size_t* rows, Failure& failure) {
    const HostValues& values = *static_cast<HostValues*>(state);
    const EngineInput& given = kind == 0 ? *values.baseProfile : values.profiles[kind - 1];
    if (given.columns != count || given.parts.imag || (given.rows != 1 && given.rows != nodeCount))
        return missing(failure);
    *rows = given.rows;
    for (std::size_t i = 0; i < given.rows * count; ++i) out[i] = at(given, i);
    return true;
}

bool EngineCall::hostSizes(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                           Failure& failure) {
    const EngineInput& given = static_cast<HostValues*>(state)->sizes[kind - 1];
    if (elements(given) != count || given.parts.imag) return missing(failure);
    for (std::size_t i = 0; i < count; ++i) out[i] = at(given, i);
    return true;
}

bool EngineCall::read(Failure& failure) {
    if (!call::checkProcessor(failure)) return false;
    try {
        readRequest();
        return readRest(failure);
    } catch (const std::invalid_argument&) {
        return refused(failure);
    }
}

bool EngineCall::create(Failure& failure) {
    try {
        createAll();
        return true;
    } catch (const std::invalid_argument&) {
        return refused(failure);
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

EngineInput EngineCall::input(int position) const {
    if (position >= host_.inputCount) refuse();
    EngineInput given = host_.input(host_.state, position);
    if (!given.isDouble) refuse();
    return given;
}

Parts EngineCall::make(int position, std::size_t rows, std::size_t columns, OutputKind kind) {
    if (position >= outputsAsked_) refuse();
    outputs_[position] = host_.create(host_.state, position, rows, columns, kind);
    created_ = position + 1;
    return outputs_[position];
}

void EngineCall::readRequest() {
    request_ = input(0);
    if (elements(request_) != requestLength || request_.parts.imag) refuse();
    what_ = static_cast<int>(at(request_, 0));
    const double first = at(request_, 1), count = at(request_, 2);
    const double last = static_cast<double>(lastStudyCase);
    if (!whole(first, 1, last) || !whole(count, 0, last)) refuse();
    first_ = static_cast<std::uint64_t>(first);
    count_ = static_cast<std::size_t>(count);
    // In whole numbers: in doubles, 2^53 - 1 + 2 rounds to 2^53.
    if (first_ - 1 + count_ > lastStudyCase) refuse();
    // The module's own rule: any whole count of 0 or more, at most maxThreads.
    if (!threadRequest(at(request_, 3), threads_)) refuse();
    outputsAsked_ = host_.outputCount < 1 ? 1 : host_.outputCount;
    readPlan();
}

// What a plan makes ends at its last case.
void EngineCall::requirePlanRange() const {
    if (first_ - 1 + count_ > lastCase) refuse();
}

void EngineCall::readPlan() {
    const EngineInput description = input(1);
    if (description.parts.imag || elements(description) < planHead) refuse();
    const auto d = [&](std::size_t i) { return at(description, i); };
    const double kinds = d(6);
    if (!whole(kinds, 0, maxKinds) || elements(description) != planHead + planPerKind * kinds) refuse();
    kinds_ = static_cast<std::size_t>(kinds);
    if (!whole(d(0), 0, 4294967295.0)) refuse();
    plan_.seed = static_cast<std::uint32_t>(d(0));
    plan_.cycle = d(1) != 0;
    plan_.spread = d(2) != 0;
    plan_.spreadLow = d(3);
    plan_.spreadHigh = d(4);
    base_ = input(2);
    if (what_ != chunkRequest || elements(base_) == nodeCount) {
        if (elements(base_) != nodeCount) refuse();
        // Copied out of the host's layout (a complex one may be interleaved).
        for (std::size_t row = 0; row < nodeCount; ++row) {
            baseReal_[row] = base_.parts.real[row * base_.parts.stride];
            if (base_.parts.imag) baseImag_[row] = base_.parts.imag[row * base_.parts.stride];
        }
        plan_.baseReal = baseReal_;
        plan_.baseImag = base_.parts.imag ? baseImag_ : nullptr;
    }
    profiles_[0] = input(3);
    plan_.profile = profileOf(d(5), profiles_[0], nodeCount);
    for (std::size_t k = 0; k < kinds_; ++k) {
        const auto kd = [&](std::size_t i) { return d(planHead + planPerKind * k + i); };
        UnitKind kind;
        kind.sign = kd(0);
        kind.powerFactor = kd(1);
        if (!(kind.sign == 1 || kind.sign == -1) || !(std::fabs(kind.powerFactor) <= 1) || kind.powerFactor == 0 ||
            !whole(kd(2), 0, maxUnits) || !whole(kd(3), kd(2), maxUnits))
            refuse();
        kind.fewestUnits = static_cast<std::uint32_t>(kd(2));
        kind.units = static_cast<std::uint32_t>(kd(3));
        kind.drawnCount = kd(4) != 0;
        kind.sizeFromHost = kd(5) != 0;
        kind.sizeLow = kd(6);
        kind.sizeHigh = kd(7);
        nodes_[k] = input(static_cast<int>(4 + k));
        if (nodes_[k].parts.imag || nodes_[k].parts.stride != 1 || (kind.units > 0 && elements(nodes_[k]) == 0))
            refuse();
        kind.nodes = nodes_[k].parts.real;
        kind.nodeCount = elements(nodes_[k]);
        for (std::size_t n = 0; n < kind.nodeCount; ++n)
            if (!whole(kind.nodes[n], 1, nodeCount - 1)) refuse();
        profiles_[k + 1] = input(static_cast<int>(4 + kinds_ + k));
        kind.profile = profileOf(kd(8), profiles_[k + 1], 1);
        plan_.kinds.push_back(kind);
    }
}

// The host's values of the plan's handles, after the plan's arrays.
void EngineCall::readHostValues() {
    const int from = static_cast<int>(4 + 2 * kinds_);
    hostBase_ = input(from);
    for (std::size_t k = 0; k < kinds_; ++k) {
        hostSizes_[k] = input(from + 1 + static_cast<int>(k));
        hostProfiles_[k] = input(from + 1 + static_cast<int>(kinds_ + k));
    }
    values_ = {&hostBase_, hostSizes_, hostProfiles_};
    handles_ = {hostProfile, hostSizes, &values_};
}

// What each request reads besides the request and the plan, and every
// check of it, before anything is created.
bool EngineCall::readRest(Failure& failure) {
    switch (what_) {
        case loadsRequest:
        case drawsRequest:
            requirePlanRange();
            readHostValues();
            return checkRange(plan_, static_cast<double>(first_), static_cast<double>(count_), failure);
        case uniformsRequest: {
            requirePlanRange();
            const double kind = at(request_, 4);
            if (!whole(kind, 1, static_cast<double>(kinds_))) refuse();
            kind_ = static_cast<std::size_t>(kind) - 1;
            return true;
        }
        case blockRequest: return true;
        case chunkRequest: break;
        default: refuse();
    }
    const int from = static_cast<int>(5 + 4 * kinds_);
    const EngineInput Z = input(from), loads = input(from + 1), start = input(from + 2);
    if (elements(Z) < branchCount) refuse();
    chunk_.impedance = Z.parts;
    chunk_.first = first_;
    chunk_.count = count_;
    chunk_.threads = threads_;
    chunk_.baseVoltage = at(request_, 5);
    chunk_.bandLow = at(request_, 6);
    chunk_.bandHigh = at(request_, 7);
    if (!(chunk_.baseVoltage >= 0) || !(chunk_.bandLow <= chunk_.bandHigh)) refuse();
    if (start.rows != nodeCount || (start.columns != 1 && start.columns != count_)) refuse();
    chunk_.sharedStart = start.columns == 1 && count_ != 1;
    chunk_.start = start.parts;
    const double kept = at(request_, 8);
    if (!whole(kept, 0, outputS | outputV | outputI)) refuse();
    keptOutputs_ = static_cast<int>(kept);
    if (elements(loads) != 0) {
        if (loads.rows != nodeCount || loads.columns != count_) refuse();
        chunk_.loads = loads.parts;
        return true;
    }
    if (!plan_.baseReal || plan_.hasHostValues()) refuse();
    requirePlanRange();
    chunk_.plan = &plan_;
    return checkRange(plan_, static_cast<double>(first_), static_cast<double>(count_), failure);
}

void EngineCall::createAll() {
    switch (what_) {
        case loadsRequest:
            make(0, nodeCount, count_, plan_.complexLoads() ? OutputKind::complex : OutputKind::real);
            return;
        case uniformsRequest: make(0, plan_.kinds[kind_].units, count_, OutputKind::real); return;
        case blockRequest: make(0, 1, 1, OutputKind::real); return;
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
    for (int position = 0; position < plainFigures; ++position) make(position, 1, count_, OutputKind::real);
    make(plainFigures, 1, count_, OutputKind::complex);      // source power
    make(plainFigures + 1, 1, count_, OutputKind::complex);  // losses
    for (int k = 0; k < 4; ++k) make(nodeFiguresAt + k, nodeCount, 1, OutputKind::real);
    const auto kept = [&](int position, int flag, std::size_t rows) {
        const bool wanted = (keptOutputs_ & flag) != 0;
        Parts parts = make(position, wanted ? rows : 0, wanted ? count_ : 0, OutputKind::complex);
        return wanted ? parts : Parts{};
    };
    chunk_.keptS = kept(keptAt, outputS, nodeCount);
    chunk_.keptV = kept(keptAt + 1, outputV, nodeCount);
    chunk_.keptI = kept(keptAt + 2, outputI, branchCount);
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
        case drawsRequest: {
            const Parts* out = outputs_;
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
    NodeFigures nodes;
    if (!solveChunk(chunk_, figures, nodes, failure)) return false;
    const double* columns[] = {nodes.minVoltage, nodes.maxVoltage, nodes.below, nodes.above};
    for (int k = 0; k < 4; ++k) std::memcpy(outputs_[nodeFiguresAt + k].real, columns[k], sizeof(double) * nodeCount);
    return true;
}

static_assert(keptAt + 3 == chunkOutputs && chunkOutputs <= mostOutputs, "a chunk's outputs fit the table");

}  // namespace study
