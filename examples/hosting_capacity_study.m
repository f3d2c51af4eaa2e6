function r = hosting_capacity_study(n, varargin)
%HOSTING_CAPACITY_STUDY  The hosting-capacity study of the sample feeder.
%   r = HOSTING_CAPACITY_STUDY(N) runs FEEDERSWEEP_STUDY over cases 1..N of
%   hosting_capacity_cases(1): the substation holds the source at 1.03 per
%   unit, voltages are per unit of the feeder's 12.66 kV, and r.reduced
%   holds each case's solar rating (kW, row 1) and node (row 2).
%   r = HOSTING_CAPACITY_STUDY(N, Name, Value, ...) passes further options
%   ('Slice', 'Threads', 'Progress', ...) to FEEDERSWEEP_STUDY. Every
%   process that runs a slice calls this, so all slices are of one study.

feeder = sample_feeder();
[loadsOf, solarOf] = hosting_capacity_cases(1);
solar = @(S, V, I, passes, change, first) solarOf(first, size(S, 2));
r = feedersweep_study(feeder.Z, loadsOf, 1.03 * feeder.sourceVoltage * ones(35, 1), n, ...
                      'BaseVoltage', feeder.sourceVoltage, 'Reduce', solar, varargin{:});
end
