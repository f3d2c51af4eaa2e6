#include "fingerprint.h"

#include <cstdint>

namespace study {

std::size_t probeCases(double n, double out[probeCount]) {
    std::size_t count = 0;
    if (!(n >= 1)) return 0;
    for (std::size_t k = 0; k < probeCount; ++k) {
        // The product first, then the quotient, as the m-code made them;
        // both are 0 or more, so the whole part is the floor (the macOS
        // bundle imports no floor).
        const double spread = (n - 1) * static_cast<double>(k) / static_cast<double>(probeCount - 1);
        const double c = static_cast<double>(static_cast<std::uint64_t>(spread)) + 1;
        if (c > n || (count > 0 && out[count - 1] == c)) continue;
        out[count++] = c;
    }
    return count;
}

}  // namespace study
