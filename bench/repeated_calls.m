function repeated_calls(moduleFolder, cases, calls, hours)
%REPEATED_CALLS  Time and resident-memory growth of repeated calls in one
%   session: REPEATED_CALLS(MODULEFOLDER, CASES, CALLS) calls the module in
%   MODULEFOLDER CALLS times on CASES cases of the sample year (complex
%   loads and start voltages of 35 x CASES, threads = 0) and prints the time
%   and how much the process grew. The cases repeat the first HOURS hours of
%   the year (default 1000; 8760 takes the whole year). Run each
%   measurement in a fresh process:
%     octave-cli --no-history --eval "addpath('bench'); repeated_calls('build/linux/octave', 10000, 200)"
here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'examples'), fullfile(here, '..', 'tests', 'octave'), moduleFolder);
feeder = sample_feeder();
if nargin < 4
    hours = 1000;
end
levels = feeder.yearLevel(1 + mod(0:cases - 1, hours));
[Z, loads, V0] = sample_inputs(levels);
before = resident_kib();
started = tic;
for k = 1:calls
    [S, V, I] = feedersweep(Z, [], loads, V0, cases, 0); %#ok<ASGLU>
    clear S V I
end
fprintf('%d calls of %d cases: %.2f s, resident memory grew by %.0f MiB\n', calls, cases, toc(started), ...
        (resident_kib() - before) / 1024);
end

function kib = resident_kib()
field = regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)\s*kB', 'tokens', 'once');
kib = str2double(field{1});
end
