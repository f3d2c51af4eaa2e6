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

struct Slot {
    Task task;
    void* context;
    std::size_t index;
    std::exception_ptr failure;
    bool started;
#if defined(_WIN32)
    HANDLE thread;
#else
    pthread_t thread;
#endif
};

void runSlot(Slot& slot) noexcept {
    try {
        slot.task(slot.context, slot.index);
    } catch (...) {
        slot.failure = std::current_exception();
    }
}

#if defined(_WIN32)
DWORD WINAPI threadMain(LPVOID slot) {
    runSlot(*static_cast<Slot*>(slot));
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
    runSlot(*static_cast<Slot*>(slot));
    return nullptr;
}
#if defined(__linux__)
// glibc gives a thread 8 MiB of stack and keeps only 40 MiB of stacks for
// reuse, so a team of more than five maps and unmaps its stacks on every
// call, which doubles the cost of starting and joining it; a task needs a
// few tens of KiB. The size of a secondary thread's stack on macOS.
constexpr std::size_t workerStackBytes = std::size_t{512} << 10;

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
        slots[i].started = i > 0 && start(slots[i]);
    }
    for (std::size_t i = 0; i < count; ++i)
        if (!slots[i].started) runSlot(slots[i]);
    for (std::size_t i = 1; i < count; ++i)
        if (slots[i].started) join(slots[i]);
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
