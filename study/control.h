// A controlled unit's targets: what its curves ask of it at its node's
// voltage, within its apparent power. The study's outer loop (chunk.cpp)
// moves each unit's outputs toward these until they stop moving.
#pragma once

#include <cstddef>

#include "cases.h"

namespace study {

// The curve's value at x: linear between its points, flat beyond its ends.
double curveAt(const Curve& curve, double x);
// The curve's steepest slope, |dy/dx|: a bound of how strongly its output
// follows its input.
double steepestSlope(const Curve& curve);

// What a unit is asked to give: the share of its available active power
// and the reactive power it injects (var).
struct UnitTarget {
    double share;
    double reactive;
};

// The target of a unit of `kind` whose output (size times profile) is
// `output` VA, of apparent power `rating` VA, at `voltage` pu: the share
// from VoltWatt (1 without), the reactive power from VoltVar or from
// PowerFactorByPower at the share's active power (0 without, and where the
// output is 0 unless the kind runs at night), then the apparent power
// limit, the priority's quantity kept and the other cut to what is left.
UnitTarget unitTarget(const UnitKind& kind, double output, double rating, double voltage);

// The loop gain of a unit at a node whose path to the source has
// impedance `path` ohm, in a study of base `baseVoltage` V: how much its
// own change moves its target, per unit of that change (|dq/dv| x rating x
// |Z| / Vbase^2, the same of its share's curve); the 'auto' damping is
// 1 / (1 + the case's units' gains summed).
double unitGain(const UnitKind& kind, double output, double rating, double path, double baseVoltage);

}  // namespace study
