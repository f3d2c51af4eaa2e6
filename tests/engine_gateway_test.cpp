// The study engine's MEX file, loaded from its file as the host loads it and
// called through the stand-in host with the chunk requests the study
// functions make: array loads, a plan the engine makes into loads, kept S, V
// and I, a request no study function makes, and a host that cannot create
// an array. Run under memcheck as well (engine_valgrind), where it is the
// engine's only run under a memory checker that starts on every processor.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gateway_support.h"

namespace gateway_test {
namespace {

const standin::Module& engine() {
    static const standin::Module loaded(FEEDERSWEEP_ENGINE_MODULE);
    return loaded;
}

constexpr int chunkOutputs = 16;           // the figures, the node figures, S, V, I
constexpr int keepS = 1, keepV = 2, keepI = 4;

struct Plan {
    double seed = 7;
    bool withUnits = true;
};

// The engine's chunk request: the request vector, the plan's arrays, the
// host's values (none here), then Z, the loads (empty: made from the plan)
// and V0.
struct ChunkCall {
    HostInputs inputs;

    ChunkCall(const Batch& day, std::size_t first, std::size_t count, double threads, int keep, const Plan* plan,
              std::vector<double> request = {}) {
        const std::size_t kinds = plan && plan->withUnits ? 1 : 0;
        if (request.empty()) request = {4, double(first), double(count), threads, 0, 0, 0.95, 1.05, double(keep)};
        add(standin::realMatrix(1, request.size(), request));
        std::vector<double> description = {plan ? plan->seed : 1, 0, 0, 1, 1, 0, double(kinds)};
        // One kind of generation: 0 to 3 units of 100-500 kVA at unity
        // power factor on four nodes, their count drawn.
        if (kinds) description.insert(description.end(), {-1, 1, 0, 3, 1, 0, 1e5, 5e5, 0});
        add(standin::realMatrix(1, description.size(), description));
        if (plan) {
            inputs.owned.push_back(hostVector(day.nodeLoad[0]));
        } else {
            add(standin::realMatrix(0, 0, {}));
        }
        add(standin::realMatrix(0, 0, {}));                      // the base loads' profile
        if (kinds) add(standin::realMatrix(1, 4, {5, 12, 21, 33}));  // the kind's nodes
        if (kinds) add(standin::realMatrix(0, 0, {}));            // its profile
        for (std::size_t k = 0; k < 1 + 2 * kinds; ++k) add(standin::realMatrix(0, 0, {}));  // host values
        inputs.owned.push_back(hostVector(day.branchImpedance));
        if (plan) {
            add(standin::realMatrix(0, 0, {}));
        } else {
            inputs.owned.push_back(hostArray({day.nodeLoad.begin() + (first - 1),
                                              day.nodeLoad.begin() + (first - 1 + count)},
                                             nodeCount));
        }
        inputs.owned.push_back(hostVector(day.nodeVoltageStart[0]));
    }

    void add(mxArray* array) { inputs.owned.push_back(Array(array)); }
};

Batch dayOf(int cases) {
    Batch day = sampleDay(24);
    extendBatch(day, cases, [](int k) { return 0.3 + 0.9 * (k % 53) / 53.0; });
    return day;
}

standin::CallOutcome solveChunk(const ChunkCall& call) { return engine().call(chunkOutputs, call.inputs.pointers()); }

// Every output of a chunk, whole: its shape and its bits.
std::vector<std::vector<double>> bitsOf(const standin::CallOutcome& outcome) {
    std::vector<std::vector<double>> all;
    for (const Array& output : outcome.outputs) {
        std::vector<double> values(output->real.begin(), output->real.end());
        values.insert(values.end(), output->imag.begin(), output->imag.end());
        values.push_back(double(output->rows));
        values.push_back(double(output->columns));
        all.push_back(values);
    }
    return all;
}

// Array loads with S, V and I kept: the kept arrays are the module's
// results, bit for bit, and the passes its passes, on one thread and on
// several.
TEST(EngineGateway, ArrayLoadsKeepTheSolversResults) {
    const Batch day = dayOf(300);
    const Reference expected = solveDirectly(day, 300);
    for (const double threads : {1.0, 3.0}) {
        SCOPED_TRACE(::testing::Message() << "threads " << threads);
        const standin::CallOutcome outcome = solveChunk(ChunkCall(day, 1, 300, threads, keepS | keepV | keepI, nullptr));
        ASSERT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
        ASSERT_EQ(outcome.outputs.size(), std::size_t(chunkOutputs));
        EXPECT_TRUE(bitsEqual(expected.passes, outcome.outputs[0].get()));
        EXPECT_TRUE(bitsEqual(columnsOf(outcome.outputs[13].get(), nodeCount), expected.nodePower));
        EXPECT_TRUE(bitsEqual(columnsOf(outcome.outputs[14].get(), nodeCount), expected.nodeVoltage));
        EXPECT_TRUE(bitsEqual(columnsOf(outcome.outputs[15].get(), branchCount), expected.branchCurrent));
        EXPECT_EQ(outcome.leftToHost, 0u);
    }
}

// A plan made into loads by the engine: one chunk, two chunks and several
// threads give the same figures; the node figures of the halves join to the
// whole's (their minima and maxima).
TEST(EngineGateway, APlanGivesOneStudyInAnyChunking) {
    const Batch day = dayOf(1);
    const Plan plan;
    const standin::CallOutcome whole = solveChunk(ChunkCall(day, 1, 400, 1, 0, &plan));
    ASSERT_FALSE(whole.raised) << whole.identifier << ": " << whole.message;
    ASSERT_EQ(whole.outputs[0]->columns, 400u);
    for (const double passes : whole.outputs[0]->real) ASSERT_GT(passes, 2) << "a case the plan made is solved";
    const standin::CallOutcome threaded = solveChunk(ChunkCall(day, 1, 400, 4, 0, &plan));
    EXPECT_EQ(bitsOf(threaded), bitsOf(whole));
    const standin::CallOutcome first = solveChunk(ChunkCall(day, 1, 150, 1, 0, &plan));
    const standin::CallOutcome second = solveChunk(ChunkCall(day, 151, 250, 1, keepV, &plan));
    ASSERT_FALSE(first.raised || second.raised) << first.message << second.message;
    for (int output = 0; output < 9; ++output) {
        const mxArray* all = whole.outputs[output].get();
        const std::size_t parts = all->complex ? 2 : 1;
        std::vector<double> joined;
        for (std::size_t part = 0; part < parts; ++part)
            for (const standin::CallOutcome* half : {&first, &second}) {
                const auto& values = part ? half->outputs[output]->imag : half->outputs[output]->real;
                joined.insert(joined.end(), values.begin(), values.end());
            }
        std::vector<double> expected(all->real.begin(), all->real.end());
        if (parts == 2) expected.insert(expected.end(), all->imag.begin(), all->imag.end());
        EXPECT_EQ(joined, expected) << "per-case output " << output;
    }
    EXPECT_EQ(second.outputs[14]->columns, 250u);
    // Another seed draws other units.
    const Plan other{8, true};
    EXPECT_NE(bitsOf(solveChunk(ChunkCall(day, 1, 400, 1, 0, &other))), bitsOf(whole));
}

// Requests no study function makes: refused with the engine's identifier,
// nothing created left behind.
TEST(EngineGateway, ARequestOfNoStudyFunctionIsRefused) {
    const Batch day = dayOf(50);
    const Plan plan;
    const struct {
        const char* what;
        std::vector<double> request;
    } refused[] = {
        {"short request", {4, 1, 50, 1, 0, 0, 0.95, 1.05}},
        {"unknown kind of request", {9, 1, 50, 1, 0, 0, 0.95, 1.05, 0}},
        {"fractional count", {4, 1, 49.5, 1, 0, 0, 0.95, 1.05, 0}},
        {"band upside down", {4, 1, 50, 1, 0, 0, 1.05, 0.95, 0}},
        {"keep beyond S, V and I", {4, 1, 50, 1, 0, 0, 0.95, 1.05, 8}},
    };
    const std::size_t liveBefore = standin::liveArrayCount();
    for (const auto& request : refused) {
        SCOPED_TRACE(request.what);
        const ChunkCall call(day, 1, 50, 1, 0, &plan, request.request);
        const standin::CallOutcome outcome = solveChunk(call);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.identifier, "feedersweep:engine:input") << outcome.message;
        EXPECT_FALSE(outcome.storedOnError);
        EXPECT_EQ(outcome.leftToHost, 0u);
    }
    EXPECT_EQ(standin::liveArrayCount(), liveBefore);
}

// The cases and threads a request may name, each at its edge and one past
// it: a chunk of given loads to case 2^53 (the study functions' case
// numbers are doubles), a plan's to its last case 2^42, any whole thread
// count (more than 256 run as 256). An edge gives the bits of the chunk at
// case 1 on threads 0: a chunk of given loads does not depend on its case
// numbers, and these plans of no units draw nothing either.
TEST(EngineGateway, CasesAndThreadsHoldToTheirBoundsAndNotOnePast) {
    const Batch day = dayOf(300);
    const Plan plan{7, false};
    const double last = 0x1p53, planLast = 0x1p42;
    const auto chunk = [](double first, double count, double threads) {
        return std::vector<double>{4, first, count, threads, 0, 0, 0.95, 1.05, 0};
    };
    const struct {
        const char* what;
        bool plan;
        std::vector<double> request;
        bool accepted;
    } requests[] = {
        {"loads to 2^53", false, chunk(last - 299, 300, 0), true},
        {"loads to 2^53 + 1", false, chunk(last - 298, 300, 0), false},
        // In doubles 2^53 - 1 + 2 is 2^53: the sum is whole numbers'.
        {"loads from 2^53, two cases", false, chunk(last, 2, 0), false},
        {"loads from 2^53 + 2", false, chunk(last + 2, 1, 0), false},
        {"a plan to 2^42", true, chunk(planLast - 299, 300, 0), true},
        {"a plan to 2^42 + 1", true, chunk(planLast - 298, 300, 0), false},
        {"threads 2e9", false, chunk(1, 300, 2e9), true},
        {"threads 2^53", false, chunk(1, 300, last), true},
        {"threads -1", false, chunk(1, 300, -1), false},
        {"threads 0.5", false, chunk(1, 300, 0.5), false},
        {"threads NaN", false, chunk(1, 300, std::nan("")), false},
        {"threads Inf", false, chunk(1, 300, HUGE_VAL), false},
    };
    const auto asAtOne = [&](bool planLoads) {
        return bitsOf(solveChunk(ChunkCall(day, 1, 300, 0, 0, planLoads ? &plan : nullptr)));
    };
    const std::vector<std::vector<double>> given = asAtOne(false), made = asAtOne(true);
    const std::size_t liveBefore = standin::liveArrayCount();
    for (const auto& request : requests) {
        SCOPED_TRACE(request.what);
        const standin::CallOutcome outcome =
            solveChunk(ChunkCall(day, 1, 300, 0, 0, request.plan ? &plan : nullptr, request.request));
        if (request.accepted) {
            ASSERT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
            EXPECT_EQ(bitsOf(outcome), request.plan ? made : given);
        } else {
            EXPECT_TRUE(outcome.raised);
            EXPECT_EQ(outcome.identifier, "feedersweep:engine:input") << outcome.message;
            EXPECT_EQ(outcome.leftToHost, 0u);
        }
    }
    EXPECT_EQ(standin::liveArrayCount(), liveBefore);
}

// An array of more than two dimensions, whose mxGetN is the product of its
// trailing ones: refused as the oct-file refuses it, whichever input it is.
TEST(EngineGateway, AnArrayOfThreeDimensionsIsRefused) {
    const Batch day = dayOf(6);
    const struct {
        const char* what;
        std::size_t input, rows, columns, pages;
    } shapes[] = {
        {"request 1 x 3 x 3", 0, 1, 3, 3},
        {"loads 35 x 2 x 3", 6, nodeCount, 2, 3},
        {"Z 17 x 1 x 2", 5, 17, 1, 2},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        ChunkCall call(day, 1, 6, 1, 0, nullptr);
        ASSERT_TRUE(solveChunk(call).outputs.size() == std::size_t(chunkOutputs)) << "as two dimensions it runs";
        standin::reshape(call.inputs.owned[shape.input].get(), shape.rows, shape.columns, shape.pages);
        const standin::CallOutcome outcome = solveChunk(call);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.identifier, "feedersweep:engine:input") << outcome.message;
        EXPECT_EQ(outcome.leftToHost, 0u);
    }
}

// A host that cannot create an output, at each creation in turn: the
// engine's memory error, every array it created released, nothing stored;
// after the last creation the chunk succeeds.
TEST(EngineGateway, AHostThatCannotCreateAnOutputLosesNothing) {
    const Batch day = dayOf(200);
    const Plan plan;
    for (const bool planLoads : {true, false}) {
        for (int failing = 0;; ++failing) {
            SCOPED_TRACE(::testing::Message() << (planLoads ? "plan" : "array loads") << ", creation " << failing);
            const ChunkCall call(day, 1, 200, 2, keepV | keepI, planLoads ? &plan : nullptr);
            const std::size_t liveBefore = standin::liveArrayCount();
            standin::failCreationAt(failing);
            const standin::CallOutcome outcome = solveChunk(call);
            standin::failCreationAt(-1);
            if (!outcome.raised) {
                EXPECT_EQ(failing, chunkOutputs) << "every output is created, each once";
                break;
            }
            EXPECT_EQ(outcome.identifier, "feedersweep:study:memory") << outcome.message;
            EXPECT_FALSE(outcome.storedOnError);
            EXPECT_EQ(outcome.leftToHost, 0u);
            EXPECT_EQ(standin::liveArrayCount(), liveBefore);
            ASSERT_LT(failing, chunkOutputs);
        }
    }
}

}  // namespace
}  // namespace gateway_test
