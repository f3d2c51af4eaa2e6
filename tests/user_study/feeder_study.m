function r = feeder_study(n, varargin)
%FEEDER_STUDY  A study written as a user writes one, for the tests of
%   examples/slurm/: a feeder of its own (not the sample), loads following
%   a profile of the case number with a spread, three chargers of a drawn
%   size class at weighted nodes and one leading solar plant per case, and
%   a Reduce of the plant's drawn node and size. Options after N (the
%   slice, the threads) go to FEEDERSWEEP_STUDY.
Z = complex(0.2 + 0.03 * (1:34).', 0.1 + 0.02 * mod(1:34, 5).');    % ohm
base = [0; (40e3 + 2e3 * (1:34).') * complex(0.9, sqrt(1 - 0.81))];  % VA
chargers = struct('Kind', 'load', 'Size', @(u) 3.7e3 * 2 .^ floor(3 * u), 'Nodes', [5 9 9 22 30], ...
                  'PowerFactor', 0.95, 'Units', 3);
solar = struct('Kind', 'generation', 'Size', [0 1.5e6], 'Nodes', 10:20, 'PowerFactor', -0.98);
[loadsOf, drawnOf] = feedersweep_cases(base, 'Profile', @(cases) 0.6 + 0.4 * sin(cases / 7), ...
                                       'Spread', [0.9 1.1], 'Add', {chargers, solar}, 'Seed', 2024);
plant = @(S, V, I, passes, change, first) plant_of(drawnOf(first, size(S, 2)));
r = feedersweep_study(Z, loadsOf, 12660 * ones(35, 1), n, 'ChunkSize', 3000, 'Reduce', plant, varargin{:});
end

function rows = plant_of(units)
rows = [units(2).node; units(2).size];
end
