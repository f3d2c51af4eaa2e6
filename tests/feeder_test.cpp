#include <gtest/gtest.h>

#include <set>

#include "feeder.h"

namespace {

int feedingBranchOf(int node) {
    for (int b = 0; b < branchCount; ++b)
        if (feederBranches[b].child == node) return b;
    return -1;
}

int depthOf(int node) {
    int depth = 0;
    while (node != sourceNode) {
        node = feederBranches[feedingBranchOf(node)].parent;
        ++depth;
    }
    return depth;
}

TEST(FeederTable, EveryNodeButTheSourceIsAChildExactlyOnce) {
    std::multiset<int> children;
    for (const auto& branch : feederBranches) children.insert(branch.child);
    EXPECT_EQ(children.count(sourceNode), 0u);
    for (int node = 1; node < nodeCount; ++node) EXPECT_EQ(children.count(node), 1u) << "node " << node;
}

TEST(FeederTable, EachParentIsFedByALowerNumberedBranch) {
    for (int b = 0; b < branchCount; ++b) {
        const int parent = feederBranches[b].parent;
        if (parent == sourceNode) {
            EXPECT_EQ(b, 0);
            continue;
        }
        EXPECT_LT(feedingBranchOf(parent), b) << "branch " << b;
    }
}

TEST(FeederTable, FarthestNodesAreFourBranchesOut) {
    for (int node = 0; node < nodeCount; ++node) {
        const bool farthest = (node >= 5 && node <= 13) || (node >= 20 && node <= 28);
        EXPECT_EQ(depthOf(node) == 4, farthest) << "node " << node;
        EXPECT_LE(depthOf(node), 4) << "node " << node;
    }
}

TEST(FeederTable, FeedingNodesAndContiguousGroups) {
    std::set<int> parents;
    for (const auto& branch : feederBranches) parents.insert(branch.parent);
    EXPECT_EQ(parents, (std::set<int>{0, 1, 3, 4, 18, 19}));
    // Branches sharing a parent are contiguous: a parent, once left, never returns.
    std::set<int> finished;
    for (int b = 1; b < branchCount; ++b) {
        if (feederBranches[b].parent != feederBranches[b - 1].parent) finished.insert(feederBranches[b - 1].parent);
        EXPECT_EQ(finished.count(feederBranches[b].parent), 0u) << "branch " << b;
    }
}

}  // namespace
