function [loadsOf, drawnOf, plan] = feedersweep_cases(base, varargin)
%FEEDERSWEEP_CASES  The loads of a study's cases: base loads times a
%   profile, with seeded random units on top, the same for a case in any
%   chunk, slice, order or host.
%   loadsOf = FEEDERSWEEP_CASES(base, Name, Value, ...) returns the handle
%   loadsOf(first, count) that FEEDERSWEEP_STUDY takes as its loads: the
%   35 x count node loads (VA three-phase) of cases first .. first+count-1,
%   made on one thread per hardware thread; loadsOf(first, count, threads)
%   on at most that many (0: one per hardware thread), the same loads.
%   [loadsOf, drawnOf] = FEEDERSWEEP_CASES(...) also returns the handle
%   drawnOf(first, count), which tells what was drawn for those cases.
%   [loadsOf, drawnOf, plan] = FEEDERSWEEP_CASES(...) also returns the plan
%   itself (its field digest, 14 hexadecimal digits of every number that
%   decides its loads, the same in MATLAB and Octave, goes into the study's
%   fingerprint), which FEEDERSWEEP_STUDY takes in place of loadsOf: given the
%   plan, the study makes the cases in compiled code on its threads (a plan
%   with a handle among its profiles or sizes is made a chunk at a time on
%   the calling thread, its handles called there), the same loads bit for
%   bit. The plan holds only its options (Profile, Cycle, Spread, Add,
%   Seed), its base, handles (true when a handle is among its profiles or
%   sizes), format and digest: without a handle it is plain numbers, saved
%   and loaded as any, so slice jobs can be handed it as a file.
%   [loadsOf, drawnOf, plan] = FEEDERSWEEP_CASES(plan) reads a plan's own
%   fields as the options above, checked as given, and makes its handles and
%   its digest anew: a plan edited by hand is another plan, with a digest of
%   its own, or refused (feedersweep:cases:plan for a field missing or not
%   a plan's). FEEDERSWEEP_STUDY reads a plan so every time.
%
%   Case c's loads are the base loads times the profile's column for c,
%   each node's load times a factor drawn from 'Spread', and the power of
%   each unit of 'Add' added to the load of the node drawn for it. Every
%   number drawn for case c depends only on the seed and c (a counter-based
%   generator, Philox2x32-10, computed in 32-bit integer arithmetic by the
%   compiled engine feedersweep_engine, which must be on the path beside
%   the module), so a case gets the same loads bit for bit in any chunk size,
%   slice or order, in MATLAB and in Octave. A kind of unit draws by its
%   place in 'Add': its draws do not change when 'Spread', or kinds after
%   it, are added or removed.
%
%   Numbering: cases are numbered 1 to 2^42; nodes keep the feeder's
%   numbers 0 to 34, node 0 the source, and row k+1 of a 35-row array holds
%   node k, as in FEEDERSWEEP_STUDY.
%
%   Inputs:
%     base   35 x 1 node loads, VA three-phase (P + jQ); row k+1 is node
%            k, row 1 the source node 0
%
%   Options (names in any case):
%     'Profile'  the multiplier of the base loads per case: a 1 x H row
%                (every node alike) or a 35 x H matrix (per node), case c
%                taking column c (one column serves every case); or a
%                handle p(cases) of a 1 x m row of case numbers returning
%                1 x m or 35 x m multipliers; default none (every case has
%                the base loads)
%     'Cycle'    true: case c takes column mod(c - 1, H) + 1 of every
%                profile given as an array, so the H columns repeat (a
%                year of 8760 hours for any number of cases); false: a case
%                beyond column H is an error; default false
%     'Spread'   [low high]: each node's load of each case is also
%                multiplied by a factor drawn uniformly from [low, high),
%                0 <= low <= high (+-10% is [0.9 1.1]); default none
%     'Add'      the units added in every case: a struct (or a struct
%                array, or a cell of structs) with one element per kind of
%                unit, of fields (names in any case)
%                  Kind         'generation' or 'load'
%                  Size         the apparent power of a unit, VA: [low
%                               high], drawn uniformly; or a handle
%                               icdf(u) giving the sizes of uniform
%                               numbers u in (0, 1) (an inverse
%                               distribution function, called with a
%                               matrix of units x cases, several times
%                               for one range when units x cases exceed
%                               2^20)
%                  Nodes        the node numbers (1 to 34; not the
%                               source, node 0) a unit is drawn from,
%                               each equally likely (list a node twice
%                               to make it twice as likely); a unit at
%                               node k adds to row k+1 of the loads;
%                               default 1:34
%                  PowerFactor  from -1 to 1, not 0: a load of size s adds
%                               s * (|pf| + j*sign(pf)*sqrt(1 - pf^2)) to
%                               its node's load, generation the negative of
%                               that (positive: lagging, a generation that
%                               supplies reactive power; negative: leading);
%                               default 1
%                  Units        units of this kind in every case, 0 to
%                               65536; each has its own node and size;
%                               or [low high]: each case has low to high
%                               of them, each number as likely, drawn
%                               from a stream of its own (the units
%                               present draw as with a fixed number);
%                               default 1
%                  Profile      the multiplier of the unit's size per case:
%                               a 1 x H row (with 'Cycle' as above) or a
%                               handle p(cases) returning a 1 x m row;
%                               default none (the size as drawn)
%                Control by the voltage at the unit's node (generation
%                only), which FEEDERSWEEP_STUDY converges case by case
%                (it then needs 'BaseVoltage'); each curve points as rows
%                [x y] (k x 2, or 2 x k as columns), k >= 2, finite, x
%                strictly increasing, linear between them and flat beyond
%                the end points; default [] (none):
%                  VoltVar      [v q]: v in pu of the study's BaseVoltage, q
%                               the reactive power in pu of the unit's
%                               apparent power, positive supplying
%                               (PowerFactor must then be 1)
%                  VoltWatt     [v p]: p the share (0 to 1) of the unit's
%                               available active power, its size times its
%                               profile times |PowerFactor|
%                  PowerFactorByPower
%                               [p cosphi]: p the active power in pu of the
%                               apparent power, cosphi from -1 to 1, not 0,
%                               negative absorbing (not with VoltVar;
%                               PowerFactor 1)
%                  ApparentPower  VA, the limit of sqrt(P^2 + Q^2); default
%                               [] (each unit's drawn size)
%                  Priority     'reactive' (default: active power gives way
%                               at the apparent power) or 'active'
%                  AtNight      false (default): no reactive power where the
%                               unit's output is 0 (its profile at 0)
%                A plan without any curve holds none of these fields (its
%                digest and files are as they always were); one with a
%                curve holds them for every kind, and each curved kind's
%                control is in its digest
%                default none
%     'Seed'     a whole number from 0 to 4294967295; default 0. Plans
%                left at the same seed share every draw: two studies meant
%                to be independent need seeds of their own
%
%   [units, spread] = drawnOf(first, count) returns, for cases first ..
%   first+count-1, a struct array units with one element per kind of 'Add'
%   (in their order), each of fields node (node numbers, 1 to 34), size
%   (VA, as drawn), power (VA, complex: what the unit adds to its node's
%   load in the case, the profile applied; 0 for a unit not present) and
%   present (true for the units
%   the case has: all of them unless Units is [low high]), each of Units
%   (its high) x count, and installed (1 x count, VA: the sizes of the
%   present units summed in unit order);
%   and spread, the 35 x count factors of 'Spread' (row k+1 for node k; []
%   without it). drawnOf(c, 1) is case c's alone. A plan without handles is
%   drawn on every hardware thread, the same numbers as on one.
%
%   Loads are real where nothing makes them complex. A size handle gives
%   the same sizes in both hosts when its functions round alike in both
%   (the uniform numbers it gets always do).
%
%   Errors have identifiers feedersweep:cases:NAME: an input or option given
%   badly (base, Profile, Cycle, Spread, Add, Seed, option for an unknown
%   name, nargin, plan; a kind's VoltVar, VoltWatt, PowerFactorByPower,
%   ApparentPower, Priority, AtNight by their own names); when cases are made, a range of cases outside 1 to 2^42
%   (range), a case beyond an array profile without 'Cycle' (profileEnd), a
%   profile or size handle that fails (profileFailed, sizeFailed; the
%   message names the cases and holds the handle's message) or returns the
%   wrong size (profileResult, sizeResult), and a drawnOf whose outputs
%   (Units x count each) do not fit in memory (memory). loadsOf draws the
%   units of a call in blocks, so its memory beyond the loads it returns is
%   bounded whatever Units and count; a Size handle is called once per
%   block, with some of the units of every case.
%
%   Example: a year of hours, each with 0 to 4 MW of solar at a drawn node.
%     peak = [0; (50e3 + 50e3 * rand(34, 1)) * (0.95 + 0.31i)];  % VA
%     level = 0.6 + 0.4 * sin(pi * (0:23) / 23);      % each hour of a day
%     sun = max(0, sin(pi * ((0:23) - 6) / 12));      % per unit of rating
%     solar = struct('Kind', 'generation', 'Size', [0 4e6], 'Profile', sun);
%     [loadsOf, drawnOf, plan] = feedersweep_cases(peak, 'Profile', level, ...
%                                                  'Cycle', true, 'Add', solar, 'Seed', 7);
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));    % ohm
%     r = feedersweep_study(Z, plan, 12660 * ones(35, 1), 8760);
%     [highest, worst] = max(r.maxVoltage);
%     plant = drawnOf(worst, 1);    % its solar: plant.node (1 to 34), plant.size
%
%   See also FEEDERSWEEP_STUDY, FEEDERSWEEP_MERGE.

if nargin < 1
    error('feedersweep:cases:nargin', 'feedersweep_cases needs the base loads.');
end
if nargin == 1 && is_plan(base)
    % A plan again, perhaps edited or loaded from a file: its own fields
    % are its options, checked as given, and what follows from them is made
    % anew, so nothing of it can disagree with the numbers it holds.
    [base, varargin] = options_of(base);
end
if ~(isa(base, 'double') && ~issparse(base) && isvector(base) && numel(base) == 35)
    error('feedersweep:cases:base', 'base must be a full double vector of 35 node loads (VA); given %s.', ...
          describe(base));
end
plan = read_options(varargin);
plan.base = base(:);
% Whether any number of the plan comes from a handle, which only the host
% can call: without one the study makes the plan's cases itself, on its
% threads, and the plan is plain numbers.
plan.handles = isa(plan.Profile, 'function_handle');
for kind = 1:numel(plan.Add)
    plan.handles = plan.handles || (max(plan.Add(kind).Units) > 0 && ...
                   (isa(plan.Add(kind).Size, 'function_handle') || isa(plan.Add(kind).Profile, 'function_handle')));
end
plan.format = 'feedersweep_cases plan 1';
plan.digest = plan_digest(plan);
loadsOf = @(first, count, varargin) case_loads(plan, first, count, varargin{:});
drawnOf = @(first, count) case_draws(plan, first, count);
end

function [base, options] = options_of(plan)
% A plan's options as feedersweep_cases takes them. A plan of an earlier
% version also held what followed from them (its engine arrays, handles of
% its own), which is made anew; any other field is not a plan's.
% Which fields a plan has is the engine's rule (feedersweep:cases:plan).
feedersweep_engine(struct('what', 'planFields', 'fields', strjoin(fieldnames(plan).', ' ')), []);
add = plan.Add;
if isstruct(add) && isfield(add, 'sign')
    % Follows from Kind.
    add = rmfield(add, 'sign');
end
base = plan.base;
options = {'Profile', plan.Profile, 'Cycle', plan.Cycle, 'Add', add, 'Seed', plan.Seed};
if ~(isa(plan.Spread, 'double') && isequal(size(plan.Spread), [0 0]))
    % [] is the plan's own word for none, which the option does not take.
    options = [options, {'Spread', plan.Spread}];
end
end

function loads = case_loads(plan, first, count, threads)
% The node loads of cases first..first+count-1, made by the engine on up to
% THREADS threads (0, the default: one per hardware thread); the handles'
% numbers computed here, a block of cases at a time, and the loads then made
% on this thread.
if nargin < 4
    threads = 0;
end
if ~is_count(threads, 0)
    error('feedersweep:cases:threads', 'The threads of loadsOf must be a whole number of 0 or more; given %s.', ...
          describe(threads));
end
blocks = host_blocks(plan, first, count);
parts = cell(1, size(blocks, 1));
for b = 1:size(blocks, 1)
    request = engine_request(plan, 'loads', blocks(b, 1), blocks(b, 2));
    request.threads = double(threads);
    parts{b} = feedersweep_engine(request, plan);
end
if isscalar(parts)
    loads = parts{1};
else
    loads = [zeros(35, 0), parts{:}];
end
end

function [units, spread] = case_draws(plan, first, count)
% What was drawn for cases first..first+count-1.
blocks = host_blocks(plan, first, count);
parts = cell(1, size(blocks, 1));
kinds = numel(plan.Add);
for b = 1:size(blocks, 1)
    request = engine_request(plan, 'draws', blocks(b, 1), blocks(b, 2));
    % A plan without handles is drawn on every hardware thread.
    request.threads = 0;
    parts{b} = cell(1, 5 * kinds + 1);
    try
        [parts{b}{:}] = feedersweep_engine(request, plan);
    catch failure
        if ~strcmp(failure.identifier, 'feedersweep:study:memory')
            rethrow(failure);
        end
        [most, kind] = max(arrayfun(@(add) max(add.Units), plan.Add));
        error('feedersweep:cases:memory', ['The %d units of kind %d for %d cases do not fit in memory (%s); ask ', ...
              'for fewer cases at a time.'], most, kind, blocks(b, 2), failure.message);
    end
end
units = struct('node', {}, 'size', {}, 'power', {}, 'present', {}, 'installed', {});
for kind = 1:kinds
    most = max(plan.Add(kind).Units);
    fields = {zeros(most, 0), zeros(most, 0), complex(zeros(most, 0)), false(most, 0), zeros(1, 0)};
    for f = 1:numel(fields)
        if isscalar(parts)
            % One block, the usual case: its arrays as they are, not a copy.
            fields{f} = parts{1}{5 * (kind - 1) + f};
            continue
        end
        for b = 1:numel(parts)
            fields{f} = [fields{f}, parts{b}{5 * (kind - 1) + f}];
        end
    end
    fields{4} = logical(fields{4});
    % Octave makes a complex array whose imaginary parts are all 0 real when
    % it joins it; power is complex whatever it holds.
    if isreal(fields{3})
        fields{3} = complex(fields{3});
    end
    [units(kind).node, units(kind).size, units(kind).power, units(kind).present, units(kind).installed] = fields{:};
end
spread = [];
if ~isempty(plan.Spread)
    spread = zeros(35, 0);
    if isscalar(parts)
        spread = parts{1}{end};
    end
    for b = 1:numel(parts) * ~isscalar(parts)
        spread = [spread, parts{b}{end}]; %#ok<AGROW>
    end
end
end

function blocks = host_blocks(plan, first, count)
% The cases first..first+count-1, checked, as [first count] rows: one
% block, or blocks of as many cases as the engine takes handles' numbers
% for at once when the plan has handles (a size handle then gets a bounded
% number of uniforms a call, and may be called several times per chunk).
case_numbers(first, count);
first = double(first);
count = double(count);
if ~plan.handles || count == 0
    blocks = [first count];
    return
end
step = feedersweep_engine(struct('what', 'block'), plan);
starts = first:step:first + count - 1;
blocks = [starts.', min(step, first + count - starts.')];
end

function values = host_values(plan, first, count)
% What the plan's handles give for cases first..first+count-1, as the
% engine takes them (study/protocol.h): the base loads' profile, and each
% kind's sizes and profile ([] without a handle).
cases = first + (0:count - 1);
kinds = numel(plan.Add);
profile = [];
sizesOf = cell(1, kinds);
levelOf = cell(1, kinds);
if isa(plan.Profile, 'function_handle')
    profile = profile_values(plan.Profile, plan.Cycle, cases, 35, 'Profile');
end
for kind = 1:numel(plan.Add)
    add = plan.Add(kind);
    sizes = [];
    level = [];
    if max(add.Units) > 0 && isa(add.Size, 'function_handle')
        request = struct('what', 'uniforms', 'first', first, 'count', count, 'kind', kind);
        u = feedersweep_engine(request, plan);
        try
            sizes = add.Size(u);
        catch failure
            error('feedersweep:cases:sizeFailed', 'The Size handle of unit kind %d failed on cases %d..%d: %s', ...
                  kind, cases(1), cases(end), failure.message);
        end
        if ~(isa(sizes, 'double') && isreal(sizes) && ~issparse(sizes) && isequal(size(sizes), size(u)))
            error('feedersweep:cases:sizeResult', ['The Size handle of unit kind %d must return real doubles of ', ...
                  'the size of its input, %dx%d, for cases %d..%d; it returned %s.'], kind, size(u, 1), count, ...
                  cases(1), cases(end), describe(sizes));
        end
    end
    if max(add.Units) > 0 && isa(add.Profile, 'function_handle')
        level = profile_values(add.Profile, plan.Cycle, cases, 1, sprintf('Profile of unit kind %d', kind));
    end
    sizesOf{kind} = sizes;
    levelOf{kind} = level;
end
values = struct('profile', profile, 'kinds', struct('sizes', sizesOf, 'profile', levelOf));
end

function request = engine_request(plan, what, first, count)
% A request of the engine (study/protocol.h) for cases first..first+count-1
% of the plan, with its handles' numbers for them when it has handles.
request = struct('what', what, 'first', first, 'count', count);
if plan.handles
    request.hostValues = host_values(plan, first, count);
end
end

function cases = case_numbers(first, count)
% The case numbers first..first+count-1, checked.
if ~(is_count(first, 1) && is_count(count, 0) && double(first) + double(count) - 1 <= 2^42)
    error('feedersweep:cases:range', ['Cases are made from a first case of 1 or more and a count of 0 or more, ', ...
          'up to case 2^42; given first %s and count %s.'], describe(first), describe(count));
end
% Numbers of any class count as the double: the generator's arithmetic is
% exact in doubles alone.
cases = double(first) + (0:double(count) - 1);
end

function values = profile_values(profile, cycle, cases, rows, what)
% The profile's multipliers for the cases: 1 or ROWS rows, one column each.
count = numel(cases);
if ~isa(profile, 'function_handle')
    columns = size(profile, 2);
    if columns == 1
        values = profile;
    elseif cycle
        values = profile(:, mod(cases - 1, columns) + 1);
    elseif count > 0 && cases(end) > columns
        error('feedersweep:cases:profileEnd', ['Case %d is beyond the %d columns of the %s; give ''Cycle'', ', ...
              'true to repeat them.'], max(cases(1), columns + 1), columns, what);
    else
        values = profile(:, cases);
    end
    return
end
if count == 0
    values = zeros(1, 0);
    return
end
try
    values = profile(cases);
catch failure
    error('feedersweep:cases:profileFailed', 'The %s handle failed on cases %d..%d: %s', what, cases(1), ...
          cases(end), failure.message);
end
if ~(isa(values, 'double') && isreal(values) && ~issparse(values) && ndims(values) == 2 ...
     && any(size(values, 1) == [1 rows]) && size(values, 2) == count)
    shapes = sprintf('1 x %d', count);
    if rows > 1
        shapes = sprintf('%s or %d x %d', shapes, rows, count);
    end
    error('feedersweep:cases:profileResult', ['The %s handle must return real doubles, %s, for cases %d..%d; ', ...
          'it returned %s.'], what, shapes, cases(1), cases(end), describe(values));
end
end

function plan = read_options(arguments)
% The options given as name-value pairs, checked, over their defaults.
plan = struct('Profile', [], 'Cycle', false, 'Spread', [], 'Add', [], 'Seed', 0);
[given, values] = option_pairs(arguments, fieldnames(plan), 'feedersweep:cases');
for a = 1:numel(given)
    name = given{a};
    value = values{a};
    switch name
        case 'Profile'
            valid = is_profile(value, 35);
            expected = 'a real double 1 x H row or 35 x H matrix, or a function handle p(cases)';
        case 'Cycle'
            valid = is_flag(value);
            expected = 'true or false';
        case 'Spread'
            valid = isa(value, 'double') && isreal(value) && isequal(size(value), [1 2]) ...
                    && all(isfinite(value)) && value(1) <= value(2);
            expected = 'a real double [low high] with low <= high';
            if valid && value(1) < 0
                error('feedersweep:cases:Spread', ['Option ''Spread'' [%g %g]: its factors multiply the loads, so ', ...
                      'a negative one turns a load into generation; +-10%% is [0.9 1.1].'], value(1), value(2));
            end
        case 'Add'
            value = read_units(value);
            valid = true;
        case 'Seed'
            valid = is_count(value, 0) && value <= 4294967295;
            expected = 'a whole number from 0 to 4294967295';
    end
    if ~valid
        error(['feedersweep:cases:' name], 'Option ''%s'' must be %s; given %s.', name, expected, describe(value));
    end
    plan.(name) = value;
end
plan.Cycle = logical(plan.Cycle);
plan.Seed = double(plan.Seed);
if isempty(plan.Add)
    plan.Add = read_units({});
end
end

function units = read_units(value)
% The kinds of units of 'Add', checked, over their defaults.
if isstruct(value)
    value = num2cell(value(:).');
elseif isa(value, 'double') && isempty(value)
    value = {};
end
if ~(iscell(value) && all(cellfun(@(entry) isstruct(entry) && isscalar(entry), value(:).')))
    error('feedersweep:cases:Add', 'Option ''Add'' must be a struct, a struct array or a cell of structs; given %s.', ...
          describe(value));
end
if numel(value) > 63
    error('feedersweep:cases:Add', 'Option ''Add'' takes at most 63 kinds of unit; given %d.', numel(value));
end
defaults = struct('Kind', [], 'Size', [], 'Nodes', 1:34, 'PowerFactor', 1, 'Units', 1, 'Profile', [], ...
                  'VoltVar', [], 'VoltWatt', [], 'PowerFactorByPower', [], 'ApparentPower', [], ...
                  'Priority', 'reactive', 'AtNight', false, 'sign', []);
fields = {'Kind', 'Size', 'Nodes', 'PowerFactor', 'Units', 'Profile', 'VoltVar', 'VoltWatt', ...
          'PowerFactorByPower', 'ApparentPower', 'Priority', 'AtNight'};
controlFields = fields(7:end);
units = repmat(defaults, 1, 0);
for kind = 1:numel(value)
    unit = defaults;
    given = fieldnames(value{kind});
    for f = 1:numel(given)
        known = find(strcmpi(fields, given{f}), 1);
        if isempty(known)
            error('feedersweep:cases:Add', 'Unit kind %d: unknown field %s; the fields are %s.', kind, ...
                  describe(given{f}), strjoin(fields, ', '));
        end
        twice = given(strcmpi(given, given{f}));
        if numel(twice) > 1
            error('feedersweep:cases:Add', 'Unit kind %d: the fields %s name one field; give one of them.', kind, ...
                  strjoin(twice(:).', ' and '));
        end
        unit.(fields{known}) = value{kind}.(given{f});
    end
    for f = 1:numel(fields)
        field = fields{f};
        entry = unit.(field);
        switch field
            case 'Kind'
                valid = ischar(entry) && any(strcmpi(entry, {'generation', 'load'}));
                expected = '''generation'' or ''load''';
            case 'Size'
                valid = (isa(entry, 'function_handle') && isscalar(entry)) ...
                        || (isa(entry, 'double') && isreal(entry) && isequal(size(entry), [1 2]) ...
                            && all(isfinite(entry)) && entry(1) <= entry(2));
                expected = 'a real double [low high] (VA) with low <= high, or a function handle icdf(u)';
            case 'Nodes'
                valid = isnumeric(entry) && isreal(entry) && isvector(entry) && numel(entry) <= 2^20 ...
                        && all(entry == round(entry)) && all(entry >= 1 & entry <= 34);
                expected = 'a vector of node numbers from 1 to 34 (node 0 is the source)';
            case 'PowerFactor'
                valid = isnumeric(entry) && isreal(entry) && isscalar(entry) && entry ~= 0 && abs(entry) <= 1;
                expected = 'a real number from -1 to 1, not 0';
            case 'Units'
                valid = isnumeric(entry) && any(numel(entry) == [1 2]) && isrow(entry) ...
                        && all(arrayfun(@(units) is_count(units, 0) && units <= 65536, entry)) ...
                        && entry(1) <= entry(end);
                expected = 'a whole number from 0 to 65536, or [low high] of them with low <= high';
            case 'Profile'
                valid = is_profile(entry, 1);
                expected = 'a real double 1 x H row or a function handle p(cases)';
            case {'VoltVar', 'VoltWatt', 'PowerFactorByPower'}
                [valid, expected, entry] = read_curve(field, entry);
                unit.(field) = entry;
            case 'ApparentPower'
                valid = isa(entry, 'double') && isreal(entry) && (isequal(size(entry), [0 0]) ...
                        || (isscalar(entry) && isfinite(entry) && entry >= 0));
                expected = 'a real double of 0 or more (VA), or [] for each unit''s size';
            case 'Priority'
                valid = ischar(entry) && any(strcmpi(entry, {'reactive', 'active'}));
                expected = '''reactive'' or ''active''';
                if valid
                    unit.Priority = lower(entry);
                end
            case 'AtNight'
                valid = (islogical(entry) || isnumeric(entry)) && isreal(entry) && isscalar(entry) ...
                        && any(entry == [0 1]);
                expected = 'true or false';
                if valid
                    unit.AtNight = logical(entry);
                end
        end
        if ~valid && any(strcmp(field, controlFields))
            error(['feedersweep:cases:' field], 'Unit kind %d: %s must be %s; given %s.', kind, field, expected, ...
                  describe(entry));
        elseif ~valid
            error('feedersweep:cases:Add', 'Unit kind %d: %s must be %s; given %s.', kind, field, expected, ...
                  describe(entry));
        end
    end
    % Which kinds may carry which curves is the engine's rule: it refuses
    % them when the plan is digested, below.
    unit.Nodes = double(unit.Nodes(:));
    unit.PowerFactor = double(unit.PowerFactor);
    unit.Units = double(unit.Units);
    if numel(unit.Units) == 2 && unit.Units(1) == unit.Units(2)
        unit.Units = unit.Units(1);
    end
    unit.sign = 1 - 2 * strcmpi(unit.Kind, 'generation');
    units(kind) = unit;
end
% A plan without any curve keeps the fields (so the digest and the files)
% it always had.
controlled = arrayfun(@(unit) ~isempty(unit.VoltVar) || ~isempty(unit.VoltWatt) ...
                      || ~isempty(unit.PowerFactorByPower), units);
if ~any(controlled)
    units = rmfield(units, controlFields);
end
end

function [valid, expected, curve] = read_curve(field, curve)
% A curve's points, k x 2 or 2 x k (k >= 2), as k x 2 rows [x y]: x
% strictly increasing, every number finite; [] for none.
switch field
    case 'VoltVar'
        expected = 'points [v q] (2 x k or k x 2, k >= 2, finite, v strictly increasing), or []';
        within = @(y) true(size(y));
    case 'VoltWatt'
        expected = 'points [v p] (2 x k or k x 2, k >= 2, finite, v strictly increasing, 0 <= p <= 1), or []';
        within = @(y) y >= 0 & y <= 1;
    otherwise
        expected = ['points [p cosphi] (2 x k or k x 2, k >= 2, finite, p strictly increasing, ', ...
                    '0 < |cosphi| <= 1), or []'];
        within = @(y) abs(y) <= 1 & y ~= 0;
end
valid = isa(curve, 'double') && isequal(size(curve), [0 0]);
if valid
    return
end
if ~(isa(curve, 'double') && isreal(curve) && ~issparse(curve) && ndims(curve) == 2 && any(size(curve) == 2) ...
     && all(size(curve) >= 2))
    return
end
if size(curve, 2) ~= 2
    curve = curve.';
end
valid = all(isfinite(curve(:))) && all(diff(curve(:, 1)) > 0) && all(within(curve(:, 2)));
end

function valid = is_profile(value, rows)
% An array profile of 1 or ROWS rows and at least one column, or a handle;
% [] stands for none.
valid = (isa(value, 'function_handle') && isscalar(value)) ...
        || (isa(value, 'double') && isreal(value) && ~issparse(value) && ndims(value) == 2 ...
            && (isempty(value) || (any(size(value, 1) == [1 rows]) && size(value, 2) >= 1)));
end
