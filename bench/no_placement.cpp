// The pool as it was before it spread its workers (workers_system.h's
// placement doing nothing), for bench/pool_spread.cpp: bench/CMakeLists.txt
// builds the pool a second time over this file, every name renamed.
#include <cstdint>

#include "workers_system.h"

namespace workerSystem {

void beginPlacement(Placement&, std::size_t) {}
void takeProcessor(Placement&, std::uint64_t&) {}

}  // namespace workerSystem
