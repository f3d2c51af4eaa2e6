function r = hosting_capacity_study(n, varargin)
%HOSTING_CAPACITY_STUDY  The hosting-capacity study of the sample feeder.
%   r = HOSTING_CAPACITY_STUDY(N) runs FEEDERSWEEP_STUDY over cases 1..N of
%   the sample feeder (sample_feeder.m). Case c is hour mod(c - 1, 8760) + 1
%   of the sample year with one solar plant of 0 to 5 MW at a node drawn
%   from 1 to 34 (both drawn for the case by FEEDERSWEEP_CASES, seed 1),
%   giving its rating times the sun's height in that hour (clear sky) at
%   unity power factor. The substation holds the source at 1.03 per unit,
%   voltages are per unit of the feeder's 12.66 kV, and r.reduced holds
%   each case's solar rating (kW, row 1) and the plant's node number (1 to
%   34, row 2).
%   r = HOSTING_CAPACITY_STUDY(N, Name, Value, ...) passes further options
%   ('Slice', 'Threads', 'Progress', ...) to FEEDERSWEEP_STUDY. Every
%   process that runs a slice calls this, so all slices are of one study.

feeder = sample_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));   % output per unit of rating, hours 0..23
solar = struct('Kind', 'generation', 'Size', [0 5e6], 'Nodes', 1:34, 'Profile', sun);
[loadsOf, drawnOf] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, ...
                                       'Add', solar, 'Seed', 1);
plant = @(S, V, I, passes, change, first) rating_and_node(drawnOf(first, size(S, 2)));
r = feedersweep_study(feeder.Z, loadsOf, 1.03 * feeder.sourceVoltage * ones(35, 1), n, ...
                      'BaseVoltage', feeder.sourceVoltage, 'Reduce', plant, varargin{:});
end

function rows = rating_and_node(solar)
rows = [solar.size / 1e3; solar.node];
end
