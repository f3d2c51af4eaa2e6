// The study functions' options, each named once with what it takes, its
// bounds, its default and the words of its message, for every host alike:
// a value that is not so is refused with the option's identifier and
// "Option '<name>' must be <expected>; given <shown>.", shown being the
// host's own words for the value as its user gave it (a host describes its
// values as its users know them). The engine's studyOptions and
// summaryOptions requests carry the options given (study/protocol.h); the
// host adaptor hands each value over as the engine reads values, with the
// word for what the value was (Held), and checks nothing itself.
//
// How names are matched (in any case) and paired with their values is the
// host's way of calling; which file a name leads to, the host's file
// system's; the defaults the study decides (ChunkSize by its loads, Progress
// by the session) stay where they are decided, and byDefault says which
// they are.
#pragma once

#include <cstddef>
#include <limits>

#include "failure.h"
#include "feeder.h"
#include "protocol.h"

namespace study {

struct EngineHost;
struct EngineValue;

namespace options {

// What a value was in its host: the words of protocol::option::held, in
// this order, one bit each.
enum Held : unsigned {
    fullDouble = 1u << 0,    // double: a full double array, handed as it is
    sparseDouble = 1u << 1,  // sparse: a sparse double array, handed full
    number = 1u << 2,        // number: another numeric class (single, an integer class), handed as full doubles
    wide = 1u << 3,          // wide: a 64-bit integer array holding one beyond 2^53, which its doubles do not hold
    logical = 1u << 4,       // logical: handed as full doubles of 0 and 1
    text = 1u << 5,          // text: a char array, or a string scalar handed as char
    names = 1u << 6,         // names: a cell array, handed as a struct array of its elements in the field `name`
    handle = 1u << 7,        // handle: a function handle
    other = 1u << 8,         // other: anything else, handed as []; no option takes it
};
constexpr unsigned numbers = fullDouble | sparseDouble | number | wide;
constexpr unsigned fullNumbers = fullDouble | number | wide;

// The elements a value holds, by its rows and columns.
enum class Shape {
    scalar,      // one
    pair,        // 1 x 2
    vector,      // one row or one column, of any length
    dateVector,  // one, or a row or column of 3 to 6 (year month day [hour minute second])
    row,         // a char row of one character or more
    list,        // names: any number, each a char row
    function,    // a handle
    some,        // one row or one column of one element or more
    branches,    // one row or one column of branchCount: a value for each branch, branch b at b + 1
};

// What a value's numbers hold to, besides its shape.
enum Rule : unsigned {
    none = 0,
    real = 1u << 0,            // no imaginary part
    realElements = 1u << 1,    // each element's imaginary part 0 (an element indexed from a complex array is real when it is)
    finite = 1u << 2,
    whole = 1u << 3,           // whole numbers, held exactly (never wide)
    aboveLowest = 1u << 4,     // greater than lowest, not equal to it
    zeroOrOne = 1u << 5,       // false or true
    ascending = 1u << 6,       // each element at most the next
    rising = 1u << 7,          // each element less than the next
    moduleThreads = 1u << 8,   // a thread count the module takes (threadRequest)
    perUnit = 1u << 9,         // a voltage band in per unit (bandLowest..bandHighest), else its own message
    distinct = 1u << 10,       // names, or numbers: none twice
    oneWord = 1u << 11,        // text: one of the option's words, as spelt there
};

// A value the option takes when it is not given: `count` numbers, or (0)
// none, as `otherwise` says.
struct Default {
    std::size_t count;
    double values[7];
    const char* otherwise;
};

struct Option {
    const char* name;
    const char* identifier;
    unsigned takes;  // Held bits
    Shape shape;
    unsigned rules;
    double lowest, highest;
    const char* words;     // names: the names it takes, separated by spaces
    const char* expected;  // the message's words for what it must be
    Default byDefault;
};

struct OptionSet {
    const char* function;
    const Option* options;
    std::size_t count;
};

constexpr double unbounded = std::numeric_limits<double>::infinity();
// Doubles hold every whole number up to 2^53: the study functions' counts
// end there, as their case numbers do.
constexpr double lastWhole = protocol::lastCaseNumber;
// The most cases a chunk holds: as many as one call of the module solves
// (its count is a 32-bit integer: call/rules.cpp, solver/batch.h).
constexpr double mostChunkCases = 2147483647.0;
// A band in volts or in percent lies far outside these, and every count
// against it would be quietly wrong.
constexpr double bandLowest = 0.5;   // pu: below it no feeder operates, nor any grid code's limit
constexpr double bandHighest = 1.5;  // pu: above it no feeder operates either
// No feeder's base lies outside these, given in V or in kV; a base near 0
// (a subnormal one made every per-unit voltage Inf) is a mistake, not a study.
constexpr double lowestBase = 1e-3;  // V
constexpr double highestBase = 1e9;  // V
// The study's cases per chunk when ChunkSize is not given: a plan the engine
// makes (without Keep or Reduce) holds only the per-case figures, about
// 10 MB a chunk, so that the cost of a chunk's call spreads over more cases;
// otherwise a chunk's inputs and outputs take about 30 MB, within the sizes
// measured fastest for the module's calls (docs/performance.md).
// pu: no grid code allows a node's voltage to move by half its nominal
// when generation trips; a change given in volts or percent lies above it.
constexpr double mostVoltageChange = 0.5;
constexpr double madePlanChunkSize = 100000;  // cases
constexpr double chunkSize = 10000;           // cases

// The name, then the identifier: the function's prefix and the name.
#define FEEDERSWEEP_OPTION(prefix, name) #name, prefix ":" #name

// feedersweep_study's options, in its help's order.
constexpr Option studyOptions[] = {
    {FEEDERSWEEP_OPTION("feedersweep:study", Threads), numbers, Shape::scalar, real | finite | whole | moduleThreads,
     0, lastWhole, "", "a whole number of 0 or more", {1, {0}, "0: one thread per hardware thread"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", ChunkSize), numbers, Shape::scalar, real | finite | whole,
     1, mostChunkCases, "", "a whole number from 1 to 2147483647",
     {0, {}, "the study's: madePlanChunkSize for a plan the engine makes without Keep or Reduce, else chunkSize"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", Slice), numbers, Shape::pair, realElements | finite | whole | ascending,
     1, lastWhole, "", "[k K] with whole numbers 1 <= k <= K <= 2^53", {2, {1, 1}, "the whole study"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", Progress), numbers | logical, Shape::scalar, real | zeroOrOne,
     0, 1, "", "true or false", {0, {}, "the session's: true where a person is likely watching"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", BaseVoltage), fullDouble, Shape::scalar, real,
     lowestBase, highestBase, "", "a real double scalar from 1e-3 to 1e9 (V)",
     {0, {}, "none: each case's source voltage magnitude"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", Band), fullDouble, Shape::pair, real | finite | ascending | perUnit,
     0, unbounded, "", "a real double [low high] of per-unit voltages with 0 <= low <= high",
     {2, {0.95, 1.05}, "the summary's band"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", Reduce), handle, Shape::function, none,
     0, 0, "", "a function handle g(S, V, I, passes, change, first)", {0, {}, "none: nothing reduced"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", Keep), names, Shape::list, distinct,
     0, 0, "S V I", "a cell of distinct names among 'S', 'V' and 'I'", {0, {}, "none: no output kept whole"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", Output), text, Shape::row, none,
     0, 0, "", "a file name", {0, {}, "none: the result is not saved"}},
    // The limits a planner checks besides the band.
    {FEEDERSWEEP_OPTION("feedersweep:study", Ampacity), fullNumbers, Shape::branches, real | finite | aboveLowest,
     0, unbounded, "", "34 currents above 0, A per phase, branch b at position b+1",
     {0, {}, "none: no thermal limit"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", ReverseFlow), fullNumbers, Shape::scalar, real | finite,
     0, unbounded, "", "a real number of 0 or more, the most W sent back into the source",
     {0, {}, "none: no reverse flow limit"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", ReverseFlowBranches), fullNumbers, Shape::vector,
     real | finite | whole | distinct, 0, branchCount - 1, "", "distinct branch numbers from 0 to 33",
     {0, {}, "none: the source alone"}},
    // In volts or in percent a change lies far above it.
    {FEEDERSWEEP_OPTION("feedersweep:study", VoltageChange), fullNumbers, Shape::scalar, real | finite | aboveLowest,
     0, mostVoltageChange, "", "a change in per unit above 0 and at most 0.5, e.g. 0.03",
     {0, {}, "none: no trip change limit"}},
    // The control loop of a plan whose units follow curves (study/chunk.h).
    {FEEDERSWEEP_OPTION("feedersweep:study", Damping), fullNumbers | text, Shape::scalar,
     real | finite | aboveLowest, 0, 1, "auto", "a number above 0 and at most 1, or 'auto'",
     {0, {}, "'auto': 1 / (1 + the case's loop gain)"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", Tolerance), fullNumbers, Shape::scalar, real | finite | aboveLowest,
     0, 1, "", "a share of a unit's apparent power above 0 and at most 1", {1, {1e-6}, "a millionth"}},
    {FEEDERSWEEP_OPTION("feedersweep:study", MaxSolves), fullNumbers, Shape::scalar, real | finite | whole,
     1, 1e9, "", "a whole number from 1 to 1e9", {1, {100}, "100 solves a case"}},
};

// feedersweep_summary's options, in its help's order.
constexpr Option summaryOptions[] = {
    {FEEDERSWEEP_OPTION("feedersweep:summary", Band), fullNumbers, Shape::pair, real | finite | rising | perUnit,
     -unbounded, unbounded, "", "[low high] per unit, low < high", {2, {0.95, 1.05}, ""}},
    {FEEDERSWEEP_OPTION("feedersweep:summary", HoursPerCase), fullNumbers, Shape::scalar,
     real | finite | aboveLowest, 0, unbounded, "", "a positive number of hours", {0, {}, "none: no energies"}},
    {FEEDERSWEEP_OPTION("feedersweep:summary", Picture), numbers | logical, Shape::scalar, real | zeroOrOne,
     0, 1, "", "true or false", {1, {0}, "false: nothing drawn"}},
    {FEEDERSWEEP_OPTION("feedersweep:summary", Start), fullNumbers, Shape::dateVector, real | finite,
     -unbounded, unbounded, "", "a date number or a date vector [year month day hour minute second]",
     {0, {}, "none: no dates"}},
    {FEEDERSWEEP_OPTION("feedersweep:summary", Percentiles), fullNumbers, Shape::vector, real | finite | rising,
     0, 100, "", "increasing percents from 0 to 100", {7, {0, 1, 5, 50, 95, 99, 100}, ""}},
    {FEEDERSWEEP_OPTION("feedersweep:summary", InstalledBand), fullNumbers, Shape::scalar, real | finite | aboveLowest,
     0, unbounded, "", "a positive width of installed generation, VA", {1, {5e5}, "500 kVA"}},
    {FEEDERSWEEP_OPTION("feedersweep:summary", Share), fullNumbers, Shape::scalar, real | finite,
     0, 1, "", "a share of the cases from 0 to 1", {1, {0}, "0: every case within the limits"}},
    {FEEDERSWEEP_OPTION("feedersweep:summary", Months), numbers | logical, Shape::scalar, real | zeroOrOne,
     0, 1, "", "true or false", {1, {0}, "false: no monthly capacities"}},
};

// feedersweep_hosting's options, in its help's order: what it searches,
// then the limits, as feedersweep_study names them.
constexpr Option hostingOptions[] = {
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Nodes), numbers, Shape::some, real | finite | whole | distinct,
     1, 34, "", "distinct whole node numbers from 1 to 34", {0, {}, "1:34, every load node"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Kind), text, Shape::row, oneWord,
     0, 0, "generation load", "'generation' or 'load'", {0, {}, "'generation'"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", PowerFactor), numbers, Shape::scalar, real | finite | aboveLowest,
     0, 1, "", "a power factor above 0, at most 1", {1, {1}, ""}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Shape), numbers, Shape::some, real | finite,
     0, unbounded, "", "the unit's multipliers, one per case (or one for all), each 0 or more",
     {0, {}, "1 in every case"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Range), numbers, Shape::pair, real | finite | rising,
     0, unbounded, "", "[low high] in VA with 0 <= low < high", {2, {0, 10e6}, "0 to 10 MVA"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Resolution), numbers, Shape::scalar, real | finite | aboveLowest,
     0, unbounded, "", "a positive number of VA", {1, {1e3}, "1 kVA"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", PerCriterion), numbers | logical, Shape::scalar, real | zeroOrOne,
     0, 1, "", "true or false", {1, {0}, "false: the capacity of every criterion together only"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Band), fullDouble, Shape::pair, real | finite | ascending | perUnit,
     0, unbounded, "", "a real double [low high] of per-unit voltages with 0 <= low <= high",
     {2, {0.95, 1.05}, "the summary's band"}},
    // The limits as the study takes them.
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Ampacity), fullNumbers, Shape::branches, real | finite | aboveLowest,
     0, unbounded, "", "34 currents above 0, A per phase, branch b at position b+1",
     {0, {}, "none: no thermal limit"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", ReverseFlow), fullNumbers, Shape::scalar, real | finite,
     0, unbounded, "", "a real number of 0 or more, the most W sent back into the source",
     {0, {}, "none: no reverse flow limit"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", ReverseFlowBranches), fullNumbers, Shape::vector,
     real | finite | whole | distinct, 0, branchCount - 1, "", "distinct branch numbers from 0 to 33",
     {0, {}, "none: the source alone"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", VoltageChange), fullNumbers, Shape::scalar, real | finite | aboveLowest,
     0, mostVoltageChange, "", "a change in per unit above 0 and at most 0.5, e.g. 0.03",
     {0, {}, "none: no trip change limit"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", BaseVoltage), fullDouble, Shape::scalar, real,
     lowestBase, highestBase, "", "a real double scalar from 1e-3 to 1e9 (V)",
     {0, {}, "none: each case's source voltage magnitude"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Threads), numbers, Shape::scalar, real | finite | whole | moduleThreads,
     0, lastWhole, "", "a whole number of 0 or more", {1, {0}, "0: one thread per hardware thread"}},
    {FEEDERSWEEP_OPTION("feedersweep:hosting", Progress), numbers | logical, Shape::scalar, real | zeroOrOne,
     0, 1, "", "true or false", {0, {}, "the session's: true where a person is likely watching"}},
};

#undef FEEDERSWEEP_OPTION

constexpr OptionSet studySet{"feedersweep_study", studyOptions, sizeof studyOptions / sizeof studyOptions[0]};
constexpr OptionSet summarySet{"feedersweep_summary", summaryOptions,
                               sizeof summaryOptions / sizeof summaryOptions[0]};
constexpr OptionSet hostingSet{"feedersweep_hosting", hostingOptions,
                               sizeof hostingOptions / sizeof hostingOptions[0]};

// The option of `set` named `name` (`length` characters, as the table
// spells it), or null.
const Option* find(const OptionSet& set, const char* name, std::size_t length);

// Why a value is refused, if it is.
enum class Verdict { taken, notSo, notPerUnit };

// The verdict on a value the host held as `held`, handed over as `value`;
// `host` reads a names value's elements.
Verdict judge(const Option& option, unsigned held, const EngineValue& value, const EngineHost& host);

// The failure for a refused value: the option's identifier and message,
// `shown` the host's words for the value given.
bool refuse(const Option& option, Verdict verdict, const EngineValue& value, const char* shown, call::Failure& failure);

// The request's options (protocol::request::options), each checked in the
// order given: false with the first refusal, the failure filled in; a
// request the adaptor would never make is refused as not the study
// functions'.
bool checkRequest(const EngineHost& host, const EngineValue& request, const OptionSet& set, call::Failure& failure);

}  // namespace options
}  // namespace study
