% Octave's side of bench/octave_calls.sh: the ordinary call
% [S, V, I] = feedersweep(Z, spare, loads, V0, n, threads) of the module in
% MODULE_DIR on the cases write_cases wrote to FILE (complex impedances,
% loads and start voltages, as the stand-in host's), threads = 1 and 0 in
% turns, ROUNDS rounds. Prints, for each, the lowest and the median
% milliseconds per call, labelled LABEL.
%   octave-cli bench/octave_calls.m FILE COUNT ROUNDS MODULE_DIR LABEL
% With FILE "peak" instead: one call of COUNT cases with real loads and one
% start for every case, and how much it raised the process's peak resident
% memory (VmHWM) against its inputs and three outputs.
arguments = argv();
[file, count, rounds, moduleFolder, label] = deal(arguments{1}, str2double(arguments{2}), ...
                                                  str2double(arguments{3}), arguments{4}, arguments{5});
addpath(moduleFolder);
kib = @(field) str2double(regexp(fileread('/proc/self/status'), [field ':\s*(\d+)'], 'tokens', 'once'){1});
if strcmp(file, 'peak')
    feedersweep(complex(0.3 * ones(34, 1), 0.2), [], 1e4 * ones(35, 1), 12660 * ones(35, 1), 1);  % loaded
    before = kib('VmHWM');
    loads = 1e4 * (1 + 0.1 * sin((1:35)' * (1:count) / count));
    Z = complex(0.3 * ones(34, 1), 0.2);
    V0 = 12660 * ones(35, 1);
    [S, V, I] = feedersweep(Z, [], loads, V0, count, 0);
    raised = (kib('VmHWM') - before) / 1024;
    held = (numel(loads) * 8 + (numel(S) + numel(V) + numel(I)) * 16 + (numel(Z) * 16 + numel(V0) * 8)) / 2^20;
    printf('%-28s %8d  peak raised by %6.0f MiB; inputs and outputs %6.0f MiB (%.3fx)\n', label, count, raised, ...
           held, raised / held);
    exit(0);
end
fid = fopen(file, 'r');
raw = fread(fid, Inf, 'double');
fclose(fid);
Z = complex(raw(1:2:68), raw(2:2:68));
part = @(k) reshape(raw(68 + (k - 1) * 35 * count + (1:35 * count)), 35, count);
loads = complex(part(1), part(2));
V0 = complex(part(3), part(4));
clear raw
threads = [1 0];
times = zeros(rounds, 2);
for round = 1:rounds
    for t = 1:2
        started = tic;
        [S, V, I] = feedersweep(Z, [], loads, V0, count, threads(t));
        times(round, t) = toc(started) * 1e3;
        clear S V I
    end
end
times = sort(times, 1);
for t = 1:2
    printf('%-28s %8d  threads=%d  lowest %9.2f ms  median %9.2f ms\n', label, count, threads(t), times(1, t), ...
           times(ceil((rounds + 1) / 2), t));
end
