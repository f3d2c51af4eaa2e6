// What the pool (workers.cpp) asks of the system it runs on: a word threads
// sleep on, a thread started and joined, the thread's name, the process.
// Each system answers in a file of its own, which CMake (and
// matlab/build_feedersweep.m) builds for that system alone:
// workers_linux.cpp, workers_macos.cpp (both with workers_posix.cpp, their
// POSIX threads) and workers_windows.cpp. Internal to the threads layer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace workerSystem {

// A 32-bit word threads sleep on until it changes. Linux and macOS sleep on
// the word itself, so a whole team wakes with one system call and none of
// it queues for a lock on the way; Windows (whose wait on an address lives
// outside the system DLLs the module may import) guards the sleep with a
// lock and a condition variable, kept in `guard`: a pointer's size each,
// null when fresh.
struct Word {
    std::atomic<std::uint32_t> value{0};
    void* guard[2] = {nullptr, nullptr};
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "the system sleeps on a plain word");

// Returns once the word is not `seen`, or spuriously: callers check again.
void sleepWhile(Word& word, std::uint32_t seen);
// Wakes every thread sleeping on the word, once its new value is stored.
void wakeSleepers(Word& word);

// The system's handle of a thread (a pthread_t, a Windows HANDLE: either a
// pointer's size).
struct Thread {
    void* handle = nullptr;
};

// Runs runWorker(worker) on a new thread, false if it cannot be started. On
// POSIX systems the thread starts with every signal blocked, so the host's
// (its Ctrl-C among them) go to the host's threads.
bool startThread(Thread& thread, void* worker);
void joinThread(Thread& thread);

// Names the calling thread where the system keeps names a look at the
// process shows (Linux: top -H, a debugger, the tests).
void nameThisThread();

// The process the caller runs in, to tell a child of fork (which has none of
// its parent's threads) from the process that started the pool; the same
// value everywhere on a system without fork.
long thisProcess();

// Where a round's threads run. A worker woken for a round stays on the
// processor it last ran on, or goes to the waker's, when none is idle: on a
// busy machine several of a round's threads then queue on one processor
// while others of the process's set run other programs. Linux spreads them:
// the caller notes its processor set (re-read every round, so a batch
// system's or taskset's set counts) and its own processor; each worker of
// the round takes the processor it woke on, or, when another thread of the
// round has it (or it lies outside the set), moves once to one no thread of
// the round has (any of the set when all are taken and it lies outside),
// then is given the whole set, free to move as the system sees fit. Only a
// round whose tasks have `casesWorthMoving` cases or more each (or an
// unknown amount) moves anyone: in a shorter one a move costs more than it
// can gain, and every worker runs where it woke. A worker whose set is not
// the round's gets the round's, in every round. Elsewhere both do nothing.
struct Placement {
    static constexpr int words = 16;  // 1,024 processors: glibc's CPU_SETSIZE
    // Cases of the cheapest kind per task (a day's case: about 0.6 us on one
    // thread, 0.8 us on each of 15). Moving a thread to another processor
    // costs about 33 us (Linux under KVM: the migration and the processor
    // it goes to woken), some 50 such cases, and gains at most the time the
    // thread would have shared its processor with another of the round:
    // half its share, less where that one ends first or the system moves
    // one of them. From 256 cases (150 to 200 us) that half is more than
    // twice a move's cost; below it a move can cost a round more than it
    // gains (1,000 cases on 7 threads: 142 each).
    static constexpr std::size_t casesWorthMoving = 256;
    std::uint64_t allowed[words] = {};
    std::uint64_t setNumber = 0;  // advanced whenever `allowed` changes; 0: not known
    bool moving = false;          // whether this round's workers may move
    std::atomic<std::uint64_t> taken[words] = {};
};
// The caller, before it starts a round whose tasks have `casesPerTask`
// cases each (0: not known).
void beginPlacement(Placement& placement, std::size_t casesPerTask);
// A worker with a task in the round, before it runs it; `setNumber`, the
// worker's own, is the number of the set it was last given (0 at first).
void takeProcessor(Placement& placement, std::uint64_t& setNumber);

// workers_posix.cpp, for the POSIX systems' startThread: a thread started
// with every signal blocked, `setMask` being the system's number for
// pthread_sigmask's SIG_SETMASK.
bool startPosixThread(Thread& thread, void* worker, int setMask);

// The body of every worker thread: the pool's, in workers.cpp.
void runWorker(void* worker) noexcept;

}  // namespace workerSystem
