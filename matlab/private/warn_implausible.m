function warn_implausible(Z, r, loads, V0, plan, baseVoltage)
%WARN_IMPLAUSIBLE  Warns, once per kind after a study, of inputs that look
%   like a mistake of units or layout, with the identifier
%   feedersweep:study:implausible. LOADS and V0 are 35-row inputs of a few
%   of the study's cases (its probe cases); R is its result; PLAN the plan
%   of feedersweep_cases the study was given ([] for other loads);
%   BASEVOLTAGE its 'BaseVoltage' ([] for none).
%
%   Of a plan's units: sizes all below 1 kVA (MW given as VA: a unit that
%   small moves no feeder, so no figure shows it) and a unit profile above
%   1.5 (percent given as per unit of the rating). Of V0: a source within
%   3% of BaseVoltage / sqrt(3), line to neutral given where line to line
%   is meant, which the band counts take for a collapse. kW given as VA
%   cannot be told from rooftop units by size alone.
%
%   The signals are sizes against the source voltage, so that they do not
%   depend on the feeder: the spread of the settled voltages (a feeder
%   whose voltages hardly move is what every mistake of scale gives), the
%   loads' current (kW taken for VA is a factor 1,000 below, per unit of
%   1 MVA a factor 1e6) and the impedances in per unit of 1 MVA at the
%   source voltage (ohm taken for per unit is a factor of the base
%   impedance below, 160 at 12.66 kV). Each threshold sits an order of
%   magnitude from both a real feeder at a tenth of its peak with a tenth
%   of its impedance and the mistake at its heaviest.
identifier = 'feedersweep:study:implausible';
if numel(Z) == 35
    warning(identifier, ['feedersweep_study: Z has 35 elements; the 35th is ignored. Z holds one impedance per ', ...
             'branch (34, branch b in row b+1); a Z per node, its source''s 0 first, shifts every branch.']);
end
smallestUnit = 1e3;     % VA: rooftop units are 1 kVA or more; MW taken for VA is 1e-6 of it
highestProfile = 1.5;   % per unit of rating: no unit runs half again above it; percent is 100 times
if ~isempty(plan)
    for kind = 1:numel(plan.Add)
        add = plan.Add(kind);
        if max(add.Units) == 0
            continue
        end
        if isa(add.Size, 'double') && add.Size(2) < smallestUnit
            warning(identifier, ['feedersweep_study: the units of kind %d are all below 1 kVA (Size [%g %g] VA): ', ...
                     'MW given as VA? Size is VA.'], kind, add.Size(1), add.Size(2));
        end
        if isa(add.Profile, 'double') && max(add.Profile) > highestProfile
            warning(identifier, ['feedersweep_study: the profile of unit kind %d reaches %g: percent given as ', ...
                     'per unit? A unit''s profile multiplies its size, 1 at its rating.'], kind, max(add.Profile));
        end
    end
end
lineToNeutral = 0.03;   % of BaseVoltage / sqrt(3): a real source lies at 0.9 to 1.1 of BaseVoltage
if ~isempty(baseVoltage) && ~isempty(V0)
    ratio = max(abs(V0(1, :))) / (baseVoltage / sqrt(3));
    if abs(ratio - 1) <= lineToNeutral
        warning(identifier, ['feedersweep_study: the source voltage %.5g V is %.3f of BaseVoltage / sqrt(3) ', ...
                 '(%.5g V): line to neutral given? V0 is line to line, as BaseVoltage is.'], max(abs(V0(1, :))), ...
                ratio, baseVoltage / sqrt(3));
    end
end
nodeRange = [min(r.nodeMinVoltage), max(r.nodeMaxVoltage)];
if isempty(loads) || any(isnan(nodeRange))
    return
end
stillSpread = 2e-3;   % per unit: at a tenth of the peak a stiff real feeder still spreads 8e-4 or more
fewAmperes = 1;       % A: a real feeder's load current at a tenth of its peak is tens of amperes
smallImpedance = 5e-3;  % per unit of 1 MVA: a stiff real feeder's branches sum to 0.03 or more
if diff(nodeRange) >= stillSpread
    return
end
source = abs(V0(1, :));
current = max(sum(abs(loads(2:35, :)), 1) ./ (sqrt(3) * source));
if current < fewAmperes
    warning(identifier, ['feedersweep_study: the voltages stay within %.2g pu and the loads draw at most %.3g A ', ...
             'at %.4g V: loads in kW or per unit? Loads are VA, three-phase (P + jQ).'], diff(nodeRange), current, ...
            max(source));
end
impedance = sum(abs(Z(1:34))) * 1e6 / max(source)^2;
if impedance < smallImpedance
    warning(identifier, ['feedersweep_study: the voltages stay within %.2g pu and the branch impedances sum to ', ...
             '%.3g ohm, %.2g per unit of 1 MVA at %.4g V: Z in per unit? Z is ohm per phase.'], diff(nodeRange), ...
            sum(abs(Z(1:34))), impedance, max(source));
end
end
