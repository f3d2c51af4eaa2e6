// What the tests know of the feeder beyond its table, written once.
#pragma once

#include <algorithm>
#include <iterator>

#include "feeder.h"

// The nodes that feed others; every other node is an end node.
constexpr int feedingNodes[] = {0, 1, 3, 4, 18, 19};

inline bool isEndNode(int node) {
    return std::find(std::begin(feedingNodes), std::end(feedingNodes), node) == std::end(feedingNodes);
}
