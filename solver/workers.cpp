#include "workers.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
// Declared by hand: the macOS cross build compiles against glibc's headers,
// which have none of these. The processor count by name (sysconf's names are
// numbered differently on macOS than in glibc), and the system's own wait
// on a 32-bit word (libc++ waits on atomics with it), since 10.12.
extern "C" int sysctlbyname(const char* name, void* value, std::size_t* size, void* newValue,
                            std::size_t newSize);
extern "C" int __ulock_wait(std::uint32_t operation, void* address, std::uint64_t value, std::uint32_t timeout);
extern "C" int __ulock_wake(std::uint32_t operation, void* address, std::uint64_t value);
#endif
#if defined(__linux__) && defined(__GLIBC__) && defined(__x86_64__)
// glibc 2.32 and 2.34 moved the thread functions into libc under new
// versions; bind to the original ones, which every glibc since 2.2.5
// provides, so the module still loads on the older systems the host supports.
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_sigmask, pthread_sigmask@GLIBC_2.2.5");
#endif
#endif

#if defined(FEEDERSWEEP_WORKER_START_HOOK)
// Tests only (tests/CMakeLists.txt builds this file a second time with it):
// lets a test refuse the start of the worker for a given index.
extern bool (*refuseWorkerStart)(std::size_t index);
#endif

namespace {

// A 32-bit word threads sleep on until it changes. On Linux and macOS the
// system sleeps on the word itself, so a whole team wakes with one system
// call and none of it queues for a lock on the way; on Windows (whose wait
// on an address lives outside the system DLLs the module may import) a lock
// and a condition variable guard the sleep.
struct Word {
    std::atomic<std::uint32_t> value{0};
#if defined(_WIN32)
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
#endif
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the system sleeps on a plain word");

// Each returns once the word is not `seen`, or spuriously: callers check
// again.
#if defined(__linux__)
void sleepWhile(Word& word, std::uint32_t seen) {
    syscall(SYS_futex, &word.value, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}
void wakeSleepers(Word& word) { syscall(SYS_futex, &word.value, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }
#elif defined(__APPLE__)
constexpr std::uint32_t compareAndWait = 1, wakeAll = 0x100, noErrno = 0x1000000;
void sleepWhile(Word& word, std::uint32_t seen) { __ulock_wait(compareAndWait | noErrno, &word.value, seen, 0); }
void wakeSleepers(Word& word) { __ulock_wake(compareAndWait | wakeAll | noErrno, &word.value, 0); }
#elif defined(_WIN32)
void sleepWhile(Word& word, std::uint32_t seen) {
    AcquireSRWLockExclusive(&word.lock);
    while (word.value.load(std::memory_order_acquire) == seen)
        SleepConditionVariableSRW(&word.changed, &word.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&word.lock);
}
void wakeSleepers(Word& word) {
    // Taking the lock orders the change before any sleeper's check.
    AcquireSRWLockExclusive(&word.lock);
    ReleaseSRWLockExclusive(&word.lock);
    WakeAllConditionVariable(&word.changed);
}
#endif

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
#if defined(_WIN32)
    HANDLE thread;
#else
    pthread_t thread;
#endif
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
#if defined(__linux__)
    // Named, so that a look at the process (top -H, a debugger, the tests)
    // tells the module's threads from the host's.
    prctl(PR_SET_NAME, "feedersweep", 0, 0, 0);
#endif
    Pool& pool = *worker.pool;
    for (std::uint32_t seen = worker.seen;;) {
        std::uint32_t now;
        while ((now = pool.round.value.load(std::memory_order_acquire)) == seen) sleepWhile(pool.round, seen);
        seen = now;
        if (pool.ending) return;
        if (worker.index < pool.taskCount) runRound(worker, pool);
        if (pool.running.value.fetch_sub(1, std::memory_order_acq_rel) == 1) wakeSleepers(pool.running);
    }
}

#if defined(_WIN32)
DWORD WINAPI threadMain(LPVOID worker) {
    work(*static_cast<Worker*>(worker));
    return 0;
}
bool start(Worker& worker) {
    worker.thread = CreateThread(nullptr, 0, threadMain, &worker, 0, nullptr);
    return worker.thread != nullptr;
}
void join(Worker& worker) {
    WaitForSingleObject(worker.thread, INFINITE);
    CloseHandle(worker.thread);
}
#else
void* threadMain(void* worker) {
    work(*static_cast<Worker*>(worker));
    return nullptr;
}
#if defined(__APPLE__)
// macOS numbers the operation differently from glibc, whose headers the
// cross build compiles against; its signal set (32 bits) fits in glibc's.
constexpr int setSignalMask = 3;
#else
constexpr int setSignalMask = SIG_SETMASK;
#endif
bool start(Worker& worker) {
    // The host's signals (its Ctrl-C among them) go to the host's threads:
    // a worker starts with every signal blocked, which it inherits.
    sigset_t all{}, before{};
    sigfillset(&all);
    pthread_sigmask(setSignalMask, &all, &before);
    const bool started = pthread_create(&worker.thread, nullptr, threadMain, &worker) == 0;
    pthread_sigmask(setSignalMask, &before, nullptr);
    return started;
}
void join(Worker& worker) { pthread_join(worker.thread, nullptr); }
#endif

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
        const bool started = !(refuseWorkerStart && refuseWorkerStart(worker->index)) && start(*worker);
#else
        const bool started = start(*worker);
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
#if !defined(_WIN32)
// A child of fork has none of the parent's workers: it forgets the pool
// (leaving its memory) and starts its own.
pid_t poolProcess = 0;
#endif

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
void runOnPool(Pool& pool, std::size_t count, Task task, void* context) {
    grow(pool, count - 1);
    const std::size_t workers = pool.workerCount < count - 1 ? pool.workerCount : count - 1;
    pool.task = task;
    pool.context = context;
    pool.taskCount = count;
    pool.modes = currentModes();
    pool.running.value.store(static_cast<std::uint32_t>(pool.workerCount), std::memory_order_relaxed);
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

void runTasks(std::size_t count, Task task, void* context) {
    if (count == 0) return;
    // One task is simply a call: no thread, no pool.
    if (count == 1) {
        task(context, 0);
        return;
    }
    if (poolInUse.exchange(true, std::memory_order_acquire)) return runHere(count, task, context);
    const InUse held;
#if !defined(_WIN32)
    if (pool && poolProcess != getpid()) pool = nullptr;
#endif
    if (!pool) {
        pool = new (std::nothrow) Pool;
        if (!pool) return runHere(count, task, context);
#if !defined(_WIN32)
        poolProcess = getpid();
#endif
    }
    runOnPool(*pool, count, task, context);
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
        join(*ending->workers[i]);
        delete ending->workers[i];
    }
    delete[] ending->workers;
    delete ending;
}

unsigned hardwareThreads() {
#if defined(_WIN32)
    // As on Linux, the processors this process may run on (within its
    // processor group); the system's count where the mask cannot be read.
    DWORD_PTR allowed = 0, present = 0;
    long count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &present))
        for (; allowed; allowed &= allowed - 1) ++count;
    if (count == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = static_cast<long>(info.dwNumberOfProcessors);
    }
#elif defined(__APPLE__)
    int active = 0;
    std::size_t size = sizeof active;
    const long count = sysctlbyname("hw.activecpu", &active, &size, nullptr, 0) == 0 ? active : 0;
#elif defined(__linux__)
    // The processors this process may run on (a batch system or taskset
    // often grants fewer than the machine has); one system call, where
    // sysconf reads files and costs as much as solving a few cases.
    cpu_set_t allowed;
    const long count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                         : sysconf(_SC_NPROCESSORS_ONLN);
#else
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
#endif
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}
