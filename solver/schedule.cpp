#include "schedule.h"

#include <algorithm>
#include <cmath>

#include "workers.h"

namespace {

// Small enough that the threads end close together (about sixteen hand-outs
// each), large enough that taking one is rare.
constexpr std::size_t largestChunk = 64;

std::size_t chunkFor(std::size_t columns, std::size_t threads) {
    return std::clamp<std::size_t>(columns / (16 * threads), 1, largestChunk);
}

template <class Source>
bool takeFrom(void* source, std::size_t& begin, std::size_t& end) {
    return static_cast<Source*>(source)->take(begin, end);
}

}  // namespace

bool threadRequest(double value, std::size_t& requested) {
    if (!(value >= 0) || std::isinf(value) || std::trunc(value) != value) return false;
    requested = value >= static_cast<double>(maxThreads) ? maxThreads : static_cast<std::size_t>(value);
    return true;
}

std::size_t threadsFor(std::size_t requested, std::int32_t columnCount) {
    const std::size_t columns = columnCount > 0 ? static_cast<std::size_t>(columnCount) : 0;
    const std::size_t fed = columns / minCasesPerThread;
    // Asking the system for its processors is a system call, as long as
    // solving a case: a call that will run on one thread does not ask.
    if (fed <= 1 || requested == 1) return 1;
    const std::size_t wanted = requested ? requested : hardwareThreads();
    return std::max<std::size_t>(1, std::min({wanted, fed, maxThreads}));
}

ColumnSource ColumnRange::source() { return {takeFrom<ColumnRange>, this}; }

ColumnSource SharedColumns::source() { return {takeFrom<SharedColumns>, this}; }

bool ColumnRange::take(std::size_t& begin, std::size_t& end) {
    if (first >= last) return false;
    begin = first;
    end = last;
    first = last;
    return true;
}

// Each region holds neighbouring chunks, chunks / regions of them, and the
// first chunks mod regions regions one more. Hand-out h is chunk h / regions
// of region h mod regions, and the few hand-outs past a shorter region's end
// are skipped. So at any moment the threads write far-apart columns: the
// first writes to the outputs' fresh pages (one fault per 2 MiB huge page,
// which every thread writing that page waits for) happen on many pages at
// once instead of all threads queueing at the same one.
SharedColumns::SharedColumns(std::size_t columnCount, std::size_t threads)
    : columns(columnCount), columnsPerChunk(chunkFor(columnCount, std::max<std::size_t>(threads, 1))),
      regions(std::max<std::size_t>(threads, 1)) {
    const std::size_t chunks = (columns + columnsPerChunk - 1) / columnsPerChunk;
    shortRegionChunks = chunks / regions;
    longRegions = chunks % regions;
}

bool SharedColumns::take(std::size_t& begin, std::size_t& end) {
    for (;;) {
        const std::size_t handOut = handOuts.fetch_add(1, std::memory_order_relaxed);
        const std::size_t region = handOut % regions, place = handOut / regions;
        if (place > shortRegionChunks) return false;
        if (place == shortRegionChunks && region >= longRegions) continue;
        const std::size_t chunk = region * shortRegionChunks + std::min(region, longRegions) + place;
        begin = chunk * columnsPerChunk;
        end = std::min(begin + columnsPerChunk, columns);
        return true;
    }
}
