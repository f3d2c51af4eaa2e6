// The study engine's MEX file, loaded from its file as the host loads it and
// called through the stand-in host with the chunk requests the study
// functions make: array loads, a plan the engine makes into loads, kept S, V
// and I, a request no study function makes, and a host that cannot create
// an array. Run under memcheck as well (engine_valgrind), where it is the
// engine's only run under a memory checker that starts on every processor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gateway_support.h"
#include "hosting.h"

namespace gateway_test {
namespace {

const standin::Module& engine() {
    static const standin::Module loaded(FEEDERSWEEP_ENGINE_MODULE);
    return loaded;
}

constexpr int chunkOutputs = 16;  // the figures, the node figures, S, V, I

struct Plan {
    double seed = 7;
    bool withUnits = true;
};

// A chunk request by name, as feedersweep_study makes it; `without` names
// a field left out.
struct Request {
    std::string what = "chunk";
    double first = 1, count = 0, threads = 1;
    std::string keep;
    std::vector<double> band = {0.95, 1.05};
    std::string without;
    // The chunk's place in its run, by field ({} for none); the loads
    // handed over whole (every case of the day) when it has a column.
    std::vector<std::pair<std::string, double>> run;
};

// The engine's chunk request and the plan (the plan of feedersweep_cases,
// its fields by name; [] for given loads).
struct ChunkCall {
    HostInputs inputs;
    std::vector<std::pair<std::string, mxArray*>> fields;  // the request's, as set

    ChunkCall(const Batch& day, const Request& request, const Plan* plan) {
        std::vector<std::string> names = {"what", "first", "count", "threads", "baseVoltage", "band",
                                          "keep", "Z", "loads", "V0"};
        if (!request.run.empty()) names.push_back("run");
        std::vector<std::string> kept;
        for (const std::string& name : names)
            if (name != request.without) kept.push_back(name);
        inputs.owned.push_back(Array(standin::structArray(1, 1, kept)));
        set("what", standin::text(request.what));
        set("first", standin::scalar(request.first));
        set("count", standin::scalar(request.count));
        set("threads", standin::scalar(request.threads));
        set("baseVoltage", standin::scalar(0));
        set("band", standin::realMatrix(1, request.band.size(), request.band));
        set("keep", standin::text(request.keep));
        set("Z", hostVector(day.branchImpedance).release());
        const std::size_t first = static_cast<std::size_t>(request.first > 0 && request.first < 1e6 ? request.first : 1);
        const std::size_t count = static_cast<std::size_t>(request.count);
        if (!request.run.empty()) {
            std::vector<std::string> runNames;
            for (const auto& field : request.run) runNames.push_back(field.first);
            mxArray* run = standin::structArray(1, 1, runNames);
            for (const auto& field : request.run) standin::setField(run, 0, field.first, standin::scalar(field.second));
            set("run", run);
        }
        if (plan) {
            set("loads", standin::realMatrix(0, 0, {}));
        } else if (!request.run.empty()) {
            set("loads", hostArray(day.nodeLoad, nodeCount).release());
        } else if (first - 1 + count > day.nodeLoad.size()) {
            set("loads", standin::realMatrix(0, 0, {}));
        } else {
            set("loads", hostArray({day.nodeLoad.begin() + (first - 1), day.nodeLoad.begin() + (first - 1 + count)},
                                   nodeCount)
                             .release());
        }
        set("V0", hostVector(day.nodeVoltageStart[0]).release());
        inputs.owned.push_back(plan ? planOf(day, *plan) : Array(standin::realMatrix(0, 0, {})));
    }

    mxArray* request() const { return inputs.owned[0].get(); }
    mxArray* plan() const { return inputs.owned[1].get(); }

    // Sets a field the request has; one left out stays out.
    void set(const std::string& name, mxArray* value) {
        const auto& names = request()->fieldNames;
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            standin::destroyArray(value);
            return;
        }
        standin::setField(request(), 0, name, value);
        fields.emplace_back(name, value);
    }

    mxArray* field(const std::string& name) const {
        for (auto it = fields.rbegin(); it != fields.rend(); ++it)
            if (it->first == name) return it->second;
        return nullptr;
    }

    // The plan as feedersweep_cases makes it: the day's first loads as its
    // base, no profile (a field holding nothing, as MATLAB may keep []) and
    // one kind of generation, 0 to 3 units of 100-500 kVA at unity power
    // factor on four nodes, their count drawn.
    static Array planOf(const Batch& day, const Plan& plan) {
        Array made(standin::structArray(
            1, 1, {"Profile", "Cycle", "Spread", "Add", "Seed", "base", "handles", "format", "digest"}));
        mxArray* p = made.get();
        standin::setField(p, 0, "Cycle", standin::logicalScalar(false));
        standin::setField(p, 0, "Spread", standin::realMatrix(0, 0, {}));
        standin::setField(p, 0, "Seed", standin::scalar(plan.seed));
        standin::setField(p, 0, "base", hostVector(day.nodeLoad[0]).release());
        standin::setField(p, 0, "handles", standin::logicalScalar(false));
        standin::setField(p, 0, "format", standin::text("feedersweep_cases plan 1"));
        const std::size_t kinds = plan.withUnits ? 1 : 0;
        mxArray* add = standin::structArray(
            kinds, kinds, {"Kind", "Size", "Nodes", "PowerFactor", "Units", "Profile", "sign"});
        if (kinds) {
            standin::setField(add, 0, "Kind", standin::text("generation"));
            standin::setField(add, 0, "Size", standin::realMatrix(1, 2, {1e5, 5e5}));
            standin::setField(add, 0, "Nodes", standin::realMatrix(4, 1, {5, 12, 21, 33}));
            standin::setField(add, 0, "PowerFactor", standin::scalar(1));
            standin::setField(add, 0, "Units", standin::realMatrix(1, 2, {0, 3}));
            standin::setField(add, 0, "Profile", standin::realMatrix(0, 0, {}));
            standin::setField(add, 0, "sign", standin::scalar(-1));
        }
        standin::setField(p, 0, "Add", add);
        return made;
    }
};

ChunkCall chunkOf(const Batch& day, std::size_t first, std::size_t count, double threads, const std::string& keep,
                  const Plan* plan) {
    Request request;
    request.first = double(first);
    request.count = double(count);
    request.threads = threads;
    request.keep = keep;
    return ChunkCall(day, request, plan);
}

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
        if (!output) {  // a refused request's: none
            all.emplace_back();
            continue;
        }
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
        const standin::CallOutcome outcome = solveChunk(chunkOf(day, 1, 300, threads, "SVI", nullptr));
        ASSERT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
        ASSERT_EQ(outcome.outputs.size(), std::size_t(chunkOutputs));
        EXPECT_TRUE(bitsEqual(expected.passes, outcome.outputs[0].get()));
        EXPECT_TRUE(bitsEqual(columnsOf(outcome.outputs[13].get(), nodeCount), expected.nodePower));
        EXPECT_TRUE(bitsEqual(columnsOf(outcome.outputs[14].get(), nodeCount), expected.nodeVoltage));
        EXPECT_TRUE(bitsEqual(columnsOf(outcome.outputs[15].get(), branchCount), expected.branchCurrent));
        EXPECT_EQ(outcome.leftToHost, 0u);
    }
}

// A chunk in its study's run: given loads read from the column of its
// first case in the study's whole array, solved a few cases at a time on
// several threads, gives the figures of the chunk asked alone, bit for
// bit; its progress lines count the run's cases, and the state of the
// line comes back as the last output. A plan solved in pieces too.
TEST(EngineGateway, AChunkInItsRunIsTheChunkAlone) {
    const Batch day = dayOf(300);
    const Plan plan;
    for (const Plan* given : {static_cast<const Plan*>(nullptr), &plan}) {
        SCOPED_TRACE(given ? "a plan" : "array loads");
        const standin::CallOutcome alone = solveChunk(chunkOf(day, 101, 150, 1, "SVI", given));
        ASSERT_FALSE(alone.raised) << alone.identifier << ": " << alone.message;
        Request request;
        request.first = 101;
        request.count = 150;
        request.threads = 3;
        request.keep = "SVI";
        request.run = {{"column", given ? 1 : 101}, {"piece", 7},    {"progress", 1},  {"done", 50},
                       {"total", 200},              {"elapsed", 2}, {"shownAt", -1}, {"shown", 0},
                       {"endLine", 1}};
        ::testing::internal::CaptureStdout();
        const standin::CallOutcome inRun = engine().call(chunkOutputs + 1, ChunkCall(day, request, given).inputs.pointers());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_FALSE(inRun.raised) << inRun.identifier << ": " << inRun.message;
        std::vector<std::vector<double>> figures = bitsOf(inRun);
        const std::vector<double> line = figures.back();
        figures.pop_back();
        EXPECT_EQ(figures, bitsOf(alone));
        EXPECT_EQ(printed.rfind("feedersweep_study: 57 of 200 cases (28%), ", 0), 0u) << printed;
        EXPECT_NE(printed.find("\nfeedersweep_study: 200 of 200 cases (100%), "), std::string::npos) << printed;
        ASSERT_EQ(line.size(), 4u);  // [shownAt shown], then its shape
        EXPECT_GE(line[0], 2.0) << "seconds of the run, from its elapsed";
        EXPECT_EQ(line[1], 0) << "a log's lines are not rewritten";
    }
    // At a terminal: the line shown before (40 characters) rubbed out, the
    // run's last line ended, so nothing is left to rub out.
    Request request;
    request.first = 101;
    request.count = 150;
    request.run = {{"column", 101}, {"piece", 150}, {"progress", 2}, {"done", 50}, {"total", 200},
                   {"elapsed", 0},  {"shownAt", 0}, {"shown", 40},   {"endLine", 1}};
    ::testing::internal::CaptureStdout();
    const standin::CallOutcome rewritten = engine().call(chunkOutputs + 1, ChunkCall(day, request, nullptr).inputs.pointers());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(rewritten.raised) << rewritten.identifier << ": " << rewritten.message;
    EXPECT_EQ(printed.substr(0, 41), std::string(40, '\b') + "f") << printed;
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(rewritten.outputs.back()->real[1], 0);
}

// A plan made into loads by the engine: one chunk, two chunks and several
// threads give the same figures; the node figures of the halves join to the
// whole's (their minima and maxima).
TEST(EngineGateway, APlanGivesOneStudyInAnyChunking) {
    const Batch day = dayOf(1);
    const Plan plan;
    const standin::CallOutcome whole = solveChunk(chunkOf(day, 1, 400, 1, "", &plan));
    ASSERT_FALSE(whole.raised) << whole.identifier << ": " << whole.message;
    ASSERT_EQ(whole.outputs[0]->columns, 400u);
    for (const double passes : whole.outputs[0]->real) ASSERT_GT(passes, 2) << "a case the plan made is solved";
    const standin::CallOutcome threaded = solveChunk(chunkOf(day, 1, 400, 4, "", &plan));
    EXPECT_EQ(bitsOf(threaded), bitsOf(whole));
    const standin::CallOutcome first = solveChunk(chunkOf(day, 1, 150, 1, "", &plan));
    const standin::CallOutcome second = solveChunk(chunkOf(day, 151, 250, 1, "V", &plan));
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
    EXPECT_NE(bitsOf(solveChunk(chunkOf(day, 1, 400, 1, "", &other))), bitsOf(whole));
}

// The plan is read by name and by its values, not its classes' accidents:
// a Cycle of false or 0, a Profile holding nothing or [] and Units of [0 3]
// in a row or a column give one chunk; a Units of [3 3] is 3 units, drawn
// no more, as feedersweep_cases makes it 3.
TEST(EngineGateway, APlanIsReadByItsFieldsValues) {
    const Batch day = dayOf(1);
    const Plan plan;
    const std::vector<std::vector<double>> made = bitsOf(solveChunk(chunkOf(day, 1, 200, 1, "", &plan)));
    const struct {
        const char* what;
        void (*edit)(mxArray* plan);
        bool same;
    } edits[] = {
        {"Cycle 0", [](mxArray* p) { standin::setField(p, 0, "Cycle", standin::scalar(0)); }, true},
        {"Profile []", [](mxArray* p) { standin::setField(p, 0, "Profile", standin::realMatrix(0, 0, {})); }, true},
        {"Units a column",
         [](mxArray* p) { standin::setField(mxGetFieldByNumber(p, 0, mxGetFieldNumber(p, "Add")), 0, "Units",
                                            standin::realMatrix(2, 1, {0, 3})); },
         true},
        {"Units [3 3]",
         [](mxArray* p) { standin::setField(mxGetFieldByNumber(p, 0, mxGetFieldNumber(p, "Add")), 0, "Units",
                                            standin::realMatrix(1, 2, {3, 3})); },
         false},
        {"Cycle true", [](mxArray* p) { standin::setField(p, 0, "Cycle", standin::logicalScalar(true)); }, true},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.what);
        const ChunkCall call = chunkOf(day, 1, 200, 1, "", &plan);
        edit.edit(call.plan());
        const standin::CallOutcome outcome = solveChunk(call);
        ASSERT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
        EXPECT_EQ(bitsOf(outcome) == made, edit.same);
    }
}

// A plan's digest as the host gets it, a row of its 14 hexadecimal digits'
// codes: of the plan's values (a Profile holding nothing is []'s, a Cycle
// of 0 false's), a handle by the text the request gives for it alone (what
// it captures, which the host does not show, does not count).
TEST(EngineGateway, APlansDigestIsOfItsValuesAndItsHandlesTexts) {
    const Batch day = dayOf(1);
    const auto codes = [](const std::string& text) {
        return standin::realMatrix(1, text.size(), std::vector<double>(text.begin(), text.end()));
    };
    const auto unit = [](mxArray* p) { return mxGetFieldByNumber(p, 0, mxGetFieldNumber(p, "Add")); };
    const std::size_t liveBefore = standin::liveArrayCount();
    // The digest of the plan after an edit of it and of the request's texts.
    const auto digestOf = [&](const std::function<void(mxArray* plan, mxArray* texts, mxArray* kinds)>& edit) {
        HostInputs inputs;
        inputs.owned.push_back(Array(standin::structArray(1, 1, {"what", "texts"})));
        inputs.owned.push_back(ChunkCall::planOf(day, Plan{}));
        mxArray* texts = standin::structArray(1, 1, {"profile", "kinds"});
        mxArray* kinds = standin::structArray(1, 1, {"size", "profile"});
        standin::setField(kinds, 0, "size", standin::realMatrix(0, 0, {}));
        standin::setField(kinds, 0, "profile", standin::realMatrix(0, 0, {}));
        standin::setField(texts, 0, "profile", standin::realMatrix(0, 0, {}));
        standin::setField(texts, 0, "kinds", kinds);
        standin::setField(inputs.owned[0].get(), 0, "what", standin::text("digest"));
        standin::setField(inputs.owned[0].get(), 0, "texts", texts);
        if (edit) edit(inputs.owned[1].get(), texts, kinds);
        const standin::CallOutcome outcome = engine().call(1, inputs.pointers());
        EXPECT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
        EXPECT_EQ(outcome.leftToHost, 0u);
        if (outcome.raised) return std::string();
        const mxArray* digits = outcome.outputs[0].get();
        EXPECT_EQ(digits->rows, 1u);
        EXPECT_FALSE(digits->complex);
        return std::string(digits->real.begin(), digits->real.end());
    };
    const std::string made = digestOf(nullptr);
    EXPECT_EQ(made.size(), 14u);
    EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos) << made;
    const auto profileHandle = [&](const char* text) {
        return [&codes, text](mxArray* plan, mxArray* texts, mxArray*) {
            standin::setField(plan, 0, "Profile", standin::functionHandle());
            standin::setField(texts, 0, "profile", codes(text));
        };
    };
    const std::string byHandle = digestOf(profileHandle("@(c)1+0*c"));
    const struct {
        const char* what;
        std::function<void(mxArray*, mxArray*, mxArray*)> edit;
        std::string digest;
    } edits[] = {
        {"Profile []", [](mxArray* p, mxArray*, mxArray*) {
             standin::setField(p, 0, "Profile", standin::realMatrix(0, 0, {}));
         }, made},
        {"Cycle 0", [](mxArray* p, mxArray*, mxArray*) { standin::setField(p, 0, "Cycle", standin::scalar(0)); },
         made},
        {"another handle of the same text", profileHandle("@(c)1+0*c"), byHandle},
    };
    for (const auto& edit : edits) EXPECT_EQ(digestOf(edit.edit), edit.digest) << edit.what;
    const std::vector<std::string> others = {
        made,
        byHandle,
        digestOf([](mxArray* p, mxArray*, mxArray*) { standin::setField(p, 0, "Seed", standin::scalar(8)); }),
        digestOf([](mxArray* p, mxArray*, mxArray*) { standin::setField(p, 0, "Cycle", standin::scalar(2)); }),
        digestOf(profileHandle("@(c)2+0*c")),
        digestOf([&](mxArray* p, mxArray*, mxArray* kinds) {
            standin::setField(unit(p), 0, "Size", standin::functionHandle());
            standin::setField(kinds, 0, "size", codes("@(u)1e5*u"));
        }),
        digestOf([&](mxArray* p, mxArray*, mxArray* kinds) {
            standin::setField(unit(p), 0, "Profile", standin::functionHandle());
            standin::setField(kinds, 0, "profile", codes("@(u)1e5*u"));
        }),
    };
    for (std::size_t a = 0; a < others.size(); ++a)
        for (std::size_t b = a + 1; b < others.size(); ++b)
            EXPECT_NE(others[a], others[b]) << "digests " << a << " and " << b;
    EXPECT_EQ(standin::liveArrayCount(), liveBefore);
}

// Requests and plans no study function makes: refused with the engine's
// identifier and message, nothing created left behind. Among them the old
// positional request, a vector.
TEST(EngineGateway, ARequestOfNoStudyFunctionIsRefused) {
    const Batch day = dayOf(50);
    const Plan plan;
    const auto with = [](std::string Request::*member, std::string value) {
        Request request;
        request.count = 50;
        request.*member = std::move(value);
        return request;
    };
    Request fractional, upsideDown;
    fractional.count = 49.5;
    upsideDown.count = 50;
    upsideDown.band = {1.05, 0.95};
    const auto unit = [](mxArray* p) { return mxGetFieldByNumber(p, 0, mxGetFieldNumber(p, "Add")); };
    const struct {
        const char* what;
        Request request;
        bool plan;
        void (*edit)(ChunkCall& call, const decltype(unit)& unit);
    } refused[] = {
        {"no count", with(&Request::without, "count"), true, nullptr},
        {"no keep", with(&Request::without, "keep"), true, nullptr},
        {"what unknown", with(&Request::what, "solve"), true, nullptr},
        {"what empty", with(&Request::what, ""), true, nullptr},
        {"what longer than any", with(&Request::what, "chunkchunkchunkchunk"), true, nullptr},
        {"fractional count", fractional, true, nullptr},
        {"band upside down", upsideDown, true, nullptr},
        {"keep beyond S, V and I", with(&Request::keep, "SVX"), true, nullptr},
        {"keep V twice", with(&Request::keep, "VV"), true, nullptr},
        {"what a number", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)&) { call.set("what", standin::scalar(4)); }},
        {"the request a vector", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)&) {
             call.inputs.owned[0] = Array(standin::realMatrix(1, 9, {4, 1, 50, 1, 0, 0, 0.95, 1.05, 0}));
         }},
        {"a plan besides given loads", with(&Request::keep, ""), false,
         [](ChunkCall& call, const decltype(unit)&) { call.inputs.owned[1] = ChunkCall::planOf(dayOf(1), Plan{}); }},
        {"Seed fractional", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)&) { standin::setField(call.plan(), 0, "Seed", standin::scalar(0.5)); }},
        {"Cycle text", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)&) { standin::setField(call.plan(), 0, "Cycle", standin::text("no")); }},
        {"base of 34", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)&) {
             standin::setField(call.plan(), 0, "base", standin::realMatrix(34, 1, std::vector<double>(34, 1e5)));
         }},
        {"Units upside down", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)& unit) {
             standin::setField(unit(call.plan()), 0, "Units", standin::realMatrix(1, 2, {3, 0}));
         }},
        {"Nodes with the source", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)& unit) {
             standin::setField(unit(call.plan()), 0, "Nodes", standin::realMatrix(2, 1, {0, 5}));
         }},
        {"PowerFactor 0", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)& unit) {
             standin::setField(unit(call.plan()), 0, "PowerFactor", standin::scalar(0));
         }},
        {"sign 2", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)& unit) {
             standin::setField(unit(call.plan()), 0, "sign", standin::scalar(2));
         }},
        // Made through the host's handle: never on the engine's threads.
        {"a Size handle", with(&Request::keep, ""), true,
         [](ChunkCall& call, const decltype(unit)& unit) {
             standin::setField(unit(call.plan()), 0, "Size", standin::functionHandle());
         }},
    };
    const std::size_t liveBefore = standin::liveArrayCount();
    for (const auto& request : refused) {
        SCOPED_TRACE(request.what);
        Request asked = request.request;
        asked.count = asked.count == 0 ? 50 : asked.count;
        ChunkCall call(day, asked, request.plan ? &plan : nullptr);
        if (request.edit) request.edit(call, unit);
        const standin::CallOutcome outcome = solveChunk(call);
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.identifier, "feedersweep:engine:input") << outcome.message;
        EXPECT_EQ(outcome.message,
                  "feedersweep_engine serves the study functions; this request is not one of theirs.");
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
        Request request;
        request.first = first;
        request.count = count;
        request.threads = threads;
        return request;
    };
    const struct {
        const char* what;
        bool plan;
        Request request;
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
        return bitsOf(solveChunk(chunkOf(day, 1, 300, 0, "", planLoads ? &plan : nullptr)));
    };
    const std::vector<std::vector<double>> given = asAtOne(false), made = asAtOne(true);
    const std::size_t liveBefore = standin::liveArrayCount();
    for (const auto& request : requests) {
        SCOPED_TRACE(request.what);
        // The loads of cases 1..300 whatever the case numbers: as at case 1.
        ChunkCall call = chunkOf(day, 1, 300, 0, "", request.plan ? &plan : nullptr);
        call.set("first", standin::scalar(request.request.first));
        call.set("count", standin::scalar(request.request.count));
        call.set("threads", standin::scalar(request.request.threads));
        const standin::CallOutcome outcome = solveChunk(call);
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

// A value of more than two dimensions, whose mxGetN is the product of its
// trailing ones: refused as the oct-file refuses it, whichever field it is.
TEST(EngineGateway, AnArrayOfThreeDimensionsIsRefused) {
    const Batch day = dayOf(6);
    const struct {
        const char* what;
        const char* field;
        std::size_t rows, columns, pages;
    } shapes[] = {
        {"band 1 x 1 x 2", "band", 1, 1, 2},
        {"loads 35 x 2 x 3", "loads", nodeCount, 2, 3},
        {"Z 17 x 1 x 2", "Z", 17, 1, 2},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.what);
        const ChunkCall call = chunkOf(day, 1, 6, 1, "", nullptr);
        ASSERT_TRUE(solveChunk(call).outputs.size() == std::size_t(chunkOutputs)) << "as two dimensions it runs";
        standin::reshape(call.field(shape.field), shape.rows, shape.columns, shape.pages);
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
            const ChunkCall call = chunkOf(day, 1, 200, 2, "VI", planLoads ? &plan : nullptr);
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

constexpr int hostingOutputs = 10;  // per case, per node, the load flows

// An output of `rows` rows holding `values`, column-major, bit for bit.
bool holds(const mxArray* array, std::size_t rows, const std::vector<double>& values) {
    return array->rows == rows && array->rows * array->columns == values.size() && !array->complex &&
           std::memcmp(values.data(), array->real.data(), values.size() * sizeof(double)) == 0;
}

// A hosting request by name, as feedersweep_hosting makes it, with every
// limit asked; `without` names a field left out, `replaced` one given
// another value.
struct HostingCall {
    HostInputs inputs;
    HostingCall(const Batch& day, std::size_t count, double threads, const std::string& without = "",
                const std::string& replaced = "", mxArray* value = nullptr) {
        const std::vector<std::string> all = {"what", "threads", "Z", "loads", "V0", "nodes", "kind", "powerFactor",
                                              "shape", "range", "resolution", "band", "baseVoltage", "ampacity",
                                              "reverseFlow", "reverseBranches", "voltageChange"};
        std::vector<std::string> names;
        for (const std::string& name : all)
            if (name != without) names.push_back(name);
        inputs.owned.push_back(Array(standin::structArray(1, 1, names)));
        std::vector<double> shape(count);
        for (std::size_t c = 0; c < count; ++c) shape[c] = (c % 7) / 6.0;
        const auto set = [&](const std::string& name, mxArray* given) {
            if (name == without) return standin::destroyArray(given);
            if (name == replaced) standin::destroyArray(given), given = value;
            standin::setField(inputs.owned[0].get(), 0, name, given);
        };
        set("what", standin::text("hosting"));
        set("threads", standin::scalar(threads));
        set("Z", hostVector(day.branchImpedance).release());
        set("loads", hostArray({day.nodeLoad.begin(), day.nodeLoad.begin() + count}, nodeCount).release());
        set("V0", hostVector(day.nodeVoltageStart[0]).release());
        set("nodes", standin::realMatrix(1, 5, {28, 3, 13, 1, 33}));
        set("kind", standin::text("generation"));
        set("powerFactor", standin::scalar(0.95));
        set("shape", standin::realMatrix(1, count, shape));
        set("range", standin::realMatrix(1, 2, {1e4, 8e6}));
        set("resolution", standin::scalar(2e4));
        set("band", standin::realMatrix(1, 2, {0.95, 1.05}));
        set("baseVoltage", standin::scalar(12660));
        set("ampacity", standin::realMatrix(34, 1, std::vector<double>(34, 300)));
        set("reverseFlow", standin::scalar(5e5));
        set("reverseBranches", standin::realMatrix(1, 2, {3, 25}));
        set("voltageChange", standin::scalar(0.04));
        inputs.owned.push_back(Array(standin::realMatrix(0, 0, {})));
    }
};

// The hosting request is the core's search of the same cases, bit for bit,
// on any threads, with each node's smallest case; what the m-code never
// asks is refused, a shape of another length with the option's identifier.
TEST(EngineGateway, AHostingRequestIsTheCoresSearch) {
    const Batch day = dayOf(90);
    const std::size_t count = 90;
    std::vector<double> loadReal, loadImag, zReal, zImag, shape;
    for (std::size_t c = 0; c < count; ++c)
        for (const auto& load : day.nodeLoad[c]) loadReal.push_back(load.real()), loadImag.push_back(load.imag());
    for (const auto& z : day.branchImpedance) zReal.push_back(z.real()), zImag.push_back(z.imag());
    for (std::size_t c = 0; c < count; ++c) shape.push_back((c % 7) / 6.0);
    std::vector<double> startReal, startImag;
    for (const auto& v : day.nodeVoltageStart[0]) startReal.push_back(v.real()), startImag.push_back(v.imag());
    const std::vector<double> nodes = {28, 3, 13, 1, 33}, ampacity(branchCount, 300);
    std::vector<double> branches(branchCount, 0);
    branches[3] = branches[25] = 1;
    study::HostingRequest request;
    request.impedance = {zReal.data(), zImag.data(), 1};
    request.loads = {loadReal.data(), loadImag.data(), 1};
    request.start = {startReal.data(), startImag.data(), 1};
    request.sharedStart = true;
    request.count = count;
    request.nodes = nodes.data();
    request.nodesAsked = nodes.size();
    request.powerFactor = 0.95;
    request.shape = shape.data();
    request.low = 1e4;
    request.high = 8e6;
    request.resolution = 2e4;
    request.baseVoltage = 12660;
    request.ampacity = ampacity.data();
    request.reverseFlowLimit = 5e5;
    request.reverseBranches = branches.data();
    request.voltageChangeLimit = 0.04;
    std::vector<double> capacity(nodeCount * count), limit(capacity.size()), element(capacity.size()), base(count);
    const study::HostingFigures figures{capacity.data(), limit.data(), element.data(), base.data(), nullptr};
    study::Failure failure;
    ASSERT_TRUE(study::solveHosting(request, figures, failure)) << failure.message;
    study::HostingNodes byNode;
    study::hostingByNode(figures, count, byNode);
    for (const double threads : {1.0, 3.0}) {
        SCOPED_TRACE(::testing::Message() << "threads " << threads);
        const HostingCall call(day, count, threads);
        const standin::CallOutcome outcome = engine().call(hostingOutputs, call.inputs.pointers());
        ASSERT_FALSE(outcome.raised) << outcome.identifier << ": " << outcome.message;
        ASSERT_EQ(outcome.outputs.size(), std::size_t(hostingOutputs));
        EXPECT_TRUE(holds(outcome.outputs[0].get(), nodeCount, capacity));
        EXPECT_TRUE(holds(outcome.outputs[1].get(), nodeCount, limit));
        EXPECT_TRUE(holds(outcome.outputs[2].get(), nodeCount, element));
        EXPECT_TRUE(holds(outcome.outputs[3].get(), 1, base));
        const double* perNode[] = {byNode.capacity, byNode.bindingCase, byNode.limit, byNode.element, byNode.unbounded};
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(holds(outcome.outputs[4 + k].get(), nodeCount, std::vector<double>(perNode[k], perNode[k] + nodeCount)))
                << "per node, output " << 4 + k;
        EXPECT_GT(outcome.outputs[9]->real[0], double(count * nodes.size()));
        EXPECT_EQ(outcome.leftToHost, 0u);
    }
    const auto refused = [&](const HostingCall& call, const char* identifier) {
        const standin::CallOutcome outcome = engine().call(hostingOutputs, call.inputs.pointers());
        EXPECT_TRUE(outcome.raised);
        EXPECT_EQ(outcome.identifier, identifier) << outcome.message;
        EXPECT_EQ(outcome.leftToHost, 0u);
        return outcome.message;
    };
    refused(HostingCall(day, count, 1, "resolution"), "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "range", standin::realMatrix(1, 2, {5, 5})), "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "range", standin::realMatrix(1, 2, {0, INFINITY})), "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "resolution", standin::scalar(0)), "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "nodes", standin::realMatrix(1, 2, {4, 4})), "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "nodes", standin::realMatrix(1, 1, {35})), "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "ampacity", standin::realMatrix(1, 33, std::vector<double>(33, 1))),
            "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "reverseBranches", standin::realMatrix(1, 1, {34})),
            "feedersweep:engine:input");
    refused(HostingCall(day, count, 1, "", "kind", standin::text("solar")), "feedersweep:engine:input");
    EXPECT_EQ(refused(HostingCall(day, count, 1, "", "shape", standin::realMatrix(1, 89, std::vector<double>(89, 1))),
                      "feedersweep:hosting:Shape"),
              "Option 'Shape' must hold one multiplier per case (90) or one for all; given 89.");
    // A host that cannot create an output loses nothing.
    for (int failing = 0;; ++failing) {
        SCOPED_TRACE(::testing::Message() << "creation " << failing);
        const HostingCall call(day, count, 2);
        const std::size_t liveBefore = standin::liveArrayCount();
        standin::failCreationAt(failing);
        const standin::CallOutcome outcome = engine().call(hostingOutputs, call.inputs.pointers());
        standin::failCreationAt(-1);
        if (!outcome.raised) {
            EXPECT_EQ(failing, hostingOutputs) << "every output is created, each once";
            break;
        }
        EXPECT_EQ(outcome.identifier, "feedersweep:study:memory") << outcome.message;
        EXPECT_EQ(outcome.leftToHost, 0u);
        EXPECT_EQ(standin::liveArrayCount(), liveBefore);
        ASSERT_LT(failing, hostingOutputs);
    }
}

}  // namespace
}  // namespace gateway_test
