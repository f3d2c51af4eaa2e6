// The feeder's shape beyond what feeder.h asserts of its table: the facts
// the other tests and the Octave suite's oracle take for granted.
#include <gtest/gtest.h>

#include <set>

#include "feeder_facts.h"

namespace {

int depthOf(int node) {
    int depth = 0;
    for (; node != 0; ++depth) node = feederBranches[feedingBranchOf(node)].parent;
    return depth;
}

TEST(FeederTable, FarthestNodesAreFourBranchesOut) {
    for (int node = 0; node < nodeCount; ++node) {
        const bool farthest = (node >= 5 && node <= 13) || (node >= 20 && node <= 28);
        EXPECT_EQ(depthOf(node) == 4, farthest) << "node " << node;
        EXPECT_LE(depthOf(node), 4) << "node " << node;
    }
}

TEST(FeederTable, TheFeedingNodesAreTheParents) {
    std::set<int> parents;
    for (const auto& branch : feederBranches) parents.insert(branch.parent);
    EXPECT_EQ(parents, std::set<int>(std::begin(feedingNodes), std::end(feedingNodes)));
}

}  // namespace
