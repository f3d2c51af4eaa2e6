// The compiled chunk of a study against the figures the m-code path gave
// (tests/fixtures/studies.txt, made with the x86-64 FMA build's module):
// every study of the table in several chunkings and thread counts, bit for
// bit; the band counts against counts over the kept voltages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>

#include "case_plans.h"
#include "chunk.h"
#include "kernel_probes.h"

namespace {

using namespace fixture;

struct FixtureStudy {
    std::string name;
    std::size_t plan = 0;
    double scale = 1;
    std::size_t cases = 0;
    std::string start;
    double baseVoltage = 0;
    std::vector<double> impedance;  // real parts, then imaginary
    std::map<std::string, std::pair<std::string, std::string>> fields;  // digests of real and imaginary parts
};

std::vector<FixtureStudy> readStudies() {
    std::vector<FixtureStudy> studies;
    for (const auto& line : readLines(FEEDERSWEEP_FIXTURES "/studies.txt")) {
        if (line[0] == "study") {
            studies.emplace_back();
            studies.back().name = joined(line, 1);
        } else if (line[0] == "plan") {
            FixtureStudy& s = studies.back();
            s.plan = std::stoul(line[1]);
            s.scale = std::stod(line[3]);
            s.cases = std::stoul(line[5]);
            s.start = line[7];
            for (std::size_t i = 8; i + 1 < line.size(); i += 2)
                if (line[i] == "BaseVoltage") s.baseVoltage = parseValue(line[i + 1]).numbers[0];
        } else if (line[0] == "impedance") {
            for (std::size_t i = 1; i < line.size(); ++i) studies.back().impedance.push_back(fromHex(line[i]));
        } else if (line[0] == "field") {
            studies.back().fields[line[1]] = {line[3], line[4]};
        }
    }
    return studies;
}

// A study's figures, put together from its chunks.
struct Figures {
    std::vector<double> passes, change, minVoltage, minVoltageNode, maxVoltage, maxVoltageNode;
    std::vector<double> sourcePower, losses;  // interleaved
    study::NodeFigures nodes;
    explicit Figures(std::size_t n)
        : passes(n), change(n), minVoltage(n), minVoltageNode(n), maxVoltage(n), maxVoltageNode(n),
          sourcePower(2 * n), losses(2 * n) {}
    study::CaseFigures at(std::size_t first) {
        study::CaseFigures f;
        f.passes = &passes[first];
        f.change = &change[first];
        f.minVoltage = &minVoltage[first];
        f.minVoltageNode = &minVoltageNode[first];
        f.maxVoltage = &maxVoltage[first];
        f.maxVoltageNode = &maxVoltageNode[first];
        f.sourcePower = {&sourcePower[2 * first], &sourcePower[2 * first + 1], 2};
        f.losses = {&losses[2 * first], &losses[2 * first + 1], 2};
        return f;
    }
};

// The study's inputs as make_fixtures.m made them.
struct Inputs {
    std::vector<double> loadReal, loadImag, start;
    bool fromPlan = false;  // the plan's own loads, made in the chunk
};

Inputs inputsOf(const FixtureStudy& s, FixturePlan& p) {
    Inputs in;
    const bool ties = s.name.rfind("ties", 0) == 0;
    in.fromPlan = s.scale == 1 && !p.plan.hasHostValues() && s.name.find("NaN") == std::string::npos && !ties;
    loadsInChunks(p, 1, s.cases, s.cases, false, in.loadReal, in.loadImag);
    for (std::size_t i = 0; i < in.loadReal.size(); ++i) {
        in.loadReal[i] = s.scale * in.loadReal[i];
        in.loadImag[i] = s.scale * in.loadImag[i];
    }
    if (s.name.find("NaN") != std::string::npos) in.loadReal[1233 * nodeCount + 19] = NAN;
    for (std::size_t i = 0; ties && i < in.loadReal.size(); ++i)
        if (i % nodeCount != 19) in.loadReal[i] = in.loadImag[i] = 0;
    if (s.start == "flat") {
        in.start.assign(nodeCount, 12660);
    } else {
        for (std::size_t c = 1; c <= s.cases; ++c)
            for (std::size_t row = 0; row < nodeCount; ++row)
                in.start.push_back(12660 * (1 + std::fmod(static_cast<double>(c), 3) / 100));
    }
    return in;
}

void solveStudy(const FixtureStudy& s, FixturePlan& p, const Inputs& in, std::size_t chunk, std::size_t threads,
                KernelPath lanes, Figures& figures) {
    const bool complexPlan = p.plan.complexLoads();
    for (std::size_t done = 0; done < s.cases; done += chunk) {
        study::ChunkRequest request;
        request.impedance = {s.impedance.data(), s.impedance.data() + branchCount, 1};
        request.first = 1 + done;
        request.count = std::min(chunk, s.cases - done);
        if (in.fromPlan) {
            request.plan = &p.plan;
        } else {
            request.loads = {in.loadReal.data() + done * nodeCount,
                             complexPlan ? in.loadImag.data() + done * nodeCount : nullptr, 1};
        }
        request.sharedStart = in.start.size() == nodeCount;
        request.start = {in.start.data() + (request.sharedStart ? 0 : done * nodeCount), nullptr, 1};
        request.baseVoltage = s.baseVoltage;
        request.threads = threads;
        request.lanes = lanes;
        study::NodeFigures nodes;
        study::Failure failure;
        ASSERT_TRUE(study::solveChunk(request, figures.at(done), nodes, failure)) << failure.message;
        figures.nodes.join(nodes);
    }
}

std::pair<std::string, std::string> digests(const std::vector<double>& values, bool interleaved) {
    if (!interleaved) return {digest(values), digest(std::vector<double>(values.size(), 0.0))};
    std::vector<double> real, imag;
    for (std::size_t i = 0; i < values.size(); i += 2) {
        real.push_back(values[i]);
        imag.push_back(values[i + 1] + 0.0);
    }
    return {digest(real), digest(imag)};
}

// The fixture's figures are those of the x86-64 fused build with glibc's
// hypot; elsewhere (the baseline kernel, another libm) every run must still
// give the first run's bits.
#if defined(FEEDERSWEEP_FUSED_BUILD) && defined(__x86_64__)
constexpr bool figuresOfTheFixture = true;
#else
constexpr bool figuresOfTheFixture = false;
#endif

// Where the processor runs the eight-case lanes, the runs on them and on the
// build's own four give the same bits.
TEST(StudyChunk, FiguresAreTheMcodesInEveryChunkingThreadCountAndLanes) {
    const auto studies = readStudies();
    ASSERT_EQ(studies.size(), 6u);
    constexpr KernelPath wide = KernelPath::wideLanes, own = KernelPath::lanes;
    const struct {
        std::size_t chunk, threads;
        KernelPath lanes;
    } runs[] = {{1u << 30, 1, wide}, {1u << 30, 1, own}, {1u << 30, 0, wide}, {333, 3, wide}, {333, 3, own}, {1, 1, wide}};
    for (const FixtureStudy& s : studies) {
        FixturePlan& p = *plans()[s.plan - 1];
        const Inputs in = inputsOf(s, p);
        std::map<std::string, std::pair<std::string, std::string>> firstRun;
        for (const auto& run : runs) {
            if (run.chunk == 1 && s.cases > 200) continue;
            Figures f(s.cases);
            solveStudy(s, p, in, run.chunk, run.threads, run.lanes, f);
            std::vector<double> settled, unsettled, withNaN;
            for (std::size_t c = 0; c < s.cases; ++c) {
                settled.push_back(f.change[c] < study::settledChange);
                if (!settled.back()) unsettled.push_back(c + 1.0);
                if (std::isnan(f.minVoltage[c])) withNaN.push_back(c + 1.0);
            }
            std::vector<double> nodeMin(f.nodes.minVoltage, f.nodes.minVoltage + nodeCount);
            std::vector<double> nodeMax(f.nodes.maxVoltage, f.nodes.maxVoltage + nodeCount);
            const std::map<std::string, std::pair<std::string, std::string>> found = {
                {"passes", digests(f.passes, false)},
                {"change", digests(f.change, false)},
                {"settled", digests(settled, false)},
                {"minVoltage", digests(f.minVoltage, false)},
                {"minVoltageNode", digests(f.minVoltageNode, false)},
                {"maxVoltage", digests(f.maxVoltage, false)},
                {"maxVoltageNode", digests(f.maxVoltageNode, false)},
                {"sourcePower", digests(f.sourcePower, true)},
                {"losses", digests(f.losses, true)},
                {"nodeMinVoltage", digests(nodeMin, false)},
                {"nodeMaxVoltage", digests(nodeMax, false)},
                {"unsettled", digests(unsettled, false)},
                {"withNaN", digests(withNaN, false)}};
            if (firstRun.empty()) firstRun = found;
            for (const auto& [field, expected] : s.fields) {
                EXPECT_EQ(found.at(field), figuresOfTheFixture ? expected : firstRun.at(field))
                    << s.name << ": " << field << ", chunks of " << run.chunk << ", threads " << run.threads
                    << (run.lanes == wide ? ", wide lanes" : ", own lanes");
            }
        }
    }
}

// A chunk takes the eight-case lanes wherever the kernel would (the
// processor runs them, the chunk fills them), unless it is told to keep to
// the build's own.
TEST(StudyChunk, AChunkTakesTheWidestLanesTheProcessorRuns) {
    study::ChunkRequest request;
    for (const std::size_t count : {std::size_t{1}, wideLanesFrom - 1, wideLanesFrom, std::size_t{100000}}) {
        request.count = count;
        request.lanes = KernelPath::wideLanes;
        EXPECT_EQ(study::chunkLanes(request), lanesFor(count, wideLanesRunHere())) << count << " cases";
        request.lanes = KernelPath::lanes;
        EXPECT_EQ(study::chunkLanes(request), KernelPath::lanes) << count << " cases";
    }
    if (!wideLanesRunHere()) {
        std::printf("NOTE: this processor or system does not run the eight-case lanes; chunks keep to four\n");
    } else {
        request.count = 1000;
        request.lanes = KernelPath::wideLanes;
        EXPECT_EQ(study::chunkLanes(request), KernelPath::wideLanes);
    }
}

// The band counts are the settled cases' per-unit voltages counted over
// the kept outputs, whichever band; a case that did not settle counts in
// none.
TEST(StudyChunk, BandCountsAreCountsOverTheKeptVoltages) {
    const auto studies = readStudies();
    const FixtureStudy& s = studies[2];  // heavy: some unsettled
    FixturePlan& p = *plans()[s.plan - 1];
    const Inputs in = inputsOf(s, p);
    const std::size_t n = s.cases;
    for (const auto& band : {std::pair<double, double>{0.95, 1.05}, {0.9, 0.97}, {1.0, 1.0}}) {
        std::vector<std::complex<double>> V(nodeCount * n);
        Figures f(n);
        study::ChunkRequest request;
        request.impedance = {s.impedance.data(), s.impedance.data() + branchCount, 1};
        request.count = n;
        request.loads = {in.loadReal.data(), in.loadImag.data(), 1};
        request.sharedStart = true;
        request.start = {in.start.data(), nullptr, 1};
        request.baseVoltage = s.baseVoltage;
        request.bandLow = band.first;
        request.bandHigh = band.second;
        request.threads = 0;
        double* first = reinterpret_cast<double*>(V.data());
        request.keptV = {first, first + 1, 2};
        study::NodeFigures nodes;
        study::Failure failure;
        ASSERT_TRUE(study::solveChunk(request, f.at(0), nodes, failure));
        std::size_t someSettled = 0;
        for (std::size_t row = 0; row < nodeCount; ++row) {
            double below = 0, above = 0;
            for (std::size_t c = 0; c < n; ++c) {
                if (!(f.change[c] < study::settledChange)) continue;
                double perUnit = std::abs(V[c * nodeCount + row]) / s.baseVoltage;
                below += perUnit < band.first;
                above += perUnit > band.second;
                someSettled += row == 0;
            }
            EXPECT_EQ(nodes.below[row], below) << "node " << row;
            EXPECT_EQ(nodes.above[row], above) << "node " << row;
        }
        EXPECT_GT(someSettled, 0u);
        EXPECT_LT(someSettled, n);
    }
}

}  // namespace
