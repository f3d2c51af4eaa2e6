// The study functions' options as the engine's deliverable checks them
// (study/options.h), through the stand-in host, with the requests the
// m-code's adaptor makes (matlab/private/engine_options.m): a value at the
// edge of what its option takes and a step past it, each refused with the
// identifier and the message the study functions give; the first bad one of
// several; each option's own default taken; requests no adaptor makes.
// Built into engine_gateway_test, so it runs under memcheck too.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gateway_support.h"
#include "options.h"

namespace gateway_test {
namespace {

// A function-local static: the module is loaded at the first call, and that one loaded module then
// serves every test here. FEEDERSWEEP_ENGINE_MODULE has to be defined where this is compiled.
const standin::Module& engine() {
    static const standin::Module loaded(FEEDERSWEEP_ENGINE_MODULE);
    return loaded;
}

// One option as the adaptor hands it over: its name, what the value was in
// the host, the value as the engine reads it, and the host's words for it.
struct Given {
    // held is a word for the kind of value, not its class: the rows pair "number" with int8 and
    // int16, and "wide" with a uint64 whose double cannot carry it exactly. A word the engine does
    // not know is refused as a bad request, not as a bad option.
    std::string name, held;
    // A bare pointer that the request takes over in ask(). Copies of a Given share the one array,
    // so each value can be asked only once.
    mxArray* value;
    // The refusal ends with these words after "given ". The engine cannot work them out from
    // value, which may already be rounded.
    std::string shown;
};

// A cell of names, as the adaptor hands it: a struct array of the names.
mxArray* namesOf(const std::vector<std::string>& names) {
    // Names are kept as given, repeats included, so that namesOf({"V", "V"}) reaches the engine as
    // two elements and its own test for distinct names has something to refuse.
    mxArray* list = standin::structArray(1, names.size(), {"name"});
    for (std::size_t k = 0; k < names.size(); ++k) standin::setField(list, k, "name", standin::text(names[k]));
    return list;
}

// Always one row: row({34}) is 1x1, the same shape as a scalar. Columns are built with realMatrix
// directly, where a row of the table is about the shape.
mxArray* row(const std::vector<double>& values) { return standin::realMatrix(1, values.size(), values); }

// Builds a whole request and makes one call: the first input is a struct of "what" and "options",
// the second an empty matrix. The inputs live only as long as this function, so the request and
// every value in it are released on return, while the outcome goes back to the caller.
standin::CallOutcome ask(const std::string& what, const std::vector<Given>& options) {
    HostInputs inputs;
    // Owned from the start, so whatever is set into the request below is released with it.
    inputs.owned.push_back(Array(standin::structArray(1, 1, {"what", "options"})));
    mxArray* request = inputs.owned[0].get();
    standin::setField(request, 0, "what", standin::text(what));
    // With no options this is a 1x0 struct array that still has its four fields, which the engine
    // takes as nothing to check. The last test depends on that.
    mxArray* given = standin::structArray(1, options.size(), {"name", "held", "value", "shown"});
    for (std::size_t k = 0; k < options.size(); ++k) {
        standin::setField(given, k, "name", standin::text(options[k].name));
        standin::setField(given, k, "held", standin::text(options[k].held));
        // From here the value belongs to the struct array, no longer to the Given it came from.
        standin::setField(given, k, "value", options[k].value);
        standin::setField(given, k, "shown", standin::text(options[k].shown));
    }
    // Joins the filled array to the request, which makes inputs the owner of the whole tree. Until
    // this line nothing owns given.
    standin::setField(request, 0, "options", given);
    inputs.owned.push_back(Array(standin::realMatrix(0, 0, {})));
    // One output is asked for: the answer 1 that a taken request gives.
    return engine().call(1, inputs.pointers());
}

// Each row one option alone: taken (the answer 1), or refused with the
// identifier and the whole message the study functions give.
TEST(EngineOptions, EachOptionHoldsToItsEdgeAndNotAStepPast) {
    // 2^53 = 9007199254740992. Above it doubles are 2 apart, so the next value a double can hold
    // is 2^53 + 2, which is why the refused row steps by 2 and not by 1.
    const double last = 0x1p53;
    // Each row's value is the request's once it is asked, and goes with it.
    const std::size_t liveBefore = standin::liveArrayCount();
    // Several refused values differ from the edge by one step of a double, too little for their
    // shown words to tell: nextafter(1.0, 2.0) is still "double 1". These rows pass only if the
    // engine tests the value itself. The least values, written 4.9e-324, are the smallest double
    // above 0, so they show that "above 0" hides no small threshold.
    const struct {
        // Used only to name the row in a failure's trace.
        const char* what;
        // Picks the set of options, and with it the rule, as one name can have two: Band allows
        // low equal to high under "studyOptions", but [0.5 0.5] is refused under "summaryOptions".
        const char* request;
        // In the uint64 row value and shown differ on purpose: 2^53 + 1 becomes 2^53 as a double,
        // which Threads would take, so only the word "wide" can lead to the refusal. A zero
        // imaginary part also depends on the option: Threads refuses it, Slice takes it.
        Given given;
        const char* identifier;  // null: taken
        // The whole text, compared exactly. A pair out of per-unit scale gets a message of its
        // own, with the numbers but without the class: "int16 [12027 13293]" appears there as
        // "[12027 13293]". Not read for a taken row.
        const char* message;
    } rows[] = {
        {"Threads 2^53", "studyOptions", {"Threads", "double", standin::scalar(last), "double 9007199254740992"},
         nullptr, ""},
        {"Threads 2^53 + 2", "studyOptions",
         {"Threads", "double", standin::scalar(last + 2), "double 9007199254740994"}, "feedersweep:study:Threads",
         "Option 'Threads' must be a whole number of 0 or more; given double 9007199254740994."},
        {"Threads 2^53 + 1 of uint64", "studyOptions",
         {"Threads", "wide", standin::scalar(last), "uint64 9007199254740993"}, "feedersweep:study:Threads",
         "Option 'Threads' must be a whole number of 0 or more; given uint64 9007199254740993."},
        {"Threads of int8", "studyOptions", {"Threads", "number", standin::scalar(3), "int8 3"}, nullptr, ""},
        {"Threads complex", "studyOptions",
         {"Threads", "double", standin::complexMatrix(1, 1, {2}, {0}), "double 2+0i"}, "feedersweep:study:Threads",
         "Option 'Threads' must be a whole number of 0 or more; given double 2+0i."},
        {"ChunkSize 2147483647", "studyOptions",
         {"ChunkSize", "sparse", standin::scalar(2147483647.0), "double 2147483647"}, nullptr, ""},
        {"ChunkSize 2147483648", "studyOptions",
         {"ChunkSize", "double", standin::scalar(2147483648.0), "double 2147483648"}, "feedersweep:study:ChunkSize",
         "Option 'ChunkSize' must be a whole number from 1 to 2147483647; given double 2147483648."},
        {"Slice [2^53 2^53]", "studyOptions", {"Slice", "double", row({last, last}), "double [...]"}, nullptr, ""},
        {"Slice [2 1]", "studyOptions", {"Slice", "double", row({2, 1}), "double [2 1]"}, "feedersweep:study:Slice",
         "Option 'Slice' must be [k K] with whole numbers 1 <= k <= K <= 2^53; given double [2 1]."},
        {"Slice with a zero imaginary part", "studyOptions",
         {"Slice", "double", standin::complexMatrix(1, 2, {1, 2}, {0, 0}), "double [1+0i 2+0i]"}, nullptr, ""},
        {"Progress logical", "studyOptions", {"Progress", "logical", standin::scalar(1), "logical true"}, nullptr, ""},
        {"Progress 2", "studyOptions", {"Progress", "double", standin::scalar(2), "double 2"},
         "feedersweep:study:Progress", "Option 'Progress' must be true or false; given double 2."},
        {"BaseVoltage 1e-3", "studyOptions", {"BaseVoltage", "double", standin::scalar(1e-3), "double 0.001"},
         nullptr, ""},
        {"BaseVoltage under 1e-3", "studyOptions",
         {"BaseVoltage", "double", standin::scalar(std::nextafter(1e-3, 0.0)), "double 0.001"},
         "feedersweep:study:BaseVoltage",
         "Option 'BaseVoltage' must be a real double scalar from 1e-3 to 1e9 (V); given double 0.001."},
        {"BaseVoltage of int16", "studyOptions", {"BaseVoltage", "number", standin::scalar(12660), "int16 12660"},
         "feedersweep:study:BaseVoltage",
         "Option 'BaseVoltage' must be a real double scalar from 1e-3 to 1e9 (V); given int16 12660."},
        {"Band [0 0.5]", "studyOptions", {"Band", "double", row({0, 0.5}), "double [0 0.5]"}, nullptr, ""},
        {"Band in percent", "studyOptions", {"Band", "double", row({95, 105}), "double [95 105]"},
         "feedersweep:study:Band",
         "Option 'Band' [95 105] is not a voltage band in per unit, e.g. [0.95 1.05]: both ends lie within 0.5 to "
         "1.5 pu (a low end of 0 sets no lower limit)."},
        {"Band reversed", "studyOptions", {"Band", "double", row({1.05, 0.95}), "double [1.05 0.95]"},
         "feedersweep:study:Band",
         "Option 'Band' must be a real double [low high] of per-unit voltages with 0 <= low <= high; given double "
         "[1.05 0.95]."},
        {"Reduce a handle", "studyOptions", {"Reduce", "handle", standin::functionHandle(), "the handle @f"}, nullptr,
         ""},
        {"Reduce a number", "studyOptions", {"Reduce", "double", standin::scalar(7), "double 7"},
         "feedersweep:study:Reduce",
         "Option 'Reduce' must be a function handle g(S, V, I, passes, change, first); given double 7."},
        {"Keep all three", "studyOptions", {"Keep", "names", namesOf({"V", "I", "S"}), "a 1x3 cell"}, nullptr, ""},
        {"Keep V twice", "studyOptions", {"Keep", "names", namesOf({"V", "V"}), "a 1x2 cell"},
         "feedersweep:study:Keep",
         "Option 'Keep' must be a cell of distinct names among 'S', 'V' and 'I'; given a 1x2 cell."},
        {"Keep a name", "studyOptions", {"Keep", "text", standin::text("S"), "'S'"}, "feedersweep:study:Keep",
         "Option 'Keep' must be a cell of distinct names among 'S', 'V' and 'I'; given 'S'."},
        {"Keep a struct of names", "studyOptions", {"Keep", "other", standin::realMatrix(0, 0, {}), "a 1x1 struct"},
         "feedersweep:study:Keep",
         "Option 'Keep' must be a cell of distinct names among 'S', 'V' and 'I'; given a 1x1 struct."},
        {"Output a name", "studyOptions", {"Output", "text", standin::text("r.mat"), "'r.mat'"}, nullptr, ""},
        {"Output empty", "studyOptions", {"Output", "text", standin::text(""), "''"}, "feedersweep:study:Output",
         "Option 'Output' must be a file name; given ''."},
        {"Damping 1", "studyOptions", {"Damping", "double", standin::scalar(1), "double 1"}, nullptr, ""},
        {"Damping a hair over 1", "studyOptions",
         {"Damping", "double", standin::scalar(std::nextafter(1.0, 2.0)), "double 1"}, "feedersweep:study:Damping",
         "Option 'Damping' must be a number above 0 and at most 1, or 'auto'; given double 1."},
        {"Damping 0", "studyOptions", {"Damping", "double", standin::scalar(0), "double 0"},
         "feedersweep:study:Damping", "Option 'Damping' must be a number above 0 and at most 1, or 'auto'; given "
                                      "double 0."},
        {"Damping auto", "studyOptions", {"Damping", "text", standin::text("auto"), "'auto'"}, nullptr, ""},
        {"Damping another word", "studyOptions", {"Damping", "text", standin::text("slow"), "'slow'"},
         "feedersweep:study:Damping",
         "Option 'Damping' must be a number above 0 and at most 1, or 'auto'; given 'slow'."},
        {"Tolerance 1", "studyOptions", {"Tolerance", "double", standin::scalar(1), "double 1"}, nullptr, ""},
        {"Tolerance 0", "studyOptions", {"Tolerance", "double", standin::scalar(0), "double 0"},
         "feedersweep:study:Tolerance",
         "Option 'Tolerance' must be a share of a unit's apparent power above 0 and at most 1; given double 0."},
        {"MaxSolves 1", "studyOptions", {"MaxSolves", "double", standin::scalar(1), "double 1"}, nullptr, ""},
        {"MaxSolves 2.5", "studyOptions", {"MaxSolves", "double", standin::scalar(2.5), "double 2.5"},
         "feedersweep:study:MaxSolves", "Option 'MaxSolves' must be a whole number from 1 to 1e9; given double 2.5."},
        {"summary Band [0.5 0.5]", "summaryOptions", {"Band", "double", row({0.5, 0.5}), "double [0.5 0.5]"},
         "feedersweep:summary:Band", "Option 'Band' must be [low high] per unit, low < high; given double [0.5 0.5]."},
        {"summary Band in volts", "summaryOptions",
         {"Band", "number", row({12027, 13293}), "int16 [12027 13293]"}, "feedersweep:summary:Band",
         "Option 'Band' [12027 13293] is not a voltage band in per unit, e.g. [0.95 1.05]: both ends lie within 0.5 "
         "to 1.5 pu (a low end of 0 sets no lower limit)."},
        {"Percentiles [0 100]", "summaryOptions", {"Percentiles", "double", row({0, 100}), "double [0 100]"}, nullptr,
         ""},
        {"Percentiles past 100", "summaryOptions",
         {"Percentiles", "double", row({0, std::nextafter(100.0, 200.0)}), "double [0 100]"},
         "feedersweep:summary:Percentiles",
         "Option 'Percentiles' must be increasing percents from 0 to 100; given double [0 100]."},
        {"HoursPerCase the least", "summaryOptions",
         {"HoursPerCase", "double", standin::scalar(4.9e-324), "double 4.94065645841247e-324"}, nullptr, ""},
        {"HoursPerCase 0", "summaryOptions", {"HoursPerCase", "double", standin::scalar(0), "double 0"},
         "feedersweep:summary:HoursPerCase", "Option 'HoursPerCase' must be a positive number of hours; given double 0."},
        {"Start of 6 in a column", "summaryOptions",
         {"Start", "double", standin::realMatrix(6, 1, {2027, 1, 1, 6, 30, 0}), "a 6x1 double"}, nullptr, ""},
        {"Start of 7", "summaryOptions", {"Start", "double", row({2027, 1, 1, 0, 0, 0, 0}), "a 1x7 double"},
         "feedersweep:summary:Start",
         "Option 'Start' must be a date number or a date vector [year month day hour minute second]; given a 1x7 "
         "double."},
        {"Picture sparse", "summaryOptions", {"Picture", "sparse", standin::scalar(1), "double 1"}, nullptr, ""},
        {"Nodes 1 and 34 in a column", "hostingOptions",
         {"Nodes", "double", standin::realMatrix(2, 1, {34, 1}), "double [34;1]"}, nullptr, ""},
        {"Nodes 0", "hostingOptions", {"Nodes", "double", row({0, 5}), "double [0 5]"}, "feedersweep:hosting:Nodes",
         "Option 'Nodes' must be distinct whole node numbers from 1 to 34; given double [0 5]."},
        {"Nodes twice", "hostingOptions", {"Nodes", "double", row({5, 7, 5}), "double [5 7 5]"},
         "feedersweep:hosting:Nodes",
         "Option 'Nodes' must be distinct whole node numbers from 1 to 34; given double [5 7 5]."},
        {"Nodes none", "hostingOptions", {"Nodes", "double", standin::realMatrix(1, 0, {}), "double zeros(1,0)"},
         "feedersweep:hosting:Nodes",
         "Option 'Nodes' must be distinct whole node numbers from 1 to 34; given double zeros(1,0)."},
        {"Kind load", "hostingOptions", {"Kind", "text", standin::text("load"), "'load'"}, nullptr, ""},
        {"Kind Load", "hostingOptions", {"Kind", "text", standin::text("Load"), "'Load'"}, "feedersweep:hosting:Kind",
         "Option 'Kind' must be 'generation' or 'load'; given 'Load'."},
        {"PowerFactor 1", "hostingOptions", {"PowerFactor", "double", standin::scalar(1), "double 1"}, nullptr, ""},
        {"PowerFactor past 1", "hostingOptions",
         {"PowerFactor", "double", standin::scalar(std::nextafter(1.0, 2.0)), "double 1"},
         "feedersweep:hosting:PowerFactor", "Option 'PowerFactor' must be a power factor above 0, at most 1; given double 1."},
        {"Range [0 1]", "hostingOptions", {"Range", "double", row({0, 1}), "double [0 1]"}, nullptr, ""},
        {"Range [1 1]", "hostingOptions", {"Range", "double", row({1, 1}), "double [1 1]"}, "feedersweep:hosting:Range",
         "Option 'Range' must be [low high] in VA with 0 <= low < high; given double [1 1]."},
        {"Range below 0", "hostingOptions", {"Range", "double", row({-1e-300, 1}), "double [-1e-300 1]"},
         "feedersweep:hosting:Range",
         "Option 'Range' must be [low high] in VA with 0 <= low < high; given double [-1e-300 1]."},
        {"Resolution the least", "hostingOptions",
         {"Resolution", "double", standin::scalar(4.9e-324), "double 4.94065645841247e-324"}, nullptr, ""},
        {"Resolution 0", "hostingOptions", {"Resolution", "double", standin::scalar(0), "double 0"},
         "feedersweep:hosting:Resolution", "Option 'Resolution' must be a positive number of VA; given double 0."},
        {"Ampacity of 34", "hostingOptions", {"Ampacity", "double", standin::realMatrix(34, 1, std::vector<double>(34, 400)),
         "a 34x1 double"}, nullptr, ""},
        {"Ampacity of 33", "hostingOptions", {"Ampacity", "double", standin::realMatrix(33, 1, std::vector<double>(33, 400)),
         "a 33x1 double"}, "feedersweep:hosting:Ampacity",
         "Option 'Ampacity' must be 34 currents above 0, A per phase, branch b at position b+1; given a 33x1 double."},
        {"ReverseFlowBranches 0 and 33", "hostingOptions",
         {"ReverseFlowBranches", "double", row({0, 33}), "double [0 33]"}, nullptr, ""},
        {"ReverseFlowBranches 34", "hostingOptions", {"ReverseFlowBranches", "double", row({34}), "double 34"},
         "feedersweep:hosting:ReverseFlowBranches",
         "Option 'ReverseFlowBranches' must be distinct branch numbers from 0 to 33; given double 34."},
        {"ReverseFlow 0", "hostingOptions", {"ReverseFlow", "double", standin::scalar(0), "double 0"}, nullptr, ""},
        {"VoltageChange 0", "hostingOptions", {"VoltageChange", "double", standin::scalar(0), "double 0"},
         "feedersweep:hosting:VoltageChange", "Option 'VoltageChange' must be a change in per unit above 0 and at most 0.5, e.g. 0.03; given double 0."},
    };
    // Inside this loop row is the table's entry and hides the function row() above.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Copies the Given but not its array, which this call uses up. Each row is therefore asked
        // exactly once, and asking again would hand over a released value.
        const standin::CallOutcome outcome = ask(row.request, {row.given});
        if (!row.identifier) {
            // The ASSERT forms leave the test at once. They are needed here because each check
            // makes the next one's access valid: no error, then one output, then one number in it.
            ASSERT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
            ASSERT_EQ(outcome.outputs.size(), 1u);
            ASSERT_EQ(outcome.outputs[0]->real.size(), 1u);
            EXPECT_EQ(outcome.outputs[0]->real[0], 1);
            continue;
        }
        // EXPECT, not ASSERT, so that one wrong refusal still lets the remaining rows be asked and
        // their values released.
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.identifier, row.identifier);
        EXPECT_EQ(outcome.message, row.message);
        // A refusal must also leave nothing behind: no output stored, and no array left over for
        // the host to clear away.
        EXPECT_FALSE(outcome.storedOnError);
        EXPECT_EQ(outcome.leftToHost, 0u);
    }
    // Every row has been asked by now and each outcome ended with its pass of the loop, so any
    // difference is an array that a call kept or released once too often.
    EXPECT_EQ(standin::liveArrayCount(), liveBefore);
}

// In the order given: the first bad one of several is refused, and an
// option given twice is checked each time.
TEST(EngineOptions, TheFirstBadOneGivenIsRefused) {
    // Threads is good, Slice and Band are both bad. The answer must name Slice, which shows that a
    // good option does not end the check and that a later bad one does not replace the first.
    const standin::CallOutcome several =
        ask("studyOptions", {{"Threads", "double", standin::scalar(2), "double 2"},
                             {"Slice", "double", row({2, 1}), "double [2 1]"},
                             {"Band", "double", row({3, 4}), "double [3 4]"}});
    EXPECT_EQ(several.identifier, "feedersweep:study:Slice") << several.message;
    // Both orders are needed: an engine that looked only at the first of two equal names, or only
    // at the last, would still pass one of them.
    for (const bool badFirst : {true, false}) {
        SCOPED_TRACE(badFirst ? "the bad one first" : "the bad one last");
        // Made anew in each pass, since ask() takes over the values.
        std::vector<Given> twice = {{"Threads", "double", standin::scalar(-1), "double -1"},
                                    {"Threads", "double", standin::scalar(2), "double 2"}};
        // Swaps whole entries, so each value keeps its own held and shown words.
        if (!badFirst) std::swap(twice[0], twice[1]);
        const standin::CallOutcome outcome = ask("studyOptions", twice);
        EXPECT_EQ(outcome.identifier, "feedersweep:study:Threads") << outcome.message;
    }
    // A long description of what was given keeps what the message holds.
    const std::string longName(5000, 'x');
    const standin::CallOutcome along = ask("studyOptions", {{"Progress", "text", standin::text(longName), longName}});
    EXPECT_EQ(along.identifier, "feedersweep:study:Progress");
    // rfind with position 0 can match only at the start, so this is a test of how the message
    // begins. The end is left open, since a long description may be cut.
    EXPECT_EQ(along.message.rfind("Option 'Progress' must be true or false; given xxx", 0), 0u) << along.message;
}

// Every option's own default, where it is a number, handed over as a host
// would hand it: taken by its own rule. Every whole option's bounds lie
// within 2^53 of 0, where the test of a whole number is defined.
TEST(EngineOptions, EachDefaultIsTakenByItsOwnRule) {
    // Pointers, not copies, because the request's name is chosen below by comparing addresses.
    for (const study::options::OptionSet* set :
         {&study::options::studySet, &study::options::summarySet, &study::options::hostingSet}) {
        // Anything that is neither of the first two sets counts as hosting, so a fourth set in the
        // list above needs its own branch here.
        const std::string request = set == &study::options::studySet     ? "studyOptions"
                                    : set == &study::options::summarySet ? "summaryOptions"
                                                                         : "hostingOptions";
        for (std::size_t k = 0; k < set->count; ++k) {
            const study::options::Option& option = set->options[k];
            SCOPED_TRACE(::testing::Message() << set->function << " " << option.name);
            // Taking 7 characters off the end removes "Options": "studyOptions" becomes "study",
            // and the identifier of Threads must be "feedersweep:study:Threads". Renaming a
            // request without that ending breaks this line.
            EXPECT_EQ(std::string(option.identifier), "feedersweep:" + request.substr(0, request.size() - 7) + ":" +
                                                          option.name);
            // rules is a set of bits and whole is one of them, so an option may carry other rules
            // as well.
            if (option.rules & study::options::whole) {
                EXPECT_GE(option.lowest, -0x1p53);
                EXPECT_LE(option.highest, 0x1p53);
            }
            const study::options::Default& byDefault = option.byDefault;
            // Without numbers there is nothing to hand over, so the only demand is that the table
            // puts the default into words.
            if (byDefault.count == 0) {
                EXPECT_NE(std::string(byDefault.otherwise), "") << "a default of no number says what it is";
                continue;
            }
            const std::vector<double> values(byDefault.values, byDefault.values + byDefault.count);
            // A default of several numbers goes over as one row, a single number as 1x1. The shown
            // words matter only if the engine refuses it, when they turn up in the failure's
            // message.
            const standin::CallOutcome outcome = ask(request, {{option.name, "double", row(values), "its default"}});
            EXPECT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
        }
    }
    // ChunkSize's defaults, which the study decides, are ChunkSize's.
    for (const double chunk : {study::options::chunkSize, study::options::madePlanChunkSize}) {
        const standin::CallOutcome outcome = ask("studyOptions", {{"ChunkSize", "double", standin::scalar(chunk), ""}});
        EXPECT_FALSE(outcome.raised) << chunk << ": " << outcome.message;
    }
}

// What the adaptor never hands over: an option of no such name (or of the
// other function's), a word for the value the engine does not know, a
// field missing, options that are not a struct array.
TEST(EngineOptions, ARequestNoAdaptorMakesIsRefused) {
    // A malformed request has its own identifier, apart from those of the form
    // "feedersweep:study:Threads" that blame an option's value. All the cases below must get this
    // one.
    const auto theirs = [](const standin::CallOutcome& outcome) {
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.identifier, "feedersweep:engine:input") << outcome.message;
        EXPECT_EQ(outcome.leftToHost, 0u);
    };
    // In these four requests the value itself would be taken by Threads, so only the name or the
    // word for the value can be the cause. The second shows that names are matched with their
    // case, the third that an option is looked up only in the set the request names.
    theirs(ask("studyOptions", {{"Chunks", "double", standin::scalar(1), "double 1"}}));
    theirs(ask("studyOptions", {{"threads", "double", standin::scalar(1), "double 1"}}));
    theirs(ask("summaryOptions", {{"Threads", "double", standin::scalar(1), "double 1"}}));
    theirs(ask("studyOptions", {{"Threads", "float", standin::scalar(1), "double 1"}}));
    // Built by hand, because ask() always makes a struct array with all four fields and so cannot
    // produce the next two requests.
    HostInputs inputs;
    inputs.owned.push_back(Array(standin::structArray(1, 1, {"what", "options"})));
    standin::setField(inputs.owned[0].get(), 0, "what", standin::text("studyOptions"));
    // An empty double matrix, not an empty struct array: the same lack of options that is accepted
    // at the end of this test is refused here for its type.
    standin::setField(inputs.owned[0].get(), 0, "options", standin::realMatrix(0, 0, {}));
    inputs.owned.push_back(Array(standin::realMatrix(0, 0, {})));
    theirs(engine().call(1, inputs.pointers()));
    // Everything present is good, so the missing "shown" is the only cause for refusal. The field
    // is required even though a value that is taken never needs its words.
    mxArray* withoutShown = standin::structArray(1, 1, {"name", "held", "value"});
    standin::setField(withoutShown, 0, "name", standin::text("Threads"));
    standin::setField(withoutShown, 0, "held", standin::text("double"));
    standin::setField(withoutShown, 0, "value", standin::scalar(1));
    // The request is used a second time with only its options replaced; "what" and the second
    // input stay as they were.
    standin::setField(inputs.owned[0].get(), 0, "options", withoutShown);
    theirs(engine().call(1, inputs.pointers()));
    // No options given: nothing to refuse.
    const standin::CallOutcome none = ask("studyOptions", {});
    EXPECT_FALSE(none.raised) << none.message;
}

}  // namespace
}  // namespace gateway_test
