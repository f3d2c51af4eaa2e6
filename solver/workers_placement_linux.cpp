// Where a round's threads run, on Linux (workers_system.h): its own file, so
// that every build of the pool for Linux (bench/CMakeLists.txt's too) spreads
// its workers the same way.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <sched.h>

#include "workers_system.h"

namespace workerSystem {

namespace {

constexpr int processorsPerWord = 64;
static_assert(sizeof(cpu_set_t) == Placement::words * sizeof(std::uint64_t), "a placement holds a cpu_set_t");

bool allowedIn(const Placement& placement, int processor) {
    return (placement.allowed[processor / processorsPerWord] >> (processor % processorsPerWord)) & 1;
}

// True for the one thread of the round that takes `processor` first.
bool take(Placement& placement, int processor) {
    const std::uint64_t bit = std::uint64_t{1} << (processor % processorsPerWord);
    return !(placement.taken[processor / processorsPerWord].fetch_or(bit, std::memory_order_relaxed) & bit);
}

}  // namespace

void beginPlacement(Placement& placement, std::size_t casesPerTask) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        placement.setNumber = 0;
        return;
    }
    if (placement.setNumber == 0 || std::memcmp(placement.allowed, &allowed, sizeof allowed) != 0) {
        std::memcpy(placement.allowed, &allowed, sizeof allowed);
        ++placement.setNumber;
    }
    placement.moving = casesPerTask == 0 || casesPerTask >= Placement::casesWorthMoving;
    if (!placement.moving) return;
    for (auto& word : placement.taken) word.store(0, std::memory_order_relaxed);
    const int here = sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE) take(placement, here);
}

void takeProcessor(Placement& placement, std::uint64_t& setNumber) {
    if (placement.setNumber == 0) return;
    cpu_set_t allowed;
    std::memcpy(&allowed, placement.allowed, sizeof allowed);
    if (!placement.moving) {
        // The set given is the round's even so: a worker outside it goes
        // where the system puts it inside.
        if (setNumber != placement.setNumber && sched_setaffinity(0, sizeof allowed, &allowed) == 0)
            setNumber = placement.setNumber;
        return;
    }
    const int here = sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE) return;
    const bool inside = allowedIn(placement, here);
    int there = -1;
    if (!inside || !take(placement, here)) {
        // The next free processor of the set after this one; with more
        // threads than processors there may be none: a worker inside the set
        // then stays, one outside goes to the next of the set.
        for (int step = 1; step < CPU_SETSIZE && there < 0; ++step) {
            const int next = (here + step) % CPU_SETSIZE;
            if (allowedIn(placement, next) && take(placement, next)) there = next;
        }
        for (int step = 1; step < CPU_SETSIZE && there < 0 && !inside; ++step)
            if (allowedIn(placement, (here + step) % CPU_SETSIZE)) there = (here + step) % CPU_SETSIZE;
    }
    if (there >= 0) {
        // Setting the one processor moves the thread there at once; the whole
        // set then leaves it where it is, and free to move later.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(there, &one);
        sched_setaffinity(0, sizeof one, &one);
    } else if (setNumber == placement.setNumber) {
        return;
    }
    if (sched_setaffinity(0, sizeof allowed, &allowed) == 0) setNumber = placement.setNumber;
}

}  // namespace workerSystem
