function r = feedersweep_merge(varargin)
%FEEDERSWEEP_MERGE  Joins the slices of a study into the result of one run.
%   r = FEEDERSWEEP_MERGE(r1, r2, ...) joins results of FEEDERSWEEP_STUDY
%   run with 'Slice', [k K] (k = 1..K, in any order) into exactly what one
%   run over all the cases returns: isequal to it, apart from elapsed,
%   which is a struct of wall (s, the longest slice's time: the wall time
%   of slices run at once) and slices (s, their times summed).
%   r = FEEDERSWEEP_MERGE(parts) takes the results in one cell array.
%   r = FEEDERSWEEP_MERGE('slices/*.mat') and FEEDERSWEEP_MERGE(file1,
%   file2, ...) read the results from MAT files that FEEDERSWEEP_STUDY
%   saved ('Output'), or any MAT file holding a result as the variable r.
%   A name with * or ? is a pattern (unless a file has that very name),
%   every file it matches a part, except
%   the temporary files of a save still running or stopped (those in a
%   folder NAME.partial-N, and NAME.partial). Results and file names mix
%   freely, also in one cell array.
%   r = FEEDERSWEEP_MERGE(..., 'Output', file) also saves r in the MAT
%   file, as FEEDERSWEEP_STUDY's 'Output' does: the file is the whole
%   merged result once the merge returns, or left as it was when it fails.
%
%   The per-case fields (passes, change, settled, minVoltage,
%   minVoltageNode, maxVoltage, maxVoltageNode, sourcePower, losses), the
%   case lists (unsettled, withNaN), the Reduce columns (reduced) and the
%   kept outputs (S, V, I) are joined in case order; nodeMinVoltage and
%   nodeMaxVoltage are the smallest and the largest of the slices' values,
%   nodeBelowBand and nodeAboveBand the sums of their counts; cases
%   becomes [1 totalCases].
%
%   Every part is checked whole before anything is joined: each field's
%   class and size against the part's cases, its case numbers within 1 to
%   totalCases, its case lists against its per-case fields, its figures
%   against each other (settled where change < 1e-6, passes 1 to 100,
%   minVoltage at most maxVoltage, the per-node extremes those of its
%   settled cases, band counts of at most its settled cases). The parts
%   must come from one study: the same fingerprint (see FEEDERSWEEP_STUDY:
%   Z, n, BaseVoltage, the band, the Reduce handle's text, the plan's
%   digest, the probe cases' loads and V0), the same fields, Reduce columns
%   of the same rows, class, sparsity and struct fields, and together every
%   case from 1 to totalCases exactly once. A part of the older format
%   (its fingerprint of case 1 alone) is refused, by name.
%   Errors:
%     feedersweep:study:mergeInput     no input, a file that cannot be
%                                      read or a pattern that matches
%                                      none, or an input that is not a
%                                      whole result of FEEDERSWEEP_STUDY
%                                      (the message names the field), or
%                                      one whose figures contradict each
%                                      other, or of the older format
%     feedersweep:study:mergeMismatch  results of different studies (the
%                                      message names what differs)
%     feedersweep:study:mergeOverlap   a case in more than one slice
%     feedersweep:study:mergeMissing   a case in no slice
%     feedersweep:study:mergeOutput    an 'Output' that cannot be written
%     feedersweep:study:outputFailed   the merged result not saved (the
%                                      message holds the system's reason)
%     feedersweep:study:outputTooLarge the merged result larger than a
%                                      study file holds (2^31 bytes):
%                                      merge fewer slices into each file
%
%   Example: a study in two slices, joined, equals one run.
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));    % ohm
%     peak = [0; (50e3 + 50e3 * rand(34, 1)) * (0.95 + 0.31i)];  % VA
%     loads = peak * (0.5 + 0.5 * rand(1, 1000));
%     V0 = 12660 * ones(35, 1);
%     second = feedersweep_study(Z, loads, V0, 1000, 'Slice', [2 2]);
%     first = feedersweep_study(Z, loads, V0, 1000, 'Slice', [1 2]);
%     whole = feedersweep_study(Z, loads, V0, 1000);
%     joined = feedersweep_merge(second, first);
%     same = isequal(rmfield(joined, 'elapsed'), rmfield(whole, 'elapsed'));
%
%   See also FEEDERSWEEP_STUDY, FEEDERSWEEP_SUMMARY, FEEDERSWEEP.

inputs = varargin;
output = '';
if numel(inputs) >= 2 && (ischar(inputs{end - 1}) || isa(inputs{end - 1}, 'string')) ...
   && isscalar(cellstr(inputs{end - 1})) && strcmpi(char(inputs{end - 1}), 'Output')
    output = inputs{end};
    if isa(output, 'string') && isscalar(output)
        output = char(output);
    end
    if ~(ischar(output) && size(output, 1) == 1 && ~isempty(output))
        error('feedersweep:study:mergeOutput', 'Option ''Output'' must be a file name; given %s.', describe(output));
    end
    check_output(output, 'feedersweep:study:mergeOutput');
    inputs = inputs(1:end - 2);
end
[parts, labels] = gather_parts(inputs);
if isempty(parts)
    error('feedersweep:study:mergeInput', 'feedersweep_merge needs at least one result of feedersweep_study.');
end
for p = 1:numel(parts)
    check_part(parts{p}, labels{p});
end
names = fieldnames(parts{1});
% Installed powers only where every part holds them (a part saved before
% results held them has none).
held = cellfun(@(part) isfield(part, 'installed'), parts);
if ~all(held)
    names = setdiff(names, {'installed', 'installedGeneration'}, 'stable');
end
for p = 2:numel(parts)
    check_same_study(parts{1}, parts{p}, labels{1}, labels{p});
end

% Case order; a slice of no cases sorts before the one starting where it
% does.
ranges = cell2mat(cellfun(@(part) part.cases(:).', parts(:), 'UniformOutput', false));
[~, order] = sortrows(ranges);
parts = parts(order);
ranges = ranges(order, :);
next = 1;
for p = 1:numel(parts)
    if ranges(p, 1) < next
        error('feedersweep:study:mergeOverlap', 'Cases %d..%d are in more than one input.', ranges(p, 1), ...
              min(next - 1, ranges(p, 2)));
    elseif ranges(p, 1) > next
        error('feedersweep:study:mergeMissing', 'Cases %d..%d are in no input.', next, ranges(p, 1) - 1);
    end
    next = ranges(p, 2) + 1;
end
total = parts{1}.totalCases;
if next <= total
    error('feedersweep:study:mergeMissing', 'Cases %d..%d are in no input.', next, total);
end

joined = cellfun(@(part) part.nodeMinVoltage, parts, 'UniformOutput', false);
nodeMinVoltage = min([joined{:}], [], 2);
joined = cellfun(@(part) part.nodeMaxVoltage, parts, 'UniformOutput', false);
nodeMaxVoltage = max([joined{:}], [], 2);
% Counts of whole cases, summed exactly (below 2^53).
joined = cellfun(@(part) part.nodeBelowBand, parts, 'UniformOutput', false);
nodeBelowBand = sum([joined{:}], 2);
joined = cellfun(@(part) part.nodeAboveBand, parts, 'UniformOutput', false);
nodeAboveBand = sum([joined{:}], 2);
% The fields in the order a study makes them.
for f = 1:numel(names)
    name = names{f};
    switch name
        case 'cases'
            value = [1 total];
        case 'totalCases'
            value = total;
        case 'nodeMinVoltage'
            value = nodeMinVoltage;
        case 'nodeMaxVoltage'
            value = nodeMaxVoltage;
        case {'band', 'ampacity', 'reverseFlow', 'reverseFlowBranches', 'voltageChange', 'installedGeneration'}
            % The study's own settings, the same in every part (fingerprint).
            value = parts{1}.(name);
        case 'branchMaxCurrent'
            % The largest of each branch's largest (a NaN gives way).
            joined = cellfun(@(part) part.(name), parts, 'UniformOutput', false);
            value = max([joined{:}], [], 2);
        case {'branchOverAmpacity', 'reverseFlowCount', 'branchReverseCount', 'nodeChangeCount'}
            % Counts of whole cases, summed exactly.
            joined = cellfun(@(part) part.(name), parts, 'UniformOutput', false);
            value = sum([joined{:}], 2);
        case 'nodeBelowBand'
            value = nodeBelowBand;
        case 'nodeAboveBand'
            value = nodeAboveBand;
        case 'fingerprint'
            value = parts{1}.fingerprint;
            % A slice saved before results held their plan's time map is of
            % the same study as one saved after: the map of any that has it.
            mapped = find(cellfun(@(part) isfield(part.fingerprint, 'timeMap'), parts), 1);
            if ~isempty(mapped)
                value.timeMap = parts{mapped}.fingerprint.timeMap;
            end
        case 'elapsed'
            % The wall time of slices run at once, the longest, and their total.
            times = cell2mat(cellfun(@run_times, parts(:), 'UniformOutput', false));
            value = struct('wall', max(times(:, 1)), 'slices', sum(times(:, 2)));
        otherwise
            values = cellfun(@(part) part.(name), parts, 'UniformOutput', false);
            value = [values{:}];
    end
    result.(name) = value;
end
if ~isempty(output)
    save_whole(result, output, sprintf('The merged result of cases 1..%d', total));
end
r = result;
end

function [parts, labels] = gather_parts(inputs)
% The results given, those in files read, each with a label for messages.
parts = {};
labels = {};
if numel(inputs) == 1 && iscell(inputs{1})
    inputs = inputs{1}(:).';
end
for a = 1:numel(inputs)
    input = inputs{a};
    if isa(input, 'string') && isscalar(input)
        input = char(input);
    end
    if ~(ischar(input) && size(input, 1) == 1 && ~isempty(input))
        parts{end + 1} = input; %#ok<AGROW>
        labels{end + 1} = sprintf('Input %d', a); %#ok<AGROW>
        continue
    end
    files = {input};
    % A file of that exact name is that file, whatever characters it holds.
    if any(input == '*' | input == '?') && ~(exist(input, 'file') == 2 && ~isfolder(input))
        listing = dir(input);
        % A save's temporary file is no part, whole or not.
        temporary = ~cellfun(@isempty, regexp({listing.folder}, '\.partial-\d+$', 'once')) ...
                    | ~cellfun(@isempty, regexp({listing.name}, '\.partial$', 'once'));
        listing = listing(~[listing.isdir] & ~temporary);
        if isempty(listing)
            error('feedersweep:study:mergeInput', 'No file matches %s (input %d).', input, a);
        end
        files = fullfile({listing.folder}, {listing.name});
    end
    for f = 1:numel(files)
        parts{end + 1} = read_part(files{f}); %#ok<AGROW>
        labels{end + 1} = sprintf('File %s', files{f}); %#ok<AGROW>
    end
end
end

function part = read_part(file)
% The variable r of a MAT file.
if ~exist(file, 'file') || exist(file, 'dir')
    error('feedersweep:study:mergeInput', 'No file %s.', file);
end
try
    loaded = load(literal_name(file), '-mat');
catch failure
    error('feedersweep:study:mergeInput', 'Cannot read %s as a MAT file: %s', file, failure.message);
end
if ~isfield(loaded, 'r')
    error('feedersweep:study:mergeInput', 'File %s holds no variable r (a result of feedersweep_study).', file);
end
part = loaded.r;
end

function check_part(part, label)
% Refuses a part that is not a whole result of feedersweep_study: every
% field of the class and size its cases give, its lists agreeing with its
% per-case fields.
required = {'cases', 'totalCases', 'passes', 'change', 'settled', 'minVoltage', 'minVoltageNode', ...
            'maxVoltage', 'maxVoltageNode', 'sourcePower', 'losses', 'nodeMinVoltage', 'nodeMaxVoltage', ...
            'band', 'nodeBelowBand', 'nodeAboveBand', 'unsettled', 'withNaN', 'reduced', 'fingerprint', 'elapsed'};
if ~(isstruct(part) && isscalar(part))
    refuse(label, 'is not a result of feedersweep_study (a scalar struct)');
end
missing = setdiff(required, fieldnames(part));
if ~isempty(missing)
    refuse(label, sprintf('is not a result of feedersweep_study: it has no %s', strjoin(missing, ', ')));
end
% The limits' fields, each there only where its study asked the limit.
limits = {'ampacity', 'maxLoading', 'maxLoadingBranch', 'branchMaxCurrent', 'branchOverAmpacity', 'reverseFlow', ...
          'reverseFlowCount', 'reverseFlowBranches', 'branchReverseCount', 'voltageChange', 'maxVoltageChange', ...
          'nodeChangeCount', 'violations', 'installed', 'installedGeneration', ...
          'controlSolves', 'reactivePower', 'curtailed', 'uncontrolled'};
extra = setdiff(fieldnames(part), [required, {'S', 'V', 'I'}, limits]);
if ~isempty(extra)
    refuse(label, sprintf('is not a result of feedersweep_study: it has a field %s', strjoin(extra, ', ')));
end
total = part.totalCases;
if ~(is_real_double(total, [1 1]) && is_whole(total) && total >= 0 && total <= 2^53)
    refuse(label, sprintf('has totalCases %s, not a whole number of cases', describe(total)));
end
cases = part.cases;
if ~(is_real_double(cases, [1 2]) && all(is_whole(cases)) && cases(1) >= 1 && cases(2) >= cases(1) - 1 ...
     && cases(2) <= total)
    refuse(label, sprintf('has cases %s, not [first last] within 1..%d', describe(cases), total));
end
m = cases(2) - cases(1) + 1;
perCase = {'passes', 'change', 'minVoltage', 'maxVoltage', 'minVoltageNode', 'maxVoltageNode'};
for f = 1:numel(perCase)
    check_field(part, perCase{f}, label, is_real_double(part.(perCase{f}), [1 m]), sprintf('real double 1x%d', m));
end
for name = intersect({'maxLoading', 'maxLoadingBranch', 'maxVoltageChange'}, fieldnames(part))
    check_field(part, name{1}, label, is_real_double(part.(name{1}), [1 m]), sprintf('real double 1x%d', m));
end
if isfield(part, 'violations')
    check_field(part, 'violations', label, isa(part.violations, 'uint8') && isequal(size(part.violations), [1 m]), ...
                sprintf('uint8 1x%d', m));
end
if isfield(part, 'controlSolves')
    check_field(part, 'controlSolves', label, is_real_double(part.controlSolves, [1 m]), sprintf('real double 1x%d', m));
    uncontrolled = [];
    if isfield(part, 'uncontrolled')
        uncontrolled = part.uncontrolled;
    end
    check_field(part, 'uncontrolled', label, isa(uncontrolled, 'double') && isreal(uncontrolled) ...
                && size(uncontrolled, 1) <= 1 && all(is_whole(uncontrolled)) && all(diff(uncontrolled) > 0) ...
                && all(uncontrolled >= cases(1) & uncontrolled <= cases(2)), ...
                sprintf('increasing case numbers within %d..%d', cases(1), cases(2)));
    for name = {'reactivePower', 'curtailed'}
        check_field(part, name{1}, label, isfield(part, name{1}) && isa(part.(name{1}), 'double') ...
                    && size(part.(name{1}), 2) == m, sprintf('double of %d columns', m));
    end
end
if isfield(part, 'installed')
    check_field(part, 'installed', label, isa(part.installed, 'double') && size(part.installed, 2) == m, ...
                sprintf('double of %d columns', m));
end
for name = {'minVoltageNode', 'maxVoltageNode'}
    nodes = part.(name{1});
    check_field(part, name{1}, label, all(isnan(nodes) | (nodes >= 1 & nodes <= 34 & nodes == round(nodes))), ...
                'node numbers 1 to 34 or NaN');
end
check_field(part, 'settled', label, islogical(part.settled) && isequal(size(part.settled), [1 m]), ...
            sprintf('logical 1x%d', m));
for name = {'sourcePower', 'losses'}
    value = part.(name{1});
    check_field(part, name{1}, label, isa(value, 'double') && ~issparse(value) && isequal(size(value), [1 m]), ...
                sprintf('double 1x%d', m));
end
for name = {'nodeMinVoltage', 'nodeMaxVoltage'}
    check_field(part, name{1}, label, is_real_double(part.(name{1}), [35 1]), 'real double 35x1');
end
check_field(part, 'band', label, is_real_double(part.band, [1 2]) && part.band(1) <= part.band(2), ...
            'a band [low high]');
for name = {'nodeBelowBand', 'nodeAboveBand'}
    counts = part.(name{1});
    check_field(part, name{1}, label, is_real_double(counts, [35 1]) && all(is_whole(counts)) ...
                && all(counts >= 0 & counts <= m), sprintf('real double 35x1 counts of 0 to %d cases', m));
end
numbers = @(flags) cases(1) - 1 + reshape(find(flags), 1, []);
check_field(part, 'unsettled', label, isequal(part.unsettled, numbers(~part.settled)), ...
            'the case numbers of its unsettled cases');
check_field(part, 'withNaN', label, isequal(part.withNaN, numbers(isnan(part.minVoltage))), ...
            'the case numbers of its NaN cases');
rows = struct('S', 35, 'V', 35, 'I', 34);
for name = intersect({'S', 'V', 'I'}, fieldnames(part))
    value = part.(name{1});
    check_field(part, name{1}, label, isa(value, 'double') && ~issparse(value) ...
                && isequal(size(value), [rows.(name{1}) m]), sprintf('double %dx%d', rows.(name{1}), m));
end
print = part.fingerprint;
if isstruct(print) && isscalar(print) && isfield(print, 'firstLoads') && ~isfield(print, 'format')
    refuse(label, ['is of an older format of feedersweep_study, whose fingerprint holds only case 1''s inputs ', ...
           '(firstLoads, firstV0): run its study again with this version']);
end
% timeMap, [columns cycle] of a plan's profiles, only where the study had
% one (and not in results of versions before it).
optional = {'timeMap', 'Ampacity', 'ReverseFlow', 'ReverseFlowBranches', 'VoltageChange', 'Damping', ...
            'Tolerance', 'MaxSolves'};
valid = isstruct(print) && isscalar(print) && isempty(setxor(setdiff(fieldnames(print), optional), ...
        {'format', 'Z', 'n', 'BaseVoltage', 'Band', 'Reduce', 'plan', 'probeCases', 'probeLoads', 'probeV0'}));
valid = valid && (~isfield(print, 'timeMap') || (is_real_double(print.timeMap, [1 2]) ...
        && print.timeMap(1) >= 2 && print.timeMap(1) == round(print.timeMap(1)) && any(print.timeMap(2) == [0 1])));
valid = valid && isequal(print.format, 'feedersweep_study fingerprint 2') && isa(print.Z, 'double') ...
        && isequal(size(print.Z), [34 1]) && isequal(print.n, total) ...
        && (isequal(print.BaseVoltage, []) || is_real_double(print.BaseVoltage, [1 1])) ...
        && is_text(print.Reduce) && is_text(print.plan) && isequal(print.Band, part.band) ...
        && isequal(print.probeCases, probe_cases(total)) ...
        && isa(print.probeLoads, 'double') && isequal(size(print.probeLoads), [35 numel(print.probeCases)]) ...
        && isa(print.probeV0, 'double') && isequal(size(print.probeV0), [35 numel(print.probeCases)]);
check_field(part, 'fingerprint', label, valid, 'the fingerprint of a study of its totalCases');
reduced = part.reduced;
if ~isempty(print.Reduce)
    valid = ndims(reduced) == 2 && (size(reduced, 2) == m || (m == 0 && isempty(reduced)));
    expected = sprintf('%d columns', m);
else
    valid = isequal(reduced, []);
    expected = '[] (no Reduce handle)';
end
check_field(part, 'reduced', label, valid, expected);
check_field(part, 'elapsed', label, ~any(isnan(run_times(part))), ...
            'a real double scalar, or a struct of wall and slices');
check_figures(part, label);
end

function check_same_study(one, other, oneLabel, otherLabel)
% Refuses two parts of different studies, naming what differs.
described = {'Z', 'Z'; 'n', 'the number of cases n'; 'BaseVoltage', 'BaseVoltage'; 'Band', 'bands'; ...
             'plan', 'plans of feedersweep_cases (digests; '''' for loads of no plan)'; ...
             'Reduce', 'Reduce handles'};
for d = 1:size(described, 1)
    mine = one.fingerprint.(described{d, 1});
    theirs = other.fingerprint.(described{d, 1});
    if ~isequaln(mine, theirs)
        shown = '';
        if ischar(mine)
            shown = sprintf(': %s and %s', describe(mine), describe(theirs));
        end
        mismatch(oneLabel, otherLabel, sprintf('their %s differ%s', described{d, 2}, shown));
    end
end
limits = {'Ampacity', 'ampacities'; 'ReverseFlow', 'reverse flow limits'; ...
          'ReverseFlowBranches', 'reverse flow branches'; 'VoltageChange', 'voltage change limits'; ...
          'Damping', 'control dampings'; 'Tolerance', 'control tolerances'; 'MaxSolves', 'control MaxSolves'};
for d = 1:size(limits, 1)
    % Asked in one and not the other is a difference too.
    name = limits{d, 1};
    if isfield(one.fingerprint, name) ~= isfield(other.fingerprint, name) ...
       || (isfield(one.fingerprint, name) && ~isequaln(one.fingerprint.(name), other.fingerprint.(name)))
        mismatch(oneLabel, otherLabel, sprintf('their %s differ', limits{d, 2}));
    end
end
if isfield(one.fingerprint, 'timeMap') && isfield(other.fingerprint, 'timeMap') ...
   && ~isequal(one.fingerprint.timeMap, other.fingerprint.timeMap)
    mismatch(oneLabel, otherLabel, 'their plans'' profiles map cases to other steps');
end
probes = one.fingerprint.probeCases;
for name = {'probeLoads', 'probeV0'}
    differ = find(any(~(one.fingerprint.(name{1}) == other.fingerprint.(name{1}) | ...
                        (isnan(one.fingerprint.(name{1})) & isnan(other.fingerprint.(name{1})))), 1), 1);
    if ~isempty(differ)
        what = struct('probeLoads', 'loads', 'probeV0', 'V0');
        mismatch(oneLabel, otherLabel, sprintf('their %s differ at case %d', what.(name{1}), probes(differ)));
    end
end
% Installed powers a part saved before results held them lacks: the merge
% then holds none (below), the study being the same.
unsaid = {'installed', 'installedGeneration'};
if ~isequal(sort(setdiff(fieldnames(one), unsaid)), sort(setdiff(fieldnames(other), unsaid)))
    mismatch(oneLabel, otherLabel, sprintf('their fields (kept outputs) differ: %s and %s', ...
             strjoin(sort(fieldnames(one)).', ', '), strjoin(sort(fieldnames(other)).', ', ')));
end
if ~isempty(one.reduced) && ~isempty(other.reduced) && ~strcmp(reduce_kind(one.reduced), reduce_kind(other.reduced))
    mismatch(oneLabel, otherLabel, sprintf('their Reduce columns differ: %s and %s', reduce_kind(one.reduced), ...
             reduce_kind(other.reduced)));
end
end

function check_figures(part, label)
% Refuses a part whose own figures contradict each other: what a study
% gives always agrees with itself.
settledBelow = 1e-6;  % V, the study's settled rule
counted = part.settled;
if isfield(part, 'uncontrolled')
    % Cases whose units did not come to their targets count in no figure.
    counted(part.uncontrolled - part.cases(1) + 1) = false;
end
checks = {
    isequal(part.settled, part.change < settledBelow), 'settled', 'true exactly where change < 1e-6'
    all(part.passes >= 1 & part.passes <= 100 & part.passes == round(part.passes)), 'passes', 'whole numbers 1 to 100'
    ~any(part.minVoltage > part.maxVoltage), 'minVoltage', 'at most maxVoltage'
    isequaln(min([part.nodeMinVoltage(2:35); NaN]), min([part.minVoltage(counted), NaN])), 'nodeMinVoltage', ...
        'the settled cases'' lowest at its lowest load node'
    isequaln(max([part.nodeMaxVoltage(2:35); NaN]), max([part.maxVoltage(counted), NaN])), 'nodeMaxVoltage', ...
        'the settled cases'' highest at its highest load node'
    all(part.nodeBelowBand <= sum(counted) & part.nodeAboveBand <= sum(counted)), 'band counts', ...
        'of at most its settled cases'
    };
for c = 1:size(checks, 1)
    if ~checks{c, 1}
        refuse(label, sprintf('contradicts itself: its %s is not %s', checks{c, 2}, checks{c, 3}));
    end
end
end

function times = run_times(part)
% [wall slices] seconds of a run (its elapsed twice) or of a merged result.
times = [NaN NaN];
elapsed = part.elapsed;
if is_real_double(elapsed, [1 1])
    times = [elapsed elapsed];
elseif isstruct(elapsed) && isscalar(elapsed) && isempty(setxor(fieldnames(elapsed), {'wall', 'slices'})) ...
       && is_real_double(elapsed.wall, [1 1]) && is_real_double(elapsed.slices, [1 1])
    times = [elapsed.wall elapsed.slices];
end
end

function mismatch(oneLabel, otherLabel, what)
error('feedersweep:study:mergeMismatch', '%s and %s are of different studies: %s.', oneLabel, ...
      lower_first(otherLabel), what);
end

function check_field(part, name, label, valid, expected)
if ~valid
    refuse(label, sprintf('is not a whole result of feedersweep_study: its %s is %s, expected %s', name, ...
           describe(part.(name)), expected));
end
end

function refuse(label, what)
error('feedersweep:study:mergeInput', '%s %s.', label, what);
end

function text = lower_first(text)
text(1) = lower(text(1));
end

function valid = is_text(value)
valid = ischar(value) && (isempty(value) || size(value, 1) == 1);
end

function valid = is_real_double(value, dimensions)
valid = isa(value, 'double') && ~issparse(value) && isreal(value) && isequal(size(value), dimensions);
end

function whole = is_whole(value)
whole = isfinite(value) & value == round(value);
end
