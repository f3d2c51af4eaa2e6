function valid = is_plan(value)
% A plan of feedersweep_cases (its third output).
valid = isstruct(value) && isscalar(value) && isfield(value, 'format') ...
        && isequal(value.format, 'feedersweep_cases plan 1');
end
