function varargout = run_help_example(name, outputs)
%RUN_HELP_EXAMPLE  Runs the example of NAME's help text (the lines between
%   "Example:" and "See also") and returns the variables it leaves, named
%   by the cell OUTPUTS.
lines = strsplit(help(name), newline);
first = find(strncmp(strtrim(lines), 'Example:', 8), 1);
last = find(strncmp(strtrim(lines), 'See also', 8), 1);
check_that(~isempty(first) && ~isempty(last), 'no example in the help of %s', name);
evalc(strjoin(strtrim(lines(first + 1:last - 1)), newline));
varargout = cell(1, numel(outputs));
for k = 1:numel(outputs)
    varargout{k} = eval(outputs{k});
end
end
