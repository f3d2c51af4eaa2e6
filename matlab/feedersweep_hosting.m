function r = feedersweep_hosting(Z, loads, V0, n, varargin)
%FEEDERSWEEP_HOSTING  Each node's hosting capacity: the largest unit it
%   takes alone, in every case, before the first violation of a limit.
%   r = FEEDERSWEEP_HOSTING(Z, loads, V0, n) searches, for each node and
%   each of the cases 1 to n (a year's hours, say), the largest generator
%   in 'Range' that breaks no limit of the case: the voltage band, and the
%   ampacity, reverse flow and trip change limits when given. A limit
%   counts against the unit only where the unit puts a figure both beyond
%   the limit and further than the same case without the unit: a case
%   already under its band is not charged to a generator that lifts it. A
%   case that settles without the unit and not with it is a violation.
%   The search is a bisection to within 'Resolution', every trial solved
%   in compiled code (feedersweep_engine, beside the module) as a lane of
%   the module's sweep on the study's threads. r.capacity, each node's
%   capacity, is its smallest over the cases.
%   r = FEEDERSWEEP_HOSTING(Z, loads, V0, n, Name, Value, ...) sets options.
%
%   Numbering: cases are numbered 1 to n; nodes keep the feeder's numbers
%   0 to 34 (row k+1 of a 35-row field holds node k), branches 0 to 33
%   (branch b is row b+1 of FEEDERSWEEP's I).
%
%   Inputs:
%     Z      branch impedances, as for FEEDERSWEEP (ohm per phase, at
%            least 34 elements)
%     loads  35 x n node loads without the unit (VA three-phase), or a
%            plan of FEEDERSWEEP_CASES without units, whose cases 1 to n
%            the engine makes
%     V0     start voltages (V line to line): 35 x 1 (every case) or 35 x n
%     n      number of cases, a whole number of 0 or more
%
%   Options (names in any case):
%     'Nodes'        the nodes searched, distinct whole numbers from 1 to
%                    34; default 1:34
%     'Kind'         'generation' (the unit injects its power, a negative
%                    load) or 'load' (it draws it); default 'generation'
%     'PowerFactor'  the unit's, in (0, 1]: a unit of size s gives
%                    s * (pf + 1i * sqrt(1 - pf^2)) VA; default 1
%     'Shape'        the unit's multiplier in each case (1 x n, or one for
%                    all, each 0 or more: a solar plant's output per hour
%                    of its rating); below 1e-9 the unit gives nothing and
%                    the case's capacity is the range's top; default 1
%     'Range'        [low high], VA, 0 <= low < high: the sizes searched;
%                    default [0 10e6]
%     'Resolution'   VA, above 0: the search ends with the capacity known
%                    to this; default 1e3
%     'PerCriterion' true: also each criterion's capacity alone
%                    (r.byCriterion); default false
%     'Band'         [low high], per unit: the voltage band; default
%                    [0.95 1.05] (both ends within 0.5 to 1.5; a low end
%                    of 0: no lower limit)
%     'Ampacity'     34 currents, A per phase (as FEEDERSWEEP's I), one per
%                    branch, each positive: the thermal limit; default none
%     'ReverseFlow'  W, 0 or more: the most active power sent back into
%                    the source (and through 'ReverseFlowBranches');
%                    default none
%     'ReverseFlowBranches'  branch numbers 0 to 33, distinct, whose power
%                    toward the source the limit bounds too; default none
%                    (the source alone)
%     'VoltageChange' per unit, above 0: the trip change, how far the
%                    unit may move any node's voltage; default none
%     'BaseVoltage'  base of the per-unit voltages, V line to line, from
%                    1e-3 to 1e9; default each case's source voltage
%     'Threads'      threads of the search; default 0 (one per hardware
%                    thread). The results are the same for any value
%     'Progress'     true: the cases searched and the time left, as
%                    FEEDERSWEEP_STUDY shows them; default true only in an
%                    interactive session
%
%   Fields of r:
%     capacity        35 x 1, VA: each node's smallest capacity over the
%                     cases (NaN at node 0, at nodes not asked and where no
%                     case could be judged)
%     unbounded       35 x 1 logical: no case found a violation within the
%                     range (capacity is then the range's top)
%     limit           35 x 1 cell: what binds in the binding case,
%                     'over-voltage', 'under-voltage', 'thermal', 'reverse
%                     flow', 'trip change' or 'not settled'; '' unbounded
%     bindingCase     35 x 1, the first case giving the capacity (1 to n)
%     element         35 x 1, what binds there: the node (voltages, trip
%                     change) or branch (thermal, reverse flow; -1 the
%                     source itself) with the worst figure; NaN for none
%     capacityByCase  35 x n, VA, each (node, case)'s capacity; NaN in a
%                     case that does not settle without the unit (it
%                     cannot be judged). When even the range's low end
%                     breaks a limit, the low end, with that limit
%     limitByCase     35 x n, the violation bit of what binds there: 1
%                     over-voltage, 2 under-voltage, 4 thermal, 8 reverse
%                     flow, 16 trip change, 32 not settled; 0 unbounded
%     elementByCase   35 x n, the element that binds there
%     baseViolations  1 x n, the case's own violation bits without the
%                     unit (1, 2, 4, 8 as above for a settled case, 32 for
%                     one that does not settle), never charged to the unit
%     byCriterion     with 'PerCriterion': a struct of each criterion's
%                     capacity alone (35 x 1, VA; NaN for a limit not
%                     given), fields overVoltage, underVoltage, thermal,
%                     reverseFlow, tripChange, notSettled (not settling
%                     alone: a trial that does not settle counts against no
%                     other criterion)
%     loadFlows       the load flows solved (every case once without the
%                     unit, then every trial)
%     nodes, kind, powerFactor, range, resolution, band, baseVoltage,
%     ampacity, reverseFlow, reverseFlowBranches, voltageChange, n, Z (its
%     34 impedances): the search's inputs; FEEDERSWEEP_SUMMARY(r) prints
%     the feeder's smallest capacity and each node's, and with 'Picture'
%     draws them along the feeder
%     elapsed         seconds the search took
%
%   Errors have identifiers feedersweep:hosting:NAME: the input or option
%   given badly (Z, loads, V0, n, and each option's name; option for an
%   unknown name, nargin), memory.
%
%   Example: a year's hours, a solar plant at each node in turn.
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));    % ohm
%     peak = [0; (50e3 + 50e3 * rand(34, 1)) * (0.95 + 0.31i)];  % VA
%     hours = 1:8760;
%     level = 0.6 + 0.4 * sin(pi * mod(hours - 1, 24) / 23);
%     sun = max(0, sin(pi * (mod(hours - 1, 24) - 6) / 12));   % of the rating
%     r = feedersweep_hosting(Z, peak * level, 12660 * ones(35, 1), 8760, ...
%                             'Shape', sun, 'Ampacity', 400 * ones(34, 1), ...
%                             'ReverseFlow', 0, 'Resolution', 10e3);
%     megawatts = r.capacity(2:end) / 1e6;   % node 1 to 34
%     hour = r.bindingCase(2:end);           % the hour that binds, 1 to 8760
%     why = r.limit(2:end);                  % 'over-voltage', 'thermal', ...
%
%   See also FEEDERSWEEP, FEEDERSWEEP_STUDY, FEEDERSWEEP_CASES.

started = tic;
if nargin < 4
    error('feedersweep:hosting:nargin', 'feedersweep_hosting needs Z, loads, V0 and n; given %d inputs.', nargin);
end
if ~(isa(Z, 'double') && ~issparse(Z) && numel(Z) >= 34)
    error('feedersweep:hosting:Z', 'Z must be a full double array of at least 34 elements; given %s.', describe(Z));
end
if ~is_count(n, 0)
    error('feedersweep:hosting:n', 'n must be a whole number of 0 or more; given %s.', describe(n));
end
n = full(double(n));
if is_plan(loads)
    [loadsOf, ~, plan] = feedersweep_cases(loads);
    if any(arrayfun(@(add) max(add.Units) > 0, plan.Add))
        error('feedersweep:hosting:loads', ['loads must be a plan of feedersweep_cases without units: the unit ', ...
              'searched is the only one; given a plan with %d kinds of units.'], numel(plan.Add));
    end
    loads = loadsOf(1, n);
end
if ~is_case_array(loads, n)
    error('feedersweep:hosting:loads', ['loads must be a full double 35 x %d array or a plan of ', ...
          'feedersweep_cases without units; given %s.'], n, describe(loads));
end
if ~(is_case_array(V0, 1) || is_case_array(V0, n))
    error('feedersweep:hosting:V0', 'V0 must be a full double 35 x 1 or 35 x %d array; given %s.', n, describe(V0));
end
options = read_options(varargin);

empty = zeros(1, 0);
request = struct('what', 'hosting', 'threads', options.Threads, 'Z', Z, 'loads', loads, 'V0', V0, ...
                 'nodes', options.Nodes, 'kind', options.Kind, 'powerFactor', options.PowerFactor, ...
                 'shape', options.Shape, 'range', options.Range, 'resolution', options.Resolution, ...
                 'band', options.Band, 'baseVoltage', options.BaseVoltage, 'ampacity', options.Ampacity, ...
                 'reverseFlow', options.ReverseFlow, 'reverseBranches', options.ReverseFlowBranches, ...
                 'voltageChange', options.VoltageChange, 'perCriterion', options.PerCriterion, ...
                 'progress', 0);
if isempty(request.baseVoltage)
    request.baseVoltage = 0;
end
if isempty(request.reverseBranches)
    request.reverseBranches = empty;
end
if options.Progress
    request.progress = 1 + rewrites_lines();
end
names = {'capacityByCase', 'limitByCase', 'elementByCase', 'baseViolations', 'capacity', 'bindingCase', ...
         'limit', 'element', 'unbounded', 'loadFlows'};
if options.PerCriterion
    names{end + 1} = 'byCriterion';
end
values = cell(1, numel(names));
[values{:}] = feedersweep_engine(request, []);
clear request
found = cell2struct(values, names, 2);
clear values

words = {'over-voltage', 'under-voltage', 'thermal', 'reverse flow', 'trip change', 'not settled'};
limit = repmat({''}, 35, 1);
for k = 1:numel(words)
    limit(found.limit == 2^(k - 1)) = words(k);
end
r.capacity = found.capacity;
r.unbounded = logical(found.unbounded);
r.limit = limit;
r.bindingCase = found.bindingCase;
r.element = found.element;
r.capacityByCase = found.capacityByCase;
r.limitByCase = found.limitByCase;
r.elementByCase = found.elementByCase;
r.baseViolations = found.baseViolations;
if options.PerCriterion
    criteria = {'overVoltage', 'underVoltage', 'thermal', 'reverseFlow', 'tripChange', 'notSettled'};
    r.byCriterion = cell2struct(num2cell(found.byCriterion, 1), criteria, 2);
end
r.loadFlows = found.loadFlows;
r.nodes = options.Nodes;
r.kind = options.Kind;
r.powerFactor = options.PowerFactor;
r.range = options.Range;
r.resolution = options.Resolution;
r.band = options.Band;
r.baseVoltage = options.BaseVoltage;
r.ampacity = options.Ampacity;
r.reverseFlow = options.ReverseFlow;
r.reverseFlowBranches = options.ReverseFlowBranches;
r.voltageChange = options.VoltageChange;
r.n = n;
r.Z = reshape(Z(1:34), 34, 1);
r.elapsed = toc(started);
end

function options = read_options(arguments)
% The options given as name-value pairs, checked by the engine's rules
% (feedersweep:hosting:NAME, study/options.h), over their defaults; numbers
% come back as full doubles, whatever class they were given in.
options = struct('Nodes', 1:34, 'Kind', 'generation', 'PowerFactor', 1, 'Shape', [], 'Range', [0 10e6], ...
                 'Resolution', 1e3, 'PerCriterion', false, 'Band', [0.95 1.05], 'Ampacity', [], ...
                 'ReverseFlow', [], 'ReverseFlowBranches', [], 'VoltageChange', [], 'BaseVoltage', [], ...
                 'Threads', 0, 'Progress', []);
[given, values] = option_pairs(arguments, fieldnames(options), 'feedersweep:hosting');
feedersweep_engine(struct('what', 'hostingOptions', 'options', engine_options(given, values)), []);
for a = 1:numel(given)
    value = values{a};
    if isa(value, 'string') && isscalar(value)
        value = char(value);
    end
    if isnumeric(value) || islogical(value)
        value = full(double(value));
    end
    options.(given{a}) = value;
end
options.Nodes = reshape(options.Nodes, 1, []);
options.Ampacity = reshape(options.Ampacity, [], 1);
options.ReverseFlowBranches = reshape(options.ReverseFlowBranches, 1, []);
options.PerCriterion = logical(options.PerCriterion);
if isempty(options.Progress)
    options.Progress = is_interactive();
end
options.Progress = logical(options.Progress);
end

function valid = is_case_array(value, columns)
% A full double array of 35 rows and the given number of columns.
valid = isa(value, 'double') && ~issparse(value) && ndims(value) == 2 && isequal(size(value), [35 columns]);
end
