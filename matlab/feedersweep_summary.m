function s = feedersweep_summary(r, varargin)
%FEEDERSWEEP_SUMMARY  The figures every study reports, from a study's result.
%   s = FEEDERSWEEP_SUMMARY(r) summarises a result of FEEDERSWEEP_STUDY (one
%   run, a slice, or slices joined by FEEDERSWEEP_MERGE): how many cases
%   fall below and above a voltage band and the worst of each, percentiles
%   of the per-case lowest and highest voltages, the losses, and how many
%   cases did not settle. FEEDERSWEEP_SUMMARY(r) with no output prints it
%   as a short table.
%   s = FEEDERSWEEP_SUMMARY(r, Name, Value, ...) sets options.
%
%   Every figure is over the counted cases: those that settled and hold no
%   NaN. The others are only counted (unsettled, withNaN); their numbers
%   are in r.unsettled and r.withNaN. Voltages are per unit of the study's
%   base, over the load nodes 1 to 34 (see FEEDERSWEEP_STUDY); cases are
%   numbered 1 to n and nodes 0 to 34, as in the study's result.
%
%   Options (names in any case):
%     'Band'          [low high], the voltage band, per unit; default
%                     [0.95 1.05]. A case is below it when its minVoltage
%                     < low, above it when its maxVoltage > high (a case
%                     can be both)
%     'HoursPerCase'  the time each case stands for, h: the energies drawn
%                     and lost are given then (a year of hours: 1);
%                     default none
%     'Percentiles'   the percentiles of the per-case extremes, in
%                     percent, increasing; default [0 1 5 50 95 99 100].
%                     The p-th percentile of N sorted values x(1..N) takes
%                     x(i) as the 100(i - 0.5)/N-th and interpolates
%                     linearly between them (x(1) and x(N) outside), as
%                     MATLAB's prctile does
%
%   Fields of s:
%     cases              [first last], the result's cases
%     caseCount          the number of cases
%     elapsed            the seconds the run took (of a merged result, the
%                        sum of its slices' times)
%     counted            the cases the figures are over
%     unsettled          the number of cases that did not settle
%     withNaN            the number whose voltages hold a NaN (these do
%                        not settle either)
%     band               [low high], per unit
%     belowCount         counted cases below the band
%     belowShare         belowCount / counted
%     belowWorstCase     the case with the lowest minVoltage below the band
%                        (NaN when none is below)
%     belowWorstNode     its node (minVoltageNode), 1 to 34
%     belowWorstVoltage  its minVoltage, per unit
%     aboveCount, aboveShare, aboveWorstCase, aboveWorstNode,
%     aboveWorstVoltage  the same above the band, by the highest maxVoltage
%     percentiles        the levels, percent
%     minVoltagePercentiles  those percentiles of the counted cases'
%                        minVoltage, per unit
%     maxVoltagePercentiles  of their maxVoltage
%     lossesTotal        the active losses summed over the counted cases, W
%     lossesPerCase      their mean, W
%     lossesLargest      the largest, W, and lossesLargestCase its case
%     hoursPerCase       as given, or [] (then the energies are NaN)
%     energyDrawn        the active energy drawn from the source over the
%                        counted cases, MWh: sum(real(sourcePower)) times
%                        hoursPerCase / 1e6
%     energyLost         the energy lost, MWh
%
%   Errors have identifiers feedersweep:summary:NAME: input (r is not a
%   result of FEEDERSWEEP_STUDY), Band, HoursPerCase, Percentiles, option.
%
%   Example: a day of hours, summarised and printed.
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));    % ohm
%     peak = [0; (50e3 + 50e3 * rand(34, 1)) * (0.95 + 0.31i)];  % VA
%     loads = peak * (0.6 + 0.4 * sin(pi * (0:23) / 23));
%     r = feedersweep_study(Z, loads, 12660 * ones(35, 1), 24);
%     s = feedersweep_summary(r, 'Band', [0.97 1.03], 'HoursPerCase', 1);
%     shareLow = s.belowShare;                  % of the hours
%     feedersweep_summary(r, 'HoursPerCase', 1) % prints the table
%
%   See also FEEDERSWEEP_STUDY, FEEDERSWEEP_MERGE.

if nargin < 1
    error('feedersweep:summary:input', 'feedersweep_summary needs a result of feedersweep_study.');
end
check_result(r);
options = read_options(varargin);

first = r.cases(1);
counted = r.settled(:).' & ~isnan(r.minVoltage(:).');
low = options.Band(1);
high = options.Band(2);
s.cases = r.cases;
s.caseCount = numel(r.settled);
s.elapsed = NaN;
if isfield(r, 'elapsed')
    s.elapsed = r.elapsed;
end
s.counted = sum(counted);
s.unsettled = numel(r.unsettled);
s.withNaN = numel(r.withNaN);
s.band = options.Band;

lowest = r.minVoltage(:).';
lowest(~counted) = NaN;
highest = r.maxVoltage(:).';
highest(~counted) = NaN;
below = lowest < low;
above = highest > high;
s.belowCount = sum(below);
s.belowShare = s.belowCount / s.counted;
[worst, at] = min(lowest);
[s.belowWorstCase, s.belowWorstNode, s.belowWorstVoltage] = worst_case(any(below), first, at, r.minVoltageNode, worst);
s.aboveCount = sum(above);
s.aboveShare = s.aboveCount / s.counted;
[worst, at] = max(highest);
[s.aboveWorstCase, s.aboveWorstNode, s.aboveWorstVoltage] = worst_case(any(above), first, at, r.maxVoltageNode, worst);

s.percentiles = options.Percentiles;
s.minVoltagePercentiles = percentiles(lowest(counted), options.Percentiles);
s.maxVoltagePercentiles = percentiles(highest(counted), options.Percentiles);

lost = real(r.losses(:).');
drawn = real(r.sourcePower(:).');
s.lossesTotal = sum(lost(counted));
s.lossesPerCase = s.lossesTotal / s.counted;
lost(~counted) = NaN;
s.lossesLargest = NaN;
s.lossesLargestCase = NaN;
if s.counted > 0
    [s.lossesLargest, at] = max(lost);
    s.lossesLargestCase = first - 1 + at;
end
s.hoursPerCase = options.HoursPerCase;
s.energyDrawn = NaN;
s.energyLost = NaN;
if ~isempty(options.HoursPerCase)
    s.energyDrawn = sum(drawn(counted)) * options.HoursPerCase / 1e6;
    s.energyLost = s.lossesTotal * options.HoursPerCase / 1e6;
end

if nargout == 0
    print_summary(s, r);
    clear s
end
end

function check_result(r)
% Refuses what is not a study's result before any figure is taken: the
% fields the summary reads, of the classes a study gives and one element
% per case.
needed = {'cases', 'totalCases', 'settled', 'minVoltage', 'minVoltageNode', 'maxVoltage', 'maxVoltageNode', ...
          'sourcePower', 'losses', 'unsettled', 'withNaN'};
if ~(isstruct(r) && isscalar(r) && all(isfield(r, needed)))
    error('feedersweep:summary:input', 'feedersweep_summary needs a result of feedersweep_study; given %s.', ...
          describe(r));
end
cases = r.cases;
if ~(isa(cases, 'double') && isreal(cases) && numel(cases) == 2 && all(cases == round(cases)) ...
     && cases(2) >= cases(1) - 1)
    error('feedersweep:summary:input', 'r is not a result of feedersweep_study: its cases are %s.', describe(cases));
end
m = cases(2) - cases(1) + 1;
for name = {'settled', 'minVoltage', 'minVoltageNode', 'maxVoltage', 'maxVoltageNode', 'sourcePower', 'losses'}
    value = r.(name{1});
    if ~((isnumeric(value) || islogical(value)) && ~issparse(value) && numel(value) == m)
        error('feedersweep:summary:input', ['r is not a result of feedersweep_study: its %s is %s, for %d ', ...
              'cases.'], name{1}, describe(value), m);
    end
end
for name = {'unsettled', 'withNaN'}
    if ~isnumeric(r.(name{1}))
        error('feedersweep:summary:input', 'r is not a result of feedersweep_study: its %s is %s.', name{1}, ...
              describe(r.(name{1})));
    end
end
end

function [worstCase, node, voltage] = worst_case(found, first, at, nodes, value)
worstCase = NaN;
node = NaN;
voltage = NaN;
if found
    worstCase = first - 1 + at;
    node = nodes(at);
    voltage = value;
end
end

function values = percentiles(x, levels)
% Linear interpolation between sorted values, the i-th of N at the
% 100(i - 0.5)/N-th percentile.
values = NaN(size(levels));
N = numel(x);
if N == 0
    return
end
x = sort(x);
position = min(max(N * levels / 100 + 0.5, 1), N);
below = floor(position);
above = min(below + 1, N);
fraction = position - below;
values = x(below) + fraction .* (x(above) - x(below));
values(fraction == 0) = x(below(fraction == 0));
end

function print_summary(s, r)
% The summary as a short table, in the numbering of the result.
solved = sprintf('%d cases, solved in %.2f s', s.caseCount, s.elapsed);
if s.unsettled == 0
    fprintf('Study of cases %d..%d (%s): all settled.\n', s.cases(1), s.cases(2), solved);
else
    shown = 5;  % case numbers named
    listed = sprintf('%d, ', r.unsettled(1:min(end, shown)));
    listed = listed(1:end - 2);
    if s.unsettled > shown
        listed = [listed ', ...'];
    end
    fprintf(['Study of cases %d..%d (%s): %d did not settle (%d hold NaN): cases %s; ', ...
             'the figures below leave them out.\n'], s.cases(1), s.cases(2), solved, s.unsettled, ...
            s.withNaN, listed);
end
fprintf('Voltage band %.4g-%.4g pu, over load nodes 1-34:\n', s.band(1), s.band(2));
fprintf('                   cases     share     worst case   node   voltage (pu)\n');
print_band_row(sprintf('below %.4g', s.band(1)), s.belowCount, s.belowShare, s.belowWorstCase, ...
               s.belowWorstNode, s.belowWorstVoltage);
print_band_row(sprintf('above %.4g', s.band(2)), s.aboveCount, s.aboveShare, s.aboveWorstCase, ...
               s.aboveWorstNode, s.aboveWorstVoltage);
fprintf('Per-case extremes (pu), percentile:\n');
fprintf('  %-14s', '');
fprintf('%8.4g', s.percentiles);
fprintf('\n  %-14s', 'lowest');
fprintf('%8.4f', s.minVoltagePercentiles);
fprintf('\n  %-14s', 'highest');
fprintf('%8.4f', s.maxVoltagePercentiles);
fprintf('\n');
fprintf('Losses: %.2f kW per case on average, largest %.2f kW (case %d); %.3f MW summed over the %d cases.\n', ...
        s.lossesPerCase / 1e3, s.lossesLargest / 1e3, s.lossesLargestCase, s.lossesTotal / 1e6, s.counted);
if ~isempty(s.hoursPerCase)
    fprintf('Energy (%g h per case): %.1f MWh drawn, %.1f MWh lost (%.2f %%).\n', s.hoursPerCase, ...
            s.energyDrawn, s.energyLost, 100 * s.energyLost / s.energyDrawn);
end
end

function print_band_row(name, count, share, worstCase, node, voltage)
if isnan(worstCase)
    fprintf('  %-14s %9d  %7.2f %%   %12s   %4s   %12s\n', name, count, 100 * share, '-', '-', '-');
else
    fprintf('  %-14s %9d  %7.2f %%   %12d   %4d   %12.4f\n', name, count, 100 * share, worstCase, node, voltage);
end
end

function options = read_options(arguments)
% The options given as name-value pairs, checked, over their defaults.
options = struct('Band', [0.95 1.05], 'HoursPerCase', [], 'Percentiles', [0 1 5 50 95 99 100]);
[given, values] = option_pairs(arguments, fieldnames(options), 'feedersweep:summary');
for a = 1:numel(given)
    name = given{a};
    value = values{a};
    realNumbers = isnumeric(value) && isreal(value) && ~issparse(value) && all(isfinite(value(:)));
    switch name
        case 'Band'
            valid = realNumbers && isequal(size(value), [1 2]) && value(1) < value(2);
            expected = '[low high] per unit, low < high';
        case 'HoursPerCase'
            valid = realNumbers && isscalar(value) && value > 0;
            expected = 'a positive number of hours';
        case 'Percentiles'
            valid = realNumbers && isvector(value) && all(value >= 0 & value <= 100) && all(diff(value) > 0);
            expected = 'increasing percents from 0 to 100';
    end
    if ~valid
        error(['feedersweep:summary:' name], 'Option ''%s'' must be %s; given %s.', name, expected, describe(value));
    end
    options.(name) = double(value(:).');
end
end
