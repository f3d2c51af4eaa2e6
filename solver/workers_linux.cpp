// Linux's part of the threads layer: the futex, the threads' name, the
// processors this process may run on (where a round's threads run:
// workers_placement_linux.cpp).
#include <climits>
#include <cstdint>

#include <linux/futex.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "workers.h"
#include "workers_system.h"

namespace workerSystem {

void sleepWhile(Word& word, std::uint32_t seen) {
    syscall(SYS_futex, &word.value, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wakeSleepers(Word& word) { syscall(SYS_futex, &word.value, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0); }

bool startThread(Thread& thread, void* worker) { return startPosixThread(thread, worker, SIG_SETMASK); }

// Named, so that a look at the process (top -H, a debugger, the tests) tells
// the module's threads from the host's.
void nameThisThread() { prctl(PR_SET_NAME, "feedersweep", 0, 0, 0); }

}  // namespace workerSystem

unsigned hardwareThreads() {
    // The processors this process may run on (a batch system or taskset
    // often grants fewer than the machine has); one system call, where
    // sysconf reads files and costs as much as solving a few cases.
    cpu_set_t allowed;
    const long count = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                                         : sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}
