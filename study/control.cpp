/*
 * Turns a unit's curves into the share of active power and the reactive power it should give at
 * one voltage. unitTarget reads the curves through curveAt, then fits the result inside the
 * apparent power rating. unitGain instead takes each voltage curve's steepest slope, bounding how
 * strongly the unit reacts to its own effect on the voltage. Nothing is kept between calls.
 */
#include "control.h"

#include <algorithm>
#include <cmath>

namespace study {

double curveAt(const Curve& curve, double x) {
    const double* xs = curve.points;
    const double* ys = curve.points + curve.count;
    if (!(x > xs[0])) return ys[0];  // a NaN voltage too: its case is not counted
    if (x >= xs[curve.count - 1]) return ys[curve.count - 1];
    // The search needs no bounds check: x is below the last point here, so the loop stops by then.
    std::size_t i = 1;
    while (xs[i] < x) ++i;
    const double t = (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    return ys[i - 1] + t * (ys[i] - ys[i - 1]);
}

double steepestSlope(const Curve& curve) {
    double most = 0;
    for (std::size_t i = 1; i < curve.count; ++i) {
        const double* xs = curve.points;
        const double* ys = curve.points + curve.count;
        most = std::max(most, std::fabs((ys[i] - ys[i - 1]) / (xs[i] - xs[i - 1])));
    }
    return most;
}

UnitTarget unitTarget(const UnitKind& kind, double output, double rating, double voltage) {
    const double available = std::fabs(kind.powerFactor) * output;
    UnitTarget target{kind.voltWatt.count ? curveAt(kind.voltWatt, voltage) : 1.0, 0.0};
    double active = available * target.share;
    if (kind.voltVar.count) {
        target.reactive = curveAt(kind.voltVar, voltage) * rating;
    } else if (kind.powerFactorByPower.count) {
        // The curve is read at the active power left after the VoltWatt share, as a fraction of
        // the rating.
        const double cosPhi = curveAt(kind.powerFactorByPower, rating > 0 ? active / rating : 0.0);
        const double sinPhi = std::sqrt(std::max(0.0, 1 - cosPhi * cosPhi));
        // The cosine's sign only sets the direction: 800 W at -0.8 gives -600 var.
        target.reactive = (cosPhi < 0 ? -1.0 : 1.0) * active * sinPhi / std::fabs(cosPhi);
    }
    if (!kind.atNight && output == 0) target.reactive = 0;
    if (!kind.reactiveControlled()) {
        // The power factor's reactive power follows the share: the
        // apparent power is the output's share.
        if (output * target.share > rating) target.share = output > 0 ? rating / output : 0.0;
        return target;
    }
    if (active * active + target.reactive * target.reactive <= rating * rating) return target;
    // With rating 5, active 4 and reactive 4, reactive priority keeps 4 var and cuts active to 3;
    // active priority does the reverse.
    if (!kind.activePriority) {
        target.reactive = std::max(-rating, std::min(rating, target.reactive));
        const double room = std::sqrt(std::max(0.0, rating * rating - target.reactive * target.reactive));
        if (active > room) target.share = available > 0 ? room / available : 0.0;
    } else {
        if (active > rating) target.share = available > 0 ? rating / available : 0.0, active = rating;
        const double room = std::sqrt(std::max(0.0, rating * rating - active * active));
        target.reactive = std::max(-room, std::min(room, target.reactive));
    }
    return target;
}

double unitGain(const UnitKind& kind, double output, double rating, double path, double baseVoltage) {
    const double available = std::fabs(kind.powerFactor) * output;
    double slope = 0;
    // PowerFactorByPower adds nothing, as its input is power, not voltage.
    if (kind.voltVar.count) slope += steepestSlope(kind.voltVar) * rating;
    if (kind.voltWatt.count) slope += steepestSlope(kind.voltWatt) * available;
    return slope * path / (baseVoltage * baseVoltage);
}

}  // namespace study
