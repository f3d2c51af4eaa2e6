// The pool of worker threads kept between calls, on any system: what a
// system must give it (a word to sleep on, a thread, the process) is asked
// of workers_system.h.
#include "workers.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#include "workers_system.h"

#if defined(FEEDERSWEEP_WORKER_START_HOOK)
// Tests only (tests/CMakeLists.txt builds this file a second time with it):
// lets a test refuse the start of the worker for a given index.
extern bool (*refuseWorkerStart)(std::size_t index);
#endif

namespace {

using workerSystem::Word;
using workerSystem::sleepWhile;
using workerSystem::wakeSleepers;

void spinPause() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// What a task's arithmetic depends on besides its inputs: the rounding mode
// and the flush-to-zero and denormals-are-zero flags (MXCSR's control bits;
// AArch64's FPCR). A thread started by the caller would inherit them; a
// worker of the pool takes them from the caller at every round instead, so
// a case's bits do not depend on its thread. (The vector kernel uses no x87
// arithmetic.)
#if defined(__x86_64__) || defined(_M_X64)
using Modes = unsigned int;
constexpr Modes mxcsrFlags = 0x3f;  // the sticky exception flags, each thread's own
Modes currentModes() { return _mm_getcsr() & ~mxcsrFlags; }
void adoptModes(Modes modes) { _mm_setcsr((_mm_getcsr() & mxcsrFlags) | modes); }
#elif defined(__aarch64__)
using Modes = std::uint64_t;
Modes currentModes() {
    Modes modes;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(modes));
    return modes;
}
void adoptModes(Modes modes) { __asm__ __volatile__("msr fpcr, %0" : : "r"(modes)); }
#endif

struct Pool;

// One thread of the pool: it runs index `index` of every round that has one.
struct Worker {
    Pool* pool;
    std::size_t index;
    std::uint32_t seen;          // the round before the first it takes part in
    std::exception_ptr failure;  // of the current round; read and cleared by the caller
    workerSystem::Thread thread;
    std::uint64_t setNumber = 0;  // of the processor set it was last given (workers_system.h)
};

// The threads kept between calls, and the round they run. A round begins
// when the caller, having written what it runs, advances `round`; every
// worker takes part in every round (those without an index of their own just
// count themselves out), so no worker can still be looking at a round when
// the caller writes the next.
struct Pool {
    Word round;
    Word running;                // workers still in the current round
    Worker** workers = nullptr;  // workers[i] runs index i + 1
    std::size_t workerCount = 0;
    std::size_t capacity = 0;
    Task task = nullptr;
    void* context = nullptr;
    std::size_t taskCount = 0;
    Modes modes = 0;
    bool ending = false;
    workerSystem::Placement placement;
};

void runRound(Worker& worker, const Pool& pool) noexcept {
    adoptModes(pool.modes);
    try {
        pool.task(pool.context, worker.index);
    } catch (...) {
        worker.failure = std::current_exception();
    }
}

void work(Worker& worker) noexcept {
    workerSystem::nameThisThread();
    Pool& pool = *worker.pool;
    for (std::uint32_t seen = worker.seen;;) {
        std::uint32_t now;
        while ((now = pool.round.value.load(std::memory_order_acquire)) == seen) sleepWhile(pool.round, seen);
        seen = now;
        if (pool.ending) return;
        if (worker.index < pool.taskCount) {
            workerSystem::takeProcessor(pool.placement, worker.setNumber);
            runRound(worker, pool);
        }
        if (pool.running.value.fetch_sub(1, std::memory_order_acq_rel) == 1) wakeSleepers(pool.running);
    }
}

// Grows the pool to `wanted` workers as far as it can: a worker that cannot
// be started (or whose slot cannot be allocated) leaves its index, and those
// after it, to the calling thread. Between rounds.
void grow(Pool& pool, std::size_t wanted) noexcept {
    if (wanted > pool.capacity) {
        Worker** const workers = new (std::nothrow) Worker*[wanted];
        if (!workers) return;
        for (std::size_t i = 0; i < pool.workerCount; ++i) workers[i] = pool.workers[i];
        delete[] pool.workers;
        pool.workers = workers;
        pool.capacity = wanted;
    }
    while (pool.workerCount < wanted) {
        Worker* const worker = new (std::nothrow)
            Worker{&pool, pool.workerCount + 1, pool.round.value.load(std::memory_order_relaxed), nullptr, {}};
        if (!worker) return;
#if defined(FEEDERSWEEP_WORKER_START_HOOK)
        const bool started = !(refuseWorkerStart && refuseWorkerStart(worker->index)) &&
                             workerSystem::startThread(worker->thread, worker);
#else
        const bool started = workerSystem::startThread(worker->thread, worker);
#endif
        if (!started) {
            delete worker;
            return;
        }
        pool.workers[pool.workerCount++] = worker;
    }
}

// The pool, from the first call that needs a thread until endWorkers: the
// one thing this layer keeps between calls. `poolInUse` is held by the call
// using it; a call from another thread at the same time, or from inside a
// task, finds it held and runs its tasks on its own thread rather than wait.
std::atomic<bool> poolInUse{false};
Pool* pool = nullptr;
// A child of fork has none of the parent's workers: it forgets the pool
// (leaving its memory) and starts its own.
long poolProcess = 0;

struct InUse {
    InUse() = default;
    InUse(const InUse&) = delete;
    InUse& operator=(const InUse&) = delete;
    ~InUse() { poolInUse.store(false, std::memory_order_release); }
};

// Runs every index on the calling thread, in order: for a call that has no
// pool to use.
void runHere(std::size_t count, Task task, void* context) {
    std::exception_ptr failure;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            task(context, i);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// How long the caller checks for the last worker before it sleeps: 1,024
// pause instructions, some microseconds, about what waking a sleeping thread
// costs. The tasks are shares of one batch and end at about the same time,
// so the wait is mostly short.
constexpr int callerChecksBeforeSleeping = 1 << 10;

// Runs index 0 on the calling thread and the others on the pool's workers,
// those no worker could be started for on the calling thread after index 0.
// Under poolInUse.
void runOnPool(Pool& pool, std::size_t count, Task task, void* context, std::size_t casesPerTask) {
    grow(pool, count - 1);
    const std::size_t workers = pool.workerCount < count - 1 ? pool.workerCount : count - 1;
    pool.task = task;
    pool.context = context;
    pool.taskCount = count;
    pool.modes = currentModes();
    pool.running.value.store(static_cast<std::uint32_t>(pool.workerCount), std::memory_order_relaxed);
    workerSystem::beginPlacement(pool.placement, casesPerTask);
    pool.round.value.fetch_add(1, std::memory_order_release);
    wakeSleepers(pool.round);

    std::exception_ptr first, later;  // index 0's; the first of the indexes after the workers'
    try {
        task(context, 0);
    } catch (...) {
        first = std::current_exception();
    }
    for (std::size_t i = workers + 1; i < count; ++i) {
        try {
            task(context, i);
        } catch (...) {
            if (!later) later = std::current_exception();
        }
    }
    std::uint32_t left;
    for (int check = 0; (left = pool.running.value.load(std::memory_order_acquire)) != 0; ++check)
        if (check < callerChecksBeforeSleeping) spinPause();
        else sleepWhile(pool.running, left);

    for (std::size_t i = 0; i < workers; ++i) {
        std::exception_ptr& failure = pool.workers[i]->failure;
        if (failure && !first) first = failure;
        failure = nullptr;
    }
    if (!first) first = later;
    if (first) std::rethrow_exception(first);
}

}  // namespace

void workerSystem::runWorker(void* worker) noexcept { work(*static_cast<Worker*>(worker)); }

void runTasks(std::size_t count, Task task, void* context, std::size_t casesPerTask) {
    if (count == 0) return;
    // One task is simply a call: no thread, no pool.
    if (count == 1) {
        task(context, 0);
        return;
    }
    if (poolInUse.exchange(true, std::memory_order_acquire)) return runHere(count, task, context);
    const InUse held;
    if (pool && poolProcess != workerSystem::thisProcess()) pool = nullptr;
    if (!pool) {
        pool = new (std::nothrow) Pool;
        if (!pool) return runHere(count, task, context);
        poolProcess = workerSystem::thisProcess();
    }
    runOnPool(*pool, count, task, context, casesPerTask);
}

void endWorkers() {
    // Held only by a call in progress on another thread, which the host
    // never makes while it unloads the module.
    while (poolInUse.exchange(true, std::memory_order_acquire)) spinPause();
    const InUse held;
    if (!pool) return;
    Pool* const ending = pool;
    pool = nullptr;
    ending->ending = true;
    ending->round.value.fetch_add(1, std::memory_order_release);
    wakeSleepers(ending->round);
    for (std::size_t i = 0; i < ending->workerCount; ++i) {
        workerSystem::joinThread(ending->workers[i]->thread);
        delete ending->workers[i];
    }
    delete[] ending->workers;
    delete ending;
}
