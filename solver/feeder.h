// The one radial feeder this module solves: 35 nodes, 34 branches, fixed at
// build time. This table is the single description of its shape; the sweeps
// and every test derive their orders from it. Node 0 is the source, whose
// voltage every case gives and no pass changes.
#pragma once

#include <array>
#include <complex>
#include <vector>

using ComplexVector = std::vector<std::complex<double>>;

constexpr int nodeCount = 35;
constexpr int branchCount = 34;

struct BranchEnds {
    int parent;  // end nearer the source
    int child;
};

// Indexed by branch number. Branches sharing a parent are contiguous, and the
// branch feeding any parent has a lower number than every branch leaving it,
// so descending order is a valid backward sweep and ascending a forward one.
constexpr std::array<BranchEnds, branchCount> feederBranches{{
    {0, 1},   {1, 2},   {1, 3},   {1, 18},  {3, 4},   {3, 14},  {3, 15},
    {3, 16},  {3, 17},  {4, 5},   {4, 6},   {4, 7},   {4, 8},   {4, 9},
    {4, 10},  {4, 11},  {4, 12},  {4, 13},  {18, 19}, {18, 29}, {18, 30},
    {18, 31}, {18, 32}, {18, 33}, {18, 34}, {19, 20}, {19, 21}, {19, 22},
    {19, 23}, {19, 24}, {19, 25}, {19, 26}, {19, 27}, {19, 28},
}};

// The branch whose child `node` is; -1 for the source.
constexpr int feedingBranchOf(int node) {
    for (int b = 0; b < branchCount; ++b)
        if (feederBranches[b].child == node) return b;
    return -1;
}

// What the sweeps take for granted of the table, checked where it is written.
constexpr bool everyNodeButTheSourceIsAChildOnce() {
    int fed[nodeCount] = {};
    for (const BranchEnds& branch : feederBranches) {
        if (branch.parent < 0 || branch.parent >= nodeCount || branch.child <= 0 || branch.child >= nodeCount)
            return false;
        ++fed[branch.child];
    }
    for (int node = 1; node < nodeCount; ++node)
        if (fed[node] != 1) return false;
    return true;
}
static_assert(everyNodeButTheSourceIsAChildOnce(), "a tree over every node, rooted at node 0");

constexpr bool everyParentIsFedByALowerBranch() {
    for (int b = 0; b < branchCount; ++b) {
        const int parent = feederBranches[b].parent;
        if (parent == 0 ? b != 0 : feedingBranchOf(parent) >= b) return false;
    }
    return true;
}
static_assert(everyParentIsFedByALowerBranch(),
              "ascending branch order is a forward sweep; the source feeds branch 0 alone");

constexpr bool branchesSharingAParentAreContiguous() {
    for (int b = 1; b < branchCount; ++b)
        for (int earlier = 0; earlier + 1 < b; ++earlier)
            if (feederBranches[earlier].parent == feederBranches[b].parent &&
                feederBranches[b - 1].parent != feederBranches[b].parent)
                return false;
    return true;
}
static_assert(branchesSharingAParentAreContiguous(), "a parent, once left, never returns");
