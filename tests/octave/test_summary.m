function cases = test_summary()
% The summary of a study against figures computed by hand from its whole
% outputs, its printed table, and what it refuses.
cases = {@summary_equals_figures_from_the_kept_outputs, @printed_without_an_output, ...
         @bad_results_and_options_are_refused, @options_hold_to_their_bounds_and_not_one_past, ...
         @the_summary_says_what_a_merge_of_its_loads_checks, ...
         @a_cycled_plans_cases_are_dated_by_their_step_and_its_energy_is_per_pass, ...
         @the_picture_draws_the_envelope_along_the_branches_by_electrical_distance};
end

function the_picture_draws_the_envelope_along_the_branches_by_electrical_distance()
% Each branch a segment from its parent's point to its child's, at
% distances summed from the study's impedances along the path here (the
% branches written out apart from the module's table), the counts in the
% title with separators.
quiet = quiet_unsettled(); %#ok<NASGU>
feeder = fixture_feeder();
n = 1200;
loads = feeder.peakLoad * (0.3 + rand(1, n));
r = feedersweep_study(feeder.Z, loads, feeder.sourceVoltage * ones(35, 1), n, 'Progress', false);
branches = feeder_branches();
distance = zeros(1, 35);
for b = 1:34
    distance(branches(b, 2) + 1) = distance(branches(b, 1) + 1) + abs(feeder.Z(b));
end
figure('visible', 'off');
closing = onCleanup(@() close(gcf));
feedersweep_summary(r, 'Picture', true);
axes = findobj(gcf, 'type', 'axes');
drawn = findobj(axes, 'type', 'line');
found = {};
for l = 1:numel(drawn)
    x = get(drawn(l), 'xdata');
    y = get(drawn(l), 'ydata');
    if numel(x) == 3 * 34
        found{end + 1} = [x(:), y(:)]; %#ok<AGROW>
    end
end
check_that(numel(found) == 2, 'the picture draws %d series along the branches, not 2', numel(found));
for f = 1:2
    % One segment a branch, in any order: found by its child's point.
    segments = reshape(found{f}, 3, 34, 2);
    drawnTo = zeros(1, 34);
    for b = 1:34
        ends = branches(b, :) + 1;
        at = find(abs(segments(2, :, 1) - distance(ends(2))) <= 1e-12 * max(distance) & ...
                  abs(segments(1, :, 1) - distance(ends(1))) <= 1e-12 * max(distance), 1);
        check_that(~isempty(at), 'no segment of branch %d from %.15g to %.15g ohm', b - 1, distance(ends));
        drawnTo(b) = segments(2, at, 2);
    end
    values = {r.nodeMinVoltage, r.nodeMaxVoltage};
    matched = any(cellfun(@(v) isequal(drawnTo, reshape(v(branches(:, 2) + 1), 1, [])), values));
    check_that(matched, 'series %d is the lowest or the highest voltage of each branch''s child', f);
end
titles = get(cell2mat(get(axes, 'title')), 'string');
check_that(any(~cellfun('isempty', strfind(titles, 'over 1,200 settled cases'))), ...
           'the picture''s title counts the cases with a separator: %s', strjoin(titles, ' | '));
end

function a_cycled_plans_cases_are_dated_by_their_step_and_its_energy_is_per_pass()
% A plan of a day's 24 hours cycled over 100 cases: its worst cases dated
% by their hour of the day, against dates computed by hand; its energy
% per pass of the profile, the mean case's times 24; a plan within one
% pass sums its cases; no case settled, no energy; loads of no plan dated
% by case number, saying so.
quiet = quiet_unsettled(); %#ok<NASGU>
feeder = fixture_feeder();
V0 = feeder.sourceVoltage * ones(35, 1);
day = feeder.yearLevel(1:24);
start = datenum(2027, 1, 1);
options = {'Start', [2027 1 1], 'HoursPerCase', 1, 'Band', [0.92 0.97]};
[loadsOf, ~, cycled] = feedersweep_cases(feeder.peakLoad, 'Profile', day, 'Cycle', true, 'Spread', [0.9 1.1], ...
                                         'Seed', 6);
r = feedersweep_study(feeder.Z, cycled, V0, 100, 'Progress', false);
s = feedersweep_summary(r, options{:});
for worst = {'below', 'above'}
    c = s.([worst{1} 'WorstCase']);
    check_that(~isnan(c) && c > 24, 'no worst case %s in the later cycles', worst{1});
    expected = datestr(start + mod(c - 1, 24) / 24 + 1 / 86400, 'yyyy-mm-dd HH:MM');
    check_that(strcmp(s.([worst{1} 'WorstTime']), expected), 'case %d %s dated %s, not %s', c, worst{1}, ...
               s.([worst{1} 'WorstTime']), expected);
end
counted = r.settled & ~isnan(r.minVoltage);
perPass = sum(real(r.sourcePower(counted))) / sum(counted) * 24 / 1e6;
check_that(abs(s.energyDrawn - perPass) <= 1e-9 * perPass && ~isempty(strfind(s.text, '24-step profile')), ...
           'the energy per pass: %g MWh, expected %g: %s', s.energyDrawn, perPass, s.text);
% Within one pass of the profile: the cases' sum.
one = feedersweep_summary(feedersweep_study(feeder.Z, cycled, V0, 24, 'Progress', false), options{:});
check_that(isempty(one.energySteps) && isempty(strfind(one.text, 'per pass')), 'one pass: %s', one.text);
% No case settled: the loads far beyond what the feeder carries.
heavy = feedersweep_summary(feedersweep_study(feeder.Z, 12 * loadsOf(1, 100), V0, 100, 'Progress', false), ...
                            options{:});
check_that(isnan(heavy.energyDrawn) && ~isempty(strfind(heavy.text, 'no case settled')), ...
           'no case settled: %g MWh: %s', heavy.energyDrawn, heavy.text);
% Loads of no plan: dated by case number, saying so.
plain = feedersweep_summary(feedersweep_study(feeder.Z, loadsOf(1, 100), V0, 100, 'Progress', false), options{:});
check_that(~isempty(strfind(plain.text, 'Dates take case c as step c - 1')), 'loads of no plan: %s', plain.text);
end

function the_summary_says_what_a_merge_of_its_loads_checks()
% Loads given as an array or a handle are checked at the probe cases only
% when slices merge, a plan whole: the summary says which.
feeder = fixture_feeder();
n = 200;
[loadsOf, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel(1:n), 'Seed', 4);
V0 = feeder.sourceVoltage * ones(35, 1);
forms = {
    % what          loads             the summary names the probe cases
    'an array',     loadsOf(1, n),    true
    'a handle',     loadsOf,          true
    'a plan',       plan,             false
    };
for f = 1:size(forms, 1)
    [what, loads, named] = forms{f, :};
    s = feedersweep_summary(feedersweep_study(feeder.Z, loads, V0, n, 'Progress', false));
    check_that(~isempty(strfind(s.text, 'probe cases only')) == named, '%s: the summary says %s', what, s.text);
end
end

function summary_equals_figures_from_the_kept_outputs()
quiet = quiet_unsettled(); %#ok<NASGU>
feeder = fixture_feeder();
% Levels from light to heavy, solar pushing some voltages above 1.05 pu,
% one hour that does not settle and one NaN case.
n = 400;
levels = 0.2 + 1.1 * rand(1, n);
levels([33 250]) = [12 NaN];
loads = feeder.peakLoad * levels;
loads(30, 1:2:end) = loads(30, 1:2:end) - 3e6 * rand(1, n / 2);   % W of solar at node 29
V0 = 1.03 * feeder.sourceVoltage * ones(35, 1);
base = feeder.sourceVoltage;
for options = {{}, {'Band', [0.93 1.04], 'HoursPerCase', 0.25, 'Percentiles', [10 50 90]}}
    r = feedersweep_study(feeder.Z, loads, V0, n, 'BaseVoltage', base, 'Keep', {'S', 'V'}, 'ChunkSize', 64);
    s = feedersweep_summary(r, options{1}{:});
    what = sprintf('options {%s}', strjoin(cellfun(@num2str, options{1}, 'UniformOutput', false), ', '));

    perUnit = abs(r.V(2:35, :)) / base;          % rows are nodes 1..34
    counted = find(all(isfinite(perUnit), 1) & r.change < 1e-6);
    band = [0.95 1.05];
    levelsAsked = [0 1 5 50 95 99 100];
    hours = [];
    if ~isempty(options{1})
        band = options{1}{2};
        hours = options{1}{4};
        levelsAsked = options{1}{6};
    end
    [lowest, lowestNode] = min(perUnit(:, counted), [], 1);
    [highest, highestNode] = max(perUnit(:, counted), [], 1);
    below = find(lowest < band(1));
    above = find(highest > band(2));
    [~, worstBelow] = min(lowest(below));
    [~, worstAbove] = max(highest(above));
    lost = real(r.S(1, counted) - sum(loads(:, counted), 1));
    [largest, largestAt] = max(lost);
    expected = {'cases', [1 n]; 'caseCount', n; 'counted', numel(counted); 'unsettled', 2; 'withNaN', 1; ...
                'band', band; 'belowCount', numel(below); 'belowShare', numel(below) / numel(counted); ...
                'belowWorstCase', counted(below(worstBelow)); 'belowWorstNode', lowestNode(below(worstBelow)); ...
                'belowWorstVoltage', lowest(below(worstBelow)); 'aboveCount', numel(above); ...
                'aboveShare', numel(above) / numel(counted); 'aboveWorstCase', counted(above(worstAbove)); ...
                'aboveWorstNode', highestNode(above(worstAbove)); 'aboveWorstVoltage', highest(above(worstAbove)); ...
                'percentiles', levelsAsked; 'minVoltagePercentiles', by_hand_percentiles(lowest, levelsAsked); ...
                'maxVoltagePercentiles', by_hand_percentiles(highest, levelsAsked); 'lossesLargest', largest; ...
                'lossesLargestCase', counted(largestAt)};
    for k = 1:size(expected, 1)
        check_near(s.(expected{k, 1}), expected{k, 2}, sprintf('%s: %s', what, expected{k, 1}));
    end
    check_that(~isempty(below) && ~isempty(above), '%s: the fixture has no case below or above the band', what);
    check_close(s.lossesTotal, sum(lost), 1e-12, [what ': lossesTotal']);
    check_close(s.lossesPerCase, mean(lost), 1e-12, [what ': lossesPerCase']);
    if isempty(hours)
        check_that(isempty(s.hoursPerCase) && isnan(s.energyDrawn) && isnan(s.energyLost), '%s: energies', what);
    else
        check_close(s.energyDrawn, sum(real(r.S(1, counted))) * hours / 1e6, 1e-12, [what ': energyDrawn']);
        check_close(s.energyLost, sum(lost) * hours / 1e6, 1e-12, [what ': energyLost']);
    end
end
% A slice's summary names the study's case numbers.
part = feedersweep_study(feeder.Z, loads, V0, n, 'BaseVoltage', base, 'Slice', [2 2]);
sliced = feedersweep_summary(part);
check_that(sliced.belowWorstCase > 200 && isequal(sliced.cases, [201 400]), 'a slice''s worst case %d', ...
           sliced.belowWorstCase);
end

function printed_without_an_output()
quiet = quiet_unsettled(); %#ok<NASGU>
[Z, loads, V0] = sample_inputs([0.5 1.4 12 0.8]);
r = feedersweep_study(Z, loads, V0, 4);
s = feedersweep_summary(r, 'HoursPerCase', 1);
text = evalc('feedersweep_summary(r, ''HoursPerCase'', 1)');
check_that(strcmp(text, s.text), 'the printed summary is not s.text:\n%s\n%s', text, s.text);
check_that(isempty(strfind(text, 'summed')), 'the summary sums losses as power:\n%s', text);
% What each summary says: its base and where it came from, the worst
% cases' dates and hours given a start.
based = feedersweep_study(Z, loads, 1.02 * V0, 4, 'BaseVoltage', 12660);
merged = feedersweep_merge(feedersweep_study(Z, loads, V0, 4, 'Slice', [1 2]), ...
                           feedersweep_study(Z, loads, V0, 4, 'Slice', [2 2]));
summaries = {
    % what                 summary                                                                shows
    'each case''s base',   s,                                                                     {'cases 1..4', '1 did not settle (0 hold NaN): cases 3', 'below 0.95', 'above 1.05', sprintf('%12d   %4d   %12.4f', s.belowWorstCase, s.belowWorstNode, s.belowWorstVoltage), sprintf('%.1f MWh lost', s.energyLost), 'load nodes 1-34', 'Base: each case''s source voltage (case 1: 12.66 kV; no ''BaseVoltage'' given).'}
    'a base given',        feedersweep_summary(based),                                            {'Base: 12.66 kV, from ''BaseVoltage''.'}
    'dates and hours',     feedersweep_summary(r, 'HoursPerCase', 1, 'Start', [2027 1 1 0 0 0]),   {'date and hour', '2027-01-01 01:00'}
    'quarter hours',       feedersweep_summary(r, 'HoursPerCase', 0.25, 'Start', datenum(2027, 3, 5, 23, 30, 0)), {'2027-03-05 23:45'}
    'merged',              feedersweep_summary(merged),                                           {'the slices', 'in all'}
    };
for k = 1:size(summaries, 1)
    [what, summary, shown] = summaries{k, :};
    for t = 1:numel(shown)
        check_that(~isempty(strfind(summary.text, shown{t})), '%s: the summary lacks "%s":\n%s', what, shown{t}, ...
                   summary.text);
    end
end
check_that(isempty(strfind(text, 's =')) && isempty(strfind(text, 'ans')), 'a value was shown too:\n%s', text);
end

function bad_results_and_options_are_refused()
[Z, loads, V0] = sample_inputs([0.5 1]);
r = feedersweep_study(Z, loads, V0, 2);
calls = {
    % what                    inputs                                identifier      the message shows
    'no input',               {},                                   'input',        {}
    'a number',               {5},                                  'input',        {}
    'a struct of other kind', {struct('cases', [1 2])},             'input',        {}
    'minVoltage a case short', {with(r, 'minVoltage', r.minVoltage(1))}, 'input',     {'minVoltage', 'double 0.', '2 cases'}
    'losses of three cases',  {with(r, 'losses', [r.losses 0])},    'input',        {'losses', 'for 2 cases'}
    'cases of text',          {with(r, 'cases', 'ab')},             'input',        {'cases', '''ab'''}
    'cases reversed',         {with(r, 'cases', [2 0])},            'input',        {'cases', '[2 0]'}
    'unsettled a cell',       {with(r, 'unsettled', {})},           'input',        {'unsettled', 'cell'}
    'Band reversed',          {r, 'Band', [1.05 0.95]},             'Band',         {'[1.05 0.95]'}
    'Band a scalar',          {r, 'Band', 0.95},                    'Band',         {'0.95'}
    'HoursPerCase 0',         {r, 'HoursPerCase', 0},               'HoursPerCase', {'double 0'}
    'Percentiles over 100',   {r, 'Percentiles', [50 101]},         'Percentiles',  {'[50 101]'}
    'Percentiles unordered',  {r, 'Percentiles', [50 5]},           'Percentiles',  {'[50 5]'}
    'unknown option',         {r, 'Bands', [0.9 1.1]},              'option',       {'''Bands''', 'Percentiles'}
    'Start a text',           {r, 'Start', 'monday'},               'Start',        {'monday'}
    'a value missing',        {r, 'Band'},                          'option',       {'''Band'''}
    };
for c = 1:size(calls, 1)
    [what, inputs, identifier, shown] = calls{c, :};
    check_refused(@() feedersweep_summary(inputs{:}), ['feedersweep:summary:' identifier], shown, what);
end
end

function options_hold_to_their_bounds_and_not_one_past()
% Each option at the edge of what it takes gives the summary of that value;
% a step past the edge is refused, naming the option and what was given.
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 20));
r = feedersweep_study(Z, loads, V0, 20, 'Progress', false);
under = @(x) x - eps(x);  % the doubles either side of an edge
over = @(x) x + eps(x);
edges = {
    % what                   options                              what the summary holds
    'Band [0.5 1.5]',        {'Band', [0.5 1.5]},                 @(s) isequal(s.band, [0.5 1.5]) && s.belowCount == 0
    'Band [0 0.5]',          {'Band', [0 0.5]},                   @(s) isequal(s.band, [0 0.5]) && s.aboveCount == 20
    'Band in int8',          {'Band', int8([0 1])},               @(s) isequal(s.band, [0 1]) && isa(s.band, 'double')
    'HoursPerCase realmin',  {'HoursPerCase', realmin},           @(s) s.hoursPerCase == realmin && s.energyLost >= 0
    'Percentiles [0 100]',   {'Percentiles', [0 100]},            @(s) isequal(s.minVoltagePercentiles, [min(r.minVoltage) max(r.minVoltage)])
    'Percentiles none',      {'Percentiles', zeros(1, 0)},        @(s) isempty(s.minVoltagePercentiles)
    'Start of 3',            {'Start', [2027 1 1], 'HoursPerCase', 1}, @(s) s.start == datenum(2027, 1, 1)
    'Start of 6',            {'Start', [2027 1 1 6 30 0], 'HoursPerCase', 1}, @(s) s.start == datenum(2027, 1, 1, 6, 30, 0)
    'Start a date number',   {'Start', 738000},                   @(s) s.start == 738000
    'Picture false',         {'Picture', false},                  @(s) isequal(s.band, [0.95 1.05])
    };
for e = 1:size(edges, 1)
    [what, given, holds] = edges{e, :};
    check_that(holds(feedersweep_summary(r, given{:})), '%s: not what it means', what);
end
past = {
    % what                       options                             identifier      the message shows
    'Band [0.5 0.5]',            {'Band', [0.5 0.5]},                'Band',         {'low < high', '[0.5 0.5]'}
    'Band low under 0.5',        {'Band', [under(0.5) 1]},           'Band',         {'per unit', '0.5 to 1.5'}
    'Band high over 1.5',        {'Band', [0.95 over(1.5)]},         'Band',         {'per unit'}
    'Band low under 0',          {'Band', [-eps 1]},                 'Band',         {'per unit'}
    'Band sparse',               {'Band', sparse([0.95 1.05])},      'Band',         {'double [0.95 1.05]'}
    'HoursPerCase -realmin',     {'HoursPerCase', -realmin},         'HoursPerCase', {'positive'}
    'HoursPerCase Inf',          {'HoursPerCase', Inf},              'HoursPerCase', {'Inf'}
    'Percentiles over 100',      {'Percentiles', [0 over(100)]},     'Percentiles',  {'0 to 100'}
    'Percentiles under 0',       {'Percentiles', [-eps 50]},         'Percentiles',  {'0 to 100'}
    'Percentiles twice',         {'Percentiles', [5 5]},             'Percentiles',  {'[5 5]'}
    'Percentiles a matrix',      {'Percentiles', [1 2; 3 4]},        'Percentiles',  {'[1 2;3 4]'}
    'Start of 2',                {'Start', [2027 1]},                'Start',        {'[2027 1]'}
    'Start of 7',                {'Start', [2027 1 1 0 0 0 0]},      'Start',        {'1x7 double'}
    'Start complex',             {'Start', 738000i},                 'Start',        {'738000i'}
    'Picture 2',                 {'Picture', 2},                     'Picture',      {'true or false', '2'}
    'the first bad of several',  {'HoursPerCase', 1, 'Start', [1 2], 'Band', [2 1]}, 'Start', {'[1 2]'}
    };
for p = 1:size(past, 1)
    [what, given, option, shown] = past{p, :};
    check_refused(@() feedersweep_summary(r, given{:}), ['feedersweep:summary:' option], ...
                  [{['Option ''' option '''']}, shown], what);
end
end

function r = with(r, name, value)
r.(name) = value;
end

function check_near(actual, expected, what)
% Equal sizes and values within a relative 1e-12 (sums in another order).
check_that(isequal(size(actual), size(expected)), '%s: size %s, expected %s', what, mat2str(size(actual)), ...
           mat2str(size(expected)));
check_that(all(abs(actual(:) - expected(:)) <= 1e-12 * abs(expected(:))), '%s: %s, expected %s', what, ...
           mat2str(actual, 17), mat2str(expected, 17));
end

function values = by_hand_percentiles(x, levels)
% The i-th of N sorted values at the 100(i - 0.5)/N-th percentile, linear
% between them, the end values outside.
x = sort(x);
N = numel(x);
at = 100 * ((1:N) - 0.5) / N;
values = interp1(at, x, min(max(levels, at(1)), at(end)));
end
