% One way of solving the million cases of the hosting-capacity example
% (examples/hosting_capacity_study.m, its cases without the Reduce), timed, with the process's peak
% resident memory; bench/study_million.sh runs each way in a process of its
% own and prints them side by side.
%   octave-cli bench/study_million.m MODULE_DIR study [CHUNK_SIZE]
%   octave-cli bench/study_million.m MODULE_DIR direct
% FEEDERSWEEP_STUDY_FOLDER, when set, names a folder of study functions put
% before the module's (another version's, to compare), and
% FEEDERSWEEP_STUDY_LABEL the name its line is printed with.
% Prints one line: way, cases, seconds (in all, and for the direct call its
% parts: making the cases, the call, the per-case figures) and the peak
% resident memory (VmHWM, MB).
arguments = argv();
addpath(arguments{1});
if ~isempty(getenv('FEEDERSWEEP_STUDY_FOLDER'))
    addpath(getenv('FEEDERSWEEP_STUDY_FOLDER'));
end
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'examples'));
way = arguments{2};
feeder = sample_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));
solar = struct('Kind', 'generation', 'Size', [0 5e6], 'Nodes', 1:34, 'Profile', sun);
loadsOf = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, 'Add', solar, 'Seed', 1);
V0 = 1.03 * feeder.sourceVoltage * ones(35, 1);
n = 1e6;
switch way
    case 'study'
        options = {};
        way = 'study, default chunks';
        if ~isempty(getenv('FEEDERSWEEP_STUDY_LABEL'))
            way = getenv('FEEDERSWEEP_STUDY_LABEL');
        end
        if numel(arguments) >= 3
            options = {'ChunkSize', str2double(arguments{3})};
            way = sprintf('study, chunks of %s', arguments{3});
        end
        started = tic;
        r = feedersweep_study(feeder.Z, loadsOf, V0, n, 'BaseVoltage', feeder.sourceVoltage, options{:});
        total = toc(started);
    case 'direct'
        started = tic;
        loads = loadsOf(1, n);
        made = toc(started);
        [S, V, I, passes, change] = feedersweep(feeder.Z, [], loads, V0, n, 0);
        solved = toc(started);
        % The same figures per case as the study's (NaN cases aside); row k
        % of perUnit is node k.
        perUnit = abs(V(2:35, :)) / feeder.sourceVoltage;
        [minVoltage, minVoltageNode] = min(perUnit, [], 1);
        [maxVoltage, maxVoltageNode] = max(perUnit, [], 1);
        nodeMinVoltage = min(perUnit, [], 2);
        nodeMaxVoltage = max(perUnit, [], 2);
        losses = S(1, :) - sum(loads, 1);
        settled = change < 1e-6;
        total = toc(started);
        way = 'one direct call';
end
status = fileread('/proc/self/status');
peak = str2double(regexp(status, 'VmHWM:\s*(\d+)', 'tokens', 'once')) / 1024;
if strcmp(arguments{2}, 'study')
    fprintf('%-28s %d cases  total %6.2f s                                    peak RSS %5.0f MB\n', way, n, ...
            total, peak);
else
    fprintf('%-28s %d cases  total %6.2f s (make %5.2f s, call %5.2f s, figures %5.2f s)  peak RSS %5.0f MB\n', ...
            way, n, total, made, solved - made, total - solved, peak);
end
