function run_tests(moduleFolder)
%RUN_TESTS  Runs the MATLAB-language tests of feedersweep.
%   RUN_TESTS(MODULEFOLDER) puts MODULEFOLDER (the folder that holds the
%   compiled module, its help file feedersweep.m and the study functions
%   feedersweep_study.m, feedersweep_merge.m, feedersweep_summary.m and
%   feedersweep_cases.m) first on the path, runs every case of every
%   test_*.m file in this folder (test_memory.m first), prints one line per
%   case and a summary, and raises an error if any case failed. The path is
%   restored afterwards.

suiteFolder = fileparts(mfilename('fullpath'));
moduleFolder = absolute_folder(moduleFolder);
savedPath = path();
restorePath = onCleanup(@() path(savedPath));
addpath(suiteFolder);
addpath(moduleFolder);

[~, name, extension] = fileparts(which('feedersweep'));
found = fileparts(which('feedersweep'));
if ~strcmp(name, 'feedersweep') || ~strcmp(absolute_folder(found), moduleFolder) || strcmp(extension, '.m')
    error('run_tests:noModule', 'No compiled feedersweep module in %s (found: %s).', moduleFolder, ...
          which('feedersweep'));
end
fprintf('feedersweep module: %s\n', which('feedersweep'));

% The memory test runs first: memory that later tests allocate and release
% stays with the process and would take up, unseen, what calls keep.
files = dir(fullfile(suiteFolder, 'test_*.m'));
memoryFirst = strcmp({files.name}, 'test_memory.m');
files = [files(memoryFirst); files(~memoryFirst)];
passed = 0;
failed = {};
for f = 1:numel(files)
    [~, fileName] = fileparts(files(f).name);
    cases = feval(fileName);
    for c = 1:numel(cases)
        caseName = sprintf('%s/%s', fileName, strrep(func2str(cases{c}), '@', ''));
        started = tic;
        try
            cases{c}();
            passed = passed + 1;
            fprintf('PASS  %-60s %6.2f s\n', caseName, toc(started));
        catch failure
            failed{end + 1} = caseName; %#ok<AGROW>
            fprintf('FAIL  %-60s %6.2f s\n      %s\n', caseName, toc(started), ...
                    strrep(failure.message, newline, [newline '      ']));
        end
    end
end
fprintf('%d passed, %d failed\n', passed, numel(failed));
if ~isempty(failed)
    error('run_tests:failed', 'Failed: %s', strjoin(failed, ', '));
end
end

function folder = absolute_folder(folder)
% The folder's full name, for comparing paths.
listing = dir(folder);
if isempty(listing)
    error('run_tests:noFolder', 'No folder %s.', folder);
end
folder = listing(1).folder;
end
