#include "case_mix.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

struct Random {
    std::uint64_t state;
    double uniform(double low, double high) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return low + (high - low) * (static_cast<double>(state >> 11) * 0x1.0p-53);
    }
    int below(int count) { return static_cast<int>(uniform(0, count)) % count; }
};

CaseBatch emptyBatch(std::size_t count) {
    CaseBatch batch;
    batch.branchImpedance = makeSampleFeeder().branchImpedance;
    batch.count = count;
    for (auto* part : {&batch.loadReal, &batch.loadImag, &batch.startReal, &batch.startImag})
        part->assign(count * nodeCount, 0.0);
    return batch;
}

void setCase(CaseBatch& batch, std::size_t k, const ComplexVector& load, const ComplexVector& start) {
    for (int i = 0; i < nodeCount; ++i) {
        batch.loadReal[k * nodeCount + i] = load[i].real();
        batch.loadImag[k * nodeCount + i] = load[i].imag();
        batch.startReal[k * nodeCount + i] = start[i].real();
        batch.startImag[k * nodeCount + i] = start[i].imag();
    }
}

ComplexVector variedLoad(const SampleFeeder& feeder, double level, Random& random) {
    ComplexVector load = scaledLoad(feeder, level);
    for (auto& value : load) value *= random.uniform(0.9, 1.1);
    return load;
}

}  // namespace

ComplexVector CaseBatch::load(std::size_t k) const {
    ComplexVector values(nodeCount);
    for (int i = 0; i < nodeCount; ++i) values[i] = {loadReal[k * nodeCount + i], loadImag[k * nodeCount + i]};
    return values;
}

ComplexVector CaseBatch::start(std::size_t k) const {
    ComplexVector values(nodeCount);
    for (int i = 0; i < nodeCount; ++i) values[i] = {startReal[k * nodeCount + i], startImag[k * nodeCount + i]};
    return values;
}

CaseBatch realisticDay(std::size_t count, unsigned seed) {
    const SampleFeeder feeder = makeSampleFeeder();
    Random random{0xD1B54A32D192ED03ULL ^ seed};
    CaseBatch batch = emptyBatch(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double level = dailyLoadLevel(static_cast<int>(k % 24)) * random.uniform(0.95, 1.05);
        setCase(batch, k, variedLoad(feeder, level, random), flatStart());
    }
    return batch;
}

CaseBatch neverSettling(std::size_t count, unsigned seed) {
    const SampleFeeder feeder = makeSampleFeeder();
    Random random{0x8CB92BA72F3D8DD7ULL ^ seed};
    CaseBatch batch = emptyBatch(count);
    for (std::size_t k = 0; k < count; ++k)
        setCase(batch, k, variedLoad(feeder, random.uniform(3.0, 14.0), random), flatStart());
    return batch;
}

CaseBatch mixedCases(std::size_t count, unsigned seed) {
    const SampleFeeder feeder = makeSampleFeeder();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Random random{0xA0761D6478BD642FULL ^ seed};
    CaseBatch batch = emptyBatch(count);
    constexpr int kinds = 10;
    for (std::size_t k = 0; k < count; ++k) {
        ComplexVector load = variedLoad(feeder, random.uniform(0.3, 1.1), random);
        ComplexVector start = flatStart();
        const int node = 1 + random.below(nodeCount - 1);
        switch (random.below(kinds)) {
            case 0:  // overloaded
                load = variedLoad(feeder, random.uniform(3.0, 14.0), random);
                break;
            case 1:  // a zero start voltage
                start[node] = 0.0;
                if (random.below(2)) load.assign(nodeCount, 0.0);
                break;
            case 2:  // a NaN or infinite load, or a NaN start voltage
                if (random.below(3) == 0) start[node] = {nan, 0.0};
                else load[node] = random.below(2) ? std::complex<double>(nan, 1.0) : std::complex<double>(0.0, HUGE_VAL);
                break;
            case 3:  // zero loads, maybe zero everything
                load.assign(nodeCount, 0.0);
                if (random.below(2)) start.assign(nodeCount, 0.0);
                break;
            case 4:  // a non-flat start
                for (int i = 1; i < nodeCount; ++i)
                    start[i] = std::polar(sampleSourceVoltage * random.uniform(0.9, 1.05), random.uniform(-0.1, 0.1));
                break;
            case 5: {  // per-unit magnitudes: changes of a few units in the last place, near 1e-15
                const double base = random.uniform(0.5, 4.0);
                for (auto& value : load) value *= 1e-6 * base;
                for (auto& value : start) value *= base / sampleSourceVoltage;
                break;
            }
            default:  // realistic
                break;
        }
        setCase(batch, k, load, start);
    }
    return batch;
}
