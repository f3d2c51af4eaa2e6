function cases = test_help()
% What users read: the help text, its example, the build script. The build
% script itself is run by tests/check_release_archive.sh, on the archive, and
% by tests/check_build_script.sh, from folders of names a shell acts on.
cases = {@help_shows_the_call_and_the_identifiers, @the_help_example_runs, @the_build_script_parses, ...
         @the_build_script_refuses_a_platform_it_does_not_know};
end

function help_shows_the_call_and_the_identifiers()
text = help('feedersweep');
expected = {'[S, V, I, passes, change] = FEEDERSWEEP(Z, spare, loads, V0, n)', 'ohm per', 'VA three-phase', ...
            'V line to line', 'line A', '1e-15', '100 passes', 'notSettled = ~(change < 1e-6)', ...
            'feedersweep:nargin', 'feedersweep:nargout', 'feedersweep:inputClass', 'feedersweep:inputSize', ...
            'feedersweep:count', 'feedersweep:threads', 'feedersweep:cpu', 'feedersweep:outOfMemory', 'feedersweep:internal', ...
            '18-24      18       19, 29-34', 'See also FEEDERSWEEP_STUDY, FEEDERSWEEP_CASES, FEEDERSWEEP_MERGE, FEEDERSWEEP_SUMMARY.'};
for k = 1:numel(expected)
    check_that(~isempty(strfind(text, expected{k})), 'help feedersweep lacks "%s"', expected{k});
end
check_that(exist('feedersweep') == 3, 'feedersweep is not the compiled module'); %#ok<EXIST>
end

function the_help_example_runs()
lines = strsplit(help('feedersweep'), newline);
first = find(strncmp(strtrim(lines), 'Example:', 8), 1);
last = find(strncmp(strtrim(lines), 'See also', 8), 1);
check_that(~isempty(first) && ~isempty(last), 'no example in the help text');
code = strjoin(strtrim(lines(first + 1:last - 1)), newline);
[lowest, losses, notSettled] = run_example(code);
check_that(isequal(size(lowest), [1 24]) && all(lowest > 0.8 & lowest < 1), 'example: lowest %s', mat2str(lowest));
check_that(all(losses > 0), 'example: losses %s', mat2str(losses));
check_that(isempty(notSettled), 'example: hours not settled');
end

function [lowest, losses, notSettled] = run_example(code)
eval(code);
end

function the_build_script_parses()
% nargin reads the whole file and fails on a syntax error.
[folder, removeFolder] = build_script_alone(); %#ok<ASGLU>
check_that(nargin('build_feedersweep') == 1, 'build_feedersweep does not take one input');
end

function the_build_script_refuses_a_platform_it_does_not_know()
% computer() shadowed by one that names a platform nobody builds for.
[folder, removeFolder] = build_script_alone(); %#ok<ASGLU>
fid = fopen(fullfile(folder, 'computer.m'), 'w');
fprintf(fid, 'function name = computer(varargin)\nname = ''sparc64-sun-solaris2.11'';\nend\n');
fclose(fid);
warnings = warning('off', 'all');
restoreWarnings = onCleanup(@() warning(warnings));
rehash();
output = fullfile(folder, 'out');
identifier = '';
message = '';
try
    build_feedersweep(output);
catch failure
    identifier = failure.identifier;
    message = failure.message;
end
check_that(strcmp(identifier, 'feedersweep:build:platform'), 'identifier "%s" (%s)', identifier, message);
for expected = {'sparc64-sun-solaris2.11', 'x86-64 Linux, macOS and Windows', 'arm64 Linux and macOS', 'MACA64'}
    check_that(~isempty(strfind(message, expected{1})), 'the message lacks "%s": %s', expected{1}, message);
end
check_that(~exist(output, 'dir'), 'the refused build wrote %s', output);
end

function [folder, removeFolder] = build_script_alone()
% A copy of the build script in a folder of its own, first on the path, keeps
% its neighbour, the help file feedersweep.m, off the path; both go when
% removeFolder is cleared.
source = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'matlab', 'build_feedersweep.m');
folder = tempname();
mkdir(folder);
copyfile(source, folder);
addpath(folder);
removeFolder = onCleanup(@() remove_folder(folder));
end

function remove_folder(folder)
rmpath(folder);
rmdir(folder, 's');
rehash();
end
