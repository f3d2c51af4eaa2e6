// Threads of this process as the system lists them (Linux only).
#pragma once

#if defined(__linux__)
#include <dirent.h>
#include <unistd.h>

#include <cstddef>

// Threads the process has before any worker: the main thread, and in
// ThreadSanitizer's builds its background thread.
#if defined(__SANITIZE_THREAD__)
constexpr std::size_t ownThreads = 2;
#else
constexpr std::size_t ownThreads = 1;
#endif

// A thread that has been joined can stay listed for a moment while the
// system reaps it: with `waitingFor`, counts again for up to about a second
// until the count is that.
inline std::size_t processThreads(std::size_t waitingFor = 0) {
    for (int tries = 0;; ++tries) {
        std::size_t count = 0;
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(tasks))
                if (entry->d_name[0] != '.') ++count;
            closedir(tasks);
        }
        if (waitingFor == 0 || count == waitingFor || tries == 1000) return count;
        usleep(1000);
    }
}
#endif
