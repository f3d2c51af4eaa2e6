// A minimal fork-join layer on the platform's own threads (POSIX threads, or
// the Win32 API), for toolchains whose C++ runtime has no std::thread. Its
// threads are kept between calls: starting one costs as much as solving
// about a hundred cases, waking a kept one a few microseconds.
#pragma once

#include <cstddef>

// Runs task(context, 0) .. task(context, count - 1) at the same time: index 0
// on the calling thread, each other index i on worker thread i of a pool that
// the first call with more than one task starts and later calls reuse (and
// grow: a pool has as many workers as the largest call has needed). An index
// whose worker cannot be started runs on the calling thread after index 0, as
// does every index of a call made while another call is using the pool (from
// another thread, or from inside a task). Each task runs under the calling
// thread's floating-point modes. Returns once every task has ended; then
// rethrows the exception of the lowest-numbered task that threw, if any. A
// call of one task is simply a call: it starts no thread and makes no pool.
// `casesPerTask` is what each task has to do, in cases of the cheapest kind
// (a day's case, about 0.6 us on one thread), as far as the caller knows; 0
// when it does not know. It only decides where the tasks run: a round too
// short for moving a worker to another processor to pay leaves every worker
// on the processor it woke on (workers_system.h's Placement).
using Task = void (*)(void* context, std::size_t index);
void runTasks(std::size_t count, Task task, void* context, std::size_t casesPerTask = 0);

// Ends the pool's threads, waiting for each to exit, and frees the pool; the
// next call of runTasks that needs threads starts a new one. A module calls
// it before it is unloaded (the host's exit function), since a thread left
// running would go on in unmapped code. Not from inside a task.
void endWorkers();

// Hardware threads this process may run on, at least 1.
unsigned hardwareThreads();
