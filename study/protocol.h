// What the study engine reads, by name: every field of a request and of a
// plan, each named once here with its form, its bounds and the identifier
// and message for a value that is not so. The engine reads a field only
// through its entry here (study/engine.cpp); the m-code that builds the
// requests (feedersweep_cases.m, feedersweep_study.m, private/plan_digest.m)
// uses the same names.
//
// Whatever is not so is a request the m-code would never make:
// feedersweep:engine:input, with the one message that says so (the m-code
// checks everything a user gives before it asks), or for the numbers of a
// plan's handles the message that they do not fit.
#pragma once

#include <limits>

#include "cases.h"

namespace study::protocol {

// What a field holds, in the host's terms (MATLAB's and Octave's alike).
enum Form {
    word,       // a char row: one of the space-separated words of `words`
    letters,    // a char row, or '': letters of `words`, each at most once
    whole,      // a real double scalar, a whole number from lowest to highest
    real,       // a real double scalar from lowest to highest (not NaN)
    threads,    // a real double scalar by the module's thread rule (threadRequest)
    flag,       // a logical or real double scalar: 0 false, anything else true
    range,      // a real double [low high], lowest <= low <= high <= highest
    counts,     // a real double [n] or [fewest most] of whole numbers from lowest to highest, ascending
    wholes,     // a real double vector of whole numbers from lowest to highest
    array,      // a full double array of two dimensions, real or complex
    profile,    // a real double array of one row (the base loads': or 35) and a column or more
    structure,  // a struct array of lowest to highest elements
    text,       // a char row of any text
    codes,      // a real double row of whole numbers from lowest to highest: a text's character codes
    anything,   // any value: its own rule decides (an option's: study/options.h)
};

// What a field may hold besides its form: [], a function handle (the
// host's numbers for it then come in the request's hostValues), or not 0.
// A field marked optional may be missing; the engine then takes its default.
enum Also : unsigned { none = 0, orEmpty = 1, orHandle = 2, notZero = 4, optional = 8 };

struct Refusal {
    const char* identifier;
    const char* message;
};
constexpr Refusal theirs{"feedersweep:engine:input",
                         "feedersweep_engine serves the study functions; this request is not one of theirs."};
constexpr Refusal handles{"feedersweep:engine:input", "A handle's numbers do not fit the cases asked for."};

struct Field {
    const char* name;
    Form form;
    double lowest, highest;
    unsigned also;
    const char* words;
    Refusal refusal;
};

constexpr double unbounded = std::numeric_limits<double>::infinity();
// The study functions number cases in doubles, which hold every whole
// number up to 2^53; a plan's cases end sooner, at lastCase (cases.h).
constexpr double lastCaseNumber = 9007199254740992.0;

// Argument 1, the request, a struct scalar. what: every request; first and
// count: loads, uniforms, draws and chunk (their sum, and a plan's last
// case, checked as read); threads: loads, draws and chunk; kind: uniforms,
// at most the plan's kinds; hostValues: loads and draws of a plan with
// handles; texts: digest, of a plan with a handle; options: studyOptions
// and summaryOptions; the rest: chunk, whose
// baseVoltage 0 is each case's source voltage, keep the outputs kept
// whole, Z 34 impedances or more, loads 35 x count ([]: made from the
// plan) and V0 35 x 1 or 35 x count.
namespace request {
//                    name           form       lowest      highest         also  words
constexpr Field what{"what",         word,      0,          0,              none,
                     "loads uniforms draws chunk block cases planFields feeder interrupts digest "
                     "studyOptions summaryOptions limitsSummary hosting hostingOptions probes timeMap hostingTable", theirs};
constexpr Field first{"first",       whole,     1,          lastCaseNumber, none, "", theirs};
constexpr Field count{"count",       whole,     0,          lastCaseNumber, none, "", theirs};
constexpr Field threads{"threads",   Form::threads, 0,         0,              none, "", theirs};
constexpr Field kind{"kind",         whole,     1,          maxKinds,       none, "", theirs};
constexpr Field hostValues{"hostValues", structure, 1,      1,              none, "", theirs};
constexpr Field baseVoltage{"baseVoltage", real, 0,         unbounded,      none, "", theirs};
constexpr Field band{"band",         range,     -unbounded, unbounded,      none, "", theirs};
constexpr Field keep{"keep",         letters,   0,          0,              none, "SVI", theirs};
constexpr Field Z{"Z",               array,     0,          0,              none, "", theirs};
constexpr Field loads{"loads",       array,     0,          0,              orEmpty, "", theirs};
constexpr Field V0{"V0",             array,     0,          0,              none, "", theirs};
// cases: a study's n as given (a real double; anything else comes as -1),
// whether its loads are a plan, and the host's words for n as given.
// planFields: the names of a plan's fields, separated by spaces. feeder:
// Z alone (the pictures' drawing of the feeder). interrupts: nothing more
// (whether the host tells the engine of its Ctrl-C).
constexpr Field n{"n",               real,      -unbounded, unbounded,      none, "", theirs};
// probes: a study's n, a whole number from 0 to 2^53 (its fingerprint's
// probe cases).
constexpr Field probesOf{"n",        whole,     0,          lastCaseNumber, none, "", theirs};
constexpr Field forPlan{"forPlan",   flag,      0,          0,              none, "", theirs};
constexpr Field given{"given",       text,      0,          0,              none, "", theirs};
constexpr Field fields{"fields",     text,      0,          0,              none, "", theirs};
// chunk: how the chunk stands in its study's run, a struct scalar; missing
// for a chunk that is a request of its own (its loads' and V0's first
// column its first case, no progress shown, solved in one piece).
constexpr Field run{"run",           structure, 1,          1,              optional, "", theirs};
constexpr Field texts{"texts",       structure, 1,          1,              none, "", theirs};
// studyOptions and summaryOptions: the options given to feedersweep_study
// or feedersweep_summary, a struct array in the order given (so that the
// first refused is the first given, and an option given twice is checked
// twice).
constexpr Field options{"options",   structure, 0,          unbounded,      none, "", theirs};
// chunk: the limits asked besides the band, a struct scalar; missing for a
// chunk that asks none.
constexpr Field limits{"limits",     structure, 1,          1,              optional, "", theirs};
// chunk: the control loop's settings, a struct scalar; missing: the
// defaults (study/chunk.h).
constexpr Field control{"control",   structure, 1,          1,              optional, "", theirs};
}  // namespace request

// The request's control: damping, a real scalar in (0, 1] or [] for
// 'auto'; tolerance, a share of each unit's apparent power; maxSolves.
namespace control {
constexpr Field damping{"damping",   array,     0,          1,              orEmpty, "", theirs};
constexpr Field tolerance{"tolerance", real,    0,          1,              none, "", theirs};
constexpr Field maxSolves{"maxSolves", whole,   1,          1e9,            none, "", theirs};
}  // namespace control

// The request's limits, each [] when not asked. ampacity: 34 currents, A
// per phase (branch b at b + 1); reverseFlow: W, the most sent back; and
// reverseBranches: the branches, 0 to 33, where it counts too; voltageChange:
// pu, the most a plan's units may move a node's voltage; installed: whether
// each kind's installed power per case is wanted (a plan's).
// limitsSummary: a result's per-case limits, as study/summary.h reads
// them (1 x count each, [] for one not asked; installed kinds x count, and
// generation 1 x kinds, 1 for a kind of generation), and the curve's band
// width (VA; 0 for none).
namespace limitsSummary {
constexpr Field violations{"violations", array, 0,          0,              orEmpty, "", theirs};
constexpr Field counted{"counted",   array,     0,          0,              orEmpty, "", theirs};
constexpr Field maxLoading{"maxLoading", array, 0,          0,              orEmpty, "", theirs};
constexpr Field maxLoadingBranch{"maxLoadingBranch", array, 0, 0,           orEmpty, "", theirs};
constexpr Field maxVoltageChange{"maxVoltageChange", array, 0, 0,           orEmpty, "", theirs};
constexpr Field installed{"installed", array,   0,          0,              orEmpty, "", theirs};
constexpr Field generation{"generation", array, 0,          0,              orEmpty, "", theirs};
constexpr Field bandWidth{"bandWidth", real,    0,          unbounded,      none, "", theirs};
}  // namespace limitsSummary

// hostingTable: a hosting search's capacityByCase (rows x count), the share
// of cases a capacity may break, and each case's group (1 x count, whole
// numbers 1 to groups; [] for none) with the number of groups.
namespace hostingTable {
constexpr Field capacities{"capacityByCase", array, 0,      0,              orEmpty, "", theirs};
constexpr Field share{"share",       real,      0,          1,              none, "", theirs};
constexpr Field group{"group",       array,     0,          0,              orEmpty, "", theirs};
constexpr Field groups{"groups",     whole,     0,          1e6,            none, "", theirs};
}  // namespace hostingTable

namespace limits {
constexpr Field ampacity{"ampacity", array,     0,          0,              orEmpty, "", theirs};
constexpr Field reverseFlow{"reverseFlow", array, 0,        0,              orEmpty, "", theirs};
constexpr Field reverseBranches{"reverseBranches", wholes, 0, branchCount - 1, orEmpty, "", theirs};
constexpr Field voltageChange{"voltageChange", array, 0,    0,              orEmpty, "", theirs};
constexpr Field installed{"installed", flag,    0,          0,              none, "", theirs};
}  // namespace limits

// hosting: the search of feedersweep_hosting (study/hosting.h) over the
// request's Z, loads (35 x count, the cases; [] none), V0 (35 x 1 or 35 x
// count), threads, band and baseVoltage, and these: the nodes asked (1 to
// 34, each once), the unit's kind, its power factor, its multiplier per
// case (shape: [] 1 in every case, one for all, or count), the range
// [low high] VA (low < high, finite), the resolution VA; the limits, each
// [] when not asked, as a chunk's (limits' above, here fields of the
// request itself); perCriterion (optional): each criterion's capacity
// alone besides; progress (optional) as a run's. hostingOptions: the
// options given to feedersweep_hosting, as studyOptions' (options).
namespace hosting {
constexpr Field nodes{"nodes",       wholes,    1,          nodeCount - 1,  none, "", theirs};
constexpr Field kind{"kind",         word,      0,          0,              none, "generation load", theirs};
constexpr Field powerFactor{"powerFactor", real, 0,         1,              notZero, "", theirs};
constexpr Field shape{"shape",       array,     0,          0,              orEmpty, "", theirs};
constexpr Field range{"range",       Form::range, 0,        unbounded,      none, "", theirs};
constexpr Field resolution{"resolution", real,  0,          unbounded,      notZero, "", theirs};
constexpr Field ampacity{"ampacity", array,     0,          0,              orEmpty, "", theirs};
constexpr Field reverseFlow{"reverseFlow", array, 0,        0,              orEmpty, "", theirs};
constexpr Field reverseBranches{"reverseBranches", wholes, 0, branchCount - 1, orEmpty, "", theirs};
constexpr Field voltageChange{"voltageChange", array, 0,    0,              orEmpty, "", theirs};
constexpr Field perCriterion{"perCriterion", flag, 0,       0,              optional, "", theirs};
constexpr Field progress{"progress", whole,     0,          2,              optional, "", theirs};
}  // namespace hosting

// Each option given: its name as the function spells it, what its value
// was in the host (study/options.h, Held), the value as the engine reads
// values, and the host's own words for the value as given. Each element of
// a names value holds one name, in its field `name` (listed).
namespace option {
constexpr Field name{"name",         text,      0,          0,              none, "", theirs};
constexpr Field held{"held",         word,      0,          0,              none,
                     "double sparse number wide logical text names handle other", theirs};
constexpr Field value{"value",       anything,  0,          0,              none, "", theirs};
constexpr Field shown{"shown",       text,      0,          0,              none, "", theirs};
constexpr Field listed{"name",       text,      0,          0,              none, "", theirs};
}  // namespace option

// The request's run. column: the column of loads (and of V0, unless it has
// one) that holds the chunk's first case, so a study hands over its whole
// arrays uncopied; piece: the most cases solved between two looks at the
// host (progress, an interrupt); progress: 0 none, 1 a line at a time (a
// log), 2 one line rewritten (a terminal); done and total: the run's cases
// solved before this chunk and in all; elapsed: the run's seconds when the
// chunk was asked for; shownAt and shown: when the last progress line was
// shown (s, -1 never) and how many characters it has; endLine: whether the
// engine ends the rewritten line when the run's last case is done or it
// fails. Every figure of the run comes back complex where it may be, as
// the study's fields are.
namespace run {
constexpr Field column{"column",     whole,     1,          lastCaseNumber, none, "", theirs};
constexpr Field piece{"piece",       whole,     1,          2147483647.0,   none, "", theirs};
constexpr Field progress{"progress", whole,     0,          2,              none, "", theirs};
constexpr Field done{"done",         whole,     0,          lastCaseNumber, none, "", theirs};
constexpr Field total{"total",       whole,     0,          lastCaseNumber, none, "", theirs};
constexpr Field elapsed{"elapsed",   real,      0,          unbounded,      none, "", theirs};
constexpr Field shownAt{"shownAt",   real,      -1,         unbounded,      none, "", theirs};
constexpr Field shown{"shown",       whole,     0,          4096,           none, "", theirs};
constexpr Field endLine{"endLine",   flag,      0,          0,              none, "", theirs};
}  // namespace run

// What a study's n and a plan's fields are refused with: the rules of the
// study's loads, read before anything else of the study.
constexpr const char* studyCountIdentifier = "feedersweep:study:n";
constexpr const char* planFieldsIdentifier = "feedersweep:cases:plan";
// A plan's fields as feedersweep_cases makes them, in its order; handles
// may be missing (plans of earlier versions lack it), and those plans'
// fields that followed from the rest are taken and made anew.
constexpr const char* planFieldNames = "Profile Cycle Spread Add Seed base handles format digest";
constexpr const char* planFieldsOptional = "handles";
constexpr const char* planFieldsOfEarlierPlans = "needsHost engine loadsOf drawnOf";

// The request's hostValues, a struct scalar: what feedersweep_cases
// computed through the plan's handles for the very cases asked. profile:
// the base loads' (1 or 35 x count); kinds, one element per kind of the
// plan: its sizes (units x count) and its profile (1 x count).
namespace hostValues {
constexpr Field profile{"profile",   array,     0,          0,              orEmpty, "", handles};
constexpr Field kinds{"kinds",       structure, 0,          maxKinds,       none, "", handles};
constexpr Field sizes{"sizes",       array,     0,          0,              orEmpty, "", handles};
constexpr Field kindProfile{"profile", array,   0,          0,              orEmpty, "", handles};
}  // namespace hostValues

// The request's texts, a struct scalar: the text without white space of
// each handle among the plan's fields, which only the host can make, as
// its character codes (the host's own: MATLAB's 16-bit units, Octave's
// bytes), or [] for a field that holds no handle. profile: the base loads';
// kinds, one element per kind of the plan: its Size's and its Profile's.
namespace texts {
constexpr Field profile{"profile",   codes,     0,          65535,          orEmpty, "", theirs};
constexpr Field kinds{"kinds",       structure, 0,          maxKinds,       none, "", theirs};
constexpr Field size{"size",         codes,     0,          65535,          orEmpty, "", theirs};
constexpr Field kindProfile{"profile", codes,   0,          65535,          orEmpty, "", theirs};
}  // namespace texts

// Argument 2, the plan: the third output of feedersweep_cases as it is
// ([] for a chunk of given loads). Its Kind, handles and digest are not
// read, nor its format but for its digest: each kind's sign follows from
// its Kind, the rest is the m-code's. base: 35 loads (VA), real or complex;
// Add: the kinds of units.
namespace plan {
constexpr Field format{"format",     text,      0,          0,              none, "", theirs};
constexpr Field base{"base",         array,     0,          0,              none, "", theirs};
constexpr Field profile{"Profile",   Form::profile, 0,      0,              orEmpty | orHandle, "", theirs};
constexpr Field cycle{"Cycle",       flag,      0,          0,              none, "", theirs};
constexpr Field spread{"Spread",     range,     0,          unbounded,      orEmpty, "", theirs};
constexpr Field seed{"Seed",         whole,     0,          4294967295.0,   none, "", theirs};
constexpr Field add{"Add",           structure, 0,          maxKinds,       none, "", theirs};
}  // namespace plan

// Each element of the plan's Add, a kind of unit: sign 1 a load, -1
// generation; Nodes empty only where Units are 0; Size in VA.
namespace unit {
constexpr Field sign{"sign",         whole,     -1,         1,              notZero, "", theirs};
constexpr Field powerFactor{"PowerFactor", real, -1,        1,              notZero, "", theirs};
constexpr Field units{"Units",       counts,    0,          maxUnits,       none, "", theirs};
constexpr Field nodes{"Nodes",       wholes,    1,          nodeCount - 1,  none, "", theirs};
constexpr Field size{"Size",         range,     -unbounded, unbounded,      orHandle, "", theirs};
constexpr Field profile{"Profile",   Form::profile, 0,      0,              orEmpty | orHandle, "", theirs};
// A kind's control, each field present only in a plan with a curve: the
// curves k x 2 (points as rows, the first column strictly increasing) or
// []; ApparentPower VA or [] (each unit's size); Priority; AtNight.
constexpr Field voltVar{"VoltVar",   array,     -unbounded, unbounded,      orEmpty | optional, "", theirs};
constexpr Field voltWatt{"VoltWatt", array,     0,          1,              orEmpty | optional, "", theirs};
constexpr Field powerFactorByPower{"PowerFactorByPower", array, -1, 1,      orEmpty | optional, "", theirs};
constexpr Field apparentPower{"ApparentPower", array, 0,    unbounded,      orEmpty | optional, "", theirs};
constexpr Field priority{"Priority", word,      0,          0,              optional, "reactive active", theirs};
constexpr Field atNight{"AtNight",   flag,      0,          0,              optional, "", theirs};
}  // namespace unit

}  // namespace study::protocol
