function [loadsOf, drawnOf] = feedersweep_cases(base, varargin)
%FEEDERSWEEP_CASES  The loads of a study's cases: base loads times a
%   profile, with seeded random units on top, the same for a case in any
%   chunk, slice, order or host.
%   loadsOf = FEEDERSWEEP_CASES(base, Name, Value, ...) returns the handle
%   loadsOf(first, count) that FEEDERSWEEP_STUDY takes as its loads: the
%   35 x count node loads (VA three-phase) of cases first .. first+count-1.
%   [loadsOf, drawnOf] = FEEDERSWEEP_CASES(...) also returns the handle
%   drawnOf(first, count), which tells what was drawn for those cases.
%
%   Case c's loads are the base loads times the profile's column for c,
%   each node's load times a factor drawn from 'Spread', and the power of
%   each unit of 'Add' added to the load of the node drawn for it. Every
%   number drawn for case c depends only on the seed and c (a counter-based
%   generator, Philox2x32-10, computed in exact integer arithmetic on
%   doubles), so a case gets the same loads bit for bit in any chunk size,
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
%                multiplied by a factor drawn uniformly from [low, high);
%                default none
%     'Add'      the units added in every case: a struct (or a struct
%                array, or a cell of structs) with one element per kind of
%                unit, of fields (names in any case)
%                  Kind         'generation' or 'load'
%                  Size         the apparent power of a unit, VA: [low
%                               high], drawn uniformly; or a handle
%                               icdf(u) giving the sizes of uniform
%                               numbers u in (0, 1) (an inverse
%                               distribution function, called with a
%                               matrix)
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
%                               default 1
%                  Profile      the multiplier of the unit's size per case:
%                               a 1 x H row (with 'Cycle' as above) or a
%                               handle p(cases) returning a 1 x m row;
%                               default none (the size as drawn)
%                default none
%     'Seed'     a whole number from 0 to 4294967295; default 0
%
%   [units, spread] = drawnOf(first, count) returns, for cases first ..
%   first+count-1, a struct array units with one element per kind of 'Add'
%   (in their order), each of fields node (node numbers, 1 to 34), size
%   (VA, as drawn) and power (VA, complex: what the unit adds to its
%   node's load in the case, the profile applied), each of Units x count;
%   and spread, the 35 x count factors of 'Spread' (row k+1 for node k; []
%   without it). drawnOf(c, 1) is case c's alone.
%
%   Loads are real where nothing makes them complex. A size handle gives
%   the same sizes in both hosts when its functions round alike in both
%   (the uniform numbers it gets always do).
%
%   Errors have identifiers feedersweep:cases:NAME: an input or option given
%   badly (base, Profile, Cycle, Spread, Add, Seed, option for an unknown
%   name, nargin); when cases are made, a range of cases outside 1 to 2^42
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
%     [loadsOf, drawnOf] = feedersweep_cases(peak, 'Profile', level, ...
%                                            'Cycle', true, 'Add', solar, 'Seed', 7);
%     Z = complex(0.3 + 0.4 * rand(34, 1), 0.4 * rand(34, 1));    % ohm
%     r = feedersweep_study(Z, loadsOf, 12660 * ones(35, 1), 8760);
%     [highest, worst] = max(r.maxVoltage);
%     plant = drawnOf(worst, 1);    % its solar: plant.node (1 to 34), plant.size
%
%   See also FEEDERSWEEP_STUDY, FEEDERSWEEP_MERGE.

if nargin < 1
    error('feedersweep:cases:nargin', 'feedersweep_cases needs the base loads.');
end
if ~(isa(base, 'double') && ~issparse(base) && isvector(base) && numel(base) == 35)
    error('feedersweep:cases:base', 'base must be a full double vector of 35 node loads (VA); given %s.', ...
          describe(base));
end
plan = read_options(varargin);
plan.base = base(:);
loadsOf = @(first, count) case_loads(plan, first, count);
drawnOf = @(first, count) case_draws(plan, first, count);
end

function loads = case_loads(plan, first, count)
% The node loads of cases first..first+count-1.
cases = case_numbers(first, count);
count = numel(cases);
level = ones(1, count);
if ~isempty(plan.Profile)
    level = profile_values(plan.Profile, plan.Cycle, cases, 35, 'Profile');
end
if size(level, 2) == count
    % The base times one is the base: one product, the same bits as two.
    loads = plan.base .* level;
else
    loads = plan.base .* ones(1, count) .* level;
end
if ~isempty(plan.Spread)
    loads = loads .* spread_factors(plan, cases);
end
columnStart = 35 * (0:count - 1);
for kind = 1:numel(plan.Add)
    for units = unit_blocks(plan.Add(kind).Units, count)
        [node, ~, power] = unit_draws(plan, kind, cases, units{1});
        % Unit by unit, so units at one node add up in the same order in
        % any chunk and any block; node k's load is row k+1.
        for unit = 1:size(node, 1)
            at = columnStart + node(unit, :) + 1;
            loads(at) = loads(at) + power(unit, :);
        end
    end
end
end

function blocks = unit_blocks(units, count)
% The units 1..UNITS in blocks whose draws for COUNT cases take bounded
% memory, whatever Units and the chunk: 65,536 units of 10,000 cases drawn
% at once take tens of GB.
blockDraws = 2^20;  % draws per block: 8 MiB per array of doubles; the generator holds about ten
rows = max(1, floor(blockDraws / max(count, 1)));
starts = 1:rows:units;
blocks = arrayfun(@(start) start:min(start + rows - 1, units), starts, 'UniformOutput', false);
end

function [units, spread] = case_draws(plan, first, count)
% What was drawn for cases first..first+count-1.
cases = case_numbers(first, count);
count = numel(cases);
units = struct('node', {}, 'size', {}, 'power', {});
for kind = 1:numel(plan.Add)
    rows = plan.Add(kind).Units;
    try
        units(kind).node = zeros(rows, count);
        units(kind).size = zeros(rows, count);
        units(kind).power = complex(zeros(rows, count));
    catch failure
        error('feedersweep:cases:memory', ['The %d units of kind %d for %d cases do not fit in memory (%s); ', ...
              'ask for fewer cases at a time.'], rows, kind, count, failure.message);
    end
    for block = unit_blocks(rows, count)
        [units(kind).node(block{1}, :), units(kind).size(block{1}, :), units(kind).power(block{1}, :)] = ...
            unit_draws(plan, kind, cases, block{1});
    end
    % Octave stores a complex array whose imaginary parts are all 0 as real
    % once it is assigned into; power is complex whatever it holds.
    if isreal(units(kind).power)
        units(kind).power = complex(units(kind).power);
    end
end
spread = [];
if ~isempty(plan.Spread)
    spread = spread_factors(plan, cases);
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

function factors = spread_factors(plan, cases)
% The 'Spread' factor of every node of each case: node k (row k+1) takes
% word mod(k, 2) of stream floor(k / 2).
[word0, word1] = philox(plan.Seed, cases, (0:17).');
words = zeros(36, numel(cases));
words(1:2:end, :) = word0;
words(2:2:end, :) = word1;
low = plan.Spread(1);
factors = low + (plan.Spread(2) - low) * uniform(words(1:35, :));
end

function [node, sizes, power] = unit_draws(plan, kind, cases, units)
% The units UNITS of one kind in each case: unit u of kind a is stream
% a * 65536 + u - 1; word 0 picks its node, word 1 its size.
add = plan.Add(kind);
count = numel(cases);
[word0, word1] = philox(plan.Seed, cases, kind * 65536 + units(:) - 1);
node = reshape(add.Nodes(floor(word0 * numel(add.Nodes) / 4294967296) + 1), numel(units), count);
u = uniform(word1);
if isa(add.Size, 'function_handle') && ~isempty(u)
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
else
    sizes = add.Size(1) + (add.Size(2) - add.Size(1)) * u;
end
output = sizes;
if ~isempty(add.Profile)
    output = output .* profile_values(add.Profile, plan.Cycle, cases, 1, sprintf('Profile of unit kind %d', kind));
end
factor = add.sign * abs(add.PowerFactor);
reactive = add.sign * sign(add.PowerFactor) * sqrt(1 - add.PowerFactor^2);
power = complex(factor * output, reactive * output);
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

function [x0, x1] = philox(key, cases, streams)
% Philox2x32-10 (Salmon, Moraes, Dror and Shaw, SC'11) of the counters
% (case - 1 mod 2^32, stream + 2^22 * floor((case - 1) / 2^32)) for every
% stream (rows) and case (columns) under the key; two 32-bit words each.
% The products of the rounds need 64 bits: the multiplier is split in
% 16-bit halves so that every product and sum is an integer below 2^53,
% exact in doubles. The words are xor-ed as the bits of 2^52 + word: such a
% double holds the word in its low 32 bits and 2^52's exponent above them,
% so xor-ing three of them as uint64 (typecast, no conversion) leaves
% 2^52 + the xor of the three words; converting doubles to uint32 and back
% costs more than the arithmetic of the round.
multiplierLow = 53651;    % 0xD256D193 = 53846 * 2^16 + 53651
multiplierHigh = 53846;
keyStep = 2654435769;     % 0x9E3779B9
offset = 4503599627370496;    % 2^52: its doubles' low 32 bits are the word
high = floor((cases - 1) / 4294967296);
shape = [numel(streams) numel(cases)];
% Columns, as typecast takes only vectors.
x0 = reshape((cases - 1 - high * 4294967296) .* ones(numel(streams), 1), [], 1);
x1 = typecast(offset + reshape(streams + 4194304 * high, [], 1), 'uint64');
for r = 1:10
    if r > 1
        key = mod(key + keyStep, 4294967296);
    end
    upper = multiplierHigh * x0;
    upperHigh = floor(upper / 65536);
    middle = (upper - upperHigh * 65536) * 65536 + multiplierLow * x0;
    carry = floor(middle / 4294967296);
    low = middle - carry * 4294967296;
    mixed = bitxor(bitxor(typecast(offset + (upperHigh + carry), 'uint64'), typecast(offset + key, 'uint64')), x1);
    x0 = typecast(mixed, 'double') - offset;
    x1 = typecast(offset + low, 'uint64');
end
x0 = reshape(x0, shape);
x1 = reshape(typecast(x1, 'double') - offset, shape);
end

function u = uniform(words)
% Uniform numbers in (0, 1) of 32-bit words: (w + 1/2) / 2^32, exact.
u = (words + 0.5) / 4294967296;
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
defaults = struct('Kind', [], 'Size', [], 'Nodes', 1:34, 'PowerFactor', 1, 'Units', 1, 'Profile', [], 'sign', []);
fields = {'Kind', 'Size', 'Nodes', 'PowerFactor', 'Units', 'Profile'};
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
                valid = is_count(entry, 0) && entry <= 65536;
                expected = 'a whole number from 0 to 65536';
            case 'Profile'
                valid = is_profile(entry, 1);
                expected = 'a real double 1 x H row or a function handle p(cases)';
        end
        if ~valid
            error('feedersweep:cases:Add', 'Unit kind %d: %s must be %s; given %s.', kind, field, expected, ...
                  describe(entry));
        end
    end
    unit.Nodes = double(unit.Nodes(:));
    unit.PowerFactor = double(unit.PowerFactor);
    unit.Units = double(unit.Units);
    unit.sign = 1 - 2 * strcmpi(unit.Kind, 'generation');
    units(kind) = unit;
end
end

function valid = is_profile(value, rows)
% An array profile of 1 or ROWS rows and at least one column, or a handle;
% [] stands for none.
valid = (isa(value, 'function_handle') && isscalar(value)) ...
        || (isa(value, 'double') && isreal(value) && ~issparse(value) && ndims(value) == 2 ...
            && (isempty(value) || (any(size(value, 1) == [1 rows]) && size(value, 2) >= 1)));
end
