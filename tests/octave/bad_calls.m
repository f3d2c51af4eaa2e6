function calls = bad_calls()
%BAD_CALLS  Calls feedersweep must refuse, one row each: what is wrong, the
%   number of outputs requested, the inputs (a cell) and the identifier
%   expected after 'feedersweep:'. Each is a good call of two cases with
%   one thing wrong.
[Z, loads, V0] = sample_inputs([0.4 1]);
good = {Z, [], loads, V0, 2};
with = @(position, value) replace_input(good, position, value);
calls = {
    % what                       outputs  inputs                            identifier
    'no inputs',                 3,       {},                               'nargin'
    'four inputs',               3,       good(1:4),                        'nargin'
    'seven inputs',              3,       [good, {1, 1}],                   'nargin'
    'six outputs',               6,       good,                             'nargout'
    'Z single',                  3,       with(1, single(Z)),               'inputClass'
    'Z sparse',                  3,       with(1, sparse(real(Z))),         'inputClass'
    'Z a cell',                  3,       with(1, {Z}),                     'inputClass'
    'spare char',                3,       with(2, repmat('a', 1, 34)),      'inputClass'
    'loads int32',               3,       with(3, int32(real(loads))),      'inputClass'
    'loads a struct',            3,       with(3, struct('loads', loads)),  'inputClass'
    'V0 logical',                3,       with(4, true(35, 2)),             'inputClass'
    'V0 complex single',         3,       with(4, single(V0)),              'inputClass'
    'V0 a function handle',      3,       with(4, @sin),                    'inputClass'
    'Z with 33 elements',        3,       with(1, Z(1:33)),                 'inputSize'
    'loads one short',           3,       with(3, loads(1:69)),             'inputSize'
    'V0 one short',              3,       with(4, V0(1:69)),                'inputSize'
    'V0 one more than a column', 3,       with(4, V0(1:36)),                'inputSize'
    'loads empty',               0,       with(3, []),                      'inputSize'
    'count NaN',                 3,       with(5, NaN),                     'count'
    'count Inf',                 3,       with(5, Inf),                     'count'
    'count -Inf',                3,       with(5, -Inf),                    'count'
    'count -1',                  3,       with(5, -1),                      'count'
    'count 3e9',                 3,       with(5, 3e9),                     'count'
    'count 2^31',                3,       with(5, 2^31),                    'count'
    'count -1.5',                3,       with(5, -1.5),                    'count'
    'count single 3.5',          3,       with(5, single(3.5)),             'inputSize'
    'count complex',             3,       with(5, 2 + 1i),                  'count'
    'count a vector',            3,       with(5, [2 2]),                   'count'
    'count empty',               3,       with(5, []),                      'count'
    'count char',                3,       with(5, '2'),                     'count'
    'count logical',             3,       with(5, true),                    'count'
    'count sparse',              3,       with(5, sparse(2)),               'count'
    'count a cell',              3,       with(5, {2}),                     'count'
    'threads -1',                3,       with(6, -1),                      'threads'
    'threads 1.5',               3,       with(6, 1.5),                     'threads'
    'threads NaN',               3,       with(6, NaN),                     'threads'
    'threads a vector',          3,       with(6, [1 2]),                   'threads'
    'threads char',              3,       with(6, '4'),                     'threads'
    'threads complex',           3,       with(6, 2 + 1i),                  'threads'
    'threads int8 -3',           3,       with(6, int8(-3)),                'threads'
    'threads 1 + eps',           3,       with(6, 1 + eps),                 'threads'
    };
end

function inputs = replace_input(inputs, position, value)
inputs{position} = value;
end
