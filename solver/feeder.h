// The one radial feeder this module solves: 35 nodes, 34 branches, fixed at
// build time. This table is the single description of its shape; the sweeps
// and every test derive their orders from it.
#pragma once

#include <array>
#include <complex>
#include <vector>

using ComplexVector = std::vector<std::complex<double>>;

constexpr int nodeCount = 35;
constexpr int branchCount = 34;
constexpr int sourceNode = 0;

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
