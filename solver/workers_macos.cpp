// macOS's part of the threads layer: the system's own wait on a 32-bit word,
// the number of its signal-mask operation, the active processors.
#include <cstddef>
#include <cstdint>

#include "workers.h"
#include "workers_system.h"

// Declared by hand: the macOS cross build compiles against glibc's headers,
// which have none of these. The processor count by name (sysconf's names are
// numbered differently on macOS than in glibc), and the system's own wait
// on a 32-bit word (libc++ waits on atomics with it), since 10.12.
extern "C" int sysctlbyname(const char* name, void* value, std::size_t* size, void* newValue,
                            std::size_t newSize);
extern "C" int __ulock_wait(std::uint32_t operation, void* address, std::uint64_t value, std::uint32_t timeout);
extern "C" int __ulock_wake(std::uint32_t operation, void* address, std::uint64_t value);

namespace workerSystem {

namespace {

constexpr std::uint32_t compareAndWait = 1, wakeAll = 0x100, noErrno = 0x1000000;

// macOS numbers the operation differently from glibc, whose headers the
// cross build compiles against; its signal set (32 bits) fits in glibc's.
constexpr int setSignalMask = 3;

}  // namespace

void sleepWhile(Word& word, std::uint32_t seen) { __ulock_wait(compareAndWait | noErrno, &word.value, seen, 0); }

void wakeSleepers(Word& word) { __ulock_wake(compareAndWait | wakeAll | noErrno, &word.value, 0); }

bool startThread(Thread& thread, void* worker) { return startPosixThread(thread, worker, setSignalMask); }

void nameThisThread() {}

void beginPlacement(Placement&, std::size_t) {}
void takeProcessor(Placement&, std::uint64_t&) {}

}  // namespace workerSystem

unsigned hardwareThreads() {
    int active = 0;
    std::size_t size = sizeof active;
    const long count = sysctlbyname("hw.activecpu", &active, &size, nullptr, 0) == 0 ? active : 0;
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}
