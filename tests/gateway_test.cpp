// The built deliverable, loaded from its file as the host loads it, called
// through the stand-in host.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "gateway_support.h"
#include "schedule.h"
#include "worker_threads.h"

namespace gateway_test {
namespace {

// Loaded at first use and then shared by the tests, so threads or other state one call leaves in
// the module are there for the next. The unload test makes its own Module objects instead, since
// it has to end them.
const standin::Module& module() {
    static const standin::Module loaded(FEEDERSWEEP_MODULE);
    return loaded;
}

// Both numbers are read out of the built file, so a module built for another release or interface
// fails here before any result is compared.
TEST(Gateway, VersionReport) {
    EXPECT_EQ(module().releaseCode(), FEEDERSWEEP_EXPECTED_RELEASE);
    EXPECT_EQ(module().interfaceVersion(), 0x07300000u);
}

// Passes five inputs, so this covers a call that leaves the thread count out. The match is to the
// bit, as in all tests using expectOutputsMatch.
TEST(Gateway, BatchEqualsTheSolverCaseByCase) {
    const Batch day = sampleDay();
    const HostInputs inputs = hostInputs(day, 24);
    expectOutputsMatch(module().call(5, inputs.pointers()), solveDirectly(day, 24));
}

// Every thread count, on case counts that do start threads (each entry is
// checked to run on more than one, but for threads = 1).
TEST(Gateway, AnyThreadCountGivesTheSameOutputs) {
    // From case 24 on, the level climbs from 0.4 to about 1.29 over 97 cases and then starts
    // again. Nearby cases therefore differ, and a result stored in a neighbour's column shows up
    // as a mismatch.
    Batch batch = sampleDay(24);
    extendBatch(batch, 1501, [](int k) { return 0.4 + 0.9 * (k % 97) / 97.0; });
    // The entries run in this order on one loaded module, so a small request also follows larger
    // ones: the last asks for 2 after 100 and 1e15. An entry of 0 threads is a valid request, and
    // like the others it must come out at more than one thread.
    const struct {
        int cases;
        double threads;
    } calls[] = {{256, 2},    {300, 3}, {1501, 1},   {1501, 3},   {1501, 7},
                 {1501, 0}, {1501, 100}, {1501, 1e15}, {1501, 2}};
    for (const auto& call : calls) {
        SCOPED_TRACE(::testing::Message() << call.cases << " cases, threads " << call.threads);
        // The scheduling functions are called here directly to learn how many threads the request
        // leads to. Without this guard an entry that fell back to one thread would still match,
        // and would show nothing about threading.
        std::size_t requested = 0;
        ASSERT_TRUE(threadRequest(call.threads, requested));
        if (call.threads != 1) {
            ASSERT_GT(threadsFor(requested, call.cases), 1u);
        }
        // The arrays hold all 1501 columns in each entry; only the count limits the work. With 256
        // cases, the module has to leave the other 1245 columns alone.
        HostInputs inputs = hostInputs(batch, call.cases);
        inputs.owned.push_back(hostScalar(call.threads));
        expectOutputsMatch(module().call(5, inputs.pointers()), solveDirectly(batch, call.cases));
    }
}

// A host's clear: the exit function the module registered ends every worker
// thread before the file is unloaded, and the module loaded again works as
// before, to the bit.
TEST(Gateway, UnloadEndsEveryThreadAndALoadAfterItWorks) {
    // The expected results are computed once by the solver linked into the test, so they don't
    // depend on any load of the module.
    Batch batch = sampleDay(24);
    extendBatch(batch, 1501, [](int k) { return 0.4 + 0.9 * (k % 97) / 97.0; });
    const Reference expected = solveDirectly(batch, 1501);
    HostInputs inputs = hostInputs(batch, 1501);
    inputs.owned.push_back(hostScalar(4));
#if defined(__SANITIZE_ADDRESS__)
    // Here a second load keeps the file mapped: unmapping it would lose the
    // emergency exception pool of the C++ runtime the deliverable carries
    // inside (as any host's clear does), which the leak checker reports.
    // The other builds unmap it for real.
    const standin::Module pinned(FEEDERSWEEP_MODULE);
#endif
    // The second round loads the file again after a full unload, which shows that the exit
    // function left nothing behind that stops a new pool from starting.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        standin::Module loaded(FEEDERSWEEP_MODULE);
        // Called twice per load: the first call has to start the threads, the second finds them
        // waiting. Both must give the same bits.
        expectOutputsMatch(loaded.call(5, inputs.pointers()), expected);
        expectOutputsMatch(loaded.call(5, inputs.pointers()), expected);
#if defined(__linux__)
        // Four threads are the calling one plus three workers, and the workers must still exist
        // after the call has returned.
        EXPECT_GE(workerThreads(), 3u);
#endif
        // Unloaded explicitly, not left to the end of the scope, so that the threads can be
        // counted while the loop body is still running.
        loaded.unload();
#if defined(__linux__)
        EXPECT_EQ(workerThreads(0), 0u);
#endif
    }
}

// Truncation happens before the range check matters: -0.5 becomes 0 and is accepted, whereas the
// table of bad calls has -1 refused.
TEST(Gateway, CountIsTruncatedTowardZero) {
    const Batch day = sampleDay(3);
    // Each count is paired with the number of cases it must solve, so 2.7 gives two columns
    // although three are supplied. Zero cases is a successful call, with outputs of 35 x 0, 35 x
    // 0, 34 x 0, 1 x 0 and 1 x 0.
    const struct {
        double count;
        std::size_t cases;
    } counts[] = {{0, 0}, {2.7, 2}, {-0.5, 0}, {1.0, 1}, {3.0, 3}};
    for (const auto& item : counts) {
        SCOPED_TRACE(item.count);
        const HostInputs inputs = hostInputs(day, item.count);
        const standin::CallOutcome outcome = module().call(5, inputs.pointers());
        expectOutputsMatch(outcome, solveDirectly(day, item.cases));
    }
}

// The module may look at element counts but not at the shape: node n of case k is element 35 * k +
// n, however rows and columns are arranged.
TEST(Gateway, OnlyLinearPositionsMatter) {
    const Batch day = sampleDay(5);
    const Reference expected = solveDirectly(day, 3);
    // More columns than the count: the rest are ignored.
    HostInputs wide = hostInputs(day, 3);
    // Five columns are supplied for a count of 3, and the result must equal the first three cases.
    expectOutputsMatch(module().call(3, wide.pointers()), expected);
    // The same 175 values as a 1 x 175 row and a 5 x 35 matrix; a longer Z.
    for (std::size_t rows : {std::size_t{1}, std::size_t{5}}) {
        // Built anew for each shape, since reshaping alters the arrays in place. The new
        // dimensions keep the element count: 175 / 1 gives 175 columns and 175 / 5 gives 35.
        HostInputs reshaped = hostInputs(day, 3);
        for (int i : {2, 3}) standin::reshape(reshaped.owned[i].get(), rows, 5 * nodeCount / rows);
        // Z grows from 34 to 50 elements, and the 16 added ones hold values unlike any impedance
        // in use. Reading even one of them would change the results, so a match shows that only
        // the first 34 count. It is also passed as a row.
        ComplexVector longZ = day.branchImpedance;
        longZ.resize(50, {123.0, 456.0});
        reshaped.owned[0] = hostArray({longZ}, 50);
        standin::reshape(reshaped.owned[0].get(), 1, 50);
        expectOutputsMatch(module().call(3, reshaped.pointers()), expected);
    }
}

// The second input must be a full double array, as the table of bad calls shows, but its size and
// values are free.
TEST(Gateway, SpareValuesChangeNothing) {
    const Batch day = sampleDay(4);
    const Reference expected = solveDirectly(day, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An empty array, one of the wrong length, and one of full length with huge values. They are
    // makers, not arrays, because each call's inputs own the array they are given.
    const std::vector<Array (*)()> spares = {
        [] { return Array(standin::realMatrix(0, 0, {})); },
        [] { return Array(standin::realMatrix(1, 3, {1, 2, 3})); },
        [] { return Array(standin::complexMatrix(34, 1, std::vector<double>(34, 1e300), std::vector<double>(34, -7))); },
    };
    for (auto makeSpare : spares) {
        HostInputs inputs = hostInputs(day, 4);
        inputs.owned[1] = makeSpare();
        expectOutputsMatch(module().call(5, inputs.pointers()), expected);
    }
    // NaN spreads through arithmetic, so any use of the spare in a sum or product would reach an
    // output and break the match.
    HostInputs inputs = hostInputs(day, 4);
    std::fill(inputs.owned[1]->real.begin(), inputs.owned[1]->real.end(), nan);
    expectOutputsMatch(module().call(5, inputs.pointers()), expected);
    // Nor are its parts asked for (a host may convert a complex array to hand
    // them out): those of the three other inputs and of the five outputs are.
    const std::vector<std::string> log = standin::callLog();
    // The inputs counted are Z, the loads and the start voltages; reading the count through
    // mxGetPr as well would make nine. Only three outputs have imaginary parts, since passes and
    // voltage changes are real. The exact totals need a log that covers the last call alone.
    EXPECT_EQ(std::count(log.begin(), log.end(), "mxGetPr"), 3 + 5);
    EXPECT_EQ(std::count(log.begin(), log.end(), "mxGetPi"), 3 + 3);
}

// A case's result must not depend on its place in the batch or on the cases around it.
TEST(Gateway, PermutedColumnsGivePermutedOutputs) {
    const Batch day = sampleDay(6);
    Batch permuted = day;
    // order[k] names the original case put at place k: place 0 takes case 4, place 1 case 0.
    const int order[] = {4, 0, 5, 2, 1, 3};
    for (int k = 0; k < 6; ++k) {
        permuted.nodeLoad[k] = day.nodeLoad[order[k]];
        permuted.nodeVoltageStart[k] = day.nodeVoltageStart[order[k]];
    }
    // The expected results are the original ones moved by the same order, not a new solution of
    // the permuted batch. If results depended on the neighbouring cases, solving the permuted
    // batch afresh could hide it.
    const Reference original = solveDirectly(day, 6);
    Reference expected = original;
    for (int k = 0; k < 6; ++k) {
        expected.nodePower[k] = original.nodePower[order[k]];
        expected.nodeVoltage[k] = original.nodeVoltage[order[k]];
        expected.branchCurrent[k] = original.branchCurrent[order[k]];
        expected.passes[k] = original.passes[order[k]];
        expected.finalVoltageChange[k] = original.finalVoltageChange[order[k]];
    }
    const HostInputs inputs = hostInputs(permuted, 6);
    expectOutputsMatch(module().call(5, inputs.pointers()), expected);
}

// The reference is solved from complex vectors whose imaginary parts are zero, while the host
// arrays have no imaginary data at all.
TEST(Gateway, RealInputsReadAsZeroImaginaryParts) {
    Batch day = sampleDay(3);
    // Only the loads and impedances are stripped of their imaginary parts below. The start
    // voltages have to be real already, or the direct solution would start from values the real
    // host array can't carry.
    for (auto& v : day.nodeVoltageStart) v.assign(nodeCount, sampleSourceVoltage);
    Batch realOnly = day;
    for (auto& load : realOnly.nodeLoad)
        for (auto& value : load) value = value.real();
    for (auto& z : realOnly.branchImpedance) z = z.real();
    const Reference expected = solveDirectly(realOnly, 3);
    // Spare is passed as real too, so no input has imaginary data.
    const HostInputs inputs = hostInputs(realOnly, 3, /*complex=*/false);
    expectOutputsMatch(module().call(5, inputs.pointers()), expected);
}

TEST(Gateway, StoresOnlyTheRequestedOutputs) {
    const Batch day = sampleDay(3);
    const Reference expected = solveDirectly(day, 3);
    // A call with nlhs = 0 still returns one output, the value a host shows as its answer, so 0
    // and 1 both expect a single slot.
    for (int nlhs = 0; nlhs <= 5; ++nlhs) {
        SCOPED_TRACE(nlhs);
        // Counted before the inputs are made, so the five inputs appear in the sum at the end of
        // the loop body. Arrays of the previous round are gone by then, as they belong to that
        // round's scope.
        const std::size_t liveBefore = standin::liveArrayCount();
        const HostInputs inputs = hostInputs(day, 3);
        standin::CallOutcome outcome = module().call(nlhs, inputs.pointers());
        EXPECT_FALSE(outcome.wrotePastSlots);
        ASSERT_EQ(outcome.outputs.size(), static_cast<std::size_t>(std::max(nlhs, 1)));
        expectOutputsMatch(outcome, expected);
        // Nothing created beyond what was stored: the host had nothing to free.
        EXPECT_EQ(outcome.leftToHost, 0u);
        // Live arrays are the five inputs plus the outputs held by `outcome`. With nlhs = 2 that
        // is seven more than before; one more would be an output created but not asked for.
        EXPECT_EQ(standin::liveArrayCount(), liveBefore + 5 + outcome.outputs.size());
    }
}

// `change` spoils one thing in a valid call of two cases and five inputs, so the identifier can
// only come from that one defect. `nlhs` is part of the entry because asking for too many outputs
// is an error as well.
struct BadCall {
    const char* name;
    std::function<void(HostInputs&)> change;
    int nlhs;
    const char* identifier;
};

// Makes an array of the wrong class or storage but, in the entries below, of a size that would do,
// so that size is not the reason for the refusal.
Array classArray(const char* className, std::size_t elements, bool sparse = false) {
    return Array(standin::createArray(className, elements, 1, false, sparse));
}

// Sizes follow from the two cases of the test: loads need 2 * 35 = 70 elements, so 69 is one
// short. Start voltages may be 35 or at least 70, which is why 34, 36 and 69 are all refused. An
// appended scalar becomes the sixth input, threads; a second one makes seven inputs. For the
// count, 2^31 is just above the largest 32-bit signed integer.
const std::vector<BadCall> badCalls = {
    {"no inputs", [](HostInputs& in) { in.owned.clear(); }, 3, "feedersweep:nargin"},
    {"four inputs", [](HostInputs& in) { in.owned.pop_back(); }, 3, "feedersweep:nargin"},
    {"seven inputs", [](HostInputs& in) { in.owned.push_back(hostScalar(1)); in.owned.push_back(hostScalar(1)); }, 3,
     "feedersweep:nargin"},
    {"threads -1", [](HostInputs& in) { in.owned.push_back(hostScalar(-1)); }, 3, "feedersweep:threads"},
    {"threads 2.5", [](HostInputs& in) { in.owned.push_back(hostScalar(2.5)); }, 3, "feedersweep:threads"},
    {"threads NaN", [](HostInputs& in) { in.owned.push_back(hostScalar(std::nan(""))); }, 3, "feedersweep:threads"},
    {"threads +Inf", [](HostInputs& in) { in.owned.push_back(hostScalar(HUGE_VAL)); }, 3, "feedersweep:threads"},
    {"threads complex", [](HostInputs& in) { in.owned.push_back(Array(standin::complexMatrix(1, 1, {2}, {1}))); }, 3,
     "feedersweep:threads"},
    {"threads a vector", [](HostInputs& in) { in.owned.push_back(Array(standin::realMatrix(1, 2, {2, 2}))); }, 3,
     "feedersweep:threads"},
    {"threads empty", [](HostInputs& in) { in.owned.push_back(Array(standin::realMatrix(0, 0, {}))); }, 3,
     "feedersweep:threads"},
    {"threads char", [](HostInputs& in) { in.owned.push_back(classArray("char", 1)); }, 3, "feedersweep:threads"},
    {"six outputs", [](HostInputs&) {}, 6, "feedersweep:nargout"},
    {"Z single", [](HostInputs& in) { in.owned[0] = classArray("single", 34); }, 3, "feedersweep:inputClass"},
    {"Z sparse", [](HostInputs& in) { in.owned[0] = classArray("double", 34, true); }, 3, "feedersweep:inputClass"},
    {"spare char", [](HostInputs& in) { in.owned[1] = classArray("char", 34); }, 3, "feedersweep:inputClass"},
    {"loads int32", [](HostInputs& in) { in.owned[2] = classArray("int32", 70); }, 3, "feedersweep:inputClass"},
    {"start voltages logical", [](HostInputs& in) { in.owned[3] = classArray("logical", 70); }, 3,
     "feedersweep:inputClass"},
    {"Z with 33 elements", [](HostInputs& in) { in.owned[0] = Array(standin::realMatrix(33, 1, {})); }, 3,
     "feedersweep:inputSize"},
    {"loads one short", [](HostInputs& in) { in.owned[2] = Array(standin::realMatrix(69, 1, {})); }, 3,
     "feedersweep:inputSize"},
    {"start voltages one short", [](HostInputs& in) { in.owned[3] = Array(standin::realMatrix(1, 69, {})); }, 3,
     "feedersweep:inputSize"},
    {"start voltages one more than a column", [](HostInputs& in) { in.owned[3] = Array(standin::realMatrix(36, 1, {})); },
     3, "feedersweep:inputSize"},
    {"start voltages one less than a column", [](HostInputs& in) { in.owned[3] = Array(standin::realMatrix(34, 1, {})); },
     3, "feedersweep:inputSize"},
    {"count NaN", [](HostInputs& in) { in.owned[4] = hostScalar(std::nan("")); }, 3, "feedersweep:count"},
    {"count +Inf", [](HostInputs& in) { in.owned[4] = hostScalar(HUGE_VAL); }, 3, "feedersweep:count"},
    {"count -Inf", [](HostInputs& in) { in.owned[4] = hostScalar(-HUGE_VAL); }, 3, "feedersweep:count"},
    {"count -1", [](HostInputs& in) { in.owned[4] = hostScalar(-1); }, 3, "feedersweep:count"},
    {"count 3e9", [](HostInputs& in) { in.owned[4] = hostScalar(3e9); }, 3, "feedersweep:count"},
    {"count 2^31", [](HostInputs& in) { in.owned[4] = hostScalar(2147483648.0); }, 3, "feedersweep:count"},
    {"count complex", [](HostInputs& in) { in.owned[4] = Array(standin::complexMatrix(1, 1, {2}, {1})); }, 3,
     "feedersweep:count"},
    {"count a vector", [](HostInputs& in) { in.owned[4] = Array(standin::realMatrix(1, 2, {2, 2})); }, 3,
     "feedersweep:count"},
    {"count empty", [](HostInputs& in) { in.owned[4] = Array(standin::realMatrix(0, 0, {})); }, 3,
     "feedersweep:count"},
    {"count char", [](HostInputs& in) { in.owned[4] = classArray("char", 1); }, 3, "feedersweep:count"},
    {"count logical", [](HostInputs& in) { in.owned[4] = classArray("logical", 1); }, 3, "feedersweep:count"},
    {"count sparse", [](HostInputs& in) { in.owned[4] = classArray("double", 1, true); }, 3, "feedersweep:count"},
};

TEST(Gateway, BadCallsAreRefusedWithAnIdentifier) {
    const Batch day = sampleDay(2);
    for (const BadCall& bad : badCalls) {
        SCOPED_TRACE(bad.name);
        // Made again for each entry, because `change` edits the list in place.
        HostInputs inputs = hostInputs(day, 2);
        bad.change(inputs);
        const standin::CallOutcome outcome = module().call(bad.nlhs, inputs.pointers());
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.identifier, bad.identifier) << outcome.message;
        EXPECT_FALSE(outcome.message.empty());
        // Besides the right identifier, a refused call must leave the caller's output slots
        // untouched, and must not write beyond them.
        EXPECT_FALSE(outcome.storedOnError);
        EXPECT_FALSE(outcome.wrotePastSlots);
        // Every refusal comes before anything is created.
        const std::vector<std::string> log = standin::callLog();
        EXPECT_EQ(std::count(log.begin(), log.end(), "mxCreateDoubleMatrix_730"), 0);
    }
}

// A host reports running out of memory in its own way, inside the functions
// that allocate: every creation, and every mxGetPi (where a host converting a
// complex array allocates: Z, the loads and the start voltages, then each
// complex output; spare's is never asked for). Each such failure is out of memory; nothing is
// stored and every array the call created is released by the module itself.
TEST(Gateway, HostFailingToAllocateStoresNothingAndReleasesEverything) {
    const Batch day = sampleDay(2);
    // The counts are the calls one successful run makes: five creations, one per output, and six
    // requests for imaginary parts. Each index below them must be reached, since an index that
    // never comes up would let the call succeed and fail the check on `raised`.
    const struct {
        const char* where;
        void (*fail)(int);
        int count;
    } failures[] = {{"creation", standin::failCreationAt, 5}, {"mxGetPi", standin::failImaginaryAccessAt, 6}};
    for (const auto& failure : failures)
        for (int index = 0; index < failure.count; ++index) {
            SCOPED_TRACE(std::string(failure.where) + " " + std::to_string(index));
            const HostInputs inputs = hostInputs(day, 2);
            // Armed only after the inputs exist, so the failure falls on the module's own requests
            // and not on the test's set-up.
            failure.fail(index);
            const standin::CallOutcome outcome = module().call(5, inputs.pointers());
            failure.fail(-1);
            EXPECT_TRUE(outcome.raised);
            EXPECT_EQ(outcome.identifier, "feedersweep:outOfMemory") << outcome.message;
            // Failures late in the call are the hard ones: at creation 4, four outputs already
            // exist. None may be stored, left for the host to free, or lost.
            EXPECT_FALSE(outcome.storedOnError);
            EXPECT_EQ(outcome.leftToHost, 0u);
        }
}

// Start voltages of exactly 35 elements are used for all 24 cases, instead of being refused as too
// few for 24 columns.
TEST(Gateway, OneStartVectorServesEveryCase) {
    Batch day = sampleDay(24);
    const SampleFeeder feeder = makeSampleFeeder();
    ComplexVector start = flatStart();
    // Each node but node 0 gets its own factor, for instance 0.966 - 0.017i at node 34. With
    // differing entries, a start read at a wrong offset is more likely to show than with a flat
    // one.
    for (int k = 1; k < nodeCount; ++k) start[k] *= std::complex<double>(1.0 - 0.001 * k, -0.0005 * k);
    // The direct solver needs a column per case, so the vector is repeated here; the host gets it
    // once.
    for (auto& column : day.nodeVoltageStart) column = start;
    const Reference expected = solveDirectly(day, 24);
    for (const bool row : {false, true}) {
        SCOPED_TRACE(row ? "1 x 35" : "35 x 1");
        HostInputs inputs = hostInputs(day, 24);
        // Replaces the 35 x 24 array by the single vector; as a row it has the same 35 elements,
        // so only the element count can identify it.
        inputs.owned[3] = hostVector(start);
        if (row) standin::reshape(inputs.owned[3].get(), 1, nodeCount);
        inputs.owned.push_back(hostScalar(3));
        expectOutputsMatch(module().call(5, inputs.pointers()), expected);
    }
}

// Messages name the input, what was needed and what came, with numbers as
// the caller wrote them; none starts with the module's name, which the host
// puts before every message itself.
TEST(Gateway, MessagesNameTheInputAndShowTheValuesExactly) {
    const Batch day = sampleDay(2);
    // Each fragment must occur somewhere in the message, in any order. Input numbers count from 1,
    // so owned[3] is Input 4. The value 1 + 2^-52 is the next double after 1: it takes 17
    // significant digits to tell it from 1, and the same precision shows -1e300 as
    // -1.0000000000000001e+300.
    const struct {
        const char* name;
        std::function<void(HostInputs&)> change;
        std::vector<std::string> mentions;
    } calls[] = {
        {"start voltages too short", [](HostInputs& in) { in.owned[3] = Array(standin::complexMatrix(1, 40, {}, {})); },
         {"Input 4", "35 elements", "70", "40"}},
        {"threads 1 + eps", [](HostInputs& in) { in.owned.push_back(hostScalar(1 + 0x1p-52)); },
         {"Input 6", "1.0000000000000002"}},
        {"count 2^31", [](HostInputs& in) { in.owned[4] = hostScalar(2147483648.0); }, {"Input 5", "2147483648."}},
        {"count -1e300", [](HostInputs& in) { in.owned[4] = hostScalar(-1e300); }, {"-1.0000000000000001e+300"}},
        {"four inputs", [](HostInputs& in) { in.owned.pop_back(); }, {"5 or 6 inputs", "got 4"}},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        HostInputs inputs = hostInputs(day, 2);
        call.change(inputs);
        const standin::CallOutcome outcome = module().call(3, inputs.pointers());
        // Fatal, because the message of a call that succeeded has nothing to search.
        ASSERT_TRUE(outcome.raised);
        for (const std::string& mention : call.mentions)
            EXPECT_NE(outcome.message.find(mention), std::string::npos) << outcome.message;
        // Searching backwards from position 0 can only match at the very start, so rfind returns 0
        // exactly when the message begins with the name. The name may still occur later in the
        // text.
        EXPECT_NE(outcome.message.rfind("feedersweep", 0), 0u) << outcome.message;
    }
}

}  // namespace
}  // namespace gateway_test
