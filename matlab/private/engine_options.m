function options = engine_options(names, values)
%ENGINE_OPTIONS  The options given, as the engine's studyOptions and
%   summaryOptions requests take them, whose rules are the engine's
%   (study/options.h): a struct array in the order given, each element the
%   option's name (as the function spells it), held (what the value is
%   here), value (as the engine reads values) and shown (the value's words
%   in a message, describe's). Numbers and logicals go as full doubles, a
%   string as char, a cell as a struct array of its elements in the field
%   name; the engine never sees what it does not read. Nothing is checked
%   here.
held = cell(size(values));
shown = cell(size(values));
for a = 1:numel(values)
    value = values{a};
    if isa(value, 'string') && isscalar(value)
        % Text as any other.
        value = char(value);
    end
    shown{a} = describe(value);
    if isa(value, 'double') && ~issparse(value)
        held{a} = 'double';
    elseif isa(value, 'double')
        held{a} = 'sparse';
        value = full(value);
    elseif isnumeric(value)
        held{a} = 'number';
        % Compared in its own class: as a double, 2^53 + 1 would be 2^53.
        if isinteger(value) && any(abs(value(:)) > cast(2^53, class(value)))
            held{a} = 'wide';
        end
        value = full(double(value));
    elseif islogical(value)
        held{a} = 'logical';
        value = full(double(value));
    elseif ischar(value)
        held{a} = 'text';
    elseif iscell(value)
        held{a} = 'names';
        value = struct('name', reshape(value, 1, []));
    elseif isa(value, 'function_handle')
        held{a} = 'handle';
    else
        held{a} = 'other';
        value = [];
    end
    values{a} = value;
end
options = struct('name', reshape(names, 1, []), 'held', reshape(held, 1, []), 'value', reshape(values, 1, []), ...
                 'shown', reshape(shown, 1, []));
end
