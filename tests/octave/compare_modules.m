function compare_modules(firstFolder, secondFolder)
%COMPARE_MODULES  Raises an error unless the feedersweep modules in the two
%   folders give identical outputs, bit for bit, for the sample year, an
%   overloaded case and a case with a zero start voltage.
suiteFolder = fileparts(mfilename('fullpath'));
savedPath = path();
restorePath = onCleanup(@() path(savedPath));
addpath(suiteFolder);
feeder = fixture_feeder();
[Z, loads, V0] = sample_inputs([feeder.yearLevel 12 0.8]);
V0(8, end) = 0;
inputs = {Z, [], loads, V0, size(loads, 2)};
results = cell(1, 2);
folders = {firstFolder, secondFolder};
for m = 1:2
    addpath(folders{m});
    results{m} = call_feedersweep(5, inputs);
    fprintf('%s: %d cases\n', which('feedersweep'), size(results{m}{1}, 2));
    rmpath(folders{m});
    clear('feedersweep');
end
names = {'S', 'V', 'I', 'passes', 'change'};
for k = 1:5
    first = results{1}{k};
    second = results{2}{k};
    % Bit patterns, so that even the sign of a zero and NaN payloads count.
    same = isequal(typecast(real(first(:)), 'uint64'), typecast(real(second(:)), 'uint64')) && ...
           isequal(typecast(imag(first(:)), 'uint64'), typecast(imag(second(:)), 'uint64'));
    if ~same
        error('compare_modules:differ', 'The modules differ in output %s.', names{k});
    end
end
fprintf('the modules agree bit for bit\n');
end
