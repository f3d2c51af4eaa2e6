function [loadsOf, solarOf] = hosting_capacity_cases(seed)
%HOSTING_CAPACITY_CASES  The cases of a Monte Carlo hosting-capacity study.
%   [loadsOf, solarOf] = HOSTING_CAPACITY_CASES(SEED) returns two handles
%   for FEEDERSWEEP_STUDY on the sample feeder (sample_feeder.m):
%     loadsOf(first, count)  the 35 x count node loads (VA) of cases first
%                            .. first+count-1
%     solarOf(first, count)  2 x count: each case's installed solar power
%                            (kW) and its node as a row of V (2 to 35)
%   Case j is an hour drawn from the sample year, every node's load varied
%   by up to 20 % about its level in that hour, and one solar plant of 0 to
%   5 MW at a drawn node, giving its rating times the sun's height times a
%   drawn clearness (0.2 to 1) at unity power factor. The random numbers
%   of a case depend only on SEED and the case's number, never on the
%   chunk or slice it is made in: they are drawn in blocks of 5000 cases,
%   each from the generator seeded with SEED and the block's number. The
%   caller's random generator state is restored after each call.

feeder = sample_feeder();
loadsOf = @(first, count) loads_of(feeder, seed, first, count);
solarOf = @(first, count) solar_of(seed, first, count);
end

function loads = loads_of(feeder, seed, first, count)
% Load levels from the drawn hours, varied per node, less the solar output.
hourDraw = draws(seed, 1, 35, first, count);
hour = 1 + floor(8760 * hourDraw(1, :));
variation = 0.8 + 0.4 * hourDraw(2:35, :);
loads = [zeros(1, count); (feeder.peakLoad(2:35) * feeder.yearLevel(hour)) .* variation];
solarDraw = draws(seed, 2, 3, first, count);
solar = solar_from(solarDraw);
hourOfDay = mod(hour - 1, 24);
sun = max(0, sin(pi * (hourOfDay - 6) / 12));
output = 1e3 * solar(1, :) .* sun .* (0.2 + 0.8 * solarDraw(3, :));  % W
at = sub2ind(size(loads), solar(2, :), 1:count);
loads(at) = loads(at) - output;
end

function solar = solar_of(seed, first, count)
solar = solar_from(draws(seed, 2, 3, first, count));
end

function solar = solar_from(solarDraw)
% Rating (kW) and node row of each case's solar plant.
solar = [5000 * solarDraw(1, :); 2 + floor(34 * solarDraw(2, :))];
end

function values = draws(seed, stream, rows, first, count)
% ROWS uniform numbers per case for cases first..first+count-1 of one
% stream, drawn block by block so that a case's numbers never depend on
% where a chunk starts.
blockSize = 5000;
saved = rng();
restore = onCleanup(@() rng(saved));
firstBlock = floor((first - 1) / blockSize);
lastBlock = floor((first + count - 2) / blockSize);
blocks = cell(1, lastBlock - firstBlock + 1);
for b = firstBlock:lastBlock
    rng(mod(seed * 7919 + stream * 1000003 + b, 2^32), 'twister');
    blocks{b - firstBlock + 1} = rand(rows, blockSize);
end
values = [blocks{:}];
offset = first - 1 - firstBlock * blockSize;
values = values(:, offset + (1:count));
end
