function compare_modules(firstFolder, secondFolder)
%COMPARE_MODULES  Raises an error unless the feedersweep modules in the two
%   folders give identical outputs, bit for bit and of the same class, size
%   and complexity, for the sample year (complex inputs), an overloaded case
%   and a case with a zero start voltage, for real loads with one start for
%   every case on all threads, and for no cases; and unless they refuse each
%   of bad_calls() with the same identifier and message.
suiteFolder = fileparts(mfilename('fullpath'));
savedPath = path();
restorePath = onCleanup(@() path(savedPath));
addpath(suiteFolder);
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs([feeder.yearLevel 12 0.8]);
V0(8, end) = 0;
calls = {{Z, [], loads, V0, size(loads, 2)}, {real(Z), [], real(loads), V0(:, 1), size(loads, 2), 0}, ...
         {Z, [], [], V0(:, 1), 0}};
refusals = bad_calls();
results = cell(1, 2);
messages = cell(1, 2);
folders = {firstFolder, secondFolder};
for m = 1:2
    addpath(folders{m});
    results{m} = cellfun(@(inputs) call_feedersweep(5, inputs), calls, 'UniformOutput', false);
    messages{m} = cellfun(@(inputs, count) refusal_of(count, inputs), refusals(:, 3), refusals(:, 2), ...
                          'UniformOutput', false);
    fprintf('%s: %d cases\n', which('feedersweep'), size(results{m}{1}{1}, 2));
    rmpath(folders{m});
    clear('feedersweep');
end
names = {'S', 'V', 'I', 'passes', 'change'};
for c = 1:numel(calls)
    for k = 1:5
        first = results{1}{c}{k};
        second = results{2}{c}{k};
        % Bit patterns, so that even the sign of a zero and NaN payloads count.
        same = strcmp(class(first), class(second)) && isequal(size(first), size(second)) && ...
               iscomplex(first) == iscomplex(second) && ...
               isequal(typecast(real(first(:)), 'uint64'), typecast(real(second(:)), 'uint64')) && ...
               isequal(typecast(imag(first(:)), 'uint64'), typecast(imag(second(:)), 'uint64'));
        if ~same
            error('compare_modules:differ', 'The modules differ in output %s of call %d.', names{k}, c);
        end
    end
end
for r = 1:size(refusals, 1)
    if ~isequal(messages{1}{r}, messages{2}{r})
        error('compare_modules:differ', 'The modules refuse "%s" differently:\n  %s %s\n  %s %s', refusals{r, 1}, ...
              messages{1}{r}{:}, messages{2}{r}{:});
    end
end
fprintf('the modules agree bit for bit, and in %d refusals\n', size(refusals, 1));
end

function text = refusal_of(outputCount, inputs)
% The identifier and message of a refused call, as a cell.
text = {'', 'not refused'};
try
    call_feedersweep(outputCount, inputs);
catch failure
    text = {failure.identifier, failure.message};
end
end
