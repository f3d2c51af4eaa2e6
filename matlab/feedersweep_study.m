function r = feedersweep_study(Z, loads, V0, n, varargin)
%FEEDERSWEEP_STUDY  A study of any number of feeder cases, solved in chunks.
%   r = FEEDERSWEEP_STUDY(Z, loads, V0, n) solves cases 1 to n of the
%   feeder with FEEDERSWEEP, a chunk of cases per call, and returns per
%   case the figures a study reads (passes, whether it settled, lowest and
%   highest voltage, source power, losses) and per node the extremes over
%   all cases. Inputs are made and outputs dropped chunk by chunk, so a
%   study of millions of cases holds only one chunk's arrays at a time.
%   r = FEEDERSWEEP_STUDY(Z, loads, V0, n, Name, Value, ...) sets options.
%
%   Inputs:
%     Z      branch impedances, as for FEEDERSWEEP (ohm per phase, at
%            least 34 elements)
%     loads  35 x n node loads (VA three-phase), or a function handle
%            f(first, count) returning the 35 x count loads of cases
%            first .. first+count-1 (cases are numbered from 1); it is
%            called once per chunk, so a study never holds all its inputs
%     V0     start voltages (V line to line): 35 x 1 (every case), 35 x n,
%            or a handle f(first, count) returning 35 x count
%     n      number of cases, a whole number of 0 or more
%
%   Options (names in any case):
%     'Threads'      threads of each FEEDERSWEEP call; default 0 (one per
%                    hardware thread). The results are the same for any
%                    value
%     'ChunkSize'    cases per call; default 10000. Any size gives the
%                    same results
%     'Slice'        [k K]: only the k-th of K contiguous parts of the
%                    cases (sizes differ by at most one case), for running
%                    a study in K processes; default [1 1]. Join the parts
%                    with FEEDERSWEEP_MERGE
%     'Progress'     true: a line with the cases done, the time elapsed
%                    and an estimate of the time left, updated at most
%                    four times a second; default true only in an
%                    interactive session (the MATLAB desktop, Octave's GUI,
%                    or Octave at a terminal and not running code given by
%                    --eval), false in batch jobs and tests
%     'BaseVoltage'  base of the per-unit voltages, V line to line;
%                    default each case's source voltage magnitude,
%                    abs(V0(1, case))
%     'Reduce'       a handle g(S, V, I, passes, change, first) called
%                    with the outputs of each chunk (cases first ..
%                    first+size(S,2)-1), returning one column per case;
%                    the columns are joined in case order into r.reduced;
%                    default none (r.reduced is [])
%     'Keep'         a cell of names among 'S', 'V', 'I': those outputs
%                    are kept whole, for studies that fit in memory;
%                    default {}
%
%   Fields of r (m is the number of cases of this run; per-case fields
%   hold them in case order):
%     cases           [first last], the cases of this run (last is
%                     first-1 for a run of no cases)
%     totalCases      n, the cases of the whole study
%     passes          1 x m, passes each case ran
%     change          1 x m, last change of the case, V (see FEEDERSWEEP)
%     settled         1 x m logical, change < 1e-6: the case settled
%     minVoltage      1 x m, lowest node voltage, per unit:
%                     min(abs(V) ./ base)
%     minVoltageNode  1 x m, its node as a row of V, 1 to 35 (the first
%                     such row)
%     maxVoltage      1 x m, highest node voltage, per unit
%     maxVoltageNode  1 x m, its row of V
%     sourcePower     1 x m complex, S(1, :), VA drawn from the source
%     losses          1 x m complex, S(1, :) minus the sum of the case's
%                     loads (added in node order), VA: real part W, imaginary
%                     part var
%     nodeMinVoltage  35 x 1, each node's lowest voltage over the cases,
%                     per unit (NaN where every case is NaN or for no cases)
%     nodeMaxVoltage  35 x 1, each node's highest
%     reduced         the columns of 'Reduce', joined in case order
%     S               35 x m complex, the whole output S, when 'Keep' names it
%     V               35 x m complex, the whole output V, when 'Keep' names it
%     I               34 x m complex, the whole output I, when 'Keep' names it
%     elapsed         seconds the run took
%   A study run in slices and joined by FEEDERSWEEP_MERGE gives exactly
%   this result of one run over all cases (elapsed aside).
%
%   Errors have identifiers feedersweep:study:NAME: the input or option
%   given badly (Z, loads, V0, n, Threads, ChunkSize, Slice, Progress,
%   BaseVoltage, Reduce, Keep, option for an unknown name, nargin), a
%   handle that fails (loadsFailed, V0Failed, reduceFailed; the message
%   names the chunk's cases and holds the handle's message) or returns
%   the wrong size (loadsResult, V0Result, reduceResult). An error of
%   FEEDERSWEEP itself keeps its own identifier.
%
%   Interrupting (Ctrl-C) stops the study once the running call ends, at
%   the next chunk; it then returns no result at all.
%
%   Example: a year of hours made chunk by chunk, keeping the head current.
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));    % ohm
%     peak = [0; (50e3 + 50e3 * rand(34, 1)) * (0.95 + 0.31i)];  % VA
%     level = @(hours) 0.6 + 0.4 * sin(pi * mod(hours - 1, 24) / 23);
%     loads = @(first, count) peak * level(first:first + count - 1);
%     head = @(S, V, I, passes, change, first) abs(I(1, :));    % A
%     r = feedersweep_study(Z, loads, 12660 * ones(35, 1), 8760, ...
%                           'ChunkSize', 2000, 'Reduce', head);
%     [lowest, hour] = min(r.minVoltage);       % per unit, worst hour
%     energyLost = sum(real(r.losses)) / 1e6;   % MWh over the year
%     notSettled = find(~r.settled);            % hours to look at
%
%   See also FEEDERSWEEP, FEEDERSWEEP_MERGE.

started = tic;
if nargin < 4
    error('feedersweep:study:nargin', 'feedersweep_study needs Z, loads, V0 and n; given %d inputs.', nargin);
end
if ~(isa(Z, 'double') && ~issparse(Z) && numel(Z) >= 34)
    error('feedersweep:study:Z', 'Z must be a full double array of at least 34 elements; given %s.', describe(Z));
end
if ~is_whole(n, 0)
    error('feedersweep:study:n', 'n must be a whole number of 0 or more; given %s.', describe(n));
end
if ~(is_case_array(loads, n) || isa(loads, 'function_handle'))
    error('feedersweep:study:loads', 'loads must be a full double 35 x %d array or a function handle; given %s.', ...
          n, describe(loads));
end
if ~(is_case_array(V0, 1) || is_case_array(V0, n) || isa(V0, 'function_handle'))
    error('feedersweep:study:V0', ['V0 must be a full double 35 x 1 or 35 x %d array or a function handle; ', ...
                                   'given %s.'], n, describe(V0));
end
options = read_options(varargin);

% This run's cases: the k-th of K near-equal contiguous parts of 1..n.
k = options.Slice(1);
K = options.Slice(2);
first = floor((k - 1) * n / K) + 1;
last = floor(k * n / K);
m = last - first + 1;

passes = zeros(1, m);
change = zeros(1, m);
minVoltage = zeros(1, m);
minVoltageNode = zeros(1, m);
maxVoltage = zeros(1, m);
maxVoltageNode = zeros(1, m);
sourcePower = complex(zeros(1, m));
losses = complex(zeros(1, m));
nodeMinVoltage = NaN(35, 1);
nodeMaxVoltage = NaN(35, 1);
reducedParts = {};
keepS = any(strcmp(options.Keep, 'S'));
keepV = any(strcmp(options.Keep, 'V'));
keepI = any(strcmp(options.Keep, 'I'));
if keepS
    keptS = complex(zeros(35, m));
end
if keepV
    keptV = complex(zeros(35, m));
end
if keepI
    keptI = complex(zeros(34, m));
end

progress = struct('on', options.Progress, 'shownAt', -Inf, 'length', 0, 'lineEnd', []);
for chunkFirst = first:options.ChunkSize:last
    count = min(options.ChunkSize, last - chunkFirst + 1);
    chunkLast = chunkFirst + count - 1;
    chunkLoads = case_inputs(loads, 'loads', chunkFirst, count, n);
    chunkV0 = case_inputs(V0, 'V0', chunkFirst, count, n);
    [S, V, I, chunkPasses, chunkChange] = feedersweep(Z, [], chunkLoads, chunkV0, count, options.Threads);

    columns = (chunkFirst - first) + (1:count);
    if isempty(options.BaseVoltage)
        perUnit = abs(V) ./ abs(V(1, :));
    else
        perUnit = abs(V) / options.BaseVoltage;
    end
    [minVoltage(columns), minVoltageNode(columns)] = min(perUnit, [], 1);
    [maxVoltage(columns), maxVoltageNode(columns)] = max(perUnit, [], 1);
    nodeMinVoltage = min(nodeMinVoltage, min(perUnit, [], 2));
    nodeMaxVoltage = max(nodeMaxVoltage, max(perUnit, [], 2));
    passes(columns) = chunkPasses;
    change(columns) = chunkChange;
    sourcePower(columns) = S(1, :);
    % Node by node, so a case's total is the same sum whatever chunk it is in.
    totalLoad = chunkLoads(1, :);
    for node = 2:35
        totalLoad = totalLoad + chunkLoads(node, :);
    end
    losses(columns) = S(1, :) - totalLoad;
    if ~isempty(options.Reduce)
        reducedParts{end + 1} = reduce_chunk(options.Reduce, S, V, I, chunkPasses, chunkChange, ...
                                             chunkFirst, chunkLast); %#ok<AGROW>
    end
    if keepS
        keptS(:, columns) = S;
    end
    if keepV
        keptV(:, columns) = V;
    end
    if keepI
        keptI(:, columns) = I;
    end
    progress = show_progress(progress, chunkLast - first + 1, m, toc(started));
end

% The result is put together only here: an interrupted or failed study
% returns nothing that could pass for a whole one.
result.cases = [first last];
result.totalCases = n;
result.passes = passes;
result.change = change;
result.settled = change < 1e-6;
result.minVoltage = minVoltage;
result.minVoltageNode = minVoltageNode;
result.maxVoltage = maxVoltage;
result.maxVoltageNode = maxVoltageNode;
result.sourcePower = sourcePower;
result.losses = losses;
result.nodeMinVoltage = nodeMinVoltage;
result.nodeMaxVoltage = nodeMaxVoltage;
result.reduced = [reducedParts{:}];
if keepS
    result.S = keptS;
end
if keepV
    result.V = keptV;
end
if keepI
    result.I = keptI;
end
result.elapsed = toc(started);
r = result;
end

function options = read_options(arguments)
% The options given as name-value pairs, checked, over their defaults.
% Cases per call: within the range of sizes measured fastest and far below
% the sizes that turn slower again (docs/performance.md); a chunk's inputs,
% outputs and per-unit voltages take about 30 MB.
defaultChunkSize = 10000;
options = struct('Threads', 0, 'ChunkSize', defaultChunkSize, 'Slice', [1 1], 'Progress', [], ...
                 'BaseVoltage', [], 'Reduce', [], 'Keep', {{}});
names = fieldnames(options);
if mod(numel(arguments), 2) ~= 0
    error('feedersweep:study:option', 'Options come as name-value pairs; the value of %s is missing.', ...
          describe(arguments{end}));
end
for a = 1:2:numel(arguments)
    name = arguments{a};
    known = [];
    if ischar(name) && size(name, 1) == 1
        known = find(strcmpi(names, name), 1);
    end
    if isempty(known)
        error('feedersweep:study:option', 'Unknown option %s; the options are %s.', describe(name), ...
              strjoin(names.', ', '));
    end
    name = names{known};
    value = arguments{a + 1};
    switch name
        case 'Threads'
            valid = is_whole(value, 0);
            expected = 'a whole number of 0 or more';
        case 'ChunkSize'
            valid = is_whole(value, 1) && value <= 2147483647;
            expected = 'a whole number from 1 to 2147483647';
        case 'Slice'
            valid = isnumeric(value) && isreal(value) && isequal(size(value), [1 2]) && all(isfinite(value)) ...
                    && all(value == round(value)) && value(1) >= 1 && value(1) <= value(2);
            expected = '[k K] with whole numbers 1 <= k <= K';
        case 'Progress'
            valid = (islogical(value) || isnumeric(value)) && isscalar(value) && isreal(value) ...
                    && (value == 0 || value == 1);
            expected = 'true or false';
        case 'BaseVoltage'
            valid = isa(value, 'double') && isscalar(value) && isreal(value) && isfinite(value) && value > 0;
            expected = 'a positive real double scalar (V)';
        case 'Reduce'
            valid = isa(value, 'function_handle') && isscalar(value);
            expected = 'a function handle g(S, V, I, passes, change, first)';
        case 'Keep'
            valid = iscellstr(value) && all(ismember(value, {'S', 'V', 'I'})) ...
                    && numel(unique(value)) == numel(value);
            expected = 'a cell of distinct names among ''S'', ''V'' and ''I''';
    end
    if ~valid
        error(['feedersweep:study:' name], 'Option ''%s'' must be %s; given %s.', name, expected, describe(value));
    end
    options.(name) = value;
end
options.Progress = logical(options.Progress);
if isempty(options.Progress)
    options.Progress = is_interactive();
end
end

function inputs = case_inputs(source, name, first, count, n)
% The inputs of cases first..first+count-1 from an array or a handle.
if ~isa(source, 'function_handle')
    if size(source, 2) == 1 && n ~= 1
        inputs = source;
    else
        inputs = source(:, first:first + count - 1);
    end
    return
end
try
    inputs = source(first, count);
catch failure
    error(['feedersweep:study:' name 'Failed'], 'The %s handle failed on the chunk of cases %d..%d: %s', ...
          name, first, first + count - 1, failure.message);
end
if ~is_case_array(inputs, count)
    error(['feedersweep:study:' name 'Result'], ...
          'The %s handle must return a full double 35 x %d array for cases %d..%d; it returned %s.', ...
          name, count, first, first + count - 1, describe(inputs));
end
end

function reduced = reduce_chunk(reduce, S, V, I, passes, change, first, last)
% The Reduce handle's columns for one chunk, checked.
try
    reduced = reduce(S, V, I, passes, change, first);
catch failure
    error('feedersweep:study:reduceFailed', 'The Reduce handle failed on the chunk of cases %d..%d: %s', ...
          first, last, failure.message);
end
if ndims(reduced) ~= 2 || size(reduced, 2) ~= last - first + 1
    error('feedersweep:study:reduceResult', ...
          'The Reduce handle must return %d columns (one per case) for cases %d..%d; it returned %s.', ...
          last - first + 1, first, last, describe(reduced));
end
end

function progress = show_progress(progress, done, total, elapsed)
% Rewrites the progress line, at most four times a second and at the end.
if ~progress.on || (elapsed - progress.shownAt < 0.25 && done < total)
    return
end
left = elapsed / done * (total - done);
text = sprintf('feedersweep_study: %d of %d cases (%.0f%%), %.1f s elapsed, about %.1f s left', ...
               done, total, 100 * done / total, elapsed, left);
fprintf('%s%s', repmat(sprintf('\b'), 1, progress.length), text);
if isempty(progress.lineEnd)
    % Ends the line when the study returns, fails or is interrupted.
    progress.lineEnd = onCleanup(@() fprintf('\n'));
end
progress.length = numel(text);
progress.shownAt = elapsed;
end

function interactive = is_interactive()
% Whether a person is likely watching: the MATLAB desktop, Octave's GUI, or
% Octave at a terminal prompt (not running code given with --eval).
if exist('OCTAVE_VERSION', 'builtin') == 0
    interactive = usejava('desktop');
    return
end
interactive = isguirunning();
if ~interactive && ~any(strcmp(argv(), '--eval'))
    [input, inputError] = readlink('/proc/self/fd/0');
    [output, outputError] = readlink('/proc/self/fd/1');
    terminal = '^/dev/(pts/|tty)';
    interactive = inputError == 0 && outputError == 0 && ~isempty(regexp(input, terminal, 'once')) ...
                  && ~isempty(regexp(output, terminal, 'once'));
end
end

function valid = is_case_array(value, columns)
% A full double array of 35 rows and the given number of columns.
valid = isa(value, 'double') && ~issparse(value) && ndims(value) == 2 && isequal(size(value), [35 columns]);
end

function valid = is_whole(value, lowest)
% A real numeric scalar holding a whole number of at least LOWEST.
valid = isnumeric(value) && isscalar(value) && isreal(value) && isfinite(value) && value == round(value) ...
        && value >= lowest;
end

function text = describe(value)
% A short description of a value for error messages.
if ischar(value) && size(value, 1) <= 1
    text = sprintf('''%s''', value);
elseif (isnumeric(value) || islogical(value)) && numel(value) <= 4
    text = sprintf('%s %s', class(value), mat2str(value));
elseif isa(value, 'function_handle')
    text = sprintf('the handle %s', func2str(value));
else
    sizeText = sprintf('%dx', size(value));
    text = sprintf('a %s %s', sizeText(1:end - 1), class(value));
end
end
