// The compiled case maker against the loads and draws the m-code made
// (tests/fixtures/case_plans.txt): every plan of the table, each range whole
// and in other chunkings, bit for bit.
#include <gtest/gtest.h>

#include <cstring>

#include "case_plans.h"

namespace {

using namespace fixture;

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
                ASSERT_TRUE(study::drawUnits(p.plan, k, range.first, range.count, node.data(), size.data(),
                                             {real.data(), imag.data(), 1}, &handles, failure));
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

// A drawn number of units: every count of low..high about equally often,
// from a stream of its own, so the units that are present draw as a fixed
// count's would; the installed power is the present units' sizes.
TEST(StudyCases, DrawnUnitCountsAreUniformAndKeepTheFixedCountsDraws) {
    std::vector<double> base(nodeCount, 1e5), nodes = {3, 8, 20};
    study::UnitKind kind;
    kind.nodes = nodes.data();
    kind.nodeCount = nodes.size();
    kind.sizeLow = 1e4;
    kind.sizeHigh = 3e4;
    kind.units = 3;
    study::Plan fixed;
    fixed.baseReal = base.data();
    fixed.seed = 5;
    fixed.kinds = {kind, kind};
    study::Plan drawn = fixed;
    drawn.kinds[1].drawnCount = true;
    drawn.kinds[1].fewestUnits = 1;
    const std::size_t count = 30000;
    std::vector<double> node(3 * count), size(3 * count), power(6 * count), present(3 * count), installed(count);
    std::vector<double> fixedNode(3 * count), fixedSize(3 * count);
    study::Failure failure;
    ASSERT_TRUE(study::drawUnits(drawn, 1, 1, count, node.data(), size.data(), {power.data(), power.data() + 1, 2},
                                 nullptr, failure));
    ASSERT_TRUE(study::drawUnits(fixed, 1, 1, count, fixedNode.data(), fixedSize.data(),
                                 {power.data(), power.data() + 1, 2}, nullptr, failure));
    EXPECT_EQ(node, fixedNode);
    EXPECT_EQ(size, fixedSize);
    study::presentUnits(drawn, 1, 1, count, size.data(), present.data(), installed.data());
    std::size_t seen[4] = {};
    for (std::size_t c = 0; c < count; ++c) {
        const std::uint32_t units = study::unitsOf(drawn, 1, c + 1);
        ASSERT_TRUE(units >= 1 && units <= 3);
        ++seen[units];
        double total = 0;
        for (std::uint32_t u = 0; u < 3; ++u) {
            EXPECT_EQ(present[3 * c + u], u < units ? 1.0 : 0.0);
            if (u < units) total += size[3 * c + u];
        }
        EXPECT_EQ(installed[c], total);
    }
    for (std::uint32_t units = 1; units <= 3; ++units)
        EXPECT_NEAR(static_cast<double>(seen[units]) / count, 1.0 / 3, 0.02) << units << " units";
    // The loads: the first kind's units all there, the second's as drawn.
    std::vector<double> real(nodeCount * count), imag(nodeCount * count);
    ASSERT_TRUE(study::makeLoads(drawn, 1, count, {real.data(), imag.data(), 1}, nullptr, failure));
    for (std::size_t c = 0; c < count; c += 997) {
        std::vector<double> rebuilt(base);
        std::vector<double> kindNode(3), kindSize(3), kindPower(6);
        for (std::size_t k = 0; k < 2; ++k) {
            ASSERT_TRUE(study::drawUnits(drawn, k, c + 1, 1, kindNode.data(), kindSize.data(),
                                         {kindPower.data(), kindPower.data() + 1, 2}, nullptr, failure));
            for (std::uint32_t u = 0; u < study::unitsOf(drawn, k, c + 1); ++u)
                rebuilt[static_cast<std::size_t>(kindNode[u])] += kindPower[2 * u];
        }
        for (std::size_t row = 0; row < nodeCount; ++row) EXPECT_EQ(real[c * nodeCount + row], rebuilt[row]);
    }
}

}  // namespace
