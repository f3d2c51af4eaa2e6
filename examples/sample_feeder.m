function feeder = sample_feeder(seed)
%SAMPLE_FEEDER  The sample data set for feedersweep's fixed 35-node feeder.
%   FEEDER = SAMPLE_FEEDER returns a 12.66 kV urban feeder: branch impedances
%   of 0.1-1.5 ohm per phase (X/R 0.5-1.5), node loads of 30-280 kVA at
%   power factor 0.85-0.98 lagging, and load profiles. SAMPLE_FEEDER(SEED)
%   draws another feeder from the same ranges. The numbers are those of the
%   C++ sample data (the same generator, bit for bit), so every example and
%   benchmark of the project solves the same feeder.
%
%   Fields of FEEDER:
%     sourceVoltage  12660 (V, line to line)
%     Z              34 x 1 branch impedances, ohm per phase (row b+1 is branch b)
%     peakLoad       35 x 1 node loads at the daily peak, VA three-phase
%                    (row 1 is the source node, which carries none)
%     dayLevel       1 x 24 load level of each hour, as a fraction of the peak
%     yearLevel      1 x 8760 load level of each hour of a year: the daily
%                    profile, 10 % above it in mid-winter and 10 % below it
%                    in mid-summer, 15 % lower on the two weekend days of
%                    each week
%     ampacity       34 x 1 illustrative branch ratings, A per phase (not a
%                    real feeder's)

if nargin < 1
    seed = 1;
end
% A 64-bit linear congruential generator (Knuth's MMIX constants) held as
% four 16-bit limbs, least significant first, so that every product and sum
% below is an exact integer in double precision.
state = [31765 32586 31161 40503];  % 0x9E3779B97F4A7C15
state(1) = bitxor(state(1), seed);

feeder.sourceVoltage = 12660;
feeder.Z = complex(zeros(34, 1));
for b = 1:34
    [state, resistance] = uniform(state, 0.1, 1.5);
    [state, ratio] = uniform(state, 0.5, 1.5);
    feeder.Z(b) = complex(resistance, resistance * ratio);
end
feeder.peakLoad = complex(zeros(35, 1));
for k = 2:35
    [state, apparent] = uniform(state, 30e3, 280e3);
    [state, powerFactor] = uniform(state, 0.85, 0.98);
    feeder.peakLoad(k) = complex(apparent * powerFactor, apparent * sqrt(1 - powerFactor * powerFactor));
end

feeder.dayLevel = [0.46 0.42 0.40 0.40 0.42 0.50 0.62 0.74 0.80 0.78 0.76 0.76 ...
                   0.78 0.76 0.74 0.76 0.82 0.92 1.00 0.98 0.90 0.78 0.64 0.52];
day = floor((0:8759) / 24);
season = 1 + 0.1 * cos(2 * pi * (day - 15) / 365);
weekend = 1 - 0.15 * (mod(day, 7) >= 5);
feeder.yearLevel = repmat(feeder.dayLevel, 1, 365) .* season .* weekend;
% Illustrative ratings, not a real feeder's: A per phase, branch b at row
% b+1, 400 A out of the substation, 250 A where a branch feeds others, 120 A
% on the last branches, for studies asking 'Ampacity'.
feeder.ampacity = 120 * ones(34, 1);
feeder.ampacity([3 4 5 19]) = 250;
feeder.ampacity(1) = 400;
end

function [state, value] = uniform(state, low, high)
% Advances the generator and maps its top 53 bits onto [low, high).
multiplier = [32557 19605 62509 22609];  % 6364136223846793005
increment = [33103 63335 31614 5125];    % 1442695040888963407
limbs = increment;
for i = 1:4
    for j = 1:5 - i
        limbs(i + j - 1) = limbs(i + j - 1) + state(i) * multiplier(j);
    end
end
for k = 1:4
    carry = floor(limbs(k) / 65536);
    limbs(k) = limbs(k) - carry * 65536;
    if k < 4
        limbs(k + 1) = limbs(k + 1) + carry;
    end
end
state = limbs;
top53 = floor(state(1) / 2048) + state(2) * 2^5 + state(3) * 2^21 + state(4) * 2^37;
value = low + (high - low) * (top53 * 2^-53);
end
