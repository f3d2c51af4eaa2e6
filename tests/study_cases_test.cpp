// The compiled case maker against the loads and draws the m-code made
// (tests/fixtures/case_plans.txt): every plan of the table, each range whole
// and in other chunkings, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "cases.h"
#include "fixture_reader.h"

namespace {

using fixture::Value;

// A plan of the fixture with the storage its pointers point into, and the
// named handles of make_fixtures.m computed as Octave computes them.
struct FixturePlan {
    std::string name;
    std::vector<double> baseReal, baseImag;
    std::map<std::string, Value> options;
    std::vector<std::map<std::string, Value>> kinds;
    std::vector<std::vector<double>> nodes;
    study::Plan plan;
    struct Range {
        std::uint64_t first;
        std::size_t count;
        std::string real, imag, drawn;
    };
    std::vector<Range> ranges;
    std::map<std::uint64_t, std::vector<double>> columns;  // a case's loads, real then imaginary parts
    std::vector<std::string> handleNames;                    // of the base profile (0) and each kind's
    std::vector<std::string> sizeNames;                      // each kind's size handle, "" for none
    int handleCalls = 0;
};

study::Profile profileOf(const Value& value, std::size_t rows) {
    study::Profile profile;
    if (value.isName()) {
        profile.source = study::Profile::Source::host;
        profile.rows = rows;
    } else if (!value.numbers.empty()) {
        profile.source = study::Profile::Source::array;
        profile.values = value.numbers.data();
        profile.rows = value.rows;
        profile.columns = value.columns;
    }
    return profile;
}

bool hostProfile(void* state, std::size_t kind, const double* cases, std::size_t count, double* out,
                 std::size_t* rows, study::Failure&) {
    auto& p = *static_cast<FixturePlan*>(state);
    ++p.handleCalls;
    const std::string& name = p.handleNames[kind];
    *rows = name == "nodes" ? nodeCount : 1;
    for (std::size_t c = 0; c < count; ++c) {
        if (name == "hours") {
            out[c] = 0.6 + 0.4 * std::fmod(cases[c], 24) / 24;
        } else if (name == "fifths") {
            out[c] = std::fmod(cases[c], 5) / 4;
        } else {
            for (std::size_t k = 0; k < nodeCount; ++k) {
                out[c * nodeCount + k] = (1.0 + k) * (1 + std::fmod(cases[c], 7)) / 8;
            }
        }
    }
    return true;
}

bool hostSizes(void* state, std::size_t kind, const double* uniforms, std::size_t count, double* out,
               study::Failure&) {
    auto& p = *static_cast<FixturePlan*>(state);
    ++p.handleCalls;
    EXPECT_EQ(p.sizeNames[kind - 1], "sqrt");
    EXPECT_LE(count, study::sizeBlock);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = 2e5 * std::sqrt(uniforms[i]);
    }
    return true;
}

std::string joined(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        text += (i > from ? " " : "") + words[i];
    }
    return text;
}

std::vector<std::unique_ptr<FixturePlan>> readPlans() {
    std::vector<std::unique_ptr<FixturePlan>> plans;
    FixturePlan* p = nullptr;
    for (const auto& line : fixture::readLines(FEEDERSWEEP_FIXTURES "/case_plans.txt")) {
        const std::string& what = line[0];
        if (what == "plan") {
            plans.push_back(std::make_unique<FixturePlan>());
            p = plans.back().get();
            p->name = joined(line, 1);
        } else if (what == "base") {
            for (std::size_t i = 0; i < nodeCount; ++i) {
                p->baseReal.push_back(fixture::fromHex(line[1 + i]));
                p->baseImag.push_back(fixture::fromHex(line[1 + nodeCount + i]));
            }
        } else if (what == "options") {
            for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
                p->options[line[i]] = fixture::parseValue(line[i + 1]);
            }
        } else if (what == "kind") {
            p->kinds.emplace_back();
            for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
                p->kinds.back()[line[i]] = fixture::parseValue(line[i + 1]);
            }
        } else if (what == "range") {
            p->ranges.push_back({std::stoull(line[1]), std::stoul(line[2]), line[3], line[4], line[5]});
        } else if (what == "column") {
            std::vector<double> column;
            for (std::size_t i = 2; i < line.size(); ++i) {
                column.push_back(fixture::fromHex(line[i]));
            }
            p->columns[std::stoull(line[1])] = column;
        }
    }
    for (auto& fp : plans) {
        study::Plan& plan = fp->plan;
        plan.baseReal = fp->baseReal.data();
        bool realBase = true;
        for (double part : fp->baseImag) {
            realBase = realBase && part == 0;
        }
        plan.baseImag = realBase ? nullptr : fp->baseImag.data();
        auto& options = fp->options;
        fp->handleNames.push_back(options.count("Profile") ? options["Profile"].name : "");
        if (options.count("Profile")) {
            plan.profile = profileOf(options["Profile"], nodeCount);
        }
        plan.cycle = options.count("Cycle") && options["Cycle"].numbers[0] != 0;
        if (options.count("Spread")) {
            plan.spread = true;
            plan.spreadLow = options["Spread"].numbers[0];
            plan.spreadHigh = options["Spread"].numbers[1];
        }
        plan.seed = options.count("Seed") ? static_cast<std::uint32_t>(options["Seed"].numbers[0]) : 0;
        fp->nodes.resize(fp->kinds.size());
        for (std::size_t k = 0; k < fp->kinds.size(); ++k) {
            auto& fields = fp->kinds[k];
            study::UnitKind kind;
            std::string kindName = fields["kind"].name;
            kind.sign = (kindName == "generation" || kindName == "Generation") ? -1 : 1;
            if (fields.count("nodes")) {
                fp->nodes[k] = fields["nodes"].numbers;
            } else {
                for (int node = 1; node <= 34; ++node) {
                    fp->nodes[k].push_back(node);
                }
            }
            kind.nodes = fp->nodes[k].data();
            kind.nodeCount = fp->nodes[k].size();
            if (fields.count("powerfactor")) {
                kind.powerFactor = fields["powerfactor"].numbers[0];
            }
            if (fields.count("units")) {
                kind.units = static_cast<std::uint32_t>(fields["units"].numbers[0]);
            }
            const Value& size = fields["size"];
            kind.sizeFromHost = size.isName();
            fp->sizeNames.push_back(size.name);
            if (!size.isName()) {
                kind.sizeLow = size.numbers[0];
                kind.sizeHigh = size.numbers[1];
            }
            fp->handleNames.push_back(fields.count("profile") ? fields["profile"].name : "");
            if (fields.count("profile")) {
                kind.profile = profileOf(fields["profile"], 1);
            }
            plan.kinds.push_back(kind);
        }
    }
    return plans;
}

const std::vector<std::unique_ptr<FixturePlan>>& plans() {
    static const auto read = readPlans();
    return read;
}

study::PlanHandles handlesOf(FixturePlan& p) {
    study::PlanHandles handles;
    handles.profile = hostProfile;
    handles.sizes = hostSizes;
    handles.state = &p;
    return handles;
}

// The loads of a range made in chunks of `chunk` cases (the last chunk
// first when `backwards`), put together in case order.
void loadsInChunks(FixturePlan& p, std::uint64_t first, std::size_t count, std::size_t chunk, bool backwards,
                   std::vector<double>& real, std::vector<double>& imag) {
    real.assign(count * nodeCount, 0.0);
    imag.assign(count * nodeCount, 0.0);
    study::PlanHandles handles = handlesOf(p);
    std::vector<std::size_t> starts;
    for (std::size_t done = 0; done < count; done += chunk) {
        starts.push_back(done);
    }
    if (backwards) {
        std::reverse(starts.begin(), starts.end());
    }
    for (std::size_t done : starts) {
        std::size_t cases = std::min(chunk, count - done);
        study::Failure failure;
        ASSERT_TRUE(study::checkRange(p.plan, static_cast<double>(first + done), static_cast<double>(cases), failure));
        ASSERT_TRUE(study::makeLoads(p.plan, first + done, cases, real.data() + done * nodeCount,
                                     imag.data() + done * nodeCount, &handles, failure))
            << failure.message;
    }
    for (double& part : imag) {
        part = part + 0.0;  // as the fixture digests imaginary parts
    }
}

TEST(StudyCases, PhiloxGivesItsPublishedWords) {
    struct Known {
        std::uint32_t counter0, counter1, key, word0, word1;
    };
    const Known known[] = {{0, 0, 0, 0xff1dae59, 0x6cd10df2},
                           {0xffffffff, 0xffffffff, 0xffffffff, 0x2c3f628b, 0xab4fd7ad},
                           {0x243f6a88, 0x85a308d3, 0x13198a2e, 0xdd7ce038, 0xf62a4c12}};
    for (const Known& k : known) {
        study::Words words = study::philox(k.counter0, k.counter1, k.key);
        EXPECT_EQ(words.word0, k.word0);
        EXPECT_EQ(words.word1, k.word1);
    }
}

TEST(StudyCases, LoadsAreTheMcodesInEveryChunking) {
    ASSERT_EQ(plans().size(), 7u) << "tests/fixtures/case_plans.txt not read";
    const struct {
        std::size_t chunk;
        bool backwards;
    } chunkings[] = {{1u << 30, false}, {7, false}, {1, true}, {64, true}};
    for (const auto& held : plans()) {
        FixturePlan& p = *held;
        for (const auto& range : p.ranges) {
            for (const auto& chunking : chunkings) {
                std::vector<double> real, imag;
                loadsInChunks(p, range.first, range.count, chunking.chunk, chunking.backwards, real, imag);
                std::string where = p.name + ", cases from " + std::to_string(range.first) + ", chunks of " +
                                    std::to_string(chunking.chunk);
                EXPECT_EQ(fixture::digest(real), range.real) << where;
                EXPECT_EQ(fixture::digest(imag), range.imag) << where;
                if (p.columns.count(range.first)) {
                    const std::vector<double>& column = p.columns[range.first];
                    for (std::size_t row = 0; row < nodeCount; ++row) {
                        EXPECT_EQ(std::memcmp(&real[row], &column[row], sizeof(double)), 0) << where << ", row " << row;
                        EXPECT_EQ(std::memcmp(&imag[row], &column[nodeCount + row], sizeof(double)), 0)
                            << where << ", imaginary part of row " << row;
                    }
                }
            }
        }
    }
}

TEST(StudyCases, DrawsAreTheMcodes) {
    for (const auto& held : plans()) {
        FixturePlan& p = *held;
        study::PlanHandles handles = handlesOf(p);
        for (const auto& range : p.ranges) {
            std::vector<double> drawn;
            for (std::size_t k = 0; k < p.plan.kinds.size(); ++k) {
                std::size_t total = std::size_t{p.plan.kinds[k].units} * range.count;
                std::vector<double> node(total), size(total), real(total), imag(total);
                study::Failure failure;
                ASSERT_TRUE(study::drawUnits(p.plan, k, range.first, range.count, node.data(), size.data(), real.data(),
                                             imag.data(), &handles, failure));
                for (double& part : imag) {
                    part = part + 0.0;
                }
                for (const auto* part : {&node, &size, &real, &imag}) {
                    drawn.insert(drawn.end(), part->begin(), part->end());
                }
            }
            if (p.plan.spread) {
                std::vector<double> factors(nodeCount * range.count);
                study::spreadFactors(p.plan, range.first, range.count, factors.data());
                drawn.insert(drawn.end(), factors.begin(), factors.end());
            }
            EXPECT_EQ(fixture::digest(drawn), range.drawn) << p.name << ", cases from " << range.first;
        }
    }
}

TEST(StudyCases, ArrayProfilesEndWhereTheirColumnsDo) {
    FixturePlan& p = *plans()[2];  // a per-node profile of 30 columns, no cycle
    study::Failure failure;
    EXPECT_TRUE(study::checkRange(p.plan, 1, 30, failure));
    EXPECT_FALSE(study::checkRange(p.plan, 25, 10, failure));
    EXPECT_STREQ(failure.identifier, "feedersweep:cases:profileEnd");
    EXPECT_STREQ(failure.message, "Case 31 is beyond the 30 columns of the Profile; give 'Cycle', true to repeat them.");
}

// A size handle is called on blocks of at most sizeBlock uniforms, and the
// loads come out the same as when one call takes them all.
TEST(StudyCases, ManyUnitsOfAHandleSizeComeInBoundedBlocks) {
    std::vector<double> base(nodeCount, 1e5), nodes = {4, 9};
    FixturePlan p;
    p.handleNames = {"", ""};
    p.sizeNames = {"sqrt"};
    study::UnitKind kind;
    kind.nodes = nodes.data();
    kind.nodeCount = nodes.size();
    kind.units = study::maxUnits;
    kind.sizeFromHost = true;
    p.plan.baseReal = base.data();
    p.plan.kinds.push_back(kind);
    const std::size_t count = 40;
    std::vector<double> real, imag;
    loadsInChunks(p, 5, count, count, false, real, imag);
    const std::size_t casesPerCall = study::sizeBlock / study::maxUnits;
    EXPECT_EQ(p.handleCalls, static_cast<int>((count + casesPerCall - 1) / casesPerCall));
    std::vector<double> oneByOneReal, oneByOneImag;
    loadsInChunks(p, 5, count, 1, false, oneByOneReal, oneByOneImag);
    EXPECT_EQ(real, oneByOneReal);
}

}  // namespace
