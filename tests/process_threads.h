// Threads of this process as the system lists them (Linux only).
#pragma once

#if defined(__linux__)
#include <dirent.h>
#include <unistd.h>

#include <cstddef>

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
