function [given, values] = option_pairs(arguments, names, prefix)
%OPTION_PAIRS  The options of a study function, given as name-value pairs.
%   [given, values] = OPTION_PAIRS(arguments, names, prefix) returns the
%   names of the pairs of the cell ARGUMENTS as the cell NAMES spells them
%   (a name given in any case) and their values, in the order given. A
%   missing value or a name not among NAMES is the error PREFIX:option
%   (PREFIX is the function's, e.g. feedersweep:study), before any value is
%   looked at.
if mod(numel(arguments), 2) ~= 0
    error([prefix ':option'], 'Options come as name-value pairs; the value of %s is missing.', ...
          describe(arguments{end}));
end
given = arguments(1:2:end);
values = arguments(2:2:end);
for a = 1:numel(given)
    known = [];
    if ischar(given{a}) && size(given{a}, 1) == 1
        known = find(strcmpi(names, given{a}), 1);
    end
    if isempty(known)
        error([prefix ':option'], 'Unknown option %s; the options are %s.', describe(given{a}), ...
              strjoin(names(:).', ', '));
    end
    given{a} = names{known};
end
end
