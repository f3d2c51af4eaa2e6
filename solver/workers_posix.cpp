// The POSIX threads of the Linux and macOS builds: started with every signal
// blocked, joined, and the process they belong to.
#include <cstring>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "workers_system.h"

#if defined(__linux__) && defined(__GLIBC__) && defined(__x86_64__)
// glibc 2.32 and 2.34 moved the thread functions into libc under new
// versions; bind to the original ones, which every glibc since 2.2.5
// provides, so the module still loads on the older systems the host supports.
__asm__(".symver pthread_create, pthread_create@GLIBC_2.2.5");
__asm__(".symver pthread_join, pthread_join@GLIBC_2.2.5");
__asm__(".symver pthread_sigmask, pthread_sigmask@GLIBC_2.2.5");
#endif

namespace workerSystem {

namespace {

static_assert(sizeof(pthread_t) <= sizeof(Thread::handle), "a thread's handle fits where the pool keeps it");

void* threadMain(void* worker) {
    runWorker(worker);
    return nullptr;
}

}  // namespace

bool startPosixThread(Thread& thread, void* worker, int setMask) {
    // The new thread inherits the mask of the thread that starts it.
    sigset_t all{}, before{};
    sigfillset(&all);
    pthread_sigmask(setMask, &all, &before);
    pthread_t started{};
    const bool ok = pthread_create(&started, nullptr, threadMain, worker) == 0;
    pthread_sigmask(setMask, &before, nullptr);
    if (ok) std::memcpy(&thread.handle, &started, sizeof started);
    return ok;
}

void joinThread(Thread& thread) {
    pthread_t started{};
    std::memcpy(&started, &thread.handle, sizeof started);
    pthread_join(started, nullptr);
}

long thisProcess() { return static_cast<long>(getpid()); }

}  // namespace workerSystem
