function r = merge_slices(folder, K, summary)
%MERGE_SLICES  Joins the slices of a study saved by RUN_SLICE.
%   r = MERGE_SLICES(FOLDER, K) loads FOLDER/slice-k-of-K.mat for k = 1..K,
%   joins them with FEEDERSWEEP_MERGE into the result of one run and saves
%   it as FOLDER/merged.mat (v6; FEEDERSWEEP_MERGE's 'Output': the file is
%   the whole merged result when this returns, and a failed save, a full
%   disk included, is an error). r = MERGE_SLICES(FOLDER, K, SUMMARY) also
%   calls the function named SUMMARY on r and writes the text it returns
%   (or the field text of a struct it returns: feedersweep_summary's) to
%   FOLDER/summary.txt (written beside it under a name of its own and
%   renamed once checked whole) and to the output. Refuses a missing slice;
%   through FEEDERSWEEP_MERGE, slices that are not of one study.
files = cell(1, K);
for k = 1:K
    files{k} = fullfile(folder, sprintf('slice-%d-of-%d.mat', k, K));
    if ~exist(files{k}, 'file')
        error('merge_slices:missing', 'No %s: slice %d of %d has not been saved.', files{k}, k, K);
    end
end
merged = fullfile(folder, 'merged.mat');
r = feedersweep_merge(files{:}, 'Output', merged);
fprintf('%d slices merged: cases %d..%d, %.2f s of solving in all, saved as %s\n', K, r.cases(1), r.cases(2), ...
        r.elapsed.slices, merged);
if nargin >= 3 && ~isempty(summary)
    text = feval(summary, r);
    if isstruct(text) && isscalar(text) && isfield(text, 'text')
        text = text.text;    % feedersweep_summary's result, whose table is its text
    end
    write_text(fullfile(folder, 'summary.txt'), text);
    fprintf('%s', text);
end
end

function write_text(file, text)
% Whole or not at all, as merged.mat: in a folder this merge made (mkdir
% reports one that exists), its size read back before the rename, since
% Octave's fwrite and fclose report no failed write; and with no shell or
% pattern, which Octave's movefile and delete would use.
inOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
attempt = 1;
folder = [file '.partial-1'];
[made, message, messageId] = mkdir(folder);
while made && ~isempty(messageId) && attempt < 1000
    attempt = attempt + 1;
    folder = sprintf('%s.partial-%d', file, attempt);
    [made, message, messageId] = mkdir(folder);
end
if ~made || ~isempty(messageId)
    error('merge_slices:summaryFailed', 'Cannot make the folder %s: %s', folder, message);
end
partial = fullfile(folder, 'summary.partial');
removeOwn = onCleanup(@() remove_own(partial, folder, inOctave)); %#ok<NASGU>
handle = fopen(partial, 'w');
if handle < 0
    error('merge_slices:summaryFailed', 'Cannot write %s.', partial);
end
bytes = unicode2native(text, 'UTF-8');
fwrite(handle, bytes, 'uint8');
fclose(handle);
handle = fopen(partial, 'r');
fseek(handle, 0, 'eof');
written = ftell(handle);
fclose(handle);
if written ~= numel(bytes)
    error('merge_slices:summaryFailed', 'The summary could not be saved as %s: %d of its %d bytes were written.', ...
          file, written, numel(bytes));
end
if inOctave
    [failed, message] = rename(partial, file);
else
    [moved, message] = movefile(partial, file, 'f');
    failed = ~moved;
end
if failed
    error('merge_slices:summaryFailed', 'Cannot rename %s to %s: %s', partial, file, message);
end
end

function remove_own(file, folder, inOctave)
if exist(file, 'file')
    if inOctave
        unlink(file);
    else
        delete(file);
    end
end
removed = rmdir(folder); %#ok<NASGU>
end
