// The schedule: the thread rule, and the column sources handing a batch's
// columns to the kernels that solve them. SharedColumns is driven by many
// takers in fixed orders (one hand-out is one atomic step, so every order
// threads can take in is one of these), then once on real threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "schedule.h"
#include "workers.h"

namespace {

TEST(BatchThreads, RequestsAndCaps) {
    std::size_t requested = 99;
    const struct {
        double value;
        bool accepted;
        std::size_t requested;
    } requests[] = {{0, true, 0},         {1, true, 1},     {4, true, 4},          {1e12, true, maxThreads},
                    {-1, false, 99},      {2.5, false, 99}, {-0.5, false, 99},     {NAN, false, 99},
                    {HUGE_VAL, false, 99}, {-HUGE_VAL, false, 99}};
    for (const auto& request : requests) {
        requested = 99;
        EXPECT_EQ(threadRequest(request.value, requested), request.accepted) << request.value;
        EXPECT_EQ(requested, request.requested) << request.value;
    }
    // Never more threads than the cases can feed, nor than asked for.
    const std::int32_t perThread = static_cast<std::int32_t>(minCasesPerThread);
    EXPECT_EQ(threadsFor(8, 0), 1u);
    EXPECT_EQ(threadsFor(8, 3), 1u);
    EXPECT_EQ(threadsFor(8, 2 * perThread - 1), 1u);
    EXPECT_EQ(threadsFor(8, 2 * perThread), 2u);
    EXPECT_EQ(threadsFor(8, 5 * perThread + 3), 5u);
    EXPECT_EQ(threadsFor(8, 100000), 8u);
    EXPECT_EQ(threadsFor(1, 100000), 1u);
    EXPECT_EQ(threadsFor(0, 100000), std::min<std::size_t>(hardwareThreads(), maxThreads));
    EXPECT_EQ(threadsFor(maxThreads + 1, 1 << 30), maxThreads);
}

TEST(ColumnRange, HandsItsColumnsOutWholeAndOnce) {
    for (const std::size_t first : {0, 3, 7}) {
        SCOPED_TRACE(first);
        ColumnRange range(first, 7);
        std::size_t begin = 99, end = 99;
        if (first < 7) {
            ASSERT_TRUE(range.take(begin, end));
            EXPECT_EQ(begin, first);
            EXPECT_EQ(end, 7u);
        }
        EXPECT_FALSE(range.take(begin, end));
    }
}

struct HandOut {
    std::size_t taker, begin, end;
};

// Every column handed out exactly once, in chunks of one size (the last one
// cut at the end), no range empty or past the end.
void expectEveryColumnOnce(const std::vector<HandOut>& handOuts, std::size_t columns) {
    std::vector<int> given(columns, 0);
    std::size_t chunk = 0;
    for (const HandOut& h : handOuts) {
        ASSERT_LT(h.begin, h.end);
        ASSERT_LE(h.end, columns);
        for (std::size_t c = h.begin; c < h.end; ++c) ++given[c];
        if (h.end != columns) {
            if (chunk == 0) chunk = h.end - h.begin;
            EXPECT_EQ(h.end - h.begin, chunk) << "range " << h.begin;
        }
        EXPECT_LE(h.end - h.begin, 64u) << "range " << h.begin;
    }
    const auto wrong = std::find_if(given.begin(), given.end(), [](int n) { return n != 1; });
    EXPECT_EQ(wrong, given.end()) << "column " << (wrong - given.begin()) << " handed out " << *wrong << " times";
}

// The regions of schedule.h: one block of neighbouring columns per taker,
// those that hold any in column order, balanced to a chunk, longer ones
// first; each given out front to back; successive hand-outs from successive
// regions, those used up passed over. The first hand-out of each region
// says where it begins.
void expectRegions(const std::vector<HandOut>& handOuts, std::size_t columns, std::size_t takers) {
    if (handOuts.empty()) return;
    const std::size_t regions = std::min(takers, handOuts.size());
    std::vector<std::size_t> start(regions + 1, columns), next(regions);
    for (std::size_t r = 0; r < regions; ++r) start[r] = next[r] = handOuts[r].begin;
    ASSERT_EQ(start[0], 0u);
    const std::size_t chunk = handOuts[0].end - handOuts[0].begin;
    std::size_t longest = 0, shortest = columns;
    for (std::size_t r = 0; r < regions; ++r) {
        ASSERT_LT(start[r], start[r + 1]) << "region " << r;
        const std::size_t chunks = (start[r + 1] - start[r] + chunk - 1) / chunk;
        if (r > 0) {
            EXPECT_LE(chunks, (start[r] - start[r - 1]) / chunk) << "region " << r << " longer than " << r - 1;
        }
        longest = std::max(longest, chunks);
        shortest = std::min(shortest, chunks);
    }
    EXPECT_LE(longest - shortest, 1u);
    std::size_t region = 0;
    for (std::size_t h = 0; h < handOuts.size(); ++h) {
        std::size_t looked = 0;
        while (next[region] == start[region + 1] && looked++ < regions) region = (region + 1) % regions;
        ASSERT_EQ(handOuts[h].begin, next[region]) << "hand-out " << h << " is not next of region " << region;
        next[region] = handOuts[h].end;
        region = (region + 1) % regions;
    }
}

// Orders in which the takers ask, each asking until it is refused.
enum class Order { roundRobin, lastFirst, oneDrainsFirst, shuffled };

std::vector<HandOut> drive(SharedColumns& shared, std::size_t takers, Order order, std::mt19937& random) {
    std::vector<HandOut> handOuts;
    std::vector<std::size_t> asking(takers);
    for (std::size_t t = 0; t < takers; ++t) asking[t] = order == Order::lastFirst ? takers - 1 - t : t;
    std::size_t turn = 0;
    while (!asking.empty()) {
        std::size_t pick = 0;
        if (order == Order::shuffled) pick = std::uniform_int_distribution<std::size_t>(0, asking.size() - 1)(random);
        else if (order != Order::oneDrainsFirst) pick = turn++ % asking.size();
        HandOut h{asking[pick], 0, 0};
        if (shared.take(h.begin, h.end)) {
            handOuts.push_back(h);
        } else {
            asking.erase(asking.begin() + static_cast<std::ptrdiff_t>(pick));
            if (turn) --turn;  // the next taker moves up into this place
        }
    }
    return handOuts;
}

TEST(SharedColumns, EveryOrderOfTakersGetsEveryColumnOnceRegionByRegion) {
    const std::size_t sizes[] = {0, 1, 2, 15, 16, 17, 63, 64, 65, 255, 256, 1000, 1024, 4097, 16383, 65536, 99999, 100000};
    const std::size_t takerCounts[] = {1, 2, 3, 7, 15, 16, 17, 64, 100, 255, 256};
    std::mt19937 random(2027);
    for (const std::size_t columns : sizes)
        for (const std::size_t takers : takerCounts)
            for (const Order order : {Order::roundRobin, Order::lastFirst, Order::oneDrainsFirst, Order::shuffled}) {
                SCOPED_TRACE(std::to_string(columns) + " columns, " + std::to_string(takers) + " takers, order " +
                             std::to_string(static_cast<int>(order)));
                SharedColumns shared(columns, takers);
                const std::vector<HandOut> handOuts = drive(shared, takers, order, random);
                expectEveryColumnOnce(handOuts, columns);
                expectRegions(handOuts, columns, takers);
                // About sixteen hand-outs a taker where the columns allow.
                EXPECT_GE(handOuts.size(), std::min(columns, 16 * takers));
                std::size_t begin = 0, end = 0;
                EXPECT_FALSE(shared.take(begin, end)) << "a source that refused gives again";
                if (HasFailure()) return;
            }
}

// Real threads, through the pool: between them every column once.
TEST(SharedColumns, ThreadsTakingAtOnceGetEveryColumnOnce) {
    constexpr std::size_t columns = 100000, threads = 8;
    struct Taking {
        SharedColumns shared{columns, threads};
        std::vector<HandOut> taken[threads];
    } taking;
    runTasks(
        threads,
        [](void* opaque, std::size_t index) {
            Taking& t = *static_cast<Taking*>(opaque);
            for (HandOut h{index, 0, 0}; t.shared.take(h.begin, h.end);) t.taken[index].push_back(h);
        },
        &taking);
    std::vector<HandOut> all;
    for (const auto& taken : taking.taken) all.insert(all.end(), taken.begin(), taken.end());
    expectEveryColumnOnce(all, columns);
    endWorkers();
}

}  // namespace
