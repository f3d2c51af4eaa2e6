function save_whole(r, file, what)
%SAVE_WHOLE  Saves r as the variable r of the MAT file FILE (-v6:
%   uncompressed, written and loaded at the speed of the disk; compressing
%   took 15 times the write, CHECK_RESULT_BYTES), so that FILE is afterwards
%   this call's whole result, or as it was before.
%   SAVE_WHOLE(r, file, what) writes r in a folder of this call's own
%   (OWN_FOLDER), checks the file written whole from its element tags
%   (Octave's save reports no failed write: on a full disk it leaves a
%   short file and returns), and renames it over FILE with no shell. The
%   file and the folder are removed by their exact names whatever ends the
%   call: a failure, an error or Ctrl-C. Of two calls saving one FILE at
%   once, the one renaming last wins; neither sees the other's file. A
%   failure is feedersweep:study:outputFailed, naming WHAT (e.g. 'The
%   result of cases 1..50') and the system's reason.
identifier = 'feedersweep:study:outputFailed';
inOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
held = whos('r');
check_result_bytes(held.bytes, what);
try
    folder = own_folder(file, identifier);
catch failure
    error(identifier, '%s could not be saved as %s: %s', what, file, failure.message);
end
partial = literal_name(fullfile(folder, 'r.partial'));
% Made once the folder exists; it looks for the file only when it runs.
removeOwn = onCleanup(@() remove_own(partial, folder, inOctave)); %#ok<NASGU>
try
    if inOctave
        errno(0);
    end
    save(partial, 'r', '-v6');
    systemError = 0;
    if inOctave
        systemError = errno();
    end
    problem = unwritten(partial, systemError);
    if ~isempty(problem)
        error(identifier, '%s', problem);
    end
    rename_over(partial, file, inOctave);
catch failure
    error(identifier, '%s could not be saved as %s: %s', what, file, failure.message);
end
end

function problem = unwritten(file, systemError)
% What is wrong with the MAT file written, or '' when it is whole: a
% header, then one variable's element whose tag gives its length, ending
% where the file ends. Reads 136 bytes whatever the file's size.
headerBytes = 128;
tagBytes = 8;
[handle, message] = fopen(file, 'r');
if handle < 0
    problem = sprintf('the file written cannot be read back: %s', message);
    return
end
closeFile = onCleanup(@() fclose(handle)); %#ok<NASGU>
fseek(handle, 0, 'eof');
bytes = ftell(handle);
fseek(handle, 0, 'bof');
start = fread(handle, [1 headerBytes + tagBytes], 'uint8=>double');
expected = NaN;
if numel(start) == headerBytes + tagBytes && strncmp(char(start), 'MATLAB 5.0 MAT-file', 19)
    % The tag's two 32-bit numbers, in the byte order the header's last two
    % characters give.
    place = 256 .^ (0:3).';
    if strcmp(char(start(127:128)), 'MI')
        place = flipud(place);
    end
    tag = reshape(start(headerBytes + 1:end), 4, 2).' * place;
    % miMATRIX (14) is padded to 8 bytes; miCOMPRESSED (15) is not.
    if tag(1) == 15
        expected = headerBytes + tagBytes + tag(2);
    elseif tag(1) == 14
        expected = headerBytes + tagBytes + 8 * ceil(tag(2) / 8);
    end
end
if bytes == expected
    problem = '';
elseif isnan(expected)
    problem = sprintf('the file written holds %d bytes and no whole MAT-file header and variable', bytes);
else
    problem = sprintf('the file written holds %d of its %d bytes', bytes, expected);
end
if ~isempty(problem)
    problem = [problem system_reason(systemError)];
end
end

function text = system_reason(number)
% The system's reason for the last failed write, as Octave's errno holds it.
text = '';
if number == 0
    return
end
known = {'ENOSPC', 'no space left on the device'; 'EFBIG', 'beyond the largest file this process may write'; ...
         'EDQUOT', 'the disk quota is used up'; 'EIO', 'an input/output error'};
codes = errno_list();
names = fieldnames(codes);
name = names(cellfun(@(field) codes.(field) == number, names));
if isempty(name)
    text = sprintf(' (system error %d)', number);
    return
end
said = strcmp(known(:, 1), name{1});
if any(said)
    text = sprintf(' (%s, %s)', known{said, 2}, name{1});
else
    text = sprintf(' (%s)', name{1});
end
end

function rename_over(from, to, inOctave)
% Octave's movefile runs a shell; its rename does not.
if inOctave
    [failed, message] = rename(from, to);
    if failed && ispc() && exist(to, 'file')
        % Windows renames onto no existing file.
        unlink(to);
        [failed, message] = rename(from, to);
    end
    if failed
        error('feedersweep:study:outputFailed', 'cannot rename %s: %s', from, message);
    end
else
    [moved, message] = movefile(from, to, 'f');
    if ~moved
        error('feedersweep:study:outputFailed', 'cannot rename %s: %s', from, message);
    end
end
end

function remove_own(file, folder, inOctave)
% By the exact names: Octave's delete takes its argument as a pattern.
if exist(file, 'file')
    if inOctave
        unlink(file);
    else
        delete(file);
    end
end
removed = rmdir(folder); %#ok<NASGU>
end
