% The time feedersweep_cases takes to make a study's loads: a million cases
% of the sample feeder in chunks of 10,000 (feedersweep_study's default), for
% a profile alone, with one unit per case, with a spread over the 35 nodes,
% and the draws alone (drawnOf, as a Reduce reads them). Prints one line
% each: seconds per million cases and microseconds per case.
%   octave-cli bench/cases_speed.m MODULE_DIR
arguments = argv();
addpath(arguments{1});
addpath(fullfile(fileparts(mfilename('fullpath')), '..', 'examples'));
feeder = sample_feeder();
solar = struct('Kind', 'generation', 'Size', [0 5e6], 'Profile', max(0, sin(pi * ((0:23) - 6) / 12)));
profile = {feeder.peakLoad, 'Profile', feeder.yearLevel, 'Cycle', true, 'Seed', 1};
[withUnit, drawnOf] = feedersweep_cases(profile{:}, 'Add', solar);
ways = {'profile alone', feedersweep_cases(profile{:})
        'profile and one unit', withUnit
        'profile and a spread', feedersweep_cases(profile{:}, 'Spread', [0.8 1.2])
        'profile, spread, one unit', feedersweep_cases(profile{:}, 'Spread', [0.8 1.2], 'Add', solar)
        'draws of one unit alone', drawnOf};
n = 1e6;
chunk = 1e4;
for w = 1:size(ways, 1)
    started = tic;
    for first = 1:chunk:n
        made = ways{w, 2}(first, chunk);
    end
    seconds = toc(started);
    fprintf('%-28s %6.2f s per million cases  %5.2f us per case\n', ways{w, 1}, seconds, seconds / n * 1e6);
end
