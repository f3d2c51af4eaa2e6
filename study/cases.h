// The case maker of a study: a plan (base loads, profiles, a spread, kinds
// of units, a seed) made into the node loads of any range of cases, and what
// was drawn for them. Every number drawn for case c depends only on the seed
// and c (Philox2x32-10, counter-based), so a case has the same loads in any
// chunk, slice, order or host; the arithmetic is the one the m-code of
// feedersweep_cases did, step for step, so the bits are the same too.
// Knows nothing of a host: profiles and sizes that a host computes (its
// function handles) reach it as plain numbers through PlanHandles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "failure.h"
#include "feeder.h"
#include "kernel.h"

namespace study {

// Cases are numbered 1 to lastCase (2^42: the stream word's 22 bits above
// the 32 of the case's low word leave 10 for the case's high bits).
constexpr std::uint64_t lastCase = std::uint64_t{1} << 42;
// Streams of a case: the spread takes 0 .. spreadStreams-1 (two nodes a
// stream), unit u of kind a (both from 1) takes a * kindStreams + u - 1,
// and kind a's drawn number of units stream spreadStreams + a, which none of
// the others uses: a fixed number of units keeps every other draw.
constexpr std::uint32_t spreadStreams = 18;
constexpr std::uint32_t kindStreams = 65536;
constexpr std::uint32_t maxUnits = 65536;
constexpr std::size_t maxKinds = 63;

// Philox2x32-10 of the counter (word0, word1) under the key.
struct Words {
    std::uint32_t word0, word1;
};
Words philox(std::uint32_t word0, std::uint32_t word1, std::uint32_t key);
// The two words of stream `stream` of case `caseNumber` (1 to lastCase).
Words caseWords(std::uint32_t seed, std::uint64_t caseNumber, std::uint32_t stream);
// A word as a uniform number in (0, 1): (w + 1/2) / 2^32, exact.
inline double uniform(std::uint32_t word) { return (static_cast<double>(word) + 0.5) / 4294967296.0; }

// A multiplier per case: none, an array of `rows` x `columns` (column-major;
// case c takes column c, or with the plan's cycle column (c-1) mod columns
// + 1; one column serves every case), or numbers the host computes for the
// cases asked (a handle), of 1 or `rows` rows.
struct Profile {
    enum class Source { none, array, host };
    Source source = Source::none;
    const double* values = nullptr;  // array: rows x columns
    std::size_t rows = 1;            // 1, or nodeCount for the base loads' profile
    std::size_t columns = 0;
};

// A control curve of a kind of unit: `count` points (x, y), x strictly
// increasing, as a count x 2 array in column-major order (x at i, y at
// count + i); piecewise linear between them, flat beyond the end points.
// No points: no such curve.
struct Curve {
    const double* points = nullptr;
    std::size_t count = 0;
};

struct UnitKind {
    double sign = 1;              // 1: a load; -1: generation
    const double* nodes = nullptr;  // node numbers 1 .. 34, each equally likely
    std::size_t nodeCount = 0;
    double powerFactor = 1;       // -1 .. 1, not 0
    std::uint32_t units = 1;      // 0 .. maxUnits: the most units of a case
    bool drawnCount = false;      // each case has fewestUnits .. units of them, each count as likely
    std::uint32_t fewestUnits = 0;
    bool sizeFromHost = false;    // sizes of uniform numbers, computed by the host (an inverse distribution function)
    double sizeLow = 0, sizeHigh = 0;  // VA, drawn uniformly otherwise
    Profile profile;              // the size's multiplier per case, one row
    // Control by the voltage at the unit's node (generation only): q(v),
    // pu of the apparent power, positive injecting; p(v), the share of the
    // available active power; cos phi(p), p pu of the apparent power,
    // negative absorbing. With any of them a study converges each case's
    // outputs to them (study/chunk.h).
    Curve voltVar, voltWatt, powerFactorByPower;
    double apparentPower = -1;    // VA; below 0: each unit's drawn size
    bool activePriority = false;  // at the apparent power limit reactive power gives way, not active
    bool atNight = false;         // reactive power too where the unit's output is 0
    bool controlled() const { return voltVar.count > 0 || voltWatt.count > 0 || powerFactorByPower.count > 0; }
    bool reactiveControlled() const { return voltVar.count > 0 || powerFactorByPower.count > 0; }
};

// The kinds of a plan, in their order: at most maxKinds, held in place (a
// host may end a call inside its own functions, leaving nothing to free).
class UnitKinds {
public:
    UnitKinds() = default;
    UnitKinds(std::initializer_list<UnitKind> kinds) {
        for (const UnitKind& kind : kinds) push_back(kind);
    }
    void push_back(const UnitKind& kind) {
        if (count_ < maxKinds) kinds_[count_++] = kind;
    }
    std::size_t size() const { return count_; }
    UnitKind& operator[](std::size_t k) { return kinds_[k]; }
    const UnitKind& operator[](std::size_t k) const { return kinds_[k]; }
    const UnitKind* begin() const { return kinds_; }
    const UnitKind* end() const { return kinds_ + count_; }

private:
    UnitKind kinds_[maxKinds];
    std::size_t count_ = 0;
};

struct Plan {
    const double* baseReal = nullptr;  // nodeCount loads, VA
    const double* baseImag = nullptr;  // null: real base loads
    Profile profile;
    bool cycle = false;
    bool spread = false;
    double spreadLow = 1, spreadHigh = 1;
    std::uint32_t seed = 0;
    UnitKinds kinds;

    bool hasHostValues() const;  // a profile or a size the host computes
    bool complexLoads() const;   // loads made with imaginary parts
    bool controlled() const;     // a kind with units carries a control curve
};

// What a controlled kind's units add to their nodes' loads instead of what
// their power factor makes: per unit (units x count, unit u of case c at
// c * units + u, from the range's first case) the share of the available
// active power and, for a kind whose reactive power is controlled, the
// reactive power injected (var; the load takes its negative); null
// reactive: the power factor's reactive power times the share. A null
// share: the kind as its power factor makes it.
struct UnitControl {
    const double* share = nullptr;
    const double* reactive = nullptr;
};

// A failure, with the identifier the study functions give it: the call
// room's, so that a study engine's binding raises it as the module's
// bindings raise theirs.
using call::Failure;
using call::fail;

// What the host computes for a plan, called on the calling thread only.
// profile(state, kind, cases, count, out): the multipliers of cases
// cases[0..count-1] of the base loads' profile (kind 0; rows x count, rows
// 1 or nodeCount, *rows set to which) or of kind `kind`'s size (1 x count);
// sizes(state, kind, uniforms, count, out): the sizes of kind `kind`'s
// uniforms. Each returns false with the failure filled in.
struct PlanHandles {
    bool (*profile)(void* state, std::size_t kind, const double* cases, std::size_t count, double* out,
                    std::size_t* rows, Failure& failure) = nullptr;
    bool (*sizes)(void* state, std::size_t kind, const double* uniforms, std::size_t count, double* out,
                  Failure& failure) = nullptr;
    void* state = nullptr;
};

// Most uniform numbers handed to a size handle in one call: a block of
// cases then holds units x cases <= this many sizes at a time, so a plan
// of many units makes its cases within bounded memory (8 MiB of sizes).
constexpr std::size_t sizeBlock = std::size_t{1} << 20;

// The most cases whose host values (profiles, sizes) the host hands over
// at once: every case, or few enough for sizeBlock uniforms of the kind
// with the most units whose sizes the host computes. makeLoads and
// drawUnits ask for host values in blocks of this many.
std::size_t hostBlock(const Plan& plan);

// Checks the range of cases first .. first+count-1 (1 to lastCase) and,
// for each array profile without the cycle, that it reaches the last case.
bool checkRange(const Plan& plan, double first, double count, Failure& failure);

// The loads of cases first .. first+count-1, nodeCount a case, column-major,
// into `loads` (whose imaginary parts are left alone, and may be null, when
// the plan makes real loads). The range must have passed checkRange. Host
// values are asked through `handles` (null when the plan has none). With
// `installed`, each case's installed apparent power of every kind as well,
// kinds x count (kind k of case c at c * kinds + k): presentUnits' sum, bit
// for bit, taken from the sizes the loads are made of rather than drawn a
// second time. Returns false with the failure.
// With `control` (one per kind), controlled kinds' units add what it says;
// a share of exactly 1 and no reactive power add the bits the plan's own
// loads have.
bool makeLoads(const Plan& plan, std::uint64_t first, std::size_t count, Parts loads, const PlanHandles* handles,
               Failure& failure, double* installed = nullptr, const UnitControl* control = nullptr);

// The plan without its units: the same base loads, profile, spread and
// seed, so each case's loads are its loads less every unit of every kind,
// from the same draws, bit for bit what the plan's own loads are before its
// units are added.
Plan withoutUnits(const Plan& plan);

// makeLoads for a plan that asks nothing of the host, the cases shared out
// among up to `threads` threads (0: one per hardware thread), each writing
// its own columns: the same bits on any number of threads.
bool makeLoadsOnThreads(const Plan& plan, std::uint64_t first, std::size_t count, Parts loads, std::size_t threads,
                        Failure& failure);

// What was drawn for kind `kind` (from 0) of cases first..first+count-1:
// units x count nodes (1 to 34), sizes (VA) and powers (VA, what the unit
// adds to its node's load, the profile applied), column-major; with
// `output`, each unit's output too (VA: its size times its profile; 0 for
// a unit not present), the number its power factor multiplies.
bool drawUnits(const Plan& plan, std::size_t kind, std::uint64_t first, std::size_t count, double* node,
               double* size, Parts power, const PlanHandles* handles, Failure& failure, double* output = nullptr);
// How many of kind `kind`'s units case `caseNumber` has: units, or drawn
// from fewestUnits .. units; units u < that count are present.
std::uint32_t unitsOf(const Plan& plan, std::size_t kind, std::uint64_t caseNumber);
// Whether each of a kind's units is present (1 or 0) and each case's
// installed apparent power, the sum of its present units' sizes in unit
// order, VA: units x count and count.
void presentUnits(const Plan& plan, std::size_t kind, std::uint64_t first, std::size_t count, const double* size,
                  double* present, double* installed);
// The uniform numbers of kind `kind`'s sizes, units x count: what a size
// handle is given.
void unitUniforms(const Plan& plan, std::size_t kind, std::uint64_t first, std::size_t count, double* uniforms);
// The spread factor of every node of each case, nodeCount x count.
void spreadFactors(const Plan& plan, std::uint64_t first, std::size_t count, double* factors);

// Where a range's draws go: per kind what drawUnits and presentUnits give
// (node, size, power and present, units x count; installed, count), then
// the spread factors (nodeCount x count; null without a spread).
struct DrawnKind {
    double* node = nullptr;
    double* size = nullptr;
    Parts power;
    double* present = nullptr;
    double* installed = nullptr;
};
struct Drawn {
    DrawnKind kinds[maxKinds];
    double* spread = nullptr;
};
// Every draw of cases first..first+count-1 of a plan without host values,
// on up to `threads` threads (0: one per hardware thread): each case's
// draws depend on its number alone, so the bits are those of one thread.
// False, with the failure one thread would give, for a case beyond a
// kind's profile.
bool drawOnThreads(const Plan& plan, std::uint64_t first, std::size_t count, const Drawn& out, std::size_t threads,
                   Failure& failure);

}  // namespace study
