// Solves the sample feeder over a day of 24 hourly load levels and prints one
// line per hour, by its clock time: passes, lowest voltage and its node
// (0-34), losses and the power drawn at the source.
#include <cmath>
#include <cstdio>

#include "sample_feeder.h"
#include "sweep.h"

int main() {
    const SampleFeeder feeder = makeSampleFeeder();
    ComplexVector impedance = feeder.branchImpedance, spare;
    std::printf(" time  level  passes  lowest V (pu) at node  losses (kW)  source P (kW)  source Q (kvar)\n");
    for (int hour = 0; hour < 24; ++hour) {
        ComplexVector load = scaledLoad(feeder, dailyLoadLevel(hour)), start = flatStart();
        ComplexVector power, voltage, current;
        const int passes = CCsolveFBSM(impedance, spare, load, start, power, voltage, current);
        int lowest = 0;
        for (int k = 1; k < nodeCount; ++k)
            if (std::abs(voltage[k]) < std::abs(voltage[lowest])) lowest = k;
        std::complex<double> totalLoad = 0;
        for (const auto& value : load) totalLoad += value;
        const double losses = (power[0] - totalLoad).real();
        std::printf("%02d:00  %5.2f  %6d  %13.4f %7d  %11.1f  %13.1f  %15.1f\n", hour, dailyLoadLevel(hour), passes,
                    std::abs(voltage[lowest]) / sampleSourceVoltage, lowest, losses / 1e3, power[0].real() / 1e3,
                    power[0].imag() / 1e3);
    }
}
