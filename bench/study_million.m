% One way of solving the million cases of the hosting-capacity example
% (examples/hosting_capacity_cases.m), timed, with the process's peak
% resident memory; bench/study_million.sh runs each way in a process of its
% own and prints them side by side.
%   octave-cli bench/study_million.m MODULE_DIR study [CHUNK_SIZE] [CASES]
%   octave-cli bench/study_million.m MODULE_DIR direct [CASES]
% Prints one line: way, cases, seconds (making the cases, solving, reducing,
% total) and the peak resident memory (VmHWM, MB).
arguments = argv();
addpath(arguments{1});
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'examples'));
way = arguments{2};
feeder = sample_feeder();
loadsOf = hosting_capacity_cases(1);
V0 = 1.03 * feeder.sourceVoltage * ones(35, 1);
switch way
    case 'study'
        chunkSize = 10000;
        if numel(arguments) >= 3
            chunkSize = str2double(arguments{3});
        end
        n = 1e6;
        if numel(arguments) >= 4
            n = str2double(arguments{4});
        end
        started = tic;
        r = feedersweep_study(feeder.Z, loadsOf, V0, n, 'ChunkSize', chunkSize, ...
                              'BaseVoltage', feeder.sourceVoltage);
        total = toc(started);
        parts = [NaN NaN NaN];
        way = sprintf('study, chunks of %d', chunkSize);
    case 'direct'
        n = 1e6;
        if numel(arguments) >= 3
            n = str2double(arguments{3});
        end
        started = tic;
        loads = loadsOf(1, n);
        made = toc(started);
        [S, V, I, passes, change] = feedersweep(feeder.Z, [], loads, V0, n, 0);
        solved = toc(started);
        % The same figures per case as the study's.
        perUnit = abs(V) / feeder.sourceVoltage;
        [minVoltage, minVoltageNode] = min(perUnit, [], 1);
        [maxVoltage, maxVoltageNode] = max(perUnit, [], 1);
        nodeMinVoltage = min(perUnit, [], 2);
        nodeMaxVoltage = max(perUnit, [], 2);
        losses = S(1, :) - sum(loads, 1);
        settled = change < 1e-6;
        total = toc(started);
        parts = [made, solved - made, total - solved];
        way = 'one direct call';
end
status = fileread('/proc/self/status');
peak = str2double(regexp(status, 'VmHWM:\s*(\d+)', 'tokens', 'once'){1}) / 1024;
fprintf('%-24s %8d cases  make %6.2f s  call %6.2f s  reduce %6.2f s  total %6.2f s  peak RSS %6.0f MB\n', ...
        way, n, parts, total, peak);
