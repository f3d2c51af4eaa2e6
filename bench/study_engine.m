% One way of running the million-case Monte Carlo of a year (the sample
% feeder's hours cycled, a +-10% spread on every node, solar units at drawn
% nodes), timed, with the process's resident memory before it and its peak;
% bench/study_engine.sh runs each way in a process of its own, in turns.
%   octave-cli bench/study_engine.m MODULE_DIR WAY THREADS UNITS
% WAY: study (feedersweep_study given the plan), warm (the same after a
% warm-up study of 100,000 cases in the same process, untimed: the pool
% started, the memory allocator's arenas grown), limits and change (warm
% with the sample feeder's 'Ampacity' and 'ReverseFlow' 0, or with
% 'VoltageChange' 0.03), handle (given the loads
% handle), direct (the loads made beforehand, then one five-output call of
% feedersweep, the call alone timed), cases (loadsOf over every case in
% chunks of 10,000, on THREADS threads). UNITS: 2, or 1-3 (a number drawn
% per case).
% FEEDERSWEEP_STUDY_FOLDER, when set, names a folder of study functions put
% before the module's (another version's), FEEDERSWEEP_STUDY_LABEL the name
% its line is printed with.
arguments = argv();
addpath(arguments{1});
label = '';
if ~isempty(getenv('FEEDERSWEEP_STUDY_FOLDER'))
    addpath(getenv('FEEDERSWEEP_STUDY_FOLDER'));
    label = [' ' getenv('FEEDERSWEEP_STUDY_LABEL')];
end
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'examples'));
way = arguments{2};
threads = str2double(arguments{3});
units = arguments{4};
feeder = sample_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));
solar = struct('Kind', 'generation', 'Size', [0 2e6], 'Profile', sun, 'Units', 2);
if strcmp(units, '1-3')
    solar.Units = [1 3];
end
options = {feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, 'Spread', [0.9 1.1], 'Add', solar, 'Seed', 1};
if nargout('feedersweep_cases') >= 3
    [loadsOf, ~, plan] = feedersweep_cases(options{:});
    makeChunk = @(first) loadsOf(first, 1e4, threads);
else
    % The m-code of an older version makes the cases on this thread only.
    loadsOf = feedersweep_cases(options{:});
    plan = loadsOf;
    makeChunk = @(first) loadsOf(first, 1e4);
end
V0 = feeder.sourceVoltage * ones(35, 1);
n = 1e6;
resident = @() str2double(regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', 'tokens', 'once')) / 1024;
before = resident();
switch way
    case {'study', 'warm', 'limits', 'change'}
        limits = {};
        if strcmp(way, 'limits')
            limits = {'Ampacity', feeder.ampacity, 'ReverseFlow', 0};
        elseif strcmp(way, 'change')
            limits = {'VoltageChange', 0.03};
        end
        if ~strcmp(way, 'study')
            feedersweep_study(feeder.Z, plan, V0, 1e5, 'Threads', threads, 'Progress', false, limits{:});
            before = resident();
        end
        started = tic;
        r = feedersweep_study(feeder.Z, plan, V0, n, 'Threads', threads, 'Progress', false, limits{:});
        seconds = toc(started);
    case 'handle'
        started = tic;
        r = feedersweep_study(feeder.Z, loadsOf, V0, n, 'Threads', threads, 'Progress', false);
        seconds = toc(started);
    case 'direct'
        loads = complex(zeros(35, n));
        for first = 1:1e4:n
            loads(:, first:first + 1e4 - 1) = loadsOf(first, 1e4);
        end
        before = resident();
        started = tic;
        [S, V, I, passes, change] = feedersweep(feeder.Z, [], loads, V0, n, threads);
        seconds = toc(started);
    case 'cases'
        started = tic;
        for first = 1:1e4:n
            made = makeChunk(first);
        end
        seconds = toc(started);
end
peak = str2double(regexp(fileread('/proc/self/status'), 'VmHWM:\s*(\d+)', 'tokens', 'once')) / 1024;
fprintf('%-8s%-22s threads %2d  units %-3s  %7.3f s  RSS before %5.0f MB, peak %5.0f MB\n', way, label, threads, ...
        units, seconds, before, peak);
