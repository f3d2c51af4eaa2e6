// What a study's fingerprint holds besides its numbers: the cases whose
// inputs every slice records, so that slices of one study (in any host)
// check each other's loads and V0 at the same cases.
#pragma once

#include <cstddef>

namespace study {

// The cases a fingerprint records: 1, n and 14 spread evenly between,
// fewer when n < 16; about 18 kB of loads and V0 in every result.
constexpr std::size_t probeCount = 16;

// Cases floor((n - 1) k / 15) + 1 for k = 0 .. 15, each once, ascending,
// those from 1 to n (none for n = 0), into out; their count. n a whole
// number from 0 to 2^53.
std::size_t probeCases(double n, double out[probeCount]);

}  // namespace study
