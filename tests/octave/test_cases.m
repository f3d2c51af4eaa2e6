function cases = test_cases()
% The case builder: its generator against published values, the same loads
% in any chunking, loads made of what was drawn, what it refuses.
cases = {@draws_are_the_published_philox_words, @a_case_has_the_same_loads_in_any_chunk_and_slice, ...
         @loads_are_the_profile_the_spread_and_the_drawn_units, @a_kind_draws_the_same_whatever_else_is_drawn, ...
         @draws_keep_to_their_ranges_and_node_sets, @bad_inputs_and_options_are_refused_naming_what_was_given, ...
         @failing_handles_name_their_cases, @many_units_are_made_in_blocks_with_the_bits_of_one, ...
         @help_shows_the_options_and_its_example_runs};
% Plain MATLAB language that hardly calls the module, and many times slower
% under memcheck: the suite's run under valgrind, there for the module,
% leaves them to the two runs without it.
if ~isempty(getenv('FEEDERSWEEP_UNDER_VALGRIND'))
    cases = {};
end
end

function draws_are_the_published_philox_words()
% Philox2x32-10's known answers (Random123's test vectors): counter, key,
% the two words. A spread of [0 2^32] on loads of 1 shows both words of a
% stream (w + 1/2); a unit of Size [0 2^32] shows word 1 as its size and
% word 0 through its node.
known = {
    % counter (word 0, word 1)   key           words
    [0 0],                       0,            [hex2dec('ff1dae59') hex2dec('6cd10df2')]
    [4294967295 4294967295],     4294967295,   [hex2dec('2c3f628b') hex2dec('ab4fd7ad')]
    [hex2dec('243f6a88') hex2dec('85a308d3')], hex2dec('13198a2e'), [hex2dec('dd7ce038') hex2dec('f62a4c12')]
    };
loadsOf = feedersweep_cases(ones(35, 1), 'Spread', [0 2^32], 'Seed', known{1, 2});
first = loadsOf(1, 1);
check_same(first(1:2), known{1, 3}.' + 0.5, 'case 1, stream 0, seed 0');
for k = 2:3
    [counter, key, words] = known{k, :};
    % Counter word 1 holds the stream (kind * 2^16 + unit - 1) and, above
    % 2^22, the high bits of the case number.
    stream = mod(counter(2), 2^22);
    kind = floor(stream / 65536);
    unit = stream - kind * 65536 + 1;
    theCase = floor(counter(2) / 2^22) * 2^32 + counter(1) + 1;
    add = repmat({struct('Kind', 'load', 'Size', [0 2^32], 'Units', 0)}, 1, kind);
    add{kind}.Units = unit;
    [~, drawnOf] = feedersweep_cases(zeros(35, 1), 'Add', add, 'Seed', key);
    drawn = drawnOf(theCase, 1);
    nodes = 1:34;
    check_same(drawn(kind).size(unit), words(2) + 0.5, sprintf('case %d, kind %d, unit %d: size', theCase, kind, unit));
    check_same(drawn(kind).node(unit), nodes(floor(words(1) * 34 / 2^32) + 1), sprintf('case %d: node', theCase));
end
end

function a_case_has_the_same_loads_in_any_chunk_and_slice()
[loadsOf, drawnOf] = mixed_cases(3);
n = 600;
whole = loadsOf(1, n);
[wholeUnits, wholeSpread] = drawnOf(1, n);
chunkings = {
    % what                          chunks, [first count] each
    'one by one, backwards',        [(n:-1:n - 99).', ones(100, 1)]
    'chunks of 7',                  chunks_of(1, n, 7)
    'chunks of 64 from case 300',   [chunks_of(300, n, 64); chunks_of(1, 299, 64)]
    'slice 2 of 3 in chunks of 50', chunks_of(201, 400, 50)
    'slices 7..1 of 7, chunks 30',  cell2mat(arrayfun(@(k) chunks_of(floor((k - 1) * n / 7) + 1, floor(k * n / 7), 30), ...
                                                      (7:-1:1).', 'UniformOutput', false))
    };
for c = 1:size(chunkings, 1)
    [what, chunks] = chunkings{c, :};
    for row = 1:size(chunks, 1)
        first = chunks(row, 1);
        count = chunks(row, 2);
        columns = first:first + count - 1;
        check_that(isequal(loadsOf(first, count), whole(:, columns)), '%s: the loads of cases %d..%d differ', ...
                   what, first, first + count - 1);
        [units, spread] = drawnOf(first, count);
        check_that(isequal(spread, wholeSpread(:, columns)), '%s: the spread of cases %d..%d differs', what, ...
                   first, first + count - 1);
        for kind = 1:numel(units)
            check_that(isequal(units(kind).node, wholeUnits(kind).node(:, columns)) ...
                       && isequal(units(kind).size, wholeUnits(kind).size(:, columns)) ...
                       && isequal(units(kind).power, wholeUnits(kind).power(:, columns)), ...
                       '%s: the units of kind %d of cases %d..%d differ', what, kind, first, first + count - 1);
        end
    end
end
% The same through studies in chunks and slices, and for cases far from 1.
feeder = fixture_feeder();
study = @(varargin) feedersweep_study(feeder.Z, loadsOf, feeder.sourceVoltage * ones(35, 1), n, 'Keep', {'S'}, ...
                                      varargin{:});
one = rmfield(study('ChunkSize', n), 'elapsed');
slices = arrayfun(@(k) study('Slice', [k 3], 'ChunkSize', 37), 3:-1:1, 'UniformOutput', false);
check_that(isequal(rmfield(feedersweep_merge(slices), 'elapsed'), one), 'a study in 3 slices differs from one run');
far = 2^40 + 12345;
check_that(isequal(loadsOf(far, 3), [loadsOf(far, 1), loadsOf(far + 1, 2)]), 'cases from 2^40 differ by chunk');
% Whole numbers of any class make the cases of the double.
for numbers = {{int32(5), uint8(3)}, {single(5), single(3)}, {uint64(5), int64(3)}}
    check_that(isequal(loadsOf(numbers{1}{:}), whole(:, 5:7)) && isequal(drawnOf(numbers{1}{:}), drawnOf(5, 3)), ...
               'cases first %s, count %s differ from the double''s', class(numbers{1}{1}), class(numbers{1}{2}));
end
end

function chunks = chunks_of(first, last, size)
% [first count] of the chunks of SIZE cases covering first..last.
starts = (first:size:last).';
chunks = [starts, min(size, last - starts + 1)];
end

function [loadsOf, drawnOf] = mixed_cases(seed)
% Cases of every kind of option: a per-node profile, a spread, loads of a
% drawn size class at weighted nodes, leading generation with a profile.
feeder = fixture_feeder();
profile = node_profile();
chargers = struct('Kind', 'load', 'Size', @(u) 3.7e3 * 2 .^ floor(3 * u), 'Nodes', [5 9 9 22 30], ...
                  'PowerFactor', 0.95, 'Units', 3);
solar = struct('kind', 'generation', 'size', [0 2e6], 'nodes', 10:20, 'powerfactor', -0.9, ...
               'profile', max(0, sin(pi * ((0:23) - 6) / 12)));
[loadsOf, drawnOf] = feedersweep_cases(feeder.peakLoad, 'Profile', profile, 'Cycle', true, 'Spread', [0.9 1.1], ...
                                       'Add', {chargers, solar}, 'Seed', seed);
end

function profile = node_profile()
% A day's multipliers of each node, 35 x 24.
profile = 0.5 + 0.5 * abs(sin((1:35).' * (1:24)));
end

function loads_are_the_profile_the_spread_and_the_drawn_units()
feeder = fixture_feeder();
base = feeder.peakLoad;
[loadsOf, drawnOf] = mixed_cases(5);
n = 200;
[units, spread] = drawnOf(1, n);
loads = loadsOf(1, n);
% Rebuilt case by case and unit by unit from what was drawn.
profile = node_profile();
for c = 1:n
    expected = base .* profile(:, mod(c - 1, 24) + 1) .* spread(:, c);
    for kind = 1:numel(units)
        for unit = 1:size(units(kind).node, 1)
            row = units(kind).node(unit, c) + 1;
            expected(row) = expected(row) + units(kind).power(unit, c);
        end
    end
    check_that(isequal(loads(:, c), expected), 'case %d: the loads are not those of its draws', c);
end
% What a unit adds: the sign of its kind, the profile, the power factor.
sun = max(0, sin(pi * ((0:23) - 6) / 12));
check_same(units(2).power, -units(2).size .* sun(mod(0:n - 1, 24) + 1) * complex(0.9, -sqrt(1 - 0.81)), ...
           'leading generation of solar');
check_same(units(1).power, complex(units(1).size * 0.95, units(1).size * sqrt(1 - 0.95^2)), 'lagging load');
check_that(all(ismember(units(1).size(:), 3.7e3 * [1 2 4])), 'chargers of a size class not drawn');

% Profiles of every form give the loads their columns give.
level = 0.4 + 0.6 * rand(1, 10);
forms = {
    % what                        options                                               multiplier of case c
    'no profile',                 {},                                                   @(c) ones(35, 1)
    'one column for every case',  {'Profile', 0.7},                                     @(c) 0.7 * ones(35, 1)
    'a row, cases 1..10',         {'Profile', level},                                   @(c) level(c) * ones(35, 1)
    'a row, cycled',              {'Profile', level, 'Cycle', true},                    @(c) level(mod(c - 1, 10) + 1) * ones(35, 1)
    'per node, cycled',           {'Profile', level .* (1:35).', 'Cycle', 1},           @(c) level(mod(c - 1, 10) + 1) * (1:35).'
    'a handle of one row',        {'Profile', @(cases) 1 ./ cases},                     @(c) ones(35, 1) / c
    'a handle per node',          {'Profile', @(cases) (1:35).' * cases},               @(c) (1:35).' * c
    };
for f = 1:size(forms, 1)
    [what, options, multiplier] = forms{f, :};
    count = 10 + 15 * any(strcmp(options, 'Cycle') | cellfun(@(o) isa(o, 'function_handle'), options));
    loadsOf = feedersweep_cases(base, options{:});
    made = loadsOf(1, count);
    for c = 1:count
        check_that(isequal(made(:, c), base .* multiplier(c)), '%s: case %d', what, c);
    end
end
loadsOf = feedersweep_cases(base, 'Profile', level);
made = loadsOf(4, 0);
check_that(isequal(size(made), [35 0]), 'no cases: size %s', mat2str(size(made)));
end

function a_kind_draws_the_same_whatever_else_is_drawn()
feeder = fixture_feeder();
solar = struct('Kind', 'generation', 'Size', [0 5e6]);
heat = struct('Kind', 'load', 'Size', [1e3 9e3], 'Units', 4);
n = 500;
drawn = @(varargin) only_units(varargin{:}, n);
alone = drawn(feeder.peakLoad, 'Add', solar, 'Seed', 9);
others = {
    % what                         options
    'with a spread',               {'Add', solar, 'Spread', [0.5 1.5], 'Seed', 9}
    'before another kind',         {'Add', {solar, heat}, 'Seed', 9}
    'with a profile, other base',  {'Add', solar, 'Profile', rand(1, n), 'Seed', 9}
    };
for k = 1:size(others, 1)
    [what, options] = others{k, :};
    units = drawn(2 * feeder.peakLoad, options{:});
    check_that(isequal(units(1).node, alone.node) && isequal(units(1).size, alone.size), ...
               '%s: the solar draws changed', what);
end
% Its place in 'Add' numbers a kind: second place, other draws.
swapped = drawn(feeder.peakLoad, 'Add', {heat, solar}, 'Seed', 9);
check_that(~isequal(swapped(2).size, alone.size), 'a kind in second place draws as the first');
reseeded = drawn(feeder.peakLoad, 'Add', solar, 'Seed', 10);
check_that(mean(reseeded.size == alone.size) == 0 && mean(reseeded.node == alone.node) < 0.1, ...
           'seeds 9 and 10 draw alike');
end

function units = only_units(base, varargin)
% The units drawn for cases 1..n (the last input) with the options given.
[~, drawnOf] = feedersweep_cases(base, varargin{1:end - 1});
units = drawnOf(1, varargin{end});
end

function draws_keep_to_their_ranges_and_node_sets()
n = 20000;
nodes = [4 7 7 12];    % node 7 twice as likely
unit = struct('Kind', 'load', 'Size', [2e3 5e3], 'Nodes', nodes, 'Units', 2);
[loadsOf, drawnOf] = feedersweep_cases(zeros(35, 1), 'Add', unit, 'Spread', [0.25 0.75], 'Seed', 4);
[units, spread] = drawnOf(1, n);
share = arrayfun(@(node) mean(units.node(:) == node), [4 7 12]);
% 40000 draws: a share's standard deviation is below 0.0025.
check_that(all(abs(share - [0.25 0.5 0.25]) < 0.015), 'node shares %s', mat2str(share, 3));
check_that(all(units.size(:) >= 2e3 & units.size(:) < 5e3) && abs(mean(units.size(:)) - 3.5e3) < 20, ...
           'sizes outside [2e3, 5e3) or off centre: mean %g', mean(units.size(:)));
check_that(all(spread(:) >= 0.25 & spread(:) < 0.75) && abs(mean(spread(:)) - 0.5) < 0.002, ...
           'spread outside [0.25, 0.75): mean %g', mean(spread(:)));
% Neighbouring cases and units are not alike: correlation near 0.
sizes = units.size;
nextCase = corrcoef(sizes(1, 1:end - 1), sizes(1, 2:end));
nextUnit = corrcoef(sizes(1, :), sizes(2, :));
check_that(abs(nextCase(1, 2)) < 0.03 && abs(nextUnit(1, 2)) < 0.03, ...
           'sizes of neighbouring cases or units correlate: %g, %g', nextCase(1, 2), nextUnit(1, 2));
% A distribution handle gets uniform numbers inside (0, 1).
seen = {};
probe = struct('Kind', 'load', 'Size', @(u) record_uniforms(u), 'Units', 3);
[~, probeOf] = feedersweep_cases(zeros(35, 1), 'Add', probe);
probeOf(1, 5000);
u = record_uniforms();
check_that(isequal(size(u), [3 5000]) && all(u(:) > 0 & u(:) < 1) && abs(mean(u(:)) - 0.5) < 0.01, ...
           'the uniform numbers handed to Size: size %s, range %g..%g', mat2str(size(u)), min(u(:)), max(u(:)));
% Node k's load is row k+1: the rows of nodes 4, 7 and 12 alone hold loads.
loads = loadsOf(1, 200);
check_that(all(any(loads([5 8 13], :) ~= 0, 2)), 'no load at a node of the set');
away = loads([1:4 6 7 9:12 14:35], :);
check_that(all(away(:) == 0), 'a load away from the node set');
end

function sizes = record_uniforms(u)
% Returns its input as sizes and keeps it; called with no input, returns
% what it kept last.
persistent kept
if nargin == 1
    kept = u;
    sizes = u;
else
    sizes = kept;
end
end

function bad_inputs_and_options_are_refused_naming_what_was_given()
feeder = fixture_feeder();
base = feeder.peakLoad;
unit = @(varargin) struct('Kind', 'load', 'Size', [0 1], varargin{:});
calls = {
    % what                       inputs                                                   identifier   the message shows
    'no input',                  {},                                                      'nargin',   {}
    'base of 34',                {base(1:34)},                                            'base',     {'34x1'}
    'base single',               {single(base)},                                          'base',     {'single'}
    'base a handle',             {@(c) base},                                             'base',     {'handle'}
    'unknown option',            {base, 'Profiles', 1},                                   'option',   {'Profiles'}
    'option without value',      {base, 'Seed'},                                          'option',   {'Seed'}
    'Profile of 34 rows',        {base, 'Profile', ones(34, 5)},                          'Profile',  {'34x5'}
    'Profile complex',           {base, 'Profile', [1 1i]},                               'Profile',  {'1i'}
    'Profile a cell',            {base, 'Profile', {1}},                                  'Profile',  {'cell'}
    'Cycle 2',                   {base, 'Cycle', 2},                                      'Cycle',    {'2'}
    'Spread backwards',          {base, 'Spread', [1.1 0.9]},                             'Spread',   {'[1.1 0.9]'}
    'Spread a scalar',           {base, 'Spread', 0.1},                                   'Spread',   {'0.1'}
    'Seed -1',                   {base, 'Seed', -1},                                      'Seed',     {'-1'}
    'Seed 2^32',                 {base, 'Seed', 2^32},                                    'Seed',     {'4294967296'}
    'Seed 1.5',                  {base, 'Seed', 1.5},                                     'Seed',     {'1.5'}
    'Add a number',              {base, 'Add', 5},                                        'Add',      {'5'}
    'Add without a Size',        {base, 'Add', struct('Kind', 'load')},                   'Add',      {'kind 1', 'Size'}
    'Add of an unknown kind',    {base, 'Add', unit('Kind', 'storage')},                  'Add',      {'Kind', 'storage'}
    'Add of an unknown field',   {base, 'Add', {unit(), unit('Node', 4)}},                'Add',      {'kind 2', 'Node'}
    'Add at the source node',    {base, 'Add', unit('Nodes', 0:3)},                       'Add',      {'Nodes', '[0 1 2 3]', 'node numbers from 1 to 34'}
    'Add at node 35',            {base, 'Add', unit('Nodes', 35)},                        'Add',      {'Nodes', '35'}
    'Add of power factor 0',     {base, 'Add', unit('PowerFactor', 0)},                   'Add',      {'PowerFactor', '0'}
    'Add of power factor 1.1',   {base, 'Add', unit('PowerFactor', 1.1)},                 'Add',      {'PowerFactor', '1.1'}
    'Add of 1.5 units',          {base, 'Add', unit('Units', 1.5)},                       'Add',      {'Units', '1.5'}
    'Add of 65537 units',        {base, 'Add', unit('Units', 65537)},                     'Add',      {'Units', '65537'}
    'Add a Size backwards',      {base, 'Add', unit('Size', [2 1])},                      'Add',      {'Size', '[2 1]'}
    'Add a profile of 35 rows',  {base, 'Add', unit('Profile', ones(35, 3))},             'Add',      {'Profile', '35x3'}
    'Add of 64 kinds',           {base, 'Add', repmat({unit()}, 1, 64)},                  'Add',      {'64'}
    'Add of Kind and kind',      {base, 'Add', setfield(unit(), 'kind', 'generation')},    'Add',      {'Kind and kind'}
    };
for c = 1:size(calls, 1)
    [what, inputs, identifier, shown] = calls{c, :};
    check_refused(@() feedersweep_cases(inputs{:}), ['feedersweep:cases:' identifier], shown, what);
end
% Cases outside 1..2^42, and past a profile that does not cycle.
loadsOf = feedersweep_cases(base, 'Profile', ones(1, 10));
made = {
    'case 0',                    @() loadsOf(0, 3),                       'range',       {'0'}
    'count -1',                  @() loadsOf(1, -1),                      'range',       {'-1'}
    'first 1.5',                 @() loadsOf(1.5, 2),                     'range',       {'1.5'}
    'past case 2^42',            @() loadsOf(2^42, 2),                    'range',       {'4398046511104'}
    'past case 2^42, int64',     @() loadsOf(int64(2)^42, 2),             'range',       {'4398046511104'}
    'past case 2^53, uint64',    @() loadsOf(1, uint64(2)^53 + 1),        'range',       {'count uint64'}
    'past the profile',          @() loadsOf(8, 5),                       'profileEnd',  {'Case 11', '10 columns', 'Cycle'}
    };
for c = 1:size(made, 1)
    [what, call, identifier, shown] = made{c, :};
    check_refused(call, ['feedersweep:cases:' identifier], shown, what);
end
end

function failing_handles_name_their_cases()
feeder = fixture_feeder();
base = feeder.peakLoad;
failing = @(cases) error('mine:bad', 'no profile for case %d', cases(1));
calls = {
    % what                   options                                                            identifier       the message shows
    'profile fails',         {'Profile', failing},                                              'profileFailed', {'cases 5..9', 'no profile for case 5'}
    'profile of 34 rows',    {'Profile', @(cases) ones(34, numel(cases))},                      'profileResult', {'cases 5..9', '34x5', '1 x 5 or 35 x 5'}
    'unit profile fails',    {'Add', struct('Kind', 'load', 'Size', [0 1], 'Profile', failing)}, 'profileFailed', {'kind 1', 'cases 5..9'}
    'unit profile per node', {'Add', struct('Kind', 'load', 'Size', [0 1], 'Profile', @(c) ones(35, numel(c)))}, 'profileResult', {'kind 1', '35x5'}
    'size fails',            {'Add', struct('Kind', 'load', 'Size', @(u) error('mine:bad', 'no size'))}, 'sizeFailed', {'kind 1', 'cases 5..9', 'no size'}
    'size of one number',    {'Add', struct('Kind', 'load', 'Size', @(u) 1, 'Units', 2)},        'sizeResult',    {'2x5', 'double 1'}
    };
for c = 1:size(calls, 1)
    [what, options, identifier, shown] = calls{c, :};
    loadsOf = feedersweep_cases(base, options{:});
    check_refused(@() loadsOf(5, 5), ['feedersweep:cases:' identifier], shown, what);
end
end

function many_units_are_made_in_blocks_with_the_bits_of_one()
% Units enough that a chunk's draws come in several blocks: the loads and
% the draws are those of the same cases made a few at a time (one block
% each), and a Size handle sees every unit of every case once.
n = 2500;
calls = {
    % what                                  the kinds of unit
    'one kind of 700 units',                {struct('Kind', 'generation', 'Size', [0 5e3], 'Units', 700)}
    'a handle, units at one node, and a plain kind', {struct('Kind', 'load', 'Size', @(u) 1e3 * u, 'Units', 500, ...
                                                     'Nodes', [3 3 9], 'PowerFactor', -0.9), ...
                                              struct('Kind', 'generation', 'Size', [1 2], 'Units', 2)}
    };
for c = 1:size(calls, 1)
    [what, add] = calls{c, :};
    [loadsOf, drawnOf] = feedersweep_cases(zeros(35, 1), 'Add', add, 'Seed', 11);
    whole = loadsOf(1, n);
    drawn = drawnOf(1, n);
    for first = [1 1234 n - 9]
        columns = first:first + 9;
        check_that(isequal(loadsOf(first, 10), whole(:, columns)), '%s: the loads of cases %d..%d', what, first, ...
                   first + 9);
        few = drawnOf(first, 10);
        for kind = 1:numel(add)
            check_that(isequal(few(kind).node, drawn(kind).node(:, columns)) ...
                       && isequal(few(kind).size, drawn(kind).size(:, columns)) ...
                       && isequal(few(kind).power, drawn(kind).power(:, columns)) && iscomplex(drawn(kind).power), ...
                       '%s: the draws of kind %d of cases %d..%d', what, kind, first, first + 9);
        end
    end
end
seen = {};
counting = struct('Kind', 'load', 'Size', @(u) count_sizes(u), 'Units', 700);
loadsOf = feedersweep_cases(zeros(35, 1), 'Add', counting);
count_sizes([]);
loadsOf(1, n);
[calls, largest, total] = count_sizes();
check_that(calls > 1 && largest < 700 * n && total == 700 * n, ...
           'the Size handle got %d calls of at most %d numbers, %d in all', calls, largest, total);
end

function [calls, largest, total] = count_sizes(u)
% Sizes of u (u itself), counting the calls and the numbers; [] resets,
% no input tells.
persistent counted
if nargin == 1 && isempty(u)
    counted = [0 0 0];
elseif nargin == 1
    counted = [counted(1) + 1, max(counted(2), numel(u)), counted(3) + numel(u)];
    calls = u;
    return
end
calls = counted(1);
largest = counted(2);
total = counted(3);
end

function help_shows_the_options_and_its_example_runs()
text = help('feedersweep_cases');
expected = {'loadsOf = FEEDERSWEEP_CASES(base, Name, Value, ...)', '[loadsOf, drawnOf] = FEEDERSWEEP_CASES(...)', ...
            '''Profile''', '''Cycle''', 'default false', '''Spread''', '''Add''', 'Kind', 'Size', 'Nodes', ...
            'node numbers (1 to 34', 'default 1:34', 'PowerFactor', 'Units', '''Seed''', 'default 0', '[units, spread] = drawnOf(first, count)'};
for k = 1:numel(expected)
    check_that(~isempty(strfind(text, expected{k})), 'help feedersweep_cases lacks "%s"', expected{k});
end
[r, worst, plant] = run_help_example('feedersweep_cases', {'r', 'worst', 'plant'});
check_that(numel(r.maxVoltage) == 8760 && isscalar(plant.node) && any(plant.node == 1:34) && plant.size <= 4e6, ...
           'feedersweep_cases example: case %d, plant at %s', worst, mat2str(plant.node));
end
