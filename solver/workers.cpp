#include "workers.h"

#include <cstddef>
#include <exception>
#include <memory>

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
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__APPLE__)
// The processor count by name: sysconf's names are numbered differently on
// macOS than in glibc, whose headers the macOS cross build compiles against.
extern "C" int sysctlbyname(const char* name, void* value, std::size_t* size, void* newValue,
                            std::size_t newSize);
#endif
#if defined(__linux__) && defined(__GLIBC__) && defined(__x86_64__)
// glibc 2.34 moved the thread functions into libc under a new version; bind
// to the original one, which every glibc since 2.2.5 provides, so the module
// still loads on the older systems the host supports.
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_attr_setstacksize, pthread_attr_setstacksize@GLIBC_2.2.5");
#endif
#endif

namespace {

// One task's place in a call. A thread that runs index i also starts the
// threads of [i + 1, end): it halves the range again and again, starting a
// thread for each upper half, so 2^k threads are all running after k starts
// one after another rather than 2^k.
struct Slot {
    Task task;
    void* context;
    std::size_t index;
    std::size_t end;
    Slot* slots;
    std::exception_ptr failure;
    bool started;
#if defined(_WIN32)
    HANDLE thread;
#else
    pthread_t thread;
#endif
};

bool start(Slot& slot);
void join(Slot& slot);

void runSlot(Slot& slot) noexcept {
    try {
        slot.task(slot.context, slot.index);
    } catch (...) {
        slot.failure = std::current_exception();
    }
}

// Starts the threads of the range above the slot's own index, runs its task,
// runs what could not be handed to a thread, and joins what it started.
void runRange(Slot& slot) noexcept {
    Slot* const slots = slot.slots;
    std::size_t kept = slot.end;  // [slot.index + 1, kept) stays on this thread
    while (kept - slot.index > 1) {
        const std::size_t upper = slot.index + 1 + (kept - slot.index - 1) / 2;
        Slot& child = slots[upper];
        child.end = kept;
        if (!(child.started = start(child))) break;
        kept = upper;
    }
    runSlot(slot);
    for (std::size_t i = slot.index + 1; i < kept; ++i) runSlot(slots[i]);
    for (std::size_t i = kept; i < slot.end; i = slots[i].end)
        if (slots[i].started) join(slots[i]);
}

#if defined(_WIN32)
DWORD WINAPI threadMain(LPVOID slot) {
    runRange(*static_cast<Slot*>(slot));
    return 0;
}
bool start(Slot& slot) {
    slot.thread = CreateThread(nullptr, 0, threadMain, &slot, 0, nullptr);
    return slot.thread != nullptr;
}
void join(Slot& slot) {
    WaitForSingleObject(slot.thread, INFINITE);
    CloseHandle(slot.thread);
}
#else
void* threadMain(void* slot) {
    runRange(*static_cast<Slot*>(slot));
    return nullptr;
}
#if defined(__linux__)
// A task needs a few tens of KiB of stack (the kernel's lane state is
// 17.7 KiB); small stacks stay in glibc's cache of 40 MiB of them, so no
// call maps or unmaps one.
constexpr std::size_t workerStackBytes = std::size_t{64} << 10;

bool start(Slot& slot) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return pthread_create(&slot.thread, nullptr, threadMain, &slot) == 0;
    pthread_attr_setstacksize(&attributes, workerStackBytes);
    const bool started = pthread_create(&slot.thread, &attributes, threadMain, &slot) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}
#else
bool start(Slot& slot) { return pthread_create(&slot.thread, nullptr, threadMain, &slot) == 0; }
#endif
void join(Slot& slot) { pthread_join(slot.thread, nullptr); }
#endif

}  // namespace

void runTasks(std::size_t count, Task task, void* context) {
    if (count == 0) return;
    // One task is simply a call: no thread, no allocation.
    if (count == 1) {
        task(context, 0);
        return;
    }
    // The only allocation, before any thread exists.
    const std::unique_ptr<Slot[]> slots(new Slot[count]);
    for (std::size_t i = 0; i < count; ++i) {
        slots[i].task = task;
        slots[i].context = context;
        slots[i].index = i;
        slots[i].end = i + 1;
        slots[i].slots = slots.get();
        slots[i].started = false;
    }
    slots[0].end = count;
    runRange(slots[0]);
    for (std::size_t i = 0; i < count; ++i)
        if (slots[i].failure) std::rethrow_exception(slots[i].failure);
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
