// The pool's worker threads as the system lists them (Linux only): threads
// of this process named "feedersweep". Counting them by name leaves out
// threads of the process's own, which a sanitizer or an emulator may add.
#pragma once

#if defined(__linux__)
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

// A thread that has been joined can stay listed for a moment while the
// system reaps it: with `waitingFor`, counts again for up to about a second
// until the count is that.
inline std::size_t workerThreads(long waitingFor = -1) {
    for (int tries = 0;; ++tries) {
        std::size_t count = 0;
        if (DIR* tasks = opendir("/proc/self/task")) {
            while (const dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] == '.') continue;
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string name;
                if (std::getline(comm, name) && name == "feedersweep") ++count;
            }
            closedir(tasks);
        }
        if (waitingFor < 0 || count == static_cast<std::size_t>(waitingFor) || tries == 1000) return count;
        usleep(1000);
    }
}
#endif
