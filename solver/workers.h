// A minimal fork-join layer on the platform's own threads (POSIX threads, or
// the Win32 API), for toolchains whose C++ runtime has no std::thread.
#pragma once

#include <cstddef>

// Runs task(context, 0) .. task(context, count - 1) at the same time: index 0
// on the calling thread, each other index on a thread of its own (on the
// calling thread too, after index 0, if the thread cannot be started). Returns
// once every task has ended and every thread has been joined; then rethrows
// the exception of the lowest-numbered task that threw, if any.
using Task = void (*)(void* context, std::size_t index);
void runTasks(std::size_t count, Task task, void* context);

// Hardware threads this process may run on, at least 1.
unsigned hardwareThreads();
