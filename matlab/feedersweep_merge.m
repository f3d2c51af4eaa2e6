function r = feedersweep_merge(varargin)
%FEEDERSWEEP_MERGE  Joins the slices of a study into the result of one run.
%   r = FEEDERSWEEP_MERGE(r1, r2, ...) joins results of FEEDERSWEEP_STUDY
%   run with 'Slice', [k K] (k = 1..K, in any order) into exactly what one
%   run over all the cases returns: isequal to it, apart from elapsed,
%   which is the sum of the slices' times. r = FEEDERSWEEP_MERGE(parts)
%   takes the results in one cell array.
%
%   The per-case fields (passes, change, settled, minVoltage,
%   minVoltageNode, maxVoltage, maxVoltageNode, sourcePower, losses), the
%   Reduce columns (reduced) and the kept outputs (S, V, I) are joined in
%   case order; nodeMinVoltage and nodeMaxVoltage are the smallest and the
%   largest of the slices' values; cases becomes [1 totalCases].
%
%   The slices must come from one study: the same totalCases and the same
%   fields, and together every case from 1 to totalCases exactly once.
%   Errors:
%     feedersweep:study:mergeInput     no input, or an input that is not a
%                                      result of FEEDERSWEEP_STUDY
%     feedersweep:study:mergeMismatch  results of different studies (other
%                                      totalCases or kept outputs)
%     feedersweep:study:mergeOverlap   a case in more than one slice
%     feedersweep:study:mergeMissing   a case in no slice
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
%   See also FEEDERSWEEP_STUDY, FEEDERSWEEP.

if nargin == 1 && iscell(varargin{1})
    parts = varargin{1}(:).';
else
    parts = varargin;
end
if isempty(parts)
    error('feedersweep:study:mergeInput', 'feedersweep_merge needs at least one result of feedersweep_study.');
end
fields = {'cases', 'totalCases', 'passes', 'change', 'settled', 'minVoltage', 'minVoltageNode', 'maxVoltage', ...
          'maxVoltageNode', 'sourcePower', 'losses', 'nodeMinVoltage', 'nodeMaxVoltage', 'reduced', 'elapsed'};
for p = 1:numel(parts)
    part = parts{p};
    if ~(isstruct(part) && isscalar(part) && all(isfield(part, fields)) && isnumeric(part.cases) ...
         && numel(part.cases) == 2)
        error('feedersweep:study:mergeInput', 'Input %d is not a result of feedersweep_study.', p);
    end
end
names = fieldnames(parts{1});
for p = 2:numel(parts)
    if parts{p}.totalCases ~= parts{1}.totalCases || ~isequal(sort(fieldnames(parts{p})), sort(names))
        error('feedersweep:study:mergeMismatch', ['Inputs 1 and %d are of different studies: %d and %d cases, ', ...
              'fields %s and %s.'], p, parts{1}.totalCases, parts{p}.totalCases, strjoin(sort(names).', ', '), ...
              strjoin(sort(fieldnames(parts{p})).', ', '));
    end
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
        case 'elapsed'
            value = sum(cellfun(@(part) part.elapsed, parts));
        otherwise
            values = cellfun(@(part) part.(name), parts, 'UniformOutput', false);
            value = [values{:}];
    end
    result.(name) = value;
end
r = result;
end
