// The plans of tests/fixtures/case_plans.txt as the case maker takes them,
// with the named handles of make_fixtures.m computed as Octave computes
// them, for the tests of the study core.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "cases.h"
#include "fixture_reader.h"

namespace fixture {


// A plan of the fixture with the storage its pointers point into, and the
// named handles of make_fixtures.m computed as Octave computes them.
struct FixturePlan {
    std::string name;
    // The plan points into these vectors, into nodes, and into the numbers held by options and
    // kinds. Once readPlans has set the pointers, none of that storage may be resized, and a copy
    // of the struct would still point into the original.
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
    // Kind k, counted from 0, is at k here but at k + 1 in handleNames, where the base takes the
    // first place.
    std::vector<std::string> sizeNames;                      // each kind's size handle, "" for none
    // Raised by hostProfile and hostSizes alike, and not reset here, so a test that wants the
    // calls of one step must compare before and after.
    int handleCalls = 0;
};

// A named value becomes a host profile with the given rows, and an array is borrowed, not copied,
// so the value must outlive the profile. An empty value leaves the profile at its defaults.
inline study::Profile profileOf(const Value& value, std::size_t rows) {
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

// Finds the handle's name by kind, 0 being the base profile, and fills out case by case: one
// factor per case, or nodeCount values in a row per case for "nodes".
inline bool hostProfile(void* state, std::size_t kind, const double* cases, std::size_t count, double* out,
                 std::size_t* rows, study::Failure&) {
    auto& p = *static_cast<FixturePlan*>(state);
    ++p.handleCalls;
    const std::string& name = p.handleNames[kind];
    *rows = name == "nodes" ? nodeCount : 1;
    for (std::size_t c = 0; c < count; ++c) {
        if (name == "hours") {
            // Case 30 is hour 6 of its day: 0.6 + 0.4 * 6 / 24 = 0.7.
            out[c] = 0.6 + 0.4 * std::fmod(cases[c], 24) / 24;
        } else if (name == "fifths") {
            // Runs from 0 to 1 over five cases: case 7 gives 2 / 4 = 0.5.
            out[c] = std::fmod(cases[c], 5) / 4;
        } else {
            for (std::size_t k = 0; k < nodeCount; ++k) {
                // Differs by node as well as by case, so a mix-up of rows and columns shows. For
                // case 9 the remainder is 2, so the first node gets 3 / 8 and the second 6 / 8.
                out[c * nodeCount + k] = (1.0 + k) * (1 + std::fmod(cases[c], 7)) / 8;
            }
        }
    }
    return true;
}

// Kinds count from 1 here, since 0 stands for the base, which has no size. A uniform of 0.25 gives
// a size of 1e5. A failed expectation marks the test as failed, but the sizes are still filled and
// true returned.
inline bool hostSizes(void* state, std::size_t kind, const double* uniforms, std::size_t count, double* out,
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

// Puts back the spaces between words from the given index on: "plan", "two", "kinds" from 1 gives
// "two kinds". An index past the end gives an empty text.
inline std::string joined(const std::vector<std::string>& words, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < words.size(); ++i) {
        text += (i > from ? " " : "") + words[i];
    }
    return text;
}

// Works in two passes: the first copies the fixture's lines into storage each plan owns, the
// second fills in the study plans. Pointers are taken only in the second pass, when the base
// vectors and value maps have stopped growing.
inline std::vector<std::unique_ptr<FixturePlan>> readPlans() {
    std::vector<std::unique_ptr<FixturePlan>> plans;
    // Stays null until the first "plan" line, so the fixture must begin a plan before any line
    // that belongs to one.
    FixturePlan* p = nullptr;
    for (const auto& line : fixture::readLines(FEEDERSWEEP_FIXTURES "/case_plans.txt")) {
        const std::string& what = line[0];
        if (what == "plan") {
            plans.push_back(std::make_unique<FixturePlan>());
            p = plans.back().get();
            p->name = joined(line, 1);
        } else if (what == "base") {
            // The line holds all the real parts first, then all the imaginary parts.
            for (std::size_t i = 0; i < nodeCount; ++i) {
                p->baseReal.push_back(fixture::fromHex(line[1 + i]));
                p->baseImag.push_back(fixture::fromHex(line[1 + nodeCount + i]));
            }
        } else if (what == "options") {
            // Names and values alternate, and a last name without a value is ignored.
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
        // One nonzero imaginary part is enough to keep the imaginary array; otherwise the plan
        // gets a null pointer, which marks a real base. A negative zero counts as zero.
        bool realBase = true;
        for (double part : fp->baseImag) {
            realBase = realBase && part == 0;
        }
        plan.baseImag = realBase ? nullptr : fp->baseImag.data();
        auto& options = fp->options;
        // Added before the kinds' names so that the base stays at index 0, with an empty name when
        // it has no profile. The count test keeps the lookup from inserting an empty option.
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
            // Generation counts against the load, hence -1; any other kind name gives 1.
            kind.sign = (kindName == "generation" || kindName == "Generation") ? -1 : 1;
            if (fields.count("nodes")) {
                fp->nodes[k] = fields["nodes"].numbers;
            } else {
                // Without a node list the kind may sit on nodes 1 to 34, which leaves out node 0,
                // the source.
                for (int node = 1; node <= 34; ++node) {
                    fp->nodes[k].push_back(node);
                }
            }
            // Taken only once the list is complete, as adding nodes could move its storage.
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
            // Added for every kind, named or not, so that hostSizes finds the right one by kind -
            // 1.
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

// The fixture is read at the first call and shared by all later ones. The plans themselves are not
// const, so a change made by one test, such as to handleCalls, is seen by the next in the same
// process.
inline const std::vector<std::unique_ptr<FixturePlan>>& plans() {
    static const auto read = readPlans();
    return read;
}

inline study::PlanHandles handlesOf(FixturePlan& p) {
    study::PlanHandles handles;
    handles.profile = hostProfile;
    handles.sizes = hostSizes;
    // Both callbacks cast this back to a FixturePlan, so it must point to one that outlives the
    // handles.
    handles.state = &p;
    return handles;
}

// The loads of a range made in chunks of `chunk` cases (the last chunk
// first when `backwards`), put together in case order.
inline void loadsInChunks(FixturePlan& p, std::uint64_t first, std::size_t count, std::size_t chunk, bool backwards,
                   std::vector<double>& real, std::vector<double>& imag) {
    real.assign(count * nodeCount, 0.0);
    imag.assign(count * nodeCount, 0.0);
    study::PlanHandles handles = handlesOf(p);
    std::vector<std::size_t> starts;
    // The chunk must be above 0 or this loop never ends. Ten cases in chunks of 4 start at 0, 4
    // and 8, the last chunk holding 2.
    for (std::size_t done = 0; done < count; done += chunk) {
        starts.push_back(done);
    }
    if (backwards) {
        std::reverse(starts.begin(), starts.end());
    }
    for (std::size_t done : starts) {
        std::size_t cases = std::min(chunk, count - done);
        study::Failure failure;
        // A failed assertion only leaves this function, with the remaining loads still zero; the
        // caller runs on unless it checks for a fatal failure.
        ASSERT_TRUE(study::checkRange(p.plan, static_cast<double>(first + done), static_cast<double>(cases), failure));
        ASSERT_TRUE(study::makeLoads(p.plan, first + done, cases,
                                     {real.data() + done * nodeCount, imag.data() + done * nodeCount, 1}, &handles,
                                     failure))
            << failure.message;
    }
    for (double& part : imag) {
        // Adding 0.0 turns -0.0 into +0.0 and changes no other number, so results that differ only
        // in the sign of a zero have the same bits.
        part = part + 0.0;  // as the fixture digests imaginary parts
    }
}

}  // namespace fixture
