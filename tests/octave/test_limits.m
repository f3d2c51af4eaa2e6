function cases = test_limits()
% The limits a study asks besides the band, through the study functions:
% their fields against counts made here from the kept outputs, the same in
% any chunking, thread count, form of loads and merge of slices; a study
% without them as it always was; bad limits refused by name; the summary's
% counts and curve against counts made here.
cases = {@limits_are_counted_from_the_kept_outputs_in_any_chunking, ...
         @slices_merge_into_one_run_and_other_limits_are_another_study, ...
         @bad_limits_are_refused_naming_the_option, ...
         @the_summary_counts_each_limit_and_its_curve_by_installed_power};
end

function [feeder, plan, V0, ampacity] = limits_study()
% A day's hours cycled, 0-2 plants of up to 3 MVA a case with the sun,
% the source raised to 1.03 pu: cases over and under the band, sending
% power back and moving voltages when the plants trip; ratings that some
% hours exceed (illustrative, not a real feeder's).
feeder = fixture_feeder();
sun = max(0, sin(pi * ((0:23) - 6) / 12));
solar = struct('Kind', 'generation', 'Size', [0 3e6], 'Profile', sun, 'Units', [0 2]);
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel(1:24), 'Cycle', true, ...
                                 'Add', solar, 'Seed', 5);
V0 = 1.03 * feeder.sourceVoltage * ones(35, 1);
ampacity = 180 * ones(34, 1);
ampacity(1) = 230;
end

function limits_are_counted_from_the_kept_outputs_in_any_chunking()
[feeder, plan, V0, ampacity] = limits_study();
n = under_valgrind(3000, 480);
options = {'Progress', false, 'Ampacity', ampacity, 'ReverseFlow', 2e5, 'ReverseFlowBranches', [0 3 18]};
r = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Keep', {'S', 'V', 'I'});
counted = r.settled & ~isnan(r.minVoltage);
% Loading and currents from the kept currents (per phase, as the module's).
current = abs(r.I);
loading = max(bsxfun(@rdivide, current, ampacity), [], 1);
check_close(r.maxLoading(counted), loading(counted), 1e-14, 'maxLoading');
over = bsxfun(@gt, current, ampacity);
check_that(isequal(r.branchOverAmpacity, sum(over(:, counted), 2)), 'branchOverAmpacity is not the count of currents over');
check_that(isequal(r.branchMaxCurrent, max(current(:, counted), [], 2)), 'branchMaxCurrent is not the largest current');
% Power sent back through the source: the source node's S.
sentBack = -real(r.S(1, :));
check_that(r.reverseFlowCount == sum(sentBack(counted) > 2e5), 'reverseFlowCount %d', r.reverseFlowCount);
check_that(r.reverseFlowCount > 0 && r.reverseFlowCount < sum(counted), 'the export limit binds some cases, not all');
% The bits against the kept voltages and currents.
perUnit = abs(r.V(2:35, :)) ./ abs(r.V(1, :));
bits = uint8(any(perUnit > r.band(2), 1)) + 2 * uint8(any(perUnit < r.band(1), 1)) + 4 * uint8(any(over, 1));
check_that(isequal(bitand(r.violations(counted), 7), bits(counted)), 'violation bits 1, 2 and 4');
check_that(any(bitand(r.violations, 4)) && any(bitand(r.violations, 8)), 'the ampacity and the export limit bind');
check_that(isequal(size(r.installed), [1 n]) && isequal(r.installedGeneration, true), 'installed power per case');
% Any chunking, threads and form of loads: the same fields, bit for bit.
chunked = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Keep', {'S', 'V', 'I'}, 'ChunkSize', 777, ...
                            'Threads', 3);
r.elapsed = 0;
chunked.elapsed = 0;
check_that(isequaln(r, chunked), 'a study in chunks of 777 on 3 threads differs from one call');
[loadsOf] = feedersweep_cases(plan);
loads = loadsOf(1, n);
given = feedersweep_study(feeder.Z, loads, V0, n, options{:});
byHandle = feedersweep_study(feeder.Z, @(first, count) loads(:, first:first + count - 1), V0, n, options{:}, ...
                             'ChunkSize', 500);
for name = {'maxLoading', 'maxLoadingBranch', 'branchMaxCurrent', 'branchOverAmpacity', 'reverseFlowCount', ...
            'violations'}
    check_that(isequaln(given.(name{1}), byHandle.(name{1})), '%s: array and handle loads differ', name{1});
    check_that(isequaln(given.(name{1}), r.(name{1})), '%s: the plan and its loads differ', name{1});
end
check_that(~isfield(given, 'installed'), 'loads given have no installed power');
% Without limits: the fields a study always had.
plain = feedersweep_study(feeder.Z, plan, V0, 10, 'Progress', false);
check_that(~any(isfield(plain, {'violations', 'maxLoading', 'reverseFlowCount'})), ...
           'a study without limits has their fields');
% A plan's installed powers come with or without a limit, the same.
check_that(isequal(plain.installed, r.installed(:, 1:10)), 'the installed powers of a plan without limits');
check_that(~any(isfield(plain.fingerprint, {'Ampacity', 'ReverseFlow'})), 'its fingerprint names limits');
end

function slices_merge_into_one_run_and_other_limits_are_another_study()
[feeder, plan, V0, ampacity] = limits_study();
n = under_valgrind(2000, 360);
options = {'Progress', false, 'Ampacity', ampacity, 'ReverseFlow', 0, 'ReverseFlowBranches', [0 18], ...
           'VoltageChange', 0.03};
whole = feedersweep_study(feeder.Z, plan, V0, n, options{:});
parts = cell(1, 3);
for k = 1:3
    parts{k} = feedersweep_study(feeder.Z, plan, V0, n, options{:}, 'Slice', [k 3]);
end
merged = feedersweep_merge(parts);
whole.elapsed = 0;
merged.elapsed = 0;
check_that(isequaln(whole, merged), 'three slices merged differ from one run');
check_that(any(bitand(whole.violations, 16)) && any(whole.nodeChangeCount), 'the change limit binds');
% A change at a node is counted only where both solves settled and the
% case moved it beyond the limit.
check_that(all(whole.nodeChangeCount <= sum(bitand(whole.violations, 16) > 0)), 'nodeChangeCount exceeds the cases');
other = {'Ampacity', 2 * ampacity; 'ReverseFlow', 1; 'ReverseFlowBranches', 18; 'VoltageChange', 0.04};
for o = 1:size(other, 1)
    changed = options;
    at = find(strcmp(changed, other{o, 1}));
    changed{at + 1} = other{o, 2};
    last = feedersweep_study(feeder.Z, plan, V0, n, changed{:}, 'Slice', [3 3]);
    check_refused(@() feedersweep_merge({parts{1:2}, last}), 'feedersweep:study:mergeMismatch', {}, ...
                  sprintf('slices of another %s', other{o, 1}));
end
without = feedersweep_study(feeder.Z, plan, V0, n, 'Progress', false, 'Slice', [3 3]);
check_refused(@() feedersweep_merge({parts{1:2}, without}), 'feedersweep:study:mergeMismatch', {}, ...
              'a slice without the limits');
end

function bad_limits_are_refused_naming_the_option()
[feeder, plan, V0, ampacity] = limits_study();
loads = feeder.peakLoad * feeder.yearLevel(1:10);
rows = {
    'an ampacity of 0',           {'Ampacity', [0; ampacity(2:34)]},           'feedersweep:study:Ampacity'
    'a negative ampacity',        {'Ampacity', -ampacity},                     'feedersweep:study:Ampacity'
    'a NaN ampacity',             {'Ampacity', [NaN; ampacity(2:34)]},         'feedersweep:study:Ampacity'
    '33 ampacities',              {'Ampacity', ampacity(1:33)},                'feedersweep:study:Ampacity'
    'a negative export limit',    {'ReverseFlow', -1},                         'feedersweep:study:ReverseFlow'
    'branch 34',                  {'ReverseFlow', 0, 'ReverseFlowBranches', 34}, 'feedersweep:study:ReverseFlowBranches'
    'a branch twice',             {'ReverseFlow', 0, 'ReverseFlowBranches', [3 3]}, 'feedersweep:study:ReverseFlowBranches'
    'a change in volts',          {'VoltageChange', 300},                      'feedersweep:study:VoltageChange'
    'a change of 0',              {'VoltageChange', 0},                        'feedersweep:study:VoltageChange'
};
for k = 1:size(rows, 1)
    check_refused(@() feedersweep_study(feeder.Z, plan, V0, 10, 'Progress', false, rows{k, 2}{:}), rows{k, 3}, ...
                  {['''' rows{k, 2}{end - 1} '''']}, rows{k, 1});
end
check_refused(@() feedersweep_study(feeder.Z, loads, V0, 10, 'Progress', false, 'VoltageChange', 0.03), ...
              'feedersweep:study:VoltageChange', {'needs a plan'}, 'a change limit with loads given');
end

function the_summary_counts_each_limit_and_its_curve_by_installed_power()
[feeder, plan, V0, ampacity] = limits_study();
n = under_valgrind(3000, 480);
r = feedersweep_study(feeder.Z, plan, V0, n, 'Progress', false, 'Ampacity', ampacity, 'ReverseFlow', 2e5);
s = feedersweep_summary(r, 'InstalledBand', 1e6);
counted = r.settled & ~isnan(r.minVoltage);
named = {'over the band', 1; 'under the band', 2; 'thermal (over the ampacity)', 4; 'reverse flow', 8};
for k = 1:size(named, 1)
    at = strcmp(s.limits.names, named{k, 1});
    check_that(s.limits.cases(at) == sum(bitand(r.violations(counted), named{k, 2}) > 0), '%s counted', named{k, 1});
end
[~, worst] = max(r.maxLoading .* (counted ./ counted));
check_that(s.limits.worstLoadingCase == worst && s.limits.worstLoading == r.maxLoading(worst), 'the worst loading');
% The curve: per MW of installed generation, its cases and those over each.
band = floor(r.installed / 1e6);
for b = 0:max(band(counted))
    inBand = counted & band == b;
    row = s.limits.curve(b + 1, :);
    check_that(row(1) == b * 1e6 && row(2) == sum(inBand), 'band %d: its edge and cases', b);
    check_that(row(6) == sum(bitand(r.violations(inBand), 8) > 0), 'band %d: cases sending power back', b);
end
check_that(~isempty(strfind(s.text, 'the binding first')) && ~isempty(strfind(s.text, 'by installed power')), ...
           'the printed summary lacks the limits or the curve');
% Bands so narrow that millions would be needed: refused, not cut short.
check_refused(@() feedersweep_summary(r, 'InstalledBand', 1), 'feedersweep:summary:InstalledBand', {'too narrow'}, ...
              'bands of 1 VA');
end

function n = under_valgrind(n, fewer)
% Memcheck runs the engine tens of times slower: fewer cases there, enough
% for every limit to bind.
if ~isempty(getenv('FEEDERSWEEP_UNDER_VALGRIND'))
    n = fewer;
end
end
