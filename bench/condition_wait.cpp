// The Linux pool's sleep and wake on a plain condition variable instead of
// the futex, for bench/wait_turns.cpp: bench/CMakeLists.txt builds the pool
// a second time over this file, every name of it renamed. The lock and the
// condition variable of a word are made on its first use and never freed:
// a program's two words, for its whole run.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <signal.h>
#include <sys/prctl.h>

#include "workers_system.h"

namespace workerSystem {

namespace {

struct Guard {
    std::mutex lock;
    std::condition_variable changed;
};

// The first thread to need a word's guard makes it; one that loses the race
// takes the winner's.
Guard& guardOf(Word& word) {
    if (void* held = __atomic_load_n(&word.guard[0], __ATOMIC_ACQUIRE)) return *static_cast<Guard*>(held);
    Guard* const made = new Guard;
    void* expected = nullptr;
    if (__atomic_compare_exchange_n(&word.guard[0], &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return *made;
    delete made;
    return *static_cast<Guard*>(expected);
}

}  // namespace

void sleepWhile(Word& word, std::uint32_t seen) {
    Guard& guard = guardOf(word);
    std::unique_lock<std::mutex> held(guard.lock);
    guard.changed.wait(held, [&] { return word.value.load(std::memory_order_acquire) != seen; });
}

void wakeSleepers(Word& word) {
    Guard& guard = guardOf(word);
    // Taking the lock orders the change before any sleeper's check.
    { const std::lock_guard<std::mutex> held(guard.lock); }
    guard.changed.notify_all();
}

bool startThread(Thread& thread, void* worker) { return startPosixThread(thread, worker, SIG_SETMASK); }

void nameThisThread() { prctl(PR_SET_NAME, "feedersweep", 0, 0, 0); }

}  // namespace workerSystem
