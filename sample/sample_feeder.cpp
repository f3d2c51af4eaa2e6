/*
 * Draws repeatable branch impedances and peak loads from one seeded generator, and derives scaled
 * loads and start voltages to go with them. Every draw advances the same state, so adding or
 * removing one shifts all later values. Impedances come first, then loads in node order.
 */
#include "sample_feeder.h"

#include <cmath>
#include <cstdint>

namespace {

// A 64-bit linear congruential generator (Knuth's MMIX constants), so the data
// set does not depend on a standard library's distributions.
struct Uniform {
    std::uint64_t state;
    double operator()(double low, double high) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 53 bits fit a double exactly, so unit stays below 1; an LCG's low bits are its
        // least random.
        const double unit = static_cast<double>(state >> 11) * 0x1.0p-53;
        return low + (high - low) * unit;
    }
};

}  // namespace

SampleFeeder makeSampleFeeder(unsigned seed) {
    Uniform uniform{0x9E3779B97F4A7C15ULL ^ seed};
    SampleFeeder feeder;
    for (int b = 0; b < branchCount; ++b) {
        const double resistance = uniform(0.1, 1.5);
        feeder.branchImpedance.emplace_back(resistance, resistance * uniform(0.5, 1.5));
    }
    feeder.peakLoad.emplace_back(0.0, 0.0);
    for (int k = 1; k < nodeCount; ++k) {
        const double apparent = uniform(30e3, 280e3);
        const double powerFactor = uniform(0.85, 0.98);
        feeder.peakLoad.emplace_back(apparent * powerFactor,
                                     apparent * std::sqrt(1.0 - powerFactor * powerFactor));
    }
    return feeder;
}

double dailyLoadLevel(int hour) {
    static constexpr double level[24] = {0.46, 0.42, 0.40, 0.40, 0.42, 0.50, 0.62, 0.74,
                                         0.80, 0.78, 0.76, 0.76, 0.78, 0.76, 0.74, 0.76,
                                         0.82, 0.92, 1.00, 0.98, 0.90, 0.78, 0.64, 0.52};
    // A remainder keeps the dividend's sign: hour -1 gives -1, then 23, hence 0.52.
    return level[((hour % 24) + 24) % 24];
}

ComplexVector scaledLoad(const SampleFeeder& feeder, double level) {
    ComplexVector load(feeder.peakLoad);
    // A real factor scales both parts, so power factors stay unchanged.
    for (auto& value : load) value *= level;
    return load;
}

ComplexVector flatStart(double sourceVoltage) { return ComplexVector(nodeCount, sourceVoltage); }
