#include "cases.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "schedule.h"
#include "workers.h"

namespace study {

namespace {

constexpr std::uint32_t philoxMultiplier = 0xD256D193u;
constexpr std::uint32_t philoxKeyStep = 0x9E3779B9u;
constexpr int philoxRounds = 10;

// Octave computes pf^2 with pow and a run-time exponent; a constant 2 would
// let the compiler square instead, which a pow that is not correctly
// rounded need not match.
volatile double squareExponent = 2;

std::size_t columnOf(const Profile& profile, bool cycle, std::uint64_t caseNumber) {
    if (profile.columns == 1) {
        return 0;
    }
    return static_cast<std::size_t>(cycle ? (caseNumber - 1) % profile.columns : caseNumber - 1);
}

// The multiplier of `row` (0 for a one-row profile) of case `caseNumber`.
double arrayValue(const Profile& profile, bool cycle, std::uint64_t caseNumber, std::size_t row) {
    std::size_t column = columnOf(profile, cycle, caseNumber);
    return profile.values[column * profile.rows + (profile.rows == 1 ? 0 : row)];
}

bool checkEnd(const Profile& profile, bool cycle, std::uint64_t first, std::size_t count, std::size_t kind,
              Failure& failure) {
    if (profile.source != Profile::Source::array || profile.columns == 1 || cycle || count == 0) {
        return true;
    }
    std::uint64_t last = first + count - 1;
    if (last <= profile.columns) {
        return true;
    }
    if (kind == 0) {
        return fail(failure, "feedersweep:cases:profileEnd",
                    "Case %llu is beyond the %zu columns of the Profile; give 'Cycle', true to repeat them.",
                    static_cast<unsigned long long>(std::max<std::uint64_t>(first, profile.columns + 1)),
                    profile.columns);
    }
    return fail(failure, "feedersweep:cases:profileEnd",
                "Case %llu is beyond the %zu columns of the Profile of unit kind %zu; give 'Cycle', true to repeat "
                "them.",
                static_cast<unsigned long long>(std::max<std::uint64_t>(first, profile.columns + 1)), profile.columns,
                kind);
}

struct PowerFactors {
    double active, reactive;  // what a unit's output is multiplied by for each part of its power
};

PowerFactors powerFactors(const UnitKind& kind) {
    double factor = kind.sign * std::fabs(kind.powerFactor);
    double direction = kind.powerFactor > 0 ? 1.0 : -1.0;
    double reactive = kind.sign * direction * std::sqrt(1 - std::pow(kind.powerFactor, squareExponent));
    return {factor, reactive};
}

std::size_t nodeIndex(const UnitKind& kind, std::uint32_t word) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(word) * kind.nodeCount) >> 32);
}

std::size_t blockCases(const Plan& plan, std::size_t count) {
    return std::max<std::size_t>(std::min(hostBlock(plan), count), 1);
}

// The numbers of a kind's units for a block of cases: node indexes and the
// uniforms of their sizes (or the sizes the host made of them).
struct KindBlock {
    std::vector<double> sizes;
    std::vector<double> level;  // the size's multiplier per case, from the host
};

bool hostSizes(const Plan& plan, std::size_t kind, std::uint64_t first, std::size_t count,
               const PlanHandles* handles, std::vector<double>& sizes, Failure& failure) {
    const std::size_t total = std::size_t{plan.kinds[kind].units} * count;
    sizes.resize(total);
    if (total == 0) {
        return true;
    }
    std::vector<double> uniforms(total);
    unitUniforms(plan, kind, first, count, uniforms.data());
    return handles->sizes(handles->state, kind + 1, uniforms.data(), total, sizes.data(), failure);
}

bool hostProfile(const PlanHandles* handles, std::size_t kind, std::uint64_t first, std::size_t count,
                 std::vector<double>& values, std::size_t& rows, Failure& failure) {
    std::vector<double> cases(count);
    for (std::size_t c = 0; c < count; ++c) {
        cases[c] = static_cast<double>(first + c);
    }
    values.resize(nodeCount * count);
    rows = 1;
    return count == 0 || handles->profile(handles->state, kind, cases.data(), count, values.data(), &rows, failure);
}

}  // namespace

std::size_t hostBlock(const Plan& plan) {
    std::size_t units = 0;
    for (const UnitKind& kind : plan.kinds) {
        if (kind.sizeFromHost) {
            units = std::max<std::size_t>(units, kind.units);
        }
    }
    return units == 0 ? std::size_t{1} << 62 : std::max<std::size_t>(sizeBlock / units, 1);
}

Words philox(std::uint32_t word0, std::uint32_t word1, std::uint32_t key) {
    for (int round = 0; round < philoxRounds; ++round) {
        if (round > 0) {
            key += philoxKeyStep;
        }
        std::uint64_t product = std::uint64_t{philoxMultiplier} * word0;
        std::uint32_t high = static_cast<std::uint32_t>(product >> 32);
        std::uint32_t low = static_cast<std::uint32_t>(product);
        word0 = high ^ key ^ word1;
        word1 = low;
    }
    return {word0, word1};
}

Words caseWords(std::uint32_t seed, std::uint64_t caseNumber, std::uint32_t stream) {
    std::uint64_t index = caseNumber - 1;
    std::uint32_t high = static_cast<std::uint32_t>(index >> 32);
    return philox(static_cast<std::uint32_t>(index), stream + (high << 22), seed);
}

bool Plan::hasHostValues() const {
    if (profile.source == Profile::Source::host) {
        return true;
    }
    for (const UnitKind& kind : kinds) {
        if (kind.units > 0 && (kind.sizeFromHost || kind.profile.source == Profile::Source::host)) {
            return true;
        }
    }
    return false;
}

bool Plan::complexLoads() const {
    if (baseImag) {
        return true;
    }
    for (const UnitKind& kind : kinds) {
        if (kind.units > 0) {
            return true;
        }
    }
    return false;
}

bool Plan::controlled() const {
    for (const UnitKind& kind : kinds)
        if (kind.units > 0 && kind.controlled()) return true;
    return false;
}

bool checkRange(const Plan& plan, double first, double count, Failure& failure) {
    std::uint64_t firstCase = static_cast<std::uint64_t>(first);
    std::size_t cases = static_cast<std::size_t>(count);
    if (!checkEnd(plan.profile, plan.cycle, firstCase, cases, 0, failure)) {
        return false;
    }
    for (std::size_t k = 0; k < plan.kinds.size(); ++k) {
        if (plan.kinds[k].units > 0 && !checkEnd(plan.kinds[k].profile, plan.cycle, firstCase, cases, k + 1, failure)) {
            return false;
        }
    }
    return true;
}

void spreadFactors(const Plan& plan, std::uint64_t first, std::size_t count, double* factors) {
    double low = plan.spreadLow;
    double width = plan.spreadHigh - low;
    for (std::size_t c = 0; c < count; ++c) {
        double* column = factors + c * nodeCount;
        for (std::uint32_t stream = 0; stream < spreadStreams; ++stream) {
            Words words = caseWords(plan.seed, first + c, stream);
            column[2 * stream] = low + width * uniform(words.word0);
            if (2 * stream + 1 < nodeCount) {
                column[2 * stream + 1] = low + width * uniform(words.word1);
            }
        }
    }
}

std::uint32_t unitsOf(const Plan& plan, std::size_t kind, std::uint64_t caseNumber) {
    const UnitKind& unitKind = plan.kinds[kind];
    if (!unitKind.drawnCount) {
        return unitKind.units;
    }
    const std::uint64_t choices = std::uint64_t{unitKind.units} - unitKind.fewestUnits + 1;
    const Words words = caseWords(plan.seed, caseNumber, spreadStreams + static_cast<std::uint32_t>(kind) + 1);
    return unitKind.fewestUnits + static_cast<std::uint32_t>((words.word0 * choices) >> 32);
}

void presentUnits(const Plan& plan, std::size_t kind, std::uint64_t first, std::size_t count, const double* size,
                  double* present, double* installed) {
    const std::uint32_t units = plan.kinds[kind].units;
    for (std::size_t c = 0; c < count; ++c) {
        const std::uint32_t here = unitsOf(plan, kind, first + c);
        double total = 0;
        for (std::uint32_t u = 0; u < units; ++u) {
            present[c * units + u] = u < here;
            if (u < here) {
                total += size[c * units + u];
            }
        }
        installed[c] = total;
    }
}

void unitUniforms(const Plan& plan, std::size_t kind, std::uint64_t first, std::size_t count, double* uniforms) {
    const std::uint32_t units = plan.kinds[kind].units;
    const std::uint32_t kindStream = static_cast<std::uint32_t>(kind + 1) * kindStreams;
    for (std::size_t c = 0; c < count; ++c) {
        for (std::uint32_t u = 0; u < units; ++u) {
            uniforms[c * units + u] = uniform(caseWords(plan.seed, first + c, kindStream + u).word1);
        }
    }
}

Plan withoutUnits(const Plan& plan) {
    Plan bare = plan;
    bare.kinds = UnitKinds();
    return bare;
}

bool makeLoads(const Plan& plan, std::uint64_t first, std::size_t count, Parts loads, const PlanHandles* handles,
               Failure& failure, double* installed, const UnitControl* control) {
    const std::size_t kinds = plan.kinds.size();
    const bool complexLoads = plan.complexLoads();
    const std::size_t block = blockCases(plan, count);
    std::vector<double> level, factors, sizes, unitLevel;
    std::vector<PowerFactors> powers;
    for (const UnitKind& kind : plan.kinds) {
        powers.push_back(powerFactors(kind));
    }
    if (plan.spread) {
        factors.resize(nodeCount * std::min(block, count));
    }
    for (std::size_t done = 0; done < count; done += block) {
        const std::size_t cases = std::min(block, count - done);
        const std::uint64_t blockFirst = first + done;
        const std::size_t stride = loads.stride;
        double* re = loads.real + done * nodeCount * stride;
        double* im = complexLoads ? loads.imag + done * nodeCount * stride : nullptr;

        // The base loads times the profile: a complex load times a real
        // multiplier is two real products, as Octave makes it.
        std::size_t levelRows = 1;
        if (plan.profile.source == Profile::Source::host
            && !hostProfile(handles, 0, blockFirst, cases, level, levelRows, failure)) {
            return false;
        }
        if (done == 0 && !checkEnd(plan.profile, plan.cycle, first, count, 0, failure)) {
            return false;
        }
        for (std::size_t c = 0; c < cases; ++c) {
            for (std::size_t row = 0; row < nodeCount; ++row) {
                double multiplier = 1;
                if (plan.profile.source == Profile::Source::array) {
                    multiplier = arrayValue(plan.profile, plan.cycle, blockFirst + c, row);
                } else if (plan.profile.source == Profile::Source::host) {
                    multiplier = level[c * levelRows + (levelRows == 1 ? 0 : row)];
                }
                re[(c * nodeCount + row) * stride] = plan.baseReal[row] * multiplier;
                if (im) {
                    im[(c * nodeCount + row) * stride] = plan.baseImag ? plan.baseImag[row] * multiplier : 0.0;
                }
            }
        }
        if (plan.spread) {
            spreadFactors(plan, blockFirst, cases, factors.data());
            for (std::size_t i = 0; i < cases * nodeCount; ++i) {
                re[i * stride] = re[i * stride] * factors[i];
                if (im) {
                    im[i * stride] = im[i * stride] * factors[i];
                }
            }
        }
        for (std::size_t k = 0; k < plan.kinds.size(); ++k) {
            const UnitKind& kind = plan.kinds[k];
            if (kind.units == 0) {
                for (std::size_t c = 0; installed && c < cases; ++c) installed[(done + c) * kinds + k] = 0;
                continue;
            }
            if (kind.sizeFromHost && !hostSizes(plan, k, blockFirst, cases, handles, sizes, failure)) {
                return false;
            }
            std::size_t unitRows = 1;
            if (kind.profile.source == Profile::Source::host
                && !hostProfile(handles, k + 1, blockFirst, cases, unitLevel, unitRows, failure)) {
                return false;
            }
            if (done == 0 && !checkEnd(kind.profile, plan.cycle, first, count, k + 1, failure)) {
                return false;
            }
            const double width = kind.sizeHigh - kind.sizeLow;
            const std::uint32_t kindStream = static_cast<std::uint32_t>(k + 1) * kindStreams;
            for (std::size_t c = 0; c < cases; ++c) {
                double multiplier = 1;
                bool scaled = kind.profile.source != Profile::Source::none;
                if (kind.profile.source == Profile::Source::array) {
                    multiplier = arrayValue(kind.profile, plan.cycle, blockFirst + c, 0);
                } else if (kind.profile.source == Profile::Source::host) {
                    multiplier = unitLevel[c];
                }
                // Unit by unit, so units at one node add up in the same order
                // in any chunk.
                const std::uint32_t present = unitsOf(plan, k, blockFirst + c);
                const double* share = control && control[k].share ? control[k].share + (done + c) * kind.units
                                                                  : nullptr;
                const double* reactive = share && control[k].reactive
                                             ? control[k].reactive + (done + c) * kind.units
                                             : nullptr;
                double total = 0;  // in unit order from the first, as presentUnits sums
                for (std::uint32_t u = 0; u < present; ++u) {
                    Words words = caseWords(plan.seed, blockFirst + c, kindStream + u);
                    std::size_t row = static_cast<std::size_t>(kind.nodes[nodeIndex(kind, words.word0)]);
                    double size = kind.sizeFromHost ? sizes[c * kind.units + u]
                                                    : kind.sizeLow + width * uniform(words.word1);
                    if (installed) total += size;
                    double output = scaled ? size * multiplier : size;
                    const std::size_t at = (c * nodeCount + row) * stride;
                    if (share) {
                        // The power factor's product first, then the share:
                        // a share of 1 leaves its bits.
                        re[at] = re[at] + (powers[k].active * output) * share[u];
                        im[at] = im[at] + (reactive ? -reactive[u] : (powers[k].reactive * output) * share[u]);
                        continue;
                    }
                    re[at] = re[at] + powers[k].active * output;
                    im[at] = im[at] + powers[k].reactive * output;
                }
                if (installed) installed[(done + c) * kinds + k] = total;
            }
        }
    }
    return true;
}

namespace {

struct SharedMaking {
    const Plan& plan;
    std::uint64_t first;
    Parts loads;
    SharedColumns columns;
    std::vector<Failure> failures;
    std::vector<char> failed;
};

void makeShare(void* context, std::size_t task) {
    SharedMaking& making = *static_cast<SharedMaking*>(context);
    std::size_t begin, end;
    while (making.columns.take(begin, end)) {
        const std::size_t at = begin * nodeCount * making.loads.stride;
        Parts part{making.loads.real + at, making.loads.imag ? making.loads.imag + at : nullptr, making.loads.stride};
        if (!makeLoads(making.plan, making.first + begin, end - begin, part, nullptr, making.failures[task])) {
            making.failed[task] = 1;
            return;
        }
    }
}

struct SharedDrawing {
    const Plan& plan;
    std::uint64_t first;
    const Drawn& out;
    SharedColumns columns;
};

void drawShare(void* context, std::size_t) {
    SharedDrawing& drawing = *static_cast<SharedDrawing*>(context);
    const Plan& plan = drawing.plan;
    std::size_t begin, end;
    while (drawing.columns.take(begin, end)) {
        const std::uint64_t first = drawing.first + begin;
        const std::size_t count = end - begin;
        for (std::size_t k = 0; k < plan.kinds.size(); ++k) {
            const DrawnKind& kind = drawing.out.kinds[k];
            const std::size_t at = begin * plan.kinds[k].units;
            const Parts power{kind.power.real + at * kind.power.stride,
                              kind.power.imag ? kind.power.imag + at * kind.power.stride : nullptr, kind.power.stride};
            // The range was checked whole: without host values nothing
            // else can fail.
            Failure unused;
            drawUnits(plan, k, first, count, kind.node + at, kind.size + at, power, nullptr, unused);
            presentUnits(plan, k, first, count, kind.size + at, kind.present + at, kind.installed + begin);
        }
        if (drawing.out.spread) spreadFactors(plan, first, count, drawing.out.spread + begin * nodeCount);
    }
}

}  // namespace

bool drawOnThreads(const Plan& plan, std::uint64_t first, std::size_t count, const Drawn& out, std::size_t threads,
                   Failure& failure) {
    // As one thread meets it: each kind with units checks its profile's end
    // before it draws.
    for (std::size_t k = 0; k < plan.kinds.size(); ++k) {
        if (plan.kinds[k].units > 0 && !checkEnd(plan.kinds[k].profile, plan.cycle, first, count, k + 1, failure)) {
            return false;
        }
    }
    if (count == 0) {
        return true;
    }
    const std::size_t used =
        threadsFor(threads, static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX)));
    SharedDrawing drawing{plan, first, out, SharedColumns(count, used)};
    runTasks(used, drawShare, &drawing, std::max<std::size_t>(1, count / used));
    return true;
}

bool makeLoadsOnThreads(const Plan& plan, std::uint64_t first, std::size_t count, Parts loads, std::size_t threads,
                        Failure& failure) {
    if (count == 0) {
        return true;
    }
    const std::size_t used =
        threadsFor(threads, static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX)));
    SharedMaking making{plan, first, loads, SharedColumns(count, used), std::vector<Failure>(used),
                        std::vector<char>(used, 0)};
    runTasks(used, makeShare, &making, std::max<std::size_t>(1, count / used));
    for (std::size_t task = 0; task < used; ++task) {
        if (making.failed[task]) {
            failure = making.failures[task];
            return false;
        }
    }
    return true;
}

bool drawUnits(const Plan& plan, std::size_t kind, std::uint64_t first, std::size_t count, double* node,
               double* size, Parts power, const PlanHandles* handles, Failure& failure, double* output) {
    const UnitKind& unitKind = plan.kinds[kind];
    if (unitKind.units == 0) {
        return true;
    }
    const std::size_t block = blockCases(plan, count);
    const PowerFactors factors = powerFactors(unitKind);
    const double width = unitKind.sizeHigh - unitKind.sizeLow;
    const std::uint32_t kindStream = static_cast<std::uint32_t>(kind + 1) * kindStreams;
    std::vector<double> sizes, level;
    for (std::size_t done = 0; done < count; done += block) {
        const std::size_t cases = std::min(block, count - done);
        const std::uint64_t blockFirst = first + done;
        if (unitKind.sizeFromHost && !hostSizes(plan, kind, blockFirst, cases, handles, sizes, failure)) {
            return false;
        }
        std::size_t rows = 1;
        if (unitKind.profile.source == Profile::Source::host
            && !hostProfile(handles, kind + 1, blockFirst, cases, level, rows, failure)) {
            return false;
        }
        if (done == 0 && !checkEnd(unitKind.profile, plan.cycle, first, count, kind + 1, failure)) {
            return false;
        }
        for (std::size_t c = 0; c < cases; ++c) {
            double multiplier = 1;
            bool scaled = unitKind.profile.source != Profile::Source::none;
            if (unitKind.profile.source == Profile::Source::array) {
                multiplier = arrayValue(unitKind.profile, plan.cycle, blockFirst + c, 0);
            } else if (unitKind.profile.source == Profile::Source::host) {
                multiplier = level[c];
            }
            // An absent unit (a drawn number of units) adds nothing.
            const std::uint32_t present = unitsOf(plan, kind, blockFirst + c);
            for (std::uint32_t u = 0; u < unitKind.units; ++u) {
                Words words = caseWords(plan.seed, blockFirst + c, kindStream + u);
                std::size_t at = (done + c) * unitKind.units + u;
                node[at] = unitKind.nodes[nodeIndex(unitKind, words.word0)];
                size[at] = unitKind.sizeFromHost ? sizes[c * unitKind.units + u]
                                                 : unitKind.sizeLow + width * uniform(words.word1);
                double made = scaled ? size[at] * multiplier : size[at];
                power.real[at * power.stride] = u < present ? factors.active * made : 0.0;
                power.imag[at * power.stride] = u < present ? factors.reactive * made : 0.0;
                if (output) output[at] = u < present ? made : 0.0;
            }
        }
    }
    return true;
}

}  // namespace study
