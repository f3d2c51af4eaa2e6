// runTasks as it was before the pool, for bench/pool_spread.cpp: index 0 on
// the calling thread, every other index on a thread started for this call
// and joined before it returns.
#include <cstddef>
#include <thread>
#include <vector>

#include "workers.h"

void spawnRunTasks(std::size_t count, Task task, void* context) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(task, context, i);
    task(context, 0);
    for (std::thread& thread : threads) thread.join();
}
