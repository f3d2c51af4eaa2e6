function loadsOf = year_cases(seed)
%YEAR_CASES  The hours of the sample year, each node's load varied by day.
%   loadsOf = YEAR_CASES(SEED) returns a handle for FEEDERSWEEP_STUDY:
%   loadsOf(first, count) gives the 35 x count node loads (VA) of hours
%   first .. first+count-1 of the sample year (sample_feeder.m; hour 1 is
%   the first hour of the year): each node's peak load times the hour's
%   level times a factor of 0.9 to 1.1 drawn for the node and the day, from
%   the generator seeded with SEED and the day's number. An hour's loads
%   therefore never depend on the chunk or slice it is made in. The
%   caller's random generator state is restored after each call.

feeder = sample_feeder();
loadsOf = @(first, count) loads_of(feeder, seed, first:first + count - 1);
end

function loads = loads_of(feeder, seed, hours)
days = floor((hours - 1) / 24) + 1;
firstDay = days(1);
saved = rng();
restore = onCleanup(@() rng(saved));
factor = zeros(34, days(end) - firstDay + 1);
for day = firstDay:days(end)
    rng(mod(seed * 7919 + day, 2^32), 'twister');
    factor(:, day - firstDay + 1) = 0.9 + 0.2 * rand(34, 1);
end
loads = [zeros(1, numel(hours)); (feeder.peakLoad(2:35) * feeder.yearLevel(hours)) .* factor(:, days - firstDay + 1)];
end
