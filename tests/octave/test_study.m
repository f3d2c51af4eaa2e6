function cases = test_study()
% Studies in chunks and slices: what they return, what they flag, what they
% refuse, the files they save.
cases = {@per_case_fields_match_a_direct_call, @hostile_cases_give_nan_or_flagged_figures_and_one_warning, ...
         @any_chunk_size_and_any_slicing_give_one_result, @reduce_columns_come_in_case_order, ...
         @a_reduce_that_changes_between_chunks_fails_at_that_chunk, ...
         @bad_inputs_and_options_are_refused_naming_what_was_given, ...
         @case_counts_and_threads_hold_to_their_bounds_and_not_one_past, ...
         @options_hold_to_their_bounds_and_not_one_past, ...
         @whole_number_options_of_any_class_act_as_the_double, @failing_handles_name_their_chunk, ...
         @output_is_saved_only_by_a_run_that_ended_well, @output_names_of_pattern_characters_touch_no_other_file, ...
         @progress_is_shown_only_when_asked_for_here, ...
         @help_shows_the_calls_and_its_examples_run};
end

function per_case_fields_match_a_direct_call()
quiet = quiet_unsettled(); %#ok<NASGU>
feeder = fixture_feeder();
% A day, an hour the feeder cannot carry, and a zero start voltage (NaN).
[Z, loads, V0] = sample_inputs([feeder.yearLevel(1:300) 12 0.8]);
V0(8, end) = 0;
n = size(loads, 2);
[S, V, I, passes, change] = feedersweep(Z, [], loads, V0, n);
columnsOf = @(values) @(first, count) values(:, first:first + count - 1);
forms = {'arrays', loads, V0; 'handles', columnsOf(loads), columnsOf(V0)};
for f = 1:size(forms, 1)
    [form, studyLoads, studyV0] = forms{f, :};
    for base = {[], 11000}
        if isempty(base{1})
            r = feedersweep_study(Z, studyLoads, studyV0, n, 'ChunkSize', 64, 'Keep', {'I', 'S', 'V'});
            perUnit = abs(V) ./ abs(V(1, :));
        else
            r = feedersweep_study(Z, studyLoads, studyV0, n, 'ChunkSize', 64, 'Keep', {'I', 'S', 'V'}, ...
                                  'BaseVoltage', base{1});
            perUnit = abs(V) / base{1};
        end
        what = sprintf('%s, base %s', form, mat2str(base{1}));
        % Over the load nodes, whose rows 2..35 are nodes 1..34; a case
        % holding NaN has NaN figures; only settled cases count per node.
        [lowest, lowestNode] = min(perUnit(2:35, :), [], 1);
        [highest, highestNode] = max(perUnit(2:35, :), [], 1);
        withNaN = any(isnan(perUnit), 1);
        lowest(withNaN) = NaN;
        lowestNode(withNaN) = NaN;
        highest(withNaN) = NaN;
        highestNode(withNaN) = NaN;
        counted = change < 1e-6 & ~withNaN;
        expected = {'cases', [1 n]; 'totalCases', n; 'passes', passes; 'change', change; 'settled', change < 1e-6; ...
                    'minVoltage', lowest; 'minVoltageNode', lowestNode; 'maxVoltage', highest; ...
                    'maxVoltageNode', highestNode; 'sourcePower', S(1, :); ...
                    'nodeMinVoltage', min(perUnit(:, counted), [], 2); ...
                    'nodeMaxVoltage', max(perUnit(:, counted), [], 2); 'unsettled', [n - 1 n]; 'withNaN', n; ...
                    'reduced', []; 'S', S; 'V', V; 'I', I};
        for k = 1:size(expected, 1)
            check_same(r.(expected{k, 1}), expected{k, 2}, sprintf('%s: %s', what, expected{k, 1}));
        end
        check_that(islogical(r.settled), '%s: settled is not logical', what);
        if f == 1
            % The study's figures of one chunk, here the whole call, alone:
            % those of r, its losses those of r's chunks of 64.
            [figures, extremes] = study_chunk_figures(S, V, loads, change, base{1});
            chunk = [fieldnames(figures), struct2cell(figures); fieldnames(extremes), struct2cell(extremes)];
            check_that(isequal(chunk(:, 1).', {'settled', 'minVoltage', 'minVoltageNode', 'maxVoltage', ...
                                               'maxVoltageNode', 'sourcePower', 'losses', 'nodeMinVoltage', ...
                                               'nodeMaxVoltage'}), ...
                       '%s: the chunk''s figures are %s', what, strjoin(chunk(:, 1).', ', '));
            chunkExpected = [expected; {'losses', r.losses}];
            for k = 1:size(chunk, 1)
                check_same(chunk{k, 2}, chunkExpected{strcmp(chunkExpected(:, 1), chunk{k, 1}), 2}, ...
                           sprintf('%s: the chunk''s %s', what, chunk{k, 1}));
            end
            check_that(islogical(figures.settled), '%s: the chunk''s settled is not logical', what);
        end
        check_close(r.losses(1:end - 1), S(1, 1:end - 1) - sum(loads(:, 1:end - 1)), 1e-12, [what ': losses']);
        check_that(isnan(r.losses(end)), '%s: losses of the NaN case', what);
        check_that(isscalar(r.elapsed) && r.elapsed > 0, '%s: elapsed', what);
        print = r.fingerprint;
        check_that(isequal(print.Z, Z(1:34)) && print.n == n && isequal(print.BaseVoltage, base{1}) ...
                   && isequal(print.Reduce, '') && isequal(print.probeLoads, loads(:, print.probeCases)) ...
                   && isequal(print.probeV0, V0(:, min(print.probeCases, end))), '%s: the fingerprint', what);
    end
end
check_that(~r.settled(end - 1) && r.passes(end - 1) == 100, 'the overloaded hour counts as settled');
check_that(all(r.minVoltageNode(1:300) >= 1), 'a lowest voltage at the source node');

% One start vector for every case is the same as that vector repeated.
flat = V0(:, 1);
once = feedersweep_study(Z, loads, flat, n, 'ChunkSize', 100);
repeated = feedersweep_study(Z, loads, repmat(flat, 1, n), n, 'ChunkSize', 100);
check_that(isequaln(without_time(once), without_time(repeated)), 'a 35 x 1 V0 differs from it repeated');
end

function hostile_cases_give_nan_or_flagged_figures_and_one_warning()
[Z, loads, V0] = sample_inputs([0.5 0.7 1 0.9]);
withLoad = @(row, value) setting(loads, row, 3, value);
withV0 = @(row, value) setting(V0, row, 3, value);
% Case 3 of 4 is the hostile one, except where every case is; withLoad and
% withV0 take rows (row k+1 is node k, row 1 the source).
calls = {
    % what                    loads                 V0                   NaN    flagged  warning says
    'a NaN load',             withLoad(5, NaN),     V0,                  true,  3,       '1 of 4 cases did not settle (1 of them hold NaN): cases 3.'
    'a NaN V0 element',       loads,                withV0(8, NaN),      true,  3,       '1 of 4 cases did not settle (1 of them hold NaN): cases 3.'
    'a zero source voltage',  loads,                withV0(1, 0),        true,  3,       '1 of 4 cases did not settle (1 of them hold NaN): cases 3.'
    'an unsettled overload',  withLoad(2:35, 12 * loads(2:35, 3)), V0,   false, 3,       '1 of 4 cases did not settle (0 of them hold NaN): cases 3.'
    'V0 in kV',               loads,                V0 / 1000,           false, 1:4,     'No case of the 4 settled (0 hold NaN): cases 1, 2, 3, 4.'
    };
healthy = feedersweep_study(Z, loads(:, [1 2 4]), V0(:, 1), 3);
for c = 1:size(calls, 1)
    [what, studyLoads, studyV0, holdsNaN, flagged, says] = calls{c, :};
    [r, message, identifier] = study_warning(Z, studyLoads, studyV0, 4);
    check_that(strcmp(identifier, 'feedersweep:study:unsettled') && ~isempty(strfind(message, says)), ...
               '%s: the warning [%s] %s', what, identifier, message);
    check_same(r.unsettled, flagged, [what ': unsettled']);
    check_that(~any(r.settled(flagged)), '%s: a flagged case settled', what);
    figures = [r.minVoltage(flagged); r.maxVoltage(flagged); r.minVoltageNode(flagged); r.maxVoltageNode(flagged)];
    if holdsNaN
        check_same(r.withNaN, flagged, [what ': withNaN']);
        check_that(all(isnan(figures(:))), '%s: figures %s of a NaN case', what, mat2str(figures));
    else
        check_same(r.withNaN, zeros(1, 0), [what ': withNaN']);
    end
    s = feedersweep_summary(r);
    check_that(s.counted == 4 - numel(flagged) && s.unsettled == numel(flagged) ...
               && s.withNaN == holdsNaN * numel(flagged), '%s: the summary counts %d, %d, %d', what, s.counted, ...
               s.unsettled, s.withNaN);
    if numel(flagged) == 1
        % The study-wide figures are those of the healthy cases alone.
        check_same(r.nodeMinVoltage, healthy.nodeMinVoltage, [what ': nodeMinVoltage']);
        check_same(r.nodeMaxVoltage, healthy.nodeMaxVoltage, [what ': nodeMaxVoltage']);
        check_same(s.minVoltagePercentiles, feedersweep_summary(healthy).minVoltagePercentiles, [what ': percentiles']);
    else
        check_that(all(isnan([r.nodeMinVoltage; r.nodeMaxVoltage; s.minVoltagePercentiles(:); s.belowShare])), ...
                   '%s: a study-wide figure of no settled case', what);
    end
end
% Silenced as any warning is; a run where all settle says nothing.
quiet = quiet_unsettled(); %#ok<NASGU>
[~, message] = study_warning(Z, loads, V0 / 1000, 4);
check_that(isempty(message), 'the warning switched off still shows: %s', message);
clear quiet
[~, message] = study_warning(Z, loads, V0, 4);
check_that(isempty(message), 'a healthy study warns: %s', message);
end

function any_chunk_size_and_any_slicing_give_one_result()
feeder = fixture_feeder();
n = 600;
loads = @(first, count) feeder.peakLoad * feeder.yearLevel(first:first + count - 1);
V0 = feeder.sourceVoltage * ones(35, 1);
passesAndHead = @(S, V, I, passes, change, first) [passes; abs(I(1, :))];
study = @(varargin) feedersweep_study(feeder.Z, loads, V0, n, 'Reduce', passesAndHead, 'Keep', {'V'}, varargin{:});
whole = without_time(study());
for chunkSize = [7 599 5000]
    check_that(isequal(without_time(study('ChunkSize', chunkSize)), whole), 'chunk size %d differs', chunkSize);
end
for K = [2 3 7]
    slices = arrayfun(@(k) study('Slice', [k K], 'ChunkSize', 50), K:-1:1, 'UniformOutput', false);
    check_that(isequal(without_time(feedersweep_merge(slices)), whole), '%d slices merged differ', K);
    sizes = cellfun(@(slice) diff(slice.cases) + 1, slices);
    check_that(max(sizes) - min(sizes) <= 1 && sum(sizes) == n, '%d slices: sizes %s', K, mat2str(sizes));
end
% More slices than cases: some slices hold no case.
few = @(varargin) feedersweep_study(feeder.Z, loads, V0, 3, 'Reduce', passesAndHead, varargin{:});
slices = arrayfun(@(k) few('Slice', [k 5]), 1:5, 'UniformOutput', false);
check_that(isequal(without_time(feedersweep_merge(slices{[5 2 4 1 3]})), without_time(few())), ...
           '3 cases in 5 slices differ');
check_that(isequal(without_time(few('ChunkSize', 1)), without_time(few())), '3 cases one by one differ');
none = few('Slice', [1 5]);
check_that(isequal(none.cases, [1 0]) && isequal(size(none.passes), [1 0]) && all(isnan(none.nodeMinVoltage)), ...
           'a slice of no cases: cases %s', mat2str(none.cases));
end

function reduce_columns_come_in_case_order()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
[~, ~, I, passes] = feedersweep(Z, [], loads, V0, 500);
caseAndHead = @(S, V, I, passes, change, first) [first + (0:size(S, 2) - 1); abs(I(1, :))];
r = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 64, 'Reduce', caseAndHead);
check_same(r.reduced, [1:500; abs(I(1, :))], 'reduced');
check_that(strcmp(r.fingerprint.Reduce, '@(S,V,I,passes,change,first)[first+(0:size(S,2)-1);abs(I(1,:))]'), ...
           'the fingerprint holds the Reduce handle as %s', r.fingerprint.Reduce);
part = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 64, 'Reduce', caseAndHead, 'Slice', [2 3]);
check_same(part.reduced(1, :), part.cases(1):part.cases(2), 'reduced case numbers of slice 2 of 3');
% Any kind of column joins: a cell per case.
labelled = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 64, ...
                             'Reduce', @(S, V, I, passes, change, first) num2cell(passes));
check_that(iscell(labelled.reduced) && isequal(cell2mat(labelled.reduced), passes), 'cell columns');
end

function a_reduce_that_changes_between_chunks_fails_at_that_chunk()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
% Changes at the chunk of cases 257..384 (chunks of 128).
fromThird = @(first) first >= 257;
calls = {
    % what                  Reduce                                                            the message shows
    'rows change',          @(S, V, I, passes, change, first) ones(2 + fromThird(first), size(S, 2)),   {'2 rows of double', '3 rows of double', 'cases 257..384'}
    'class changes',        @(S, V, I, passes, change, first) changed_after(fromThird(first), passes, 'int8'),   {'1 rows of double', '1 rows of int8', 'cases 257..384'}
    'sparse from a chunk',  @(S, V, I, passes, change, first) changed_after(fromThird(first), passes, 'sparse'), {'1 rows of double', '1 rows of sparse double', 'cases 257..384'}
    'a field more',         @(S, V, I, passes, change, first) changed_after(fromThird(first), passes, 'a field more'), {'struct with fields a for the first', 'struct with fields a, b for', 'cases 257..384'}
    'fields reordered',     @(S, V, I, passes, change, first) changed_after(fromThird(first), passes, 'reordered'), {'fields a, b for the first', 'fields b, a for', 'cases 257..384'}
    };
for c = 1:size(calls, 1)
    [what, reduce, shown] = calls{c, :};
    check_refused(@() feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 128, 'Reduce', reduce), ...
                  'feedersweep:study:reduceResult', shown, what);
end
end

function bad_inputs_and_options_are_refused_naming_what_was_given()
[Z, loads, V0] = sample_inputs([0.4 1 0.7]);
loadsHandle = @(first, count) loads(:, first:first + count - 1);
calls = {
    % what                   inputs after Z, loads, V0, n            identifier     the message shows
    'three inputs',          {Z, loads, V0},                          'nargin',      '3 inputs'
    'Z of 33',               {Z(1:33), loads, V0, 3},                 'Z',           '33x1'
    'Z single',              {single(Z), loads, V0, 3},               'Z',           'single'
    'n 2.5',                 {Z, loads, V0, 2.5},                     'n',           '2.5'
    'n -1',                  {Z, loads, V0, -1},                      'n',           '-1'
    'n a vector',            {Z, loads, V0, [3 3]},                   'n',           '[3 3]'
    'n 1e300',               {Z, loads, V0, 1e300},                   'n',           '1e+300'
    'n of no memory',        {Z, loadsHandle, V0(:, 1), 1e15},        'memory',      '1000000000000000 cases'
    'loads of 2 cases',      {Z, loads(:, 1:2), V0, 3},               'loads',       '35x2'
    'loads of 34 rows',      {Z, loads(1:34, :), V0, 3},              'loads',       '34x3'
    'loads a cell',          {Z, {loads}, V0, 3},                     'loads',       'cell'
    'V0 of 2 cases',         {Z, loads, V0(:, 1:2), 3},               'V0',          '35x2'
    'V0 int32',              {Z, loads, int32(real(V0(:, 1))), 3},    'V0',          'int32'
    'unknown option',        {Z, loads, V0, 3, 'Chunks', 10},         'option',      'Chunks'
    'option not a name',     {Z, loads, V0, 3, 5, 10},                'option',      '5'
    'option without value',  {Z, loads, V0, 3, 'Threads'},            'option',      'Threads'
    'Threads -1',            {Z, loads, V0, 3, 'Threads', -1},        'Threads',     '-1'
    'Threads 1.5',           {Z, loads, V0, 3, 'Threads', 1.5},       'Threads',     '1.5'
    'ChunkSize 0',           {Z, loads, V0, 3, 'chunksize', 0},       'ChunkSize',   '0'
    'ChunkSize NaN',         {Z, loads, V0, 3, 'ChunkSize', NaN},     'ChunkSize',   'NaN'
    'ChunkSize 3e9',         {Z, loads, V0, 3, 'ChunkSize', 3e9},     'ChunkSize',   '3000000000'
    'Slice [3 2]',           {Z, loads, V0, 3, 'Slice', [3 2]},       'Slice',       '[3 2]'
    'Slice [0 2]',           {Z, loads, V0, 3, 'Slice', [0 2]},       'Slice',       '[0 2]'
    'Slice [1.5 2]',         {Z, loads, V0, 3, 'Slice', [1.5 2]},     'Slice',       '[1.5 2]'
    'Slice a scalar',        {Z, loads, V0, 3, 'Slice', 2},           'Slice',       '2'
    'Slice [1 1e300]',       {Z, loads, V0, 3, 'Slice', [1 1e300]},   'Slice',       '1e+300'
    'Progress ''yes''',      {Z, loads, V0, 3, 'Progress', 'yes'},    'Progress',    '''yes'''
    'Progress 2',            {Z, loads, V0, 3, 'Progress', 2},        'Progress',    '2'
    'BaseVoltage 0',         {Z, loads, V0, 3, 'BaseVoltage', 0},     'BaseVoltage', '0'
    'BaseVoltage complex',   {Z, loads, V0, 3, 'BaseVoltage', 1i},    'BaseVoltage', '1i'
    'BaseVoltage int16',     {Z, loads, V0, 3, 'BaseVoltage', int16(12660)}, 'BaseVoltage', 'int16'
    'BaseVoltage subnormal', {Z, loads, V0, 3, 'BaseVoltage', 1e-320}, 'BaseVoltage', 'e-321'
    'BaseVoltage 1e10',      {Z, loads, V0, 3, 'BaseVoltage', 1e10},  'BaseVoltage', '10000000000'
    'n 2^53 + 1, uint64',    {Z, loadsHandle, V0(:, 1), uint64(2)^53 + 1}, 'n',      'uint64'
    'Reduce a number',       {Z, loads, V0, 3, 'Reduce', 7},          'Reduce',      '7'
    'Keep a name',           {Z, loads, V0, 3, 'Keep', 'S'},          'Keep',        '''S'''
    'Keep unknown',          {Z, loads, V0, 3, 'Keep', {'S', 'Q'}},   'Keep',        '1x2 cell'
    'Keep twice',            {Z, loads, V0, 3, 'Keep', {'V', 'V'}},   'Keep',        '1x2 cell'
    'Output a number',       {Z, loads, V0, 3, 'Output', 7},          'Output',      '7'
    'Output empty',          {Z, loads, V0, 3, 'Output', ''},         'Output',      ''''''
    'Output, no folder',     {Z, loads, V0, 3, 'Output', fullfile(tempdir(), 'no-such-folder', 'r.mat')}, 'Output', 'no-such-folder'
    'Output a folder',       {Z, loads, V0, 3, 'Output', tempdir()},  'Output',      'is a folder'
    'bad option, handles',   {Z, loadsHandle, V0, 3, 'Slice', [2 1]}, 'Slice',       '[2 1]'
    };
if ~isempty(getenv('FEEDERSWEEP_UNDER_VALGRIND'))
    % valgrind aborts the process where a failed allocation would throw.
    calls(strcmp(calls(:, 1), 'n of no memory'), :) = [];
end
for c = 1:size(calls, 1)
    [what, inputs, identifier, shown] = calls{c, :};
    named = {};
    if ~any(strcmp(identifier, {'nargin', 'option', 'memory'}))
        named = {identifier};
    end
    check_refused(@() feedersweep_study(inputs{:}), ['feedersweep:study:' identifier], [named, {shown}], what);
end
end

function case_counts_and_threads_hold_to_their_bounds_and_not_one_past()
% n up to 2^53 for array or handle loads and up to 2^42 (a plan's last
% case) for a plan; threads any whole count. At each edge the study runs the
% last few cases there (a slice of them, in chunks of 3), which give the
% figures of the module's own solve of their loads, on any threads; one past
% it is refused, naming the bound of that form of loads.
quiet = quiet_unsettled(); %#ok<NASGU>
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs(feeder.yearLevel(1:8));
V0 = V0(:, 1);
byCase = @(first, count) loads(:, mod(first - 1 + (0:count - 1), 8) + 1);
[planLoads, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Spread', [0.9 1.1], 'Seed', 3);
[hostLoads, ~, hostPlan] = feedersweep_cases(feeder.peakLoad, 'Profile', @(cases) 0.5 + mod(cases, 7) / 10);
edges = {
    % what                        loads     loads of the cases  n       slices  threads
    'handle loads at 2^53',       byCase,   byCase,             2^53,   2^50,   0
    'handle loads, threads 2e9',  byCase,   byCase,             2^53,   2^50,   2e9
    'handle loads, threads 2^53', byCase,   byCase,             2^53,   2^50,   2^53
    'a plan at 2^42',             plan,     planLoads,          2^42,   2^40,   0
    'a plan, threads 2e9',        plan,     planLoads,          2^42,   2^40,   2e9
    'a plan of a handle at 2^42', hostPlan, hostLoads,          2^42,   2^40,   0
    };
for e = 1:size(edges, 1)
    [what, studyLoads, loadsOf, n, K, threads] = edges{e, :};
    study = @(threads) without_time(feedersweep_study(Z, studyLoads, V0, n, 'Slice', [K K], 'ChunkSize', 3, ...
                                                      'Threads', threads, 'Progress', false));
    r = study(threads);
    m = n / K;
    check_that(isequal(r.cases, [n - m + 1, n]) && r.totalCases == n, '%s: cases %d..%d of %d', what, ...
               r.cases - n, r.totalCases - n);
    [~, ~, ~, passes, change] = feedersweep(Z, [], loadsOf(n - m + 1, m), V0, m);
    check_that(isequal(r.passes, passes) && isequal(r.change, change), '%s: not the module''s solve', what);
    check_that(isequal(r, study(0)), '%s: not the result of threads 0', what);
end
bound53 = {'2^53', 'array or handle loads'};
bound42 = {'2^42', 'a plan of feedersweep_cases'};
past = {
    % what                          inputs                                                  option     shown
    'handle loads to 2^53 + 2',     {Z, byCase, V0, 2^53 + 2},                              'n',       bound53
    'handle loads to 2^53 + 1',     {Z, byCase, V0, uint64(2)^53 + 1},                      'n',       bound53
    'array loads to 2^53 + 2',      {Z, loads, V0, 2^53 + 2},                               'n',       bound53
    'a plan to 2^42 + 1',           {Z, plan, V0, 2^42 + 1},                                'n',       bound42
    'a plan to 2^42 + 1, int64',    {Z, plan, V0, int64(2)^42 + 1},                         'n',       bound42
    'a plan of a handle, 2^42 + 1', {Z, hostPlan, V0, 2^42 + 1},                            'n',       bound42
    'threads 2^53 + 2',             {Z, byCase, V0, 8, 'Threads', 2^53 + 2},                'Threads', {'0 or more'}
    'threads 2^53 + 1, uint64',     {Z, byCase, V0, 8, 'Threads', uint64(2)^53 + 1},        'Threads', {'0 or more'}
    };
for p = 1:size(past, 1)
    [what, inputs, option, shown] = past{p, :};
    check_refused(@() feedersweep_study(inputs{:}, 'Progress', false), ['feedersweep:study:' option], shown, what);
end
end

function options_hold_to_their_bounds_and_not_one_past()
% Each option at the edge of what it takes runs the study and gives what
% that value means (the default's figures where it changes none); a step
% past the edge is refused, naming the option and what was given. Options
% are checked in the order given: the first bad one is refused, an option
% given twice is checked twice.
quiet = quiet_unsettled(); %#ok<NASGU>
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 8));
V0 = V0(:, 1);
study = @(varargin) without_time(feedersweep_study(Z, loads, V0, 8, 'Progress', false, varargin{:}));
plain = study();
source = abs(V0(1));
under = @(x) x - eps(x);  % the doubles either side of an edge
over = @(x) x + eps(x);
sameCases = @(r) isequal(r.passes, plain.passes) && isequal(r.minVoltage, plain.minVoltage);
sameFigures = @(r) sameCases(r) && isequal(r.nodeBelowBand, plain.nodeBelowBand);
perUnitOf = @(r, base) max(abs(r.minVoltage * base ./ (plain.minVoltage * source) - 1)) < 1e-12;
edges = {
    % what                   options                      what the result holds
    'ChunkSize 1',           {'ChunkSize', 1},            sameFigures
    'ChunkSize 2147483647',  {'ChunkSize', 2147483647},   sameFigures
    'Slice [1 1]',           {'Slice', [1 1]},            sameFigures
    'Slice [2^53 2^53]',     {'Slice', [2^53 2^53]},      @(r) isequal(r.cases, [8 8]) && isequal(r.passes, plain.passes(8))
    'Slice [1 2^53]',        {'Slice', [1 2^53]},         @(r) isequal(r.cases, [1 0]) && isempty(r.passes)
    'Progress 0',            {'Progress', 0},             sameFigures
    'BaseVoltage 1e-3',      {'BaseVoltage', 1e-3},       @(r) perUnitOf(r, 1e-3)
    'BaseVoltage 1e9',       {'BaseVoltage', 1e9},        @(r) perUnitOf(r, 1e9)
    'Band [0.5 1.5]',        {'Band', [0.5 1.5]},         @(r) isequal(r.band, [0.5 1.5]) && sameCases(r) && all(r.nodeBelowBand == 0)
    'Band [0 0.5]',          {'Band', [0 0.5]},           @(r) isequal(r.band, [0 0.5]) && all(r.nodeBelowBand == 0)
    'Band [0.95 0.95]',      {'Band', [0.95 0.95]},       @(r) isequal(r.band, [0.95 0.95])
    'Keep {}',               {'Keep', {}},                @(r) sameFigures(r) && ~isfield(r, 'S')
    'Keep all three',        {'Keep', {'I', 'S', 'V'}},   @(r) isequal(size(r.S), [35 8]) && isequal(size(r.I), [34 8])
    };
for e = 1:size(edges, 1)
    [what, given, holds] = edges{e, :};
    check_that(holds(study(given{:})), '%s: not what it means', what);
end
past = {
    % what                       options                                        identifier     the message shows
    'ChunkSize 2147483648',      {'ChunkSize', 2147483648},                     'ChunkSize',   {'1 to 2147483647', '2147483648'}
    'Slice [2^53+2 2^53+2]',     {'Slice', [2^53 + 2, 2^53 + 2]},               'Slice',       {'<= 2^53', '9.00719925474099e+15'}
    'Slice [1 2^53+2]',          {'Slice', [1, 2^53 + 2]},                      'Slice',       {'[1 9.00719925474099e+15]'}
    'Slice [0 1]',               {'Slice', [0 1]},                              'Slice',       {'[0 1]'}
    'Slice [2 1]',               {'Slice', [2 1]},                              'Slice',       {'[2 1]'}
    'Progress -1',               {'Progress', -1},                              'Progress',    {'true or false', '-1'}
    'BaseVoltage under 1e-3',    {'BaseVoltage', under(1e-3)},                  'BaseVoltage', {'1e-3 to 1e9'}
    'BaseVoltage over 1e9',      {'BaseVoltage', over(1e9)},                    'BaseVoltage', {'1e-3 to 1e9'}
    'BaseVoltage NaN',           {'BaseVoltage', NaN},                          'BaseVoltage', {'NaN'}
    'Band low under 0',          {'Band', [-eps 1]},                            'Band',        {'0 <= low <= high'}
    'Band low over high',        {'Band', [0.96 0.95]},                         'Band',        {'[0.96 0.95]'}
    'Band low under 0.5',        {'Band', [under(0.5) 1]},                      'Band',        {'per unit', '0.5 to 1.5'}
    'Band high under 0.5',       {'Band', [0 under(0.5)]},                      'Band',        {'per unit'}
    'Band high over 1.5',        {'Band', [0.95 over(1.5)]},                    'Band',        {'per unit', '[0.95 1.5]'}
    'Band of Inf',               {'Band', [0.95 Inf]},                          'Band',        {'Inf'}
    'Keep all and one again',    {'Keep', {'S', 'V', 'I', 'S'}},                'Keep',        {'1x4 cell'}
    'Keep lower case',           {'Keep', {'s'}},                               'Keep',        {'1x1 cell'}
    'Reduce a struct',           {'Reduce', struct()},                          'Reduce',      {'1x1 struct'}
    'Output a cell',             {'Output', {'r.mat'}},                         'Output',      {'1x1 cell'}
    'the first bad of several',  {'Threads', 2, 'Slice', [2 1], 'Band', [3 4]}, 'Slice',       {'[2 1]'}
    'the bad one given first',   {'Threads', -1, 'Threads', 2},                 'Threads',     {'-1'}
    'the bad one given last',    {'Threads', 2, 'Threads', -1},                 'Threads',     {'-1'}
    };
for p = 1:size(past, 1)
    [what, given, option, shown] = past{p, :};
    check_refused(@() study(given{:}), ['feedersweep:study:' option], [{['Option ''' option '''']}, shown], what);
end
end

function whole_number_options_of_any_class_act_as_the_double()
feeder = fixture_feeder();
loads = @(first, count) feeder.peakLoad * feeder.yearLevel(first:first + count - 1);
V0 = feeder.sourceVoltage * ones(35, 1);
study = @(n, varargin) without_time(feedersweep_study(feeder.Z, loads, V0, n, varargin{:}));
calls = {
    % what                   n             options given               the same as
    'Slice uint16([3 3])',   1000,         {'Slice', uint16([3 3])},   {'Slice', [3 3]}
    'Slice int8([2 3])',     1000,         {'Slice', int8([2 3])},     {'Slice', [2 3]}
    'ChunkSize int8(7)',     100,          {'ChunkSize', int8(7)},     {'ChunkSize', 7}
    'Threads uint8(2)',      100,          {'Threads', uint8(2)},      {'Threads', 2}
    'Progress int8(0)',      100,          {'Progress', int8(0)},      {'Progress', false}
    'n int32(300)',          int32(300),   {},                         {}
    'n sparse(300)',         sparse(300),  {},                         {}
    'n uint64(300), slices', uint64(300),  {'Slice', int16([2 2])},    {'Slice', [2 2]}
    };
for c = 1:size(calls, 1)
    [what, n, given, asDouble] = calls{c, :};
    r = study(n, given{:});
    expected = study(full(double(n)), asDouble{:});
    check_that(isequal(r, expected), '%s: cases %s, expected %s', what, mat2str(r.cases), mat2str(expected.cases));
    check_that(isa(r.totalCases, 'double') && ~issparse(r.totalCases) && isa(r.cases, 'double'), ...
               '%s: totalCases of class %s', what, class(r.totalCases));
end
end

function failing_handles_name_their_chunk()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
columnsOf = @(values) @(first, count) values(:, first:first + count - 1);
failAfter300 = @(values) @(first, count) fail_after(300, values, first, count);
keepChunk = @(S, V, I, passes, change, first) passes;
calls = {
    % what                     loads                     V0                        Reduce                              identifier      the message shows
    'loads handle fails',      failAfter300(loads),      V0,                       keepChunk,                          'loadsFailed',  {'cases 257..384', 'no data for case 257'}
    'V0 handle fails',         loads,                    failAfter300(V0),         keepChunk,                          'V0Failed',     {'cases 257..384', 'no data for case 257'}
    'Reduce fails',            loads,                    V0,                       @(varargin) error('mine:bad', 'a'), 'reduceFailed', {'cases 1..128', ': a'}
    'loads of 34 rows',        @(first, count) zeros(34, count), V0,               keepChunk,                          'loadsResult',  {'cases 1..1', '34x1'}
    'V0 of one column',        loads,                    @(first, count) V0(:, [1 1]), keepChunk,                      'V0Result',     {'cases 1..1', '35x2'}
    'Reduce of one column',    columnsOf(loads),         V0(:, 1),                 @(varargin) 1,                      'reduceResult', {'cases 1..128', 'double 1'}
    };
for c = 1:size(calls, 1)
    [what, studyLoads, studyV0, reduce, identifier, shown] = calls{c, :};
    check_refused(@() feedersweep_study(Z, studyLoads, studyV0, 500, 'ChunkSize', 128, 'Reduce', reduce), ...
                  ['feedersweep:study:' identifier], shown, what);
end
end

function output_is_saved_only_by_a_run_that_ended_well()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
folder = tempname();
mkdir(folder);
removeFolder = onCleanup(@() rmdir(folder, 's'));
file = fullfile(folder, 'whole.mat');
r = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 100, 'Output', file, 'Keep', {'V'});
saved = load(file);
check_that(isequal(fieldnames(saved), {'r'}) && isequal(saved.r, r), 'the saved file differs from the result');
check_that(isequal(names_in(folder), {'whole.mat'}), 'other files beside the result: %s', ...
           strjoin(names_in(folder), ', '));
% A failed run leaves what was there before, and nothing beside it.
failing = @(first, count) fail_after(300, loads, first, count);
before = dir(file);
check_refused(@() feedersweep_study(Z, failing, V0, 500, 'ChunkSize', 100, 'Output', file), ...
              'feedersweep:study:loadsFailed', {}, 'a failing run with Output');
after = dir(file);
check_that(isequal(load(file), saved) && isequal(after.datenum, before.datenum), 'the earlier file was touched');
newFile = fullfile(folder, 'new.mat');
check_refused(@() feedersweep_study(Z, failing, V0, 500, 'ChunkSize', 100, 'Output', newFile), ...
              'feedersweep:study:loadsFailed', {}, 'a failing run with a new Output');
check_that(isequal(names_in(folder), {'whole.mat'}), 'a failed run left %s', strjoin(names_in(folder), ', '));
% A result with no output argument is still saved.
feedersweep_study(Z, loads, V0, 500, 'Slice', [2 2], 'Output', newFile);
saved = load(newFile);
check_that(isequal(saved.r.cases, [251 500]), 'a slice with no output argument was not saved');
% Uncompressed, the version 6 format: the file is about the result's size.
held = whos('r');
info = dir(file);
check_that(info.bytes > held.bytes, 'the file holds %d bytes of a %d-byte result: compressed?', info.bytes, ...
           held.bytes);
% A result larger than the file holds is refused before any case is
% solved, or with a Reduce at its first chunk, naming the ways out; no
% file is made.
tooLarge = {
    % what                          n      options
    'S, V and I kept',              2e7,   {'Keep', {'S', 'V', 'I'}}
    'a Reduce of 1,000 rows',       3e5,   {'Reduce', @(S, V, I, passes, change, first) zeros(1000, size(S, 2)), ...
                                            'ChunkSize', 100}
    };
for t = 1:size(tooLarge, 1)
    [what, n, options] = tooLarge{t, :};
    started = tic;
    check_refused(@() feedersweep_study(Z, @(first, count) loads(:, mod(first - 1 + (0:count - 1), 500) + 1), ...
                                        V0(:, 1), n, options{:}, 'Output', fullfile(folder, 'large.mat')), ...
                  'feedersweep:study:outputTooLarge', {'GB', '''Slice''', '''Keep'''}, what);
    check_that(toc(started) < 30, '%s: refused only after %.0f s of work', what, toc(started));
end
check_that(isequal(names_in(folder), {'new.mat', 'whole.mat'}), 'a refused run left %s', ...
           strjoin(names_in(folder), ', '));
end

function output_names_of_pattern_characters_touch_no_other_file()
% Names that a pattern reading of them (Octave's delete, dir) would match
% other files by, or none: each run, ending well or failing, must leave the
% files of other runs beside it as they were, warn of nothing, and leave
% nothing of its own but its result.
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
failing = @(first, count) fail_after(300, loads, first, count);
root = tempname();
mkdir(root);
removeRoot = onCleanup(@() rmdir(root, 's'));
calls = {
    % what                  folder   Output         other runs' files beside it
    '? beside slice-7',     'gl',    'slice-?.mat', {'slice-7.mat.partial', 'slice-7.mat.partial-1/r.partial', 'slice-7.mat'}
    '* beside xa',          'gl*',   'x*.mat',      {'xa.mat.partial', 'xa.mat', 'x*.mat.partial-1/r.partial'}
    'a folder g[1]',        'g[1]',  'r.mat',       {'r.mat.partial-1/r.partial', 'r.mat.partial-2/r.partial'}
    };
for c = 1:size(calls, 1)
    [what, folderName, name, others] = calls{c, :};
    folder = fullfile(root, folderName);
    for f = 1:numel(others)
        made = mkdir(fileparts(fullfile(folder, others{f}))); %#ok<NASGU>
        write_text(fullfile(folder, others{f}), sprintf('another run''s %s', others{f}));
    end
    file = fullfile(folder, name);
    for run = {'failing', 'ending well'}
        lastwarn('');
        if strcmp(run{1}, 'failing')
            check_refused(@() feedersweep_study(Z, failing, V0, 500, 'ChunkSize', 100, 'Output', file), ...
                          'feedersweep:study:loadsFailed', {}, [what ', failing']);
            expected = sort(others);
        else
            r = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 100, 'Output', file);
            saved = load(file);
            check_that(isequal(saved.r, r), '%s: the saved result differs', what);
            expected = sort([others {name}]);
        end
        check_that(isempty(lastwarn()), '%s, %s: a warning: %s', what, run{1}, lastwarn());
        found = files_under(folder);
        check_that(isequal(found, expected), '%s, %s: the folder holds %s', what, run{1}, strjoin(found, ', '));
        for f = 1:numel(others)
            check_that(strcmp(fileread(fullfile(folder, others{f})), sprintf('another run''s %s', others{f})), ...
                       '%s, %s: %s was changed', what, run{1}, others{f});
        end
    end
end
end

function names = files_under(folder)
% The files in FOLDER and its folders, by their names relative to it,
% listed by name alone: Octave's dir takes FOLDER as a pattern.
names = {};
entries = readdir(folder);
for e = 1:numel(entries)
    name = entries{e};
    if any(strcmp(name, {'.', '..'}))
        continue
    end
    if isfolder(fullfile(folder, name))
        names = [names, strcat([name '/'], files_under(fullfile(folder, name)))]; %#ok<AGROW>
    else
        names{end + 1} = name; %#ok<AGROW>
    end
end
names = sort(names);
end

function write_text(file, text)
handle = fopen(file, 'w');
fprintf(handle, '%s', text);
fclose(handle);
end

function progress_is_shown_only_when_asked_for_here()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
quiet = evalc('feedersweep_study(Z, loads, V0, 500, ''ChunkSize'', 100);');
check_that(isempty(quiet), 'a study printed without being asked to: %s', quiet);
% The suite's output is not a terminal: plain lines, none rewritten, and
% in a run this short only the first chunk's and the last.
shown = evalc('feedersweep_study(Z, loads, V0, 500, ''ChunkSize'', 50, ''Progress'', true);');
check_that(~isempty(strfind(shown, '500 of 500 cases (100%)')) && shown(end) == newline, ...
           'the progress line: %s', shown);
check_that(~any(shown == sprintf('\b') | shown == sprintf('\r')) && sum(shown == newline) == 2, ...
           'progress off a terminal rewrites or repeats lines: %s', strrep(shown, sprintf('\b'), '\b'));
end

function help_shows_the_calls_and_its_examples_run()
text = help('feedersweep_study');
expected = {'r = FEEDERSWEEP_STUDY(Z, loads, V0, n)', 'FEEDERSWEEP_STUDY(Z, loads, V0, n, Name, Value, ...)', ...
            '''Threads''', 'default 0', '''ChunkSize''', '10000 otherwise', '''Slice''', 'default [1 1]', ...
            '''Progress''', 'default true only in an', '''BaseVoltage''', 'abs(V0(1, case))', '''Reduce''', ...
            'default none', '''Keep''', 'default {}', '''Output''', 'nodes keep the', 'feeder''s numbers 0 to 34', ...
            'feedersweep:study:unsettled'};
feeder = fixture_feeder();
fields = fieldnames(feedersweep_study(feeder.Z, zeros(35, 0), ones(35, 1), 0, 'Keep', {'S', 'V', 'I'}));
expected = [expected, strcat({'     '}, fields.', {' '})];
for k = 1:numel(expected)
    check_that(~isempty(strfind(text, expected{k})), 'help feedersweep_study lacks "%s"', expected{k});
end
[lowest, hour, node, energyLost, notSettled] = run_help_example('feedersweep_study', {'lowest', 'hour', 'node', ...
                                                                'energyLost', 'notSettled'});
check_that(lowest > 0.8 && lowest < 1 && hour >= 1 && node >= 1 && node <= 34 && energyLost > 0 ...
           && isempty(notSettled), 'feedersweep_study example: lowest %g in hour %d at node %d, %g MWh lost', ...
           lowest, hour, node, energyLost);
check_that(~isempty(strfind(help('feedersweep_merge'), 'r = FEEDERSWEEP_MERGE(r1, r2, ...)')), ...
           'help feedersweep_merge lacks the call');
check_that(run_help_example('feedersweep_merge', {'same'}), 'feedersweep_merge example: not the same');
shareLow = run_help_example('feedersweep_summary', {'shareLow'});
check_that(shareLow >= 0 && shareLow <= 1, 'feedersweep_summary example: share %g', shareLow);
end

function [r, message, identifier] = study_warning(varargin)
% The study's result and the warning it raised ('' for none), its output
% held back.
lastwarn('');
evalc('r = feedersweep_study(varargin{:});');
[message, identifier] = lastwarn();
end

function names = names_in(folder)
% The names of the files in FOLDER.
listing = dir(folder);
names = sort({listing(~[listing.isdir]).name});
end

function values = setting(values, rows, column, value)
values(rows, column) = value;
end

function value = changed_after(later, passes, how)
% The passes, or from LATER on the passes changed HOW; a struct of field a
% (and b) before, for the changes of fields.
value = passes;
fields = {'a', 'b'};
switch how
    case 'a field more'
        fields = fields(1:1 + later);
    case 'reordered'
        fields = fields([1 2] + later * [1 -1]);
    case 'int8'
        if later
            value = int8(passes);
        end
        return
    case 'sparse'
        if later
            value = sparse(passes);
        end
        return
end
value = cell2struct(repmat(num2cell(passes), numel(fields), 1), fields, 1).';
end

function values = fail_after(lastGood, values, first, count)
% Only a call that covers case lastGood + 1: the fingerprint's probe cases
% are made alone, and are not that case.
if first <= lastGood + 1 && first + count - 1 > lastGood
    error('study_tests:noData', 'no data for case %d', first);
end
values = values(:, first:first + count - 1);
end

function r = without_time(r)
r = rmfield(r, 'elapsed');
end
