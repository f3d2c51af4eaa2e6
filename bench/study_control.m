% What smart inverters' control costs a study: the plan of one 0-5 MW plant
% at a drawn node (Nodes 1:34, Units 1) on the sample feeder's year, the
% source held at 1.03 pu, 200,000 cases with BaseVoltage 12660, solved
% without control, with the volt-var curve of the commonly cited default
% points for Category B ([0.92 0.44; 0.98 0; 1.02 0; 1.08 -0.44], to be
% checked against the standard's table before a study relies on them), and
% with a curve ten times as steep (its voltages ten times closer to 1 pu),
% each under 'auto' damping; in turns (TURNS of each, alternating), on one
% thread and on every hardware thread, after a warm-up; printing each
% way's best time, its ratio to the study without control in the same
% turn, the converged share and the mean solves.
%   octave-cli bench/study_control.m MODULE_DIR [TURNS]
arguments = argv();
addpath(arguments{1});
turns = 3;
if numel(arguments) >= 2
    turns = str2double(arguments{2});
end
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'examples'));
feeder = sample_feeder();
base = 12660;  % V
V0 = 1.03 * base * ones(35, 1);
n = 2e5;
common = [0.92 0.44; 0.98 0; 1.02 0; 1.08 -0.44];
steep = [1 + (common(:, 1) - 1) / 10, common(:, 2)];
plant = struct('Kind', 'generation', 'Size', [0 5e6], 'Nodes', 1:34, 'Units', 1);
ways = {'without control', [];
        'volt-var, Category B', common;
        'volt-var, 10x as steep', steep};
plans = cell(1, size(ways, 1));
for w = 1:size(ways, 1)
    unit = plant;
    if ~isempty(ways{w, 2})
        unit.VoltVar = ways{w, 2};
    end
    [~, ~, plans{w}] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, ...
                                         'Add', unit, 'Seed', 1);
end
fprintf('%s, %d cases, %d turns\n', strtrim(regexprep(fileread('/proc/cpuinfo'), ...
        '(?s).*?model name\s*:\s*([^\n]*).*', '$1')), n, turns);
for threads = [1 0]
    options = {'BaseVoltage', base, 'Progress', false, 'Threads', threads};
    for w = 1:size(ways, 1)
        feedersweep_study(feeder.Z, plans{w}, V0, 2e4, options{:});  % warm-up: the pool, the arenas
    end
    best = inf(1, size(ways, 1));
    ratios = zeros(turns, size(ways, 1));
    results = cell(1, size(ways, 1));
    for turn = 1:turns
        took = zeros(1, size(ways, 1));
        for w = 1:size(ways, 1)
            started = tic;
            results{w} = feedersweep_study(feeder.Z, plans{w}, V0, n, options{:});
            took(w) = toc(started);
        end
        best = min(best, took);
        ratios(turn, :) = took / took(1);
    end
    for w = 1:size(ways, 1)
        r = results{w};
        converged = 1;
        solves = 1;
        if isfield(r, 'controlSolves')
            converged = 1 - numel(r.uncontrolled) / n;
            solves = mean(r.controlSolves);
        end
        fprintf(['threads %d  %-24s best %6.3f s  ratio to without %5.2f (turns %s)  converged %.4f  ', ...
                 'mean solves %.2f  highest voltage %.4f pu\n'], threads, ways{w, 1}, best(w), median(ratios(:, w)), ...
                mat2str(ratios(:, w).', 3), converged, solves, max(r.nodeMaxVoltage));
    end
end
