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
%     'Band'          [low high], the voltage band, per unit, both ends
%                     within 0.5 to 1.5 (a low end of 0: no lower limit);
%                     default [0.95 1.05]. A case is below it when its minVoltage
%                     < low, above it when its maxVoltage > high (a case
%                     can be both)
%     'HoursPerCase'  the time each case stands for, h: the energies drawn
%                     and lost are given then (a year of hours: 1);
%                     default none
%     'Picture'       true: also draws, in the current figure, the
%                     voltage envelope along the feeder (each node's
%                     lowest and highest over the counted cases), each
%                     branch a line, against the electrical distance
%                     from the source (the sum of |Z| along the path, in
%                     ohm), above each node's shares of cases outside the
%                     study's band; default false
%     'InstalledBand' VA, the width of the bands of installed generation
%                     in the curve of a study's limits; default 500e3
%     'Share'         for a result of FEEDERSWEEP_HOSTING: also each
%                     node's capacity broken in at most this share of its
%                     cases (s.shareCapacity), from its table of cases
%                     without another load flow; default 0
%     'Months'        for a result of FEEDERSWEEP_HOSTING, with 'Start' and
%                     'HoursPerCase': each node's smallest capacity in each
%                     month (s.monthlyCapacity, nodes in rows); default false
%     'Start'         with 'HoursPerCase', when case 1 begins: a date
%                     number (datenum) or a date vector [year month day
%                     hour minute second]; the worst cases are then also
%                     given as a date and hour, case c at step c - 1 or,
%                     for a study given a plan cycling a profile of H
%                     steps, at step mod(c - 1, H); default none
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
%                        longest slice's: the wall time of slices run at
%                        once)
%     slicesElapsed      the seconds of its slices summed (of one run,
%                        elapsed)
%     baseVoltage        the base of the per-unit voltages, V ('BaseVoltage'
%                        as given; NaN when each case's source is its base)
%     baseFrom           where the base came from, as text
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
%     belowWorstTime, aboveWorstTime  with 'Start' and 'HoursPerCase', the
%                        worst cases' dates and hours ('yyyy-mm-dd HH:MM'),
%                        else ''
%     start              'Start' as a date number, or []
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
%                        hoursPerCase / 1e6; for a plan cycled past its
%                        profile's H steps, per pass of the profile (the
%                        counted cases' mean times H); NaN when no case
%                        settled
%     energySteps        H when energyDrawn is per pass of the profile,
%                        else []
%     timeMap            [H cycle] of the study's plan's profiles, [] for
%                        loads given otherwise or results saved before it
%     energyLost         the energy lost, MWh
%     nodeBand           the study's band of its per-node counts (r.band;
%                        [] for a result without them), which may differ
%                        from band: the counts were made as the cases
%                        were solved, and the printed summary says so
%     nodeBelowShare     35 x 1, per node the share of counted cases below
%                        nodeBand(1) there (row k+1 for node k)
%     nodeAboveShare     35 x 1, the same above nodeBand(2)
%     nodesMostBelow     the load nodes of the highest shares below, at
%                        most three, highest first
%     nodesMostAbove     the same above
%     limits             for a study that asked a limit ([] otherwise):
%                        names and cases (the counted cases breaking each:
%                        the study's band, each limit asked, and of all
%                        cases those not settled), worstLoading with its
%                        worstLoadingCase and worstLoadingBranch,
%                        worstChange with worstChangeCase, and curve: a
%                        row per band of installed generation of width
%                        bandWidth, [lower edge (VA), counted cases, cases
%                        over each limit asked]
%     control            for a study of a plan whose units follow curves
%                        only: controlled (cases whose units came to their
%                        targets), meanSolves, largestSolves and
%                        uncontrolled (cases that did not, left out of
%                        every figure as unsettled ones are)
%     text               the printed summary, for reports
%
%   Errors have identifiers feedersweep:summary:NAME: input (r is not a
%   result of FEEDERSWEEP_STUDY), Band, HoursPerCase, Percentiles, Picture
%   (also: a result without per-node counts), Start, option.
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
if isstruct(r) && isscalar(r) && all(isfield(r, {'capacityByCase', 'capacity', 'limit', 'bindingCase'}))
    % A result of feedersweep_hosting.
    options = read_options(varargin);
    s = hosting_summary(r, options);
    if nargout == 0
        fprintf('%s', s.text);
        clear s
    end
    return
end
check_result(r);
options = read_options(varargin);

first = r.cases(1);
counted = r.settled(:).' & ~isnan(r.minVoltage(:).');
if isfield(r, 'uncontrolled')
    % Cases whose units did not come to their curves' targets count in no
    % figure, as the study's own node figures leave them out.
    counted(r.uncontrolled - r.cases(1) + 1) = false;
end
low = options.Band(1);
high = options.Band(2);
s.cases = r.cases;
s.caseCount = numel(r.settled);
s.elapsed = NaN;
s.slicesElapsed = NaN;
if isfield(r, 'elapsed')
    [s.elapsed, s.slicesElapsed] = run_time(r.elapsed);
end
[s.baseVoltage, s.baseFrom] = base_of(r);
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

s.start = options.Start;
s.timeMap = [];
if isfield(r, 'fingerprint') && isstruct(r.fingerprint) && isfield(r.fingerprint, 'timeMap')
    s.timeMap = r.fingerprint.timeMap;
end
s.belowWorstTime = case_time(s.belowWorstCase, options, s.timeMap);
s.aboveWorstTime = case_time(s.aboveWorstCase, options, s.timeMap);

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
% A plan cycled past its profile's length draws each step many times: the
% energy of one pass of the profile is the mean case's times its steps.
s.energySteps = [];
if ~isempty(s.timeMap) && s.timeMap(2) && r.totalCases > s.timeMap(1)
    s.energySteps = s.timeMap(1);
end
if ~isempty(options.HoursPerCase) && s.counted > 0
    s.energyDrawn = sum(drawn(counted)) * options.HoursPerCase / 1e6;
    s.energyLost = s.lossesTotal * options.HoursPerCase / 1e6;
    if ~isempty(s.energySteps)
        s.energyDrawn = s.energyDrawn / s.counted * s.energySteps;
        s.energyLost = s.energyLost / s.counted * s.energySteps;
    end
end

% Per node, the study's own counts over its band (made while the cases
% were solved; another band cannot be counted from the per-case figures).
s.nodeBand = [];
s.nodeBelowShare = [];
s.nodeAboveShare = [];
s.nodesMostBelow = [];
s.nodesMostAbove = [];
if all(isfield(r, {'band', 'nodeBelowBand', 'nodeAboveBand'}))
    s.nodeBand = r.band;
    s.nodeBelowShare = r.nodeBelowBand / s.counted;
    s.nodeAboveShare = r.nodeAboveBand / s.counted;
    s.nodesMostBelow = most_often(r.nodeBelowBand);
    s.nodesMostAbove = most_often(r.nodeAboveBand);
end
s.limits = limit_figures(r, counted, options.InstalledBand);
if isfield(r, 'controlSolves')
    solves = r.controlSolves(:);
    s.control = struct('controlled', numel(solves) - numel(r.uncontrolled), 'meanSolves', mean(solves), ...
                       'largestSolves', max([solves; 0]), 'uncontrolled', numel(r.uncontrolled));
end
if options.Picture
    draw_nodes(s, r);
end

s.text = summary_text(s, r);
if nargout == 0
    fprintf('%s', s.text);
    clear s
end
end

function limits = limit_figures(r, counted, bandWidth)
% The limits the study asked: the counted cases breaking each (the
% study's own band for the voltages), the worst loading and change, and
% the share over each limit by installed generation, by the engine's
% rules (study/summary.h); [] for a study of no limit.
limits = [];
if ~isfield(r, 'violations')
    return
end
request = struct('what', 'limitsSummary', 'violations', double(r.violations), 'counted', double(counted), ...
                 'maxLoading', [], 'maxLoadingBranch', [], 'maxVoltageChange', [], 'installed', [], ...
                 'generation', [], 'bandWidth', bandWidth);
if isfield(r, 'maxLoading')
    request.maxLoading = r.maxLoading;
    request.maxLoadingBranch = r.maxLoadingBranch;
end
if isfield(r, 'maxVoltageChange')
    request.maxVoltageChange = r.maxVoltageChange;
end
if isfield(r, 'installed') && ~isempty(r.installed)
    request.installed = r.installed;
    request.generation = double(r.installedGeneration);
end
[cases, worst, curve] = feedersweep_engine(request, []);
names = {'over the band', 'under the band', 'thermal (over the ampacity)', 'reverse flow', ...
         'trip change', 'not settled'};
asked = [true, true, isfield(r, 'ampacity'), isfield(r, 'reverseFlow'), isfield(r, 'voltageChange'), true];
limits.names = names(asked);
limits.cases = cases(asked);
limits.worstLoading = worst(1);
limits.worstLoadingCase = r.cases(1) + worst(2);
limits.worstLoadingBranch = worst(3);
limits.worstChange = worst(4);
limits.worstChangeCase = r.cases(1) + worst(5);
limits.bandWidth = bandWidth;
limits.curveNames = names(asked(1:5));
limits.curve = curve(:, [1 2 2 + find(asked(1:5))]);
end

function s = hosting_summary(r, options)
% A hosting capacity search's summary: the feeder's smallest capacity, the
% node and case where it binds and why, each node's capacity and limit;
% its picture, the capacity along the feeder's branches by distance from
% the source, each node marked by what limits it.
capacities = r.capacity(2:35);
[s.feederCapacity, at] = min(capacities);  % NaN for nodes not asked gives way
s.feederNode = at;
s.feederLimit = r.limit{at + 1};
s.feederCase = r.bindingCase(at + 1);
s.capacity = r.capacity;
s.limit = r.limit;
if isnan(s.feederCapacity)
    text = sprintf('Hosting capacity: no node searched could be judged.\n');
else
    text = sprintf(['Hosting capacity over %s cases: the feeder takes %.3f MW at its weakest node, node %d ', ...
                    '(%s, case %d).\n'], with_separators(r.n), s.feederCapacity / 1e6, s.feederNode, ...
                   empty_as(s.feederLimit, 'no limit within the range'), s.feederCase);
end
text = [text, sprintf('  %-6s %10s   %-14s %8s\n', 'node', 'MW', 'limit', 'case')];
for node = reshape(r.nodes, 1, [])
    text = [text, sprintf('  %-6d %10.3f   %-14s %8d\n', node, r.capacity(node + 1) / 1e6, ...
                          empty_as(r.limit{node + 1}, 'unbounded'), r.bindingCase(node + 1))]; %#ok<AGROW>
end
% The table read again, without another load flow: each node's capacity
% broken in at most a share of its cases, and its smallest in each month.
request = struct('what', 'hostingTable', 'capacityByCase', r.capacityByCase, 'share', options.Share, ...
                 'group', [], 'groups', 0);
s.months = [];
if options.Months
    if isempty(options.Start) || isempty(options.HoursPerCase)
        error('feedersweep:summary:Months', ['Option ''Months'' dates the cases: it needs ''Start'' and ', ...
              '''HoursPerCase''.']);
    end
    dates = datevec(options.Start + (0:r.n - 1) * options.HoursPerCase / 24);
    month = (dates(:, 1) - dates(1, 1)) * 12 + dates(:, 2) - dates(1, 2) + 1;
    request.group = reshape(month, 1, []);
    request.groups = max([month; 0]);
    s.months = dates([true; diff(month) > 0], 1:2);
end
[s.shareCapacity, s.monthlyCapacity] = feedersweep_engine(request, []);
s.share = options.Share;
if options.Share > 0
    text = [text, sprintf('Broken in at most %g %% of the cases (each node''s own):\n', 100 * options.Share)];
    for node = reshape(r.nodes, 1, [])
        text = [text, sprintf('  node %-4d %10.3f MW\n', node, s.shareCapacity(node + 1) / 1e6)]; %#ok<AGROW>
    end
end
if options.Months
    labels = cellstr(datestr(datenum(s.months(:, 1), s.months(:, 2), 1), 'mmm yy'));
    text = [text, sprintf('Each month''s smallest capacity (MW), nodes in rows:\n  %-6s', 'node'), ...
            sprintf(' %7s', labels{:}), sprintf('\n')];
    for node = reshape(r.nodes, 1, [])
        text = [text, sprintf('  %-6d', node), sprintf(' %7.3f', s.monthlyCapacity(node + 1, :) / 1e6), ...
                sprintf('\n')]; %#ok<AGROW>
    end
end
s.text = text;
if ~options.Picture
    return
end
[parent, distance, ~] = feedersweep_engine(struct('what', 'feeder', 'Z', r.Z), []);
line = along_branches(parent, distance, r.capacity / 1e6);
plot(line(:, 1), line(:, 2), '-', 'Color', [0.6 0.6 0.6]);
hold on
words = {'over-voltage', 'under-voltage', 'thermal', 'reverse flow', 'trip change', 'not settled', ''};
shown = {};
for k = 1:numel(words)
    at = 1 + find(strcmp(r.limit(2:35), words{k}) & ~isnan(r.capacity(2:35)));
    if isempty(at)
        continue
    end
    plot(distance(at), r.capacity(at) / 1e6, 'o');
    shown{end + 1} = empty_as(words{k}, 'unbounded'); %#ok<AGROW>
end
hold off
xlabel('electrical distance from the source, sum of |Z| (ohm)');
ylabel('hosting capacity (MW)');
legend([{'along the feeder'}, shown], 'Location', 'eastoutside');
title(sprintf('Hosting capacity over %s cases', with_separators(r.n)));
end

function text = empty_as(text, instead)
if isempty(text)
    text = instead;
end
end

function nodes = most_often(counts)
% The load nodes (1 to 34) of the highest counts, at most three, the
% highest first (the lower node first on a tie); none of count 0.
shown = 3;
[ordered, order] = sort(counts(2:35), 'descend');
nodes = reshape(order(ordered > 0), 1, []);
nodes = nodes(1:min(end, shown));
end

function draw_nodes(s, r)
% The voltage envelope along the feeder (each node's lowest and highest
% per-unit voltage over the counted cases) drawn along its branches against
% the electrical distance from the source, above each node's shares of
% cases below and above the study's band, in the current figure.
if isempty(s.nodeBand)
    error('feedersweep:summary:Picture', 'The result holds no per-node band counts (a study of an older format).');
end
[parent, distance, feeding] = feedersweep_engine(struct('what', 'feeder', 'Z', r.fingerprint.Z), []);
loading = all(isfield(r, {'ampacity', 'branchMaxCurrent'}));
panels = 2 + loading;
subplot(panels, 1, 1);
lowest = along_branches(parent, distance, r.nodeMinVoltage);
highest = along_branches(parent, distance, r.nodeMaxVoltage);
far = max(distance);
plot(lowest(:, 1), lowest(:, 2), '-', highest(:, 1), highest(:, 2), '-', [0 far], s.nodeBand([1 1]), 'k--', ...
     [0 far], s.nodeBand([2 2]), 'k--');
xlim([0 far]);
xlabel('electrical distance from the source, sum of |Z| (ohm)');
ylabel('voltage (pu)');
legend('lowest', 'highest', 'band', 'Location', 'eastoutside');
title(sprintf('Voltage along the feeder over %s settled cases', with_separators(s.counted)));
if loading
    % Each branch's largest current over the counted cases beside its
    % ampacity, drawn along the branch.
    subplot(panels, 1, 2);
    current = along_branches(parent, distance, [NaN; r.branchMaxCurrent(feeding(2:35) + 1)], true);
    rating = along_branches(parent, distance, [NaN; r.ampacity(feeding(2:35) + 1)], true);
    plot(current(:, 1), current(:, 2), '-', rating(:, 1), rating(:, 2), 'k--');
    xlim([0 far]);
    xlabel('electrical distance from the source, sum of |Z| (ohm)');
    ylabel('current per phase (A)');
    legend('largest', 'ampacity', 'Location', 'eastoutside');
end
subplot(panels, 1, panels);
nodes = 0:34;
bar(nodes, 100 * [s.nodeBelowShare, s.nodeAboveShare]);
xlim([-0.5 34.5]);
xlabel('node');
ylabel('share of cases (%)');
legend(sprintf('below %.4g pu', s.nodeBand(1)), sprintf('above %.4g pu', s.nodeBand(2)), 'Location', 'eastoutside');
end

function points = along_branches(parent, distance, values, ofBranches)
% A node value drawn as lines along the feeder's branches: each branch a
% segment from its parent's point to its child's, the segments apart (NaN);
% a branch's value (ofBranches, held at the node it feeds) level along it.
children = 2:35;
parents = parent(children) + 1;
x = [distance(parents); distance(children); NaN(1, 34)];
values = reshape(values, 1, []);
if nargin > 3 && ofBranches
    y = [values(children); values(children); NaN(1, 34)];
else
    y = [values(parents); values(children); NaN(1, 34)];
end
points = [x(:), y(:)];
end

function text = with_separators(count)
% A whole count with a comma between each three digits: 1,000,000.
text = sprintf('%d', count);
for at = numel(text) - 3:-3:1
    text = [text(1:at) ',' text(at + 1:end)];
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
if all(isfield(r, {'band', 'nodeBelowBand', 'nodeAboveBand'})) && ~(isnumeric(r.band) && numel(r.band) == 2 ...
        && isnumeric(r.nodeBelowBand) && numel(r.nodeBelowBand) == 35 && isnumeric(r.nodeAboveBand) ...
        && numel(r.nodeAboveBand) == 35)
    error('feedersweep:summary:input', 'r is not a result of feedersweep_study: its band counts are not 35 x 1.');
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

function text = summary_text(s, r)
% The summary as a short table, in the numbering of the result: the text
% FEEDERSWEEP_SUMMARY prints, kept as s.text for reports.
solved = sprintf('%d cases, solved in %.2f s', s.caseCount, s.elapsed);
if ~isnan(s.slicesElapsed) && s.slicesElapsed ~= s.elapsed
    solved = sprintf('%s, the slices %.2f s in all', solved, s.slicesElapsed);
end
if s.unsettled == 0
    text = sprintf('Study of cases %d..%d (%s): all settled.\n', s.cases(1), s.cases(2), solved);
else
    shown = 5;  % case numbers named
    listed = sprintf('%d, ', r.unsettled(1:min(end, shown)));
    listed = listed(1:end - 2);
    if s.unsettled > shown
        listed = [listed ', ...'];
    end
    text = sprintf(['Study of cases %d..%d (%s): %d did not settle (%d hold NaN): cases %s; ', ...
                    'the figures below leave them out.\n'], s.cases(1), s.cases(2), solved, s.unsettled, ...
                   s.withNaN, listed);
end
if isnan(s.baseVoltage)
    text = [text, sprintf('Base: each case''s source voltage (%s).\n', s.baseFrom)];
else
    text = [text, sprintf('Base: %.6g kV, from %s.\n', s.baseVoltage / 1e3, s.baseFrom)];
end
if isfield(r, 'fingerprint') && isstruct(r.fingerprint) && isfield(r.fingerprint, 'plan') ...
   && isempty(r.fingerprint.plan) && isfield(r.fingerprint, 'probeCases')
    text = [text, sprintf(['Loads given as an array or a handle: a merge of its slices checks them at %d ', ...
                           'probe cases only (a plan of feedersweep_cases is checked whole).\n'], ...
                          numel(r.fingerprint.probeCases))];
end
if isfield(s, 'control')
    text = [text, sprintf(['Control: %d of %d cases came to their curves'' targets, in %.3g solves on average ', ...
                           '(at most %d); %d did not and are left out below.\n'], s.control.controlled, ...
                          s.caseCount, s.control.meanSolves, s.control.largestSolves, s.control.uncontrolled)];
end
text = [text, sprintf('Voltage band %.4g-%.4g pu, over load nodes 1-34:\n', s.band(1), s.band(2))];
times = ~isempty(s.belowWorstTime) || ~isempty(s.aboveWorstTime);
heading = '                   cases     share     worst case   node   voltage (pu)';
if times
    heading = [heading '   date and hour'];
end
text = [text, heading, sprintf('\n')];
text = [text, band_row(sprintf('below %.4g', s.band(1)), s.belowCount, s.belowShare, s.belowWorstCase, ...
                       s.belowWorstNode, s.belowWorstVoltage, s.belowWorstTime, times)];
text = [text, band_row(sprintf('above %.4g', s.band(2)), s.aboveCount, s.aboveShare, s.aboveWorstCase, ...
                       s.aboveWorstNode, s.aboveWorstVoltage, s.aboveWorstTime, times)];
text = [text, sprintf('Per-case extremes (pu), percentile:\n  %-14s', ''), sprintf('%8.4g', s.percentiles), ...
        sprintf('\n  %-14s', 'lowest'), sprintf('%8.4f', s.minVoltagePercentiles), ...
        sprintf('\n  %-14s', 'highest'), sprintf('%8.4f', s.maxVoltagePercentiles), sprintf('\n')];
text = [text, sprintf('Losses: %.2f kW per case on average, largest %.2f kW (case %d).\n', ...
                      s.lossesPerCase / 1e3, s.lossesLargest / 1e3, s.lossesLargestCase)];
if ~isempty(s.hoursPerCase) && s.counted == 0
    text = [text, sprintf('Energy (%g h per case): none, no case settled.\n', s.hoursPerCase)];
elseif ~isempty(s.hoursPerCase) && ~isempty(s.energySteps)
    text = [text, sprintf(['Energy (%g h per case), per pass of the plan''s %d-step profile, the mean of %d ', ...
                           'cases: %.1f MWh drawn, %.1f MWh lost (%.2f %%).\n'], s.hoursPerCase, s.energySteps, ...
                          s.counted, s.energyDrawn, s.energyLost, 100 * s.energyLost / s.energyDrawn)];
elseif ~isempty(s.hoursPerCase)
    text = [text, sprintf('Energy (%g h per case): %.1f MWh drawn, %.1f MWh lost (%.2f %%).\n', s.hoursPerCase, ...
                          s.energyDrawn, s.energyLost, 100 * s.energyLost / s.energyDrawn)];
end
if ~isempty(s.start) && ~isempty(s.hoursPerCase) && isempty(s.timeMap)
    text = [text, sprintf(['Dates take case c as step c - 1 from the start: the result holds no plan''s time ', ...
                           'map (loads not given as a plan of profiles, or saved by an earlier version).\n'])];
end
if ~isempty(s.limits)
    text = [text, limits_text(s.limits, s.counted, r.band)];
end
if ~isempty(s.nodeBand)
    note = '';
    if ~isequal(s.nodeBand, s.band)
        note = sprintf(' (the study''s band, not the %.4g-%.4g above)', s.band(1), s.band(2));
    end
    text = [text, sprintf('Nodes most often outside %.4g-%.4g pu%s:\n', s.nodeBand(1), s.nodeBand(2), note), ...
            node_row('below', s.nodesMostBelow, s.nodeBelowShare), node_row('above', s.nodesMostAbove, s.nodeAboveShare)];
end
end

function text = limits_text(limits, counted, band)
% The limits the study asked, the binding ones (most cases) first, then the
% share over each by installed generation.
text = sprintf('Limits (the study''s band %.4g-%.4g pu), the binding first:\n', band(1), band(2));
[~, order] = sort(limits.cases(1:end - 1), 'descend');
for k = [order, numel(limits.cases)]
    name = limits.names{k};
    worst = '';
    if strcmp(name, 'thermal (over the ampacity)') && ~isnan(limits.worstLoading)
        worst = sprintf('   worst loading %.3f, branch %d, case %d', limits.worstLoading, limits.worstLoadingBranch, ...
                        limits.worstLoadingCase);
    elseif strcmp(name, 'trip change') && ~isnan(limits.worstChange)
        worst = sprintf('   worst change %.4f pu, case %d', limits.worstChange, limits.worstChangeCase);
    end
    if strcmp(name, 'not settled')
        text = [text, sprintf('  %-28s %9d%s\n', name, limits.cases(k), worst)]; %#ok<AGROW>
    else
        text = [text, sprintf('  %-28s %9d  %7.2f %%%s\n', name, limits.cases(k), 100 * limits.cases(k) / counted, ...
                              worst)]; %#ok<AGROW>
    end
end
if isempty(limits.curve)
    return
end
text = [text, sprintf('Share of cases over each limit by installed power (bands of %.4g MW):\n', ...
                      limits.bandWidth / 1e6), sprintf('  %-16s %9s', 'installed (MW)', 'cases')];
short = {'over', 'under', 'thermal', 'reverse', 'change'};
kept = ismember(limits.names(1:end - 1), limits.curveNames);
text = [text, sprintf('  %8s', short{kept}), sprintf('\n')];
for band = 1:size(limits.curve, 1)
    row = limits.curve(band, :);
    if row(2) == 0
        continue
    end
    text = [text, sprintf('  %7.2f-%-8.2f %9d', row(1) / 1e6, (row(1) + limits.bandWidth) / 1e6, row(2)), ...
            sprintf('  %7.2f%%', 100 * row(3:end) / row(2)), sprintf('\n')]; %#ok<AGROW>
end
end

function text = node_row(name, nodes, shares)
listed = '-';
if ~isempty(nodes)
    listed = strjoin(arrayfun(@(node) sprintf('node %d %.2f %%', node, 100 * shares(node + 1)), nodes, ...
                              'UniformOutput', false), ', ');
end
text = sprintf('  %-14s %s\n', name, listed);
end

function text = band_row(name, count, share, worstCase, node, voltage, time, times)
if isnan(worstCase)
    text = sprintf('  %-14s %9d  %7.2f %%   %12s   %4s   %12s', name, count, 100 * share, '-', '-', '-');
    time = '-';
else
    text = sprintf('  %-14s %9d  %7.2f %%   %12d   %4d   %12.4f', name, count, 100 * share, worstCase, node, voltage);
end
if times
    text = [text, '   ', time];
end
text = [text, sprintf('\n')];
end

function [seconds, slices] = run_time(elapsed)
% A run's seconds, or a merged result's wall time and its slices' total.
seconds = NaN;
slices = NaN;
if isnumeric(elapsed) && isscalar(elapsed)
    seconds = double(elapsed);
    slices = seconds;
elseif isstruct(elapsed) && isscalar(elapsed) && all(isfield(elapsed, {'wall', 'slices'}))
    seconds = elapsed.wall;
    slices = elapsed.slices;
end
end

function [base, from] = base_of(r)
% The base of the result's per-unit voltages and where it came from.
base = NaN;
from = 'each case''s source, no ''BaseVoltage'' given';
if isfield(r, 'fingerprint') && isstruct(r.fingerprint) && isfield(r.fingerprint, 'BaseVoltage')
    if ~isempty(r.fingerprint.BaseVoltage)
        base = r.fingerprint.BaseVoltage;
        from = '''BaseVoltage''';
    elseif isfield(r.fingerprint, 'probeV0') && ~isempty(r.fingerprint.probeV0)
        from = sprintf('case %d: %.6g kV; no ''BaseVoltage'' given', r.fingerprint.probeCases(1), ...
                       abs(r.fingerprint.probeV0(1, 1)) / 1e3);
    elseif isfield(r.fingerprint, 'firstV0') && ~isempty(r.fingerprint.firstV0)
        from = sprintf('case 1: %.6g kV; no ''BaseVoltage'' given', abs(r.fingerprint.firstV0(1, 1)) / 1e3);
    end
end
end

function time = case_time(worstCase, options, timeMap)
% The date and hour a case stands for, from the start and the hours per
% case, to the minute; '' without them or without the case. A cycled
% plan's case c stands for its step, mod(c - 1, columns).
time = '';
if isempty(options.Start) || isempty(options.HoursPerCase) || isnan(worstCase)
    return
end
step = worstCase - 1;
if ~isempty(timeMap) && timeMap(2)
    step = mod(step, timeMap(1));
end
minutes = round(step * options.HoursPerCase * 60);
time = datestr(options.Start + (minutes + 1 / 120) / 1440, 'yyyy-mm-dd HH:MM');  % half a second against rounding
end

function options = read_options(arguments)
% The options given as name-value pairs, checked by the engine's rules
% (feedersweep:summary:NAME, study/options.h), over their defaults.
options = struct('Band', [0.95 1.05], 'HoursPerCase', [], 'Percentiles', [0 1 5 50 95 99 100], 'Picture', false, ...
                 'Start', [], 'InstalledBand', 5e5, 'Share', 0, 'Months', false);
[given, values] = option_pairs(arguments, fieldnames(options), 'feedersweep:summary');
feedersweep_engine(struct('what', 'summaryOptions', 'options', engine_options(given, values)), []);
for a = 1:numel(given)
    name = given{a};
    value = values{a};
    if strcmp(name, 'Picture') || strcmp(name, 'Months')
        options.(name) = logical(value);
        continue
    end
    if strcmp(name, 'Start')
        value = double(value(:).');
        if ~isscalar(value)
            value = [value, zeros(1, 6 - numel(value))];
            value = datenum(value(1), value(2), value(3), value(4), value(5), value(6));
        end
        options.Start = value;
        continue
    end
    options.(name) = double(value(:).');
end
end
