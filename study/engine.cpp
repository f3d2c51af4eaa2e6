#include "engine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "chunk.h"

namespace study {

namespace {

enum Request { loadsRequest = 1, uniformsRequest, drawsRequest, chunkRequest, blockRequest };
enum { outputS = 1, outputV = 2, outputI = 4 };
constexpr std::size_t requestLength = 9;
constexpr std::size_t planHead = 7, planPerKind = 9;
constexpr int chunkOutputs = 16;

// A request the m-code would never make: thrown as a standard exception,
// whose type information the C++ runtime has (the macOS bundle may import
// only what its stubs list).
[[noreturn]] void refuse() { throw std::invalid_argument("not a request of the study functions"); }

std::size_t elements(const EngineInput& input) { return input.rows * input.columns; }

double at(const EngineInput& input, std::size_t i) { return input.parts.real[i * input.parts.stride]; }

bool whole(double value, double lowest, double highest) {
    // Within the range first, so the conversion is defined.
    return value >= lowest && value <= highest && static_cast<double>(static_cast<std::uint64_t>(value)) == value;
}

// The host's numbers for a plan (its handles' results), handed to the
// core as it asks for a range of cases: the m-code computes them for the
// very block the engine is asked about.
struct HostValues {
    const EngineInput* baseProfile;
    const EngineInput* sizes;     // one per kind
    const EngineInput* profiles;  // one per kind

    static bool profile(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                        std::size_t* rows, Failure& failure) {
        const HostValues& values = *static_cast<HostValues*>(state);
        const EngineInput& given = kind == 0 ? *values.baseProfile : values.profiles[kind - 1];
        if (given.columns != count || given.parts.imag || (given.rows != 1 && given.rows != nodeCount))
            return missing(failure);
        *rows = given.rows;
        for (std::size_t i = 0; i < given.rows * count; ++i) out[i] = at(given, i);
        return true;
    }

    static bool sizes_(void* state, std::size_t kind, const double*, std::size_t count, double* out,
                       Failure& failure) {
        const EngineInput& given = static_cast<HostValues*>(state)->sizes[kind - 1];
        if (elements(given) != count || given.parts.imag) return missing(failure);
        for (std::size_t i = 0; i < count; ++i) out[i] = at(given, i);
        return true;
    }

    static bool missing(Failure& failure) {
        return fail(failure, "feedersweep:engine:input", "A handle's numbers do not fit the cases asked for.");
    }
};

class Engine {
public:
    Engine(const EngineHost& host) : host_(host) {}

    bool run(Failure& failure) {
        readRequest();
        switch (what_) {
            case loadsRequest: return loads(failure);
            case uniformsRequest: return uniforms();
            case drawsRequest: return draws(failure);
            case chunkRequest: return chunk(failure);
            case blockRequest: return block();
        }
        refuse();
    }

private:
    EngineInput input(int position) const {
        if (position >= host_.inputCount) refuse();
        EngineInput given = host_.input(host_.state, position);
        if (!given.isDouble) refuse();
        return given;
    }

    Parts create(int position, std::size_t rows, std::size_t columns, OutputKind kind) {
        if (position >= outputsAsked_) refuse();
        return host_.create(host_.state, position, rows, columns, kind);
    }

    void readRequest() {
        request_ = input(0);
        if (elements(request_) != requestLength || request_.parts.imag) refuse();
        what_ = static_cast<int>(at(request_, 0));
        const double first = at(request_, 1), count = at(request_, 2);
        if (!whole(first, 1, static_cast<double>(lastCase)) || !whole(count, 0, static_cast<double>(lastCase)) ||
            first - 1 + count > static_cast<double>(lastCase) || !whole(at(request_, 3), 0, 1e9))
            refuse();
        first_ = static_cast<std::uint64_t>(first);
        count_ = static_cast<std::size_t>(count);
        threads_ = static_cast<std::size_t>(at(request_, 3));
        outputsAsked_ = host_.outputCount < 1 ? 1 : host_.outputCount;
        readPlan();
    }

    static Profile profileOf(double source, const EngineInput& array, std::size_t rows) {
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

    void readPlan() {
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
    void readHostValues() {
        const int from = static_cast<int>(4 + 2 * kinds_);
        hostBase_ = input(from);
        for (std::size_t k = 0; k < kinds_; ++k) {
            hostSizes_[k] = input(from + 1 + static_cast<int>(k));
            hostProfiles_[k] = input(from + 1 + static_cast<int>(kinds_ + k));
        }
        values_ = {&hostBase_, hostSizes_, hostProfiles_};
        handles_ = {HostValues::profile, HostValues::sizes_, &values_};
    }

    bool loads(Failure& failure) {
        readHostValues();
        if (!checkRange(plan_, static_cast<double>(first_), static_cast<double>(count_), failure)) return false;
        const bool complexLoads = plan_.complexLoads();
        Parts out = create(0, nodeCount, count_, complexLoads ? OutputKind::complex : OutputKind::real);
        if (!complexLoads) out.imag = nullptr;
        if (plan_.hasHostValues()) return makeLoads(plan_, first_, count_, out, &handles_, failure);
        return makeLoadsOnThreads(plan_, first_, count_, out, threads_, failure);
    }

    bool uniforms() {
        const double kind = at(request_, 4);
        if (!whole(kind, 1, static_cast<double>(kinds_))) refuse();
        const std::size_t k = static_cast<std::size_t>(kind) - 1;
        Parts out = create(0, plan_.kinds[k].units, count_, OutputKind::real);
        unitUniforms(plan_, k, first_, count_, out.real);
        return true;
    }

    bool draws(Failure& failure) {
        readHostValues();
        if (!checkRange(plan_, static_cast<double>(first_), static_cast<double>(count_), failure)) return false;
        Parts outputs[5 * maxKinds + 1];
        for (std::size_t k = 0; k < kinds_; ++k) {
            const std::size_t units = plan_.kinds[k].units;
            const int position = static_cast<int>(5 * k);
            outputs[5 * k] = create(position, units, count_, OutputKind::real);
            outputs[5 * k + 1] = create(position + 1, units, count_, OutputKind::real);
            // Complex however small its imaginary parts, as complex() made it.
            outputs[5 * k + 2] = create(position + 2, units, count_, OutputKind::keptComplex);
            outputs[5 * k + 3] = create(position + 3, units, count_, OutputKind::real);
            outputs[5 * k + 4] = create(position + 4, 1, count_, OutputKind::real);
        }
        Parts spread = create(static_cast<int>(5 * kinds_), plan_.spread ? nodeCount : 0, plan_.spread ? count_ : 0,
                              OutputKind::real);
        for (std::size_t k = 0; k < kinds_; ++k) {
            if (!drawUnits(plan_, k, first_, count_, outputs[5 * k].real, outputs[5 * k + 1].real, outputs[5 * k + 2],
                           &handles_, failure))
                return false;
            presentUnits(plan_, k, first_, count_, outputs[5 * k + 1].real, outputs[5 * k + 3].real,
                         outputs[5 * k + 4].real);
        }
        if (plan_.spread) spreadFactors(plan_, first_, count_, spread.real);
        return true;
    }

    bool block() {
        Parts out = create(0, 1, 1, OutputKind::real);
        out.real[0] = static_cast<double>(hostBlock(plan_));
        return true;
    }

    bool chunk(Failure& failure) {
        const int from = static_cast<int>(5 + 4 * kinds_);
        const EngineInput Z = input(from), loads = input(from + 1), start = input(from + 2);
        if (elements(Z) < branchCount) refuse();
        ChunkRequest request;
        request.impedance = Z.parts;
        request.first = first_;
        request.count = count_;
        request.threads = threads_;
        request.baseVoltage = at(request_, 5);
        request.bandLow = at(request_, 6);
        request.bandHigh = at(request_, 7);
        if (!(request.baseVoltage >= 0) || !(request.bandLow <= request.bandHigh)) refuse();
        if (elements(loads) == 0) {
            if (!plan_.baseReal || plan_.hasHostValues()) refuse();
            if (!checkRange(plan_, static_cast<double>(first_), static_cast<double>(count_), failure)) return false;
            request.plan = &plan_;
        } else {
            if (loads.rows != nodeCount || loads.columns != count_) refuse();
            request.loads = loads.parts;
        }
        if (start.rows != nodeCount || (start.columns != 1 && start.columns != count_)) refuse();
        request.sharedStart = start.columns == 1 && count_ != 1;
        request.start = start.parts;
        const int asked = static_cast<int>(at(request_, 8));
        if (!whole(asked, 0, 7)) refuse();

        CaseFigures figures;
        Parts plain[7];
        for (int position = 0; position < 7; ++position) plain[position] = create(position, 1, count_, OutputKind::real);
        figures.passes = plain[0].real;
        figures.change = plain[1].real;
        figures.settled = plain[2].real;
        figures.minVoltage = plain[3].real;
        figures.minVoltageNode = plain[4].real;
        figures.maxVoltage = plain[5].real;
        figures.maxVoltageNode = plain[6].real;
        figures.sourcePower = create(7, 1, count_, OutputKind::complex);
        figures.losses = create(8, 1, count_, OutputKind::complex);
        Parts nodeOutputs[4];
        for (int k = 0; k < 4; ++k) nodeOutputs[k] = create(9 + k, nodeCount, 1, OutputKind::real);
        const auto kept = [&](int position, int flag, std::size_t rows) {
            const bool wanted = (asked & flag) != 0;
            Parts parts = create(position, wanted ? rows : 0, wanted ? count_ : 0, OutputKind::complex);
            return wanted ? parts : Parts{};
        };
        request.keptS = kept(13, outputS, nodeCount);
        request.keptV = kept(14, outputV, nodeCount);
        request.keptI = kept(15, outputI, branchCount);

        NodeFigures nodes;
        if (!solveChunk(request, figures, nodes, failure)) return false;
        const double* columns[] = {nodes.minVoltage, nodes.maxVoltage, nodes.below, nodes.above};
        for (int k = 0; k < 4; ++k) std::memcpy(nodeOutputs[k].real, columns[k], sizeof(double) * nodeCount);
        return true;
    }

    const EngineHost& host_;
    EngineInput request_, base_;
    double baseReal_[nodeCount] = {}, baseImag_[nodeCount] = {};
    EngineInput profiles_[maxKinds + 1], nodes_[maxKinds];
    EngineInput hostBase_, hostSizes_[maxKinds], hostProfiles_[maxKinds];
    HostValues values_{};
    PlanHandles handles_;
    Plan plan_;
    int what_ = 0, outputsAsked_ = 1;
    std::uint64_t first_ = 1;
    std::size_t count_ = 0, threads_ = 1, kinds_ = 0;
};

}  // namespace

bool runEngine(const EngineHost& host, Failure& failure) {
    try {
        Engine engine(host);
        return engine.run(failure);
    } catch (const std::invalid_argument&) {
        return fail(failure, "feedersweep:engine:input",
                    "feedersweep_engine serves the study functions; this request is not one of theirs.");
    } catch (const std::bad_alloc&) {
        return fail(failure, "feedersweep:study:memory",
                    "The cases asked for do not fit in memory; give a smaller 'ChunkSize'.");
    }
}

}  // namespace study
