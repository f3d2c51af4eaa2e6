% The study file's cost against the disk's: a million-case study saved with
% 'Output' against the same study without it (what the save and its check
% add), a plain write and read back of as many bytes in this process, and
% loading the file against a plain read of it. Rounds in turns.
%   octave-cli bench/study_file.m MODULE_DIR [ROUNDS [FOLDER]]
% FOLDER (default a fresh one under tempdir) is where the files go: give one
% on the disk the studies write to.
arguments = argv();
addpath(arguments{1});
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'examples'));
rounds = 3;
if numel(arguments) >= 2
    rounds = str2double(arguments{2});
end
folder = tempname();
if numel(arguments) >= 3
    folder = fullfile(arguments{3}, sprintf('study-file-%d', getpid()));
end
mkdir(folder);
confirm_recursive_rmdir(false);
removeFolder = onCleanup(@() rmdir(folder, 's'));
feeder = sample_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));
solar = struct('Kind', 'generation', 'Size', [0 2e6], 'Profile', sun, 'Units', [1 3]);
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, ...
                                 'Spread', [0.9 1.1], 'Add', solar, 'Seed', 1);
V0 = feeder.sourceVoltage * ones(35, 1);
n = 1e6;
study = @(varargin) feedersweep_study(feeder.Z, plan, V0, n, 'Progress', false, varargin{:});
study();  % warm-up: the engine loaded, its threads started
file = fullfile(folder, 'r.mat');
fprintf('%d hardware threads, %s\n', nproc(), strtrim(regexprep(fileread('/proc/cpuinfo'), ...
        '(?s).*?model name\s*:\s*([^\n]*).*', '$1')));
for round = 1:rounds
    started = tic;
    r = study();
    alone = toc(started);
    started = tic;
    r = study('Output', file);
    saved = toc(started);
    info = dir(file);
    started = tic;
    loaded = load(file);
    loading = toc(started);
    bytes = zeros(1, ceil(info.bytes / 8));
    plain = fullfile(folder, 'plain');
    started = tic;
    handle = fopen(plain, 'w');
    fwrite(handle, bytes, 'double');
    fclose(handle);
    handle = fopen(plain, 'r');
    back = fread(handle, Inf, 'double=>double');
    fclose(handle);
    writeRead = toc(started);
    started = tic;
    handle = fopen(file, 'r');
    back = fread(handle, Inf, 'uint8=>uint8');
    fclose(handle);
    reading = toc(started);
    clear back bytes loaded
    delete(plain);
    fprintf(['round %d: %.1f MB; study %.3f s, with Output %.3f s: the save %.3f s, %.2fx a plain write and ', ...
             'read (%.3f s); load %.3f s, %.2fx a plain read (%.3f s)\n'], round, info.bytes / 1e6, alone, saved, ...
            saved - alone, (saved - alone) / writeRead, writeRead, loading, loading / reading, reading);
end
