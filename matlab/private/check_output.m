function check_output(file, identifier)
%CHECK_OUTPUT  Refuses an output file that SAVE_WHOLE could not write, as
%   the error IDENTIFIER, before any work is done for it: a long run must
%   not end without a place for its result. The folder must exist and take
%   a folder of this run's own (made and removed here); MATLAB's movefile
%   and delete take * as a wildcard, so there a name holding one is refused.
folder = fileparts(file);
if isempty(folder)
    folder = '.';
end
if ~exist(folder, 'dir')
    error(identifier, 'Option ''Output'': the folder %s of %s does not exist.', folder, file);
end
if exist(file, 'dir')
    error(identifier, 'Option ''Output'': %s is a folder.', file);
end
if exist('OCTAVE_VERSION', 'builtin') == 0 && any(file == '*')
    error(identifier, 'Option ''Output'': %s holds *, which MATLAB''s movefile and delete take as a wildcard.', ...
          file);
end
probe = own_folder(file, identifier);
[removed, message] = rmdir(probe);
if ~removed
    error(identifier, 'Option ''Output'': cannot remove %s: %s', probe, message);
end
end
