function cases = test_merge()
% Joining slices: every chunking of one study is accepted, from results or
% files; other studies and damaged parts are refused.
cases = {@every_chunking_and_slicing_of_one_study_merges_into_one_run, ...
         @slices_saved_as_files_merge_from_names_and_patterns, ...
         @merge_refuses_gaps_overlaps_and_other_studies, @merge_refuses_damaged_parts_naming_the_field, ...
         @files_of_the_earlier_format_load_summarise_and_merge_with_new_slices, ...
         @names_that_read_as_options_or_patterns_are_taken_literally};
end

function names_that_read_as_options_or_patterns_are_taken_literally()
% Output names that save or load would read as options, and a folder whose
% name is a pattern beside the folders it would match: each slice saved
% under its exact name and merged from it, no other file touched.
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 90));
study = @(varargin) feedersweep_study(Z, loads, V0, 90, 'Progress', false, varargin{:});
root = tempname();
mkdir(root);
removeRoot = onCleanup(@() rmdir(root, 's'));
back = pwd();
returnHome = onCleanup(@() cd(back));
cd(root);
for folder = {'res*', 'res1', 'res2'}
    mkdir(folder{1});
end
% Decoys a pattern reading of res*/part.mat would take: another study's.
other = @(k) feedersweep_study(Z, 2 * loads, V0, 90, 'Progress', false, 'Slice', [k 3]);
r = other(1);
save('-v6', fullfile('res1', 'part.mat'), 'r');
names = {'-x.mat', '--help', fullfile('res*', 'part.mat')};
for k = 1:3
    study('Slice', [k 3], 'Output', names{k});
end
r = rmfield(study(), 'elapsed');
merged = feedersweep_merge(names{:}, 'Output', '-v7');
check_that(isequal(rmfield(merged, 'elapsed'), r), 'the slices saved under their names do not merge into one run');
again = load(['.' filesep '-v7']);
check_that(isequal(again.r, merged), 'the merged result saved as -v7 is not the merge');
check_that(isequal(sort(names_here('.')), sort({'--help', '-v7', '-x.mat', 'res*', 'res1', 'res2'})), ...
           'files beside the results: %s', strjoin(names_here('.'), ', '));
check_that(isequal(names_here('res1'), {'part.mat'}) && isempty(names_here('res2')), ...
           'the folders a pattern would match were touched');
end

function names = names_here(folder)
listing = dir(folder);
names = setdiff({listing.name}, {'.', '..'});
end

function files_of_the_earlier_format_load_summarise_and_merge_with_new_slices()
% Two slices of a study of 300 cases saved by the study functions of
% commit 40febd9 (compressed, version 7), its third slice run here: one
% study, whose merge is this version's one run.
feeder = fixture_feeder();
solar = struct('Kind', 'generation', 'Size', [0 3e6], 'Units', [0 2]);
[~, ~, plan] = feedersweep_cases(feeder.peakLoad, 'Profile', feeder.yearLevel(1:24), 'Cycle', true, ...
                                 'Spread', [0.9 1.1], 'Add', solar, 'Seed', 11);
study = @(varargin) feedersweep_study(feeder.Z, plan, feeder.sourceVoltage * ones(35, 1), 300, ...
                                      'Progress', false, varargin{:});
saved = fullfile(fileparts(mfilename('fullpath')), '..', 'fixtures', 'saved_40febd9');
earlier = load(fullfile(saved, 'slice-1-of-3.mat'));
check_that(isequal(earlier.r.cases, [1 100]), 'the earlier file holds cases %s', mat2str(earlier.r.cases));
printed = evalc('feedersweep_summary(earlier.r)');
check_that(~isempty(strfind(printed, '100 cases')), 'the earlier file''s summary: %s', printed);
second = load(fullfile(saved, 'slice-2-of-3.mat'));
third = study('Slice', [3 3]);
merged = feedersweep_merge(fullfile(saved, 'slice-*-of-3.mat'), third);
check_that(isequal(merged.minVoltage, [earlier.r.minVoltage, second.r.minVoltage, third.minVoltage]), ...
           'the merge does not join the slices'' figures');
% The files hold the x86-64 fused build's figures; a build of other
% numerics (the baseline's) merges them all the same, as one study.
% This version's results hold the plan's installed powers besides, which
% a merge with an earlier slice leaves out.
later = {'elapsed', 'installed', 'installedGeneration'};
check_that(~any(isfield(merged, later(2:3))), 'the merge holds installed powers its earlier slices lack');
% And its fingerprint the plan's time map (a merge takes it from the slice
% that has it).
first = rmfield(study('Slice', [1 3]), later);
first.fingerprint = rmfield(first.fingerprint, 'timeMap');
sameNumerics = isequal(first, rmfield(earlier.r, 'elapsed'));
if sameNumerics
    check_that(isequal(rmfield(merged, 'elapsed'), rmfield(study(), later)), ...
               'the earlier slices and a new one do not merge into one run');
end
end

function every_chunking_and_slicing_of_one_study_merges_into_one_run()
quiet = quiet_unsettled(); %#ok<NASGU>
feeder = fixture_feeder();
n = 500;
% A drawn load level per case (the same whatever the chunk), an hour that
% does not settle and a NaN case among them.
levels = 0.3 + 0.7 * rand(1, n);
levels([77 301]) = [12 NaN];
loads = @(first, count) feeder.peakLoad * levels(first:first + count - 1);
V0 = feeder.sourceVoltage * ones(35, 1);
head = @(S, V, I, passes, change, first) abs(I(1, :));
study = @(varargin) feedersweep_study(feeder.Z, loads, V0, n, 'Reduce', head, 'BaseVoltage', 12000, varargin{:});
whole = without_time(study());
calls = {
    % what                          slices' options, one cell per slice
    'one slice, other chunks',      {{'ChunkSize', 33}}
    'two slices, chunks 1 and 999', {{'Slice', [1 2], 'ChunkSize', 1}, {'Slice', [2 2], 'ChunkSize', 999}}
    'three slices, backwards',      {{'Slice', [3 3]}, {'Slice', [2 3], 'ChunkSize', 7}, {'Slice', [1 3]}}
    'seven slices, threads',        arrayfun(@(k) {'Slice', [k 7], 'Threads', mod(k, 3)}, 7:-1:1, 'UniformOutput', false)
    };
for c = 1:size(calls, 1)
    [what, sliceOptions] = calls{c, :};
    slices = cellfun(@(options) study(options{:}), sliceOptions, 'UniformOutput', false);
    merged = without_time(feedersweep_merge(slices));
    check_that(isequaln(merged, whole), '%s: merged differs from one run', what);
end
check_same(whole.unsettled, [77 301], 'the unsettled cases');
check_same(whole.withNaN, 301, 'the NaN case');
end

function slices_saved_as_files_merge_from_names_and_patterns()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 300));
folder = tempname();
mkdir(folder);
removeFolder = onCleanup(@() rmdir(folder, 's'));
whole = without_time(feedersweep_study(Z, loads, V0, 300));
% Slice 2 in a folder of its own, for a pattern and a name together.
mkdir(fullfile(folder, 'two'));
files = cell(1, 4);
for k = 1:4
    files{k} = fullfile(folder, sprintf('slice-%d.mat', k));
    if k == 2
        files{k} = fullfile(folder, 'two', 'slice-2.mat');
    end
    feedersweep_study(Z, loads, V0, 300, 'Slice', [k 4], 'Output', files{k}, 'ChunkSize', 40);
end
sliceTwo = feedersweep_study(Z, loads, V0, 300, 'Slice', [2 4]);
% Whole copies of a slice as the temporary files of saves still running or
% stopped, where patterns reach them: no pattern may take them as parts.
temporary = {fullfile(folder, 'slice-1.mat.partial-1', 'r.partial'), fullfile(folder, 'slice-3.mat.partial'), ...
             fullfile(folder, 'two', 'slice-2.mat.partial-4', 'r.partial')};
for t = 1:numel(temporary)
    made = mkdir(fileparts(temporary{t})); %#ok<NASGU>
    writeText(temporary{t}, fileread(files{1}));
end
calls = {
    % what                       inputs
    'two patterns',              {fullfile(folder, '*.mat'), fullfile(folder, 'two', 'slice-*')}
    'patterns reaching temporary files', {fullfile(folder, 'slice-*'), fullfile(folder, 'two', '*')}
    'names in any order',        files([3 1 4 2])
    'names in a cell',           {files([4 3 2 1])}
    'names and a result',        {files{1}, sliceTwo, files{3}, files{4}}
    'a pattern and a name',      {files{2}, fullfile(folder, 'slice-*.mat')}
    };
for c = 1:size(calls, 1)
    [what, inputs] = calls{c, :};
    check_that(isequal(without_time(feedersweep_merge(inputs{:})), whole), '%s: merged differs', what);
end
% 'Output' saves the merged result, and only beside the parts.
merged = fullfile(folder, 'two', 'merged.mat');
r = feedersweep_merge(files{:}, 'output', merged);
saved = load(merged);
listing = dir(fullfile(folder, 'two'));
check_that(isequal(saved.r, r) && isequal(without_time(r), whole), 'the merged result saved differs');
check_that(isequal(sort({listing.name}), {'.', '..', 'merged.mat', 'slice-2.mat', 'slice-2.mat.partial-4'}), ...
           'beside the merged result: %s', strjoin({listing.name}, ', '));
for bad = {{7, 'a file name'}, {fullfile(folder, 'none', 'm.mat'), 'does not exist'}, {folder, 'is a folder'}}
    check_refused(@() feedersweep_merge(files{:}, 'Output', bad{1}{1}), 'feedersweep:study:mergeOutput', ...
                  bad{1}(2), ['Output ' describe_value(bad{1}{1})]);
end
% What cannot be read is refused, naming it.
writeText(fullfile(folder, 'notes.txt'), 'not a result');
other = fullfile(folder, 'other.mat');
x = 5; %#ok<NASGU>
save(other, 'x', '-v7');
refusals = {
    % what                       inputs                                       the message shows
    'a pattern matching none',   {fullfile(folder, '*.nothing')},             '*.nothing'
    'a temporary file alone',    {files{1}, fullfile(folder, 'two', '*', '*')}, fullfile('two', '*', '*')
    'no such file',              {fullfile(folder, 'slice-9.mat')},           'slice-9.mat'
    'a text file',               {fullfile(folder, 'notes.txt')},             'notes.txt'
    'a file without r',          {files{1}, other},                           'other.mat'
    };
for c = 1:size(refusals, 1)
    [what, inputs, shown] = refusals{c, :};
    check_refused(@() feedersweep_merge(inputs{:}), 'feedersweep:study:mergeInput', {shown}, what);
end
end

function merge_refuses_gaps_overlaps_and_other_studies()
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs(feeder.yearLevel(1:200));
slice = @(k, K, varargin) feedersweep_study(Z, loads(:, 1:100), V0(:, 1), 100, 'Slice', [k K], varargin{:});
s = arrayfun(@(k) slice(k, 4), 1:4, 'UniformOutput', false);
whole = slice(1, 1);
ofMoreCases = feedersweep_study(Z, loads, V0(:, 1), 200, 'Slice', [2 4]);
withS = slice(2, 4, 'Keep', {'S'});
otherLoads = feedersweep_study(Z, 1.1 * loads(:, 1:100), V0(:, 1), 100, 'Slice', [2 4]);
otherZ = feedersweep_study(1.01 * Z, loads(:, 1:100), V0(:, 1), 100, 'Slice', [2 4]);
otherBase = slice(2, 4, 'BaseVoltage', 12000);
otherV0 = feedersweep_study(Z, loads(:, 1:100), 1.02 * V0(:, 1), 100, 'Slice', [2 4]);
withReduce = slice(2, 4, 'Reduce', @(S, V, I, passes, change, first) passes);
calls = {
    % what                   inputs                              identifier       the message shows
    'a middle slice missing', {s{1}, s{2}, s{4}},                'mergeMissing',  'Cases 51..75'
    'the last slice missing', {s{1}, s{2}, s{3}},                'mergeMissing',  'Cases 76..100'
    'the first slice missing', {s{2}, s{3}, s{4}},               'mergeMissing',  'Cases 1..25'
    'a slice twice',          {s{1}, s{2}, s{2}, s{3}, s{4}},    'mergeOverlap',  'Cases 26..50'
    'the whole and a slice',  {whole, s{3}},                     'mergeOverlap',  'Cases 51..75'
    'another study''s slice', {s{1}, ofMoreCases, s{3}, s{4}},   'mergeMismatch', 'number of cases n'
    'other kept outputs',     {s{1}, withS, s{3}, s{4}},         'mergeMismatch', 'kept outputs'
    'other loads',            {s{1}, otherLoads, s{3}, s{4}},    'mergeMismatch', 'loads differ at case 1'
    'another Z',              {s{1}, otherZ, s{3}, s{4}},        'mergeMismatch', 'their Z'
    'another base',           {s{1}, otherBase, s{3}, s{4}},     'mergeMismatch', 'BaseVoltage'
    'another V0',             {s{1}, otherV0, s{3}, s{4}},       'mergeMismatch', 'V0 differ at case 1'
    'a Reduce in one slice',  {s{1}, withReduce, s{3}, s{4}},    'mergeMismatch', 'Reduce handle'
    'no input',               {},                                'mergeInput',    'at least one'
    'a number',               {s{1}, 5},                         'mergeInput',    'Input 2'
    'another struct',         {s{1}, struct('cases', [26 50])},  'mergeInput',    'Input 2'
    };
for c = 1:size(calls, 1)
    [what, inputs, identifier, shown] = calls{c, :};
    check_refused(@() feedersweep_merge(inputs{:}), ['feedersweep:study:' identifier], {shown}, what);
end
check_that(isequal(without_time(feedersweep_merge({s{3}, s{1}, s{4}, s{2}})), without_time(whole)), ...
           'the four slices in a cell do not merge into the whole');
end

function merge_refuses_damaged_parts_naming_the_field()
[Z, loads, V0] = sample_inputs(0.3 + 0.7 * rand(1, 100));
twoRows = @(S, V, I, passes, change, first) [passes; abs(I(1, :))];
study = @(k, varargin) feedersweep_study(Z, loads, V0, 100, 'Slice', [k 2], 'Reduce', twoRows, varargin{:});
one = study(1);
two = study(2);
noReduce = feedersweep_study(Z, loads, V0, 100, 'Slice', [2 2]);
threeRows = with(two, 'reduced', two.reduced([1 2 2], :));
% Each part damaged in one field, as a hand or another program could.
calls = {
    % what                          the second part                                       the message shows
    'cases [NaN NaN]',              with(two, 'cases', [NaN NaN]),                         'cases'
    'cases relabelled [1 100]',     with(two, 'cases', [1 100]),                           'passes'
    'cases beyond totalCases',      with(two, 'cases', [51 150]),                          'cases'
    'cases of another class',       with(two, 'cases', int32([51 100])),                   'cases'
    'passes five short',            with(two, 'passes', two.passes(1:end - 5)),            'passes'
    'settled not logical',          with(two, 'settled', double(two.settled)),             'settled'
    'a node numbered 35',           with(two, 'minVoltageNode', two.minVoltageNode + 34),  'minVoltageNode'
    'losses a column',              with(two, 'losses', two.losses.'),                     'losses'
    'nodeMinVoltage of 34 nodes',   with(two, 'nodeMinVoltage', two.nodeMinVoltage(2:35)), 'nodeMinVoltage'
    'totalCases [100 100]',         with(two, 'totalCases', [100 100]),                    'totalCases'
    'unsettled not its own',        with(two, 'unsettled', 60),                            'unsettled'
    'withNaN not its own',          with(two, 'withNaN', 60),                              'withNaN'
    'Reduce forgotten',             noReduce,                                              'Reduce'
    'reduced of 3 rows',            threeRows,                                             '2 rows of double and 3 rows'
    'reduced a column short',       with(two, 'reduced', two.reduced(:, 2:end)),           'reduced'
    'reduced sparse',               with(two, 'reduced', sparse(two.reduced)),             '2 rows of double and 2 rows of sparse double'
    'no fingerprint',               rmfield(two, 'fingerprint'),                           'fingerprint'
    'a fingerprint without Z',      with(two, 'fingerprint', rmfield(two.fingerprint, 'Z')), 'fingerprint'
    'a field of its own',           with(two, 'note', 'mine'),                             'note'
    'elapsed a string',             with(two, 'elapsed', 'soon'),                          'elapsed'
    'a struct array',               [two two],                                             'scalar struct'
    };
for c = 1:size(calls, 1)
    [what, damaged, shown] = calls{c, :};
    identifier = 'feedersweep:study:mergeInput';
    if any(strcmp(what, {'Reduce forgotten', 'reduced of 3 rows', 'reduced sparse'}))
        identifier = 'feedersweep:study:mergeMismatch';
    end
    check_refused(@() feedersweep_merge(one, damaged), identifier, {shown}, what);
end
check_that(isequal(without_time(feedersweep_merge(two, one)), without_time(study(1, 'Slice', [1 1]))), ...
           'the undamaged parts do not merge');
end

function text = describe_value(value)
text = class(value);
if ischar(value)
    text = value;
end
end

function part = with(part, name, value)
part.(name) = value;
end

function writeText(file, text)
handle = fopen(file, 'w');
fprintf(handle, '%s', text);
fclose(handle);
end

function r = without_time(r)
r = rmfield(r, 'elapsed');
end
