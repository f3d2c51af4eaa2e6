function cases = test_study()
% Studies in chunks and slices: what they return, how slices join, what
% they refuse.
cases = {@per_case_fields_match_a_direct_call, @any_chunk_size_and_any_slicing_give_one_result, ...
         @merge_refuses_gaps_overlaps_and_other_studies, @reduce_columns_come_in_case_order, ...
         @bad_inputs_and_options_are_refused_naming_what_was_given, @failing_handles_name_their_chunk, ...
         @progress_is_shown_only_when_asked_for_here, @help_shows_the_calls_and_its_examples_run};
end

function per_case_fields_match_a_direct_call()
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
        [lowest, lowestNode] = min(perUnit, [], 1);
        [highest, highestNode] = max(perUnit, [], 1);
        expected = {'cases', [1 n]; 'totalCases', n; 'passes', passes; 'change', change; 'settled', change < 1e-6; ...
                    'minVoltage', lowest; 'minVoltageNode', lowestNode; 'maxVoltage', highest; ...
                    'maxVoltageNode', highestNode; 'sourcePower', S(1, :); 'nodeMinVoltage', min(perUnit, [], 2); ...
                    'nodeMaxVoltage', max(perUnit, [], 2); 'reduced', []; 'S', S; 'V', V; 'I', I};
        for k = 1:size(expected, 1)
            check_same(r.(expected{k, 1}), expected{k, 2}, sprintf('%s: %s', what, expected{k, 1}));
        end
        check_that(islogical(r.settled), '%s: settled is not logical', what);
        check_close(r.losses(1:end - 1), S(1, 1:end - 1) - sum(loads(:, 1:end - 1)), 1e-12, [what ': losses']);
        check_that(isnan(r.losses(end)), '%s: losses of the NaN case', what);
        check_that(isscalar(r.elapsed) && r.elapsed > 0, '%s: elapsed', what);
    end
end
check_that(~r.settled(end - 1) && r.passes(end - 1) == 100, 'the overloaded hour counts as settled');

% One start vector for every case is the same as that vector repeated.
flat = V0(:, 1);
once = feedersweep_study(Z, loads, flat, n, 'ChunkSize', 100);
repeated = feedersweep_study(Z, loads, repmat(flat, 1, n), n, 'ChunkSize', 100);
check_that(isequal(without_time(once), without_time(repeated)), 'a 35 x 1 V0 differs from it repeated');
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

function merge_refuses_gaps_overlaps_and_other_studies()
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs(feeder.yearLevel(1:200));
slice = @(k, K, varargin) feedersweep_study(Z, loads(:, 1:100), V0(:, 1), 100, 'Slice', [k K], varargin{:});
s = arrayfun(@(k) slice(k, 4), 1:4, 'UniformOutput', false);
whole = slice(1, 1);
ofMoreCases = feedersweep_study(Z, loads, V0(:, 1), 200, 'Slice', [2 4]);
withS = slice(2, 4, 'Keep', {'S'});
calls = {
    % what                   inputs                              identifier
    'a middle slice missing', {s{1}, s{2}, s{4}},                'mergeMissing'
    'the last slice missing', {s{1}, s{2}, s{3}},                'mergeMissing'
    'the first slice missing', {s{2}, s{3}, s{4}},               'mergeMissing'
    'a slice twice',          {s{1}, s{2}, s{2}, s{3}, s{4}},    'mergeOverlap'
    'the whole and a slice',  {whole, s{3}},                     'mergeOverlap'
    'another study''s slice', {s{1}, ofMoreCases, s{3}, s{4}},   'mergeMismatch'
    'other kept outputs',     {s{1}, withS, s{3}, s{4}},         'mergeMismatch'
    'no input',               {},                                'mergeInput'
    'a number',               {s{1}, 5},                         'mergeInput'
    'another struct',         {s{1}, struct('cases', [26 50])},  'mergeInput'
    };
for c = 1:size(calls, 1)
    [what, inputs, identifier] = calls{c, :};
    check_refused(@() feedersweep_merge(inputs{:}), ['feedersweep:study:' identifier], {}, what);
end
check_that(isequal(without_time(feedersweep_merge({s{3}, s{1}, s{4}, s{2}})), without_time(whole)), ...
           'the four slices in a cell do not merge into the whole');
end

function reduce_columns_come_in_case_order()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
[~, ~, I, passes] = feedersweep(Z, [], loads, V0, 500);
caseAndHead = @(S, V, I, passes, change, first) [first + (0:size(S, 2) - 1); abs(I(1, :))];
r = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 64, 'Reduce', caseAndHead);
check_same(r.reduced, [1:500; abs(I(1, :))], 'reduced');
part = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 64, 'Reduce', caseAndHead, 'Slice', [2 3]);
check_same(part.reduced(1, :), part.cases(1):part.cases(2), 'reduced case numbers of slice 2 of 3');
% Any kind of column joins: a cell per case.
labelled = feedersweep_study(Z, loads, V0, 500, 'ChunkSize', 64, ...
                             'Reduce', @(S, V, I, passes, change, first) num2cell(passes));
check_that(iscell(labelled.reduced) && isequal(cell2mat(labelled.reduced), passes), 'cell columns');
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
    'Progress ''yes''',      {Z, loads, V0, 3, 'Progress', 'yes'},    'Progress',    '''yes'''
    'Progress 2',            {Z, loads, V0, 3, 'Progress', 2},        'Progress',    '2'
    'BaseVoltage 0',         {Z, loads, V0, 3, 'BaseVoltage', 0},     'BaseVoltage', '0'
    'BaseVoltage complex',   {Z, loads, V0, 3, 'BaseVoltage', 1i},    'BaseVoltage', '1i'
    'Reduce a number',       {Z, loads, V0, 3, 'Reduce', 7},          'Reduce',      '7'
    'Keep a name',           {Z, loads, V0, 3, 'Keep', 'S'},          'Keep',        '''S'''
    'Keep unknown',          {Z, loads, V0, 3, 'Keep', {'S', 'Q'}},   'Keep',        '1x2 cell'
    'Keep twice',            {Z, loads, V0, 3, 'Keep', {'V', 'V'}},   'Keep',        '1x2 cell'
    'bad option, handles',   {Z, loadsHandle, V0, 3, 'Slice', [2 1]}, 'Slice',       '[2 1]'
    };
for c = 1:size(calls, 1)
    [what, inputs, identifier, shown] = calls{c, :};
    named = {};
    if ~any(strcmp(identifier, {'nargin', 'option'}))
        named = {identifier};
    end
    check_refused(@() feedersweep_study(inputs{:}), ['feedersweep:study:' identifier], [named, {shown}], what);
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
    'loads of 34 rows',        @(first, count) zeros(34, count), V0,               keepChunk,                          'loadsResult',  {'cases 1..128', '34x128'}
    'V0 of one column',        loads,                    @(first, count) V0(:, 1), keepChunk,                          'V0Result',     {'cases 1..128', '35x1'}
    'Reduce of one column',    columnsOf(loads),         V0(:, 1),                 @(varargin) 1,                      'reduceResult', {'cases 1..128', 'double 1'}
    };
for c = 1:size(calls, 1)
    [what, studyLoads, studyV0, reduce, identifier, shown] = calls{c, :};
    check_refused(@() feedersweep_study(Z, studyLoads, studyV0, 500, 'ChunkSize', 128, 'Reduce', reduce), ...
                  ['feedersweep:study:' identifier], shown, what);
end
end

function progress_is_shown_only_when_asked_for_here()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 500));
quiet = evalc('feedersweep_study(Z, loads, V0, 500, ''ChunkSize'', 100);');
check_that(isempty(quiet), 'a study printed without being asked to: %s', quiet);
shown = evalc('feedersweep_study(Z, loads, V0, 500, ''ChunkSize'', 100, ''Progress'', true);');
check_that(~isempty(strfind(shown, '500 of 500 cases (100%)')) && shown(end) == newline, ...
           'the progress line: %s', shown);
end

function help_shows_the_calls_and_its_examples_run()
text = help('feedersweep_study');
expected = {'r = FEEDERSWEEP_STUDY(Z, loads, V0, n)', 'FEEDERSWEEP_STUDY(Z, loads, V0, n, Name, Value, ...)', ...
            '''Threads''', 'default 0', '''ChunkSize''', 'default 10000', '''Slice''', 'default [1 1]', ...
            '''Progress''', 'default true only in an', '''BaseVoltage''', 'abs(V0(1, case))', '''Reduce''', ...
            'default none', '''Keep''', 'default {}'};
feeder = fixture_feeder();
fields = fieldnames(feedersweep_study(feeder.Z, zeros(35, 0), ones(35, 1), 0, 'Keep', {'S', 'V', 'I'}));
expected = [expected, strcat({'     '}, fields.', {' '})];
for k = 1:numel(expected)
    check_that(~isempty(strfind(text, expected{k})), 'help feedersweep_study lacks "%s"', expected{k});
end
[lowest, hour, energyLost, notSettled] = run_help_example('feedersweep_study', {'lowest', 'hour', 'energyLost', ...
                                                                                 'notSettled'});
check_that(lowest > 0.8 && lowest < 1 && hour >= 1 && energyLost > 0 && isempty(notSettled), ...
           'feedersweep_study example: lowest %g in hour %d, %g MWh lost', lowest, hour, energyLost);
check_that(~isempty(strfind(help('feedersweep_merge'), 'r = FEEDERSWEEP_MERGE(r1, r2, ...)')), ...
           'help feedersweep_merge lacks the call');
check_that(run_help_example('feedersweep_merge', {'same'}), 'feedersweep_merge example: not the same');
end

function varargout = run_help_example(name, outputs)
% Runs the example of NAME's help text and returns the named variables.
lines = strsplit(help(name), newline);
first = find(strncmp(strtrim(lines), 'Example:', 8), 1);
last = find(strncmp(strtrim(lines), 'See also', 8), 1);
check_that(~isempty(first) && ~isempty(last), 'no example in the help of %s', name);
eval(strjoin(strtrim(lines(first + 1:last - 1)), newline));
varargout = cell(1, numel(outputs));
for k = 1:numel(outputs)
    varargout{k} = eval(outputs{k});
end
end

function check_refused(call, identifier, shown, what)
% The call raises IDENTIFIER with every text of the cell SHOWN in its
% message, and assigns nothing.
result = 'untouched';
refused = false;
try
    result = call();
catch failure
    refused = true;
end
check_that(refused, '%s: not refused', what);
check_that(strcmp(failure.identifier, identifier), '%s: identifier %s, expected %s (%s)', what, ...
           failure.identifier, identifier, failure.message);
for k = 1:numel(shown)
    check_that(~isempty(strfind(failure.message, shown{k})), '%s: the message lacks "%s": %s', what, shown{k}, ...
               failure.message);
end
check_that(strcmp(result, 'untouched'), '%s: a result was assigned', what);
end

function values = fail_after(lastGood, values, first, count)
if first + count - 1 > lastGood
    error('study_tests:noData', 'no data for case %d', first);
end
values = values(:, first:first + count - 1);
end

function r = without_time(r)
r = rmfield(r, 'elapsed');
end
