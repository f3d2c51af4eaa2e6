function check_build(tree, outputFolder, expectedIdentifier, expectedText)
%CHECK_BUILD  Runs build_feedersweep of the source tree TREE from its matlab/
%   folder, as a user does, writing the module to OUTPUTFOLDER (relative to
%   that folder or absolute), and raises an error unless it ends as expected:
%   with no error when EXPECTEDIDENTIFIER is empty, else with that identifier
%   and a message holding EXPECTEDTEXT, no module written and the caller's
%   CXXFLAGS as they were. Either way the caller's folder is current again.
%   The names come from tests/check_build_script.sh through the environment,
%   so that no shell or Octave code of the test's own ever holds them.
here = pwd();
cd(fullfile(tree, 'matlab'));
returnHere = onCleanup(@() cd(here));
module = fullfile(outputFolder, 'feedersweep.oct');
flags = getenv('CXXFLAGS');
identifier = '';
message = '';
try
    build_feedersweep(outputFolder);
catch failure
    identifier = failure.identifier;
    message = failure.message;
end
check_that(strcmp(pwd(), fullfile(tree, 'matlab')), 'the build left the folder %s current', pwd());
check_that(strcmp(getenv('CXXFLAGS'), flags), 'CXXFLAGS became "%s", was "%s"', getenv('CXXFLAGS'), flags);
if isempty(expectedIdentifier)
    check_that(isempty(identifier), 'the build failed: %s %s', identifier, message);
    check_that(exist(module, 'file') ~= 0, 'the build wrote no %s', module);
else
    check_that(strcmp(identifier, expectedIdentifier), 'identifier "%s", not %s (%s)', identifier, ...
               expectedIdentifier, message);
    check_that(~isempty(strfind(message, expectedText)), 'the message lacks "%s": %s', expectedText, message);
    check_that(~exist(module, 'file'), 'the failed build wrote %s', module);
end
fprintf('build_feedersweep in "%s" to "%s": %s\n', tree, outputFolder, ...
        ifelse_text(isempty(identifier), 'built', identifier));
end

function text = ifelse_text(condition, whenTrue, whenFalse)
if condition
    text = whenTrue;
else
    text = whenFalse;
end
end
