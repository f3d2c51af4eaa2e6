// Writes a benchmark batch for the Octave peer script: raw little-endian
// doubles, the 34 impedances (real, imaginary) and then the loads and start
// voltages of every case (real, imaginary), each column-major.
//   write_cases FILE COUNT [day|never]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "case_mix.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE COUNT [day|never]\n", argv[0]);
        return 2;
    }
    const std::size_t count = std::strtoul(argv[2], nullptr, 10);
    const bool never = argc > 3 && std::strcmp(argv[3], "never") == 0;
    const CaseBatch batch = never ? neverSettling(count) : realisticDay(count);
    std::FILE* file = std::fopen(argv[1], "wb");
    if (!file) return 1;
    for (const auto& z : batch.branchImpedance) std::fwrite(&z, sizeof z, 1, file);
    for (const auto* part : {&batch.loadReal, &batch.loadImag, &batch.startReal, &batch.startImag})
        std::fwrite(part->data(), sizeof(double), part->size(), file);
    return std::fclose(file) == 0 ? 0 : 1;
}
