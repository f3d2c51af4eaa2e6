// Windows's part of the threads layer: a lock and a condition variable
// guarding the sleep on a word, the Win32 threads, the processors this
// process may run on.
#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "workers.h"
#include "workers_system.h"

namespace workerSystem {

namespace {

// SRWLOCK_INIT and CONDITION_VARIABLE_INIT are a null pointer each, as a
// fresh Word's guard holds.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*),
              "the lock and the condition variable fit in a word's guard");
SRWLOCK* lockOf(Word& word) { return reinterpret_cast<SRWLOCK*>(&word.guard[0]); }
CONDITION_VARIABLE* changedOf(Word& word) { return reinterpret_cast<CONDITION_VARIABLE*>(&word.guard[1]); }

DWORD WINAPI threadMain(LPVOID worker) {
    runWorker(worker);
    return 0;
}

}  // namespace

void sleepWhile(Word& word, std::uint32_t seen) {
    AcquireSRWLockExclusive(lockOf(word));
    while (word.value.load(std::memory_order_acquire) == seen)
        SleepConditionVariableSRW(changedOf(word), lockOf(word), INFINITE, 0);
    ReleaseSRWLockExclusive(lockOf(word));
}

void wakeSleepers(Word& word) {
    // Taking the lock orders the change before any sleeper's check.
    AcquireSRWLockExclusive(lockOf(word));
    ReleaseSRWLockExclusive(lockOf(word));
    WakeAllConditionVariable(changedOf(word));
}

bool startThread(Thread& thread, void* worker) {
    thread.handle = CreateThread(nullptr, 0, threadMain, worker, 0, nullptr);
    return thread.handle != nullptr;
}

void joinThread(Thread& thread) {
    WaitForSingleObject(thread.handle, INFINITE);
    CloseHandle(thread.handle);
}

void nameThisThread() {}

void beginPlacement(Placement&, std::size_t) {}
void takeProcessor(Placement&, std::uint64_t&) {}

// No fork: one process for the pool's whole life.
long thisProcess() { return 0; }

}  // namespace workerSystem

unsigned hardwareThreads() {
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
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}
