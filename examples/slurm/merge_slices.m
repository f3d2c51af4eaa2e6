function r = merge_slices(folder, K, summary)
%MERGE_SLICES  Joins the slices of a study saved by RUN_SLICE.
%   r = MERGE_SLICES(FOLDER, K) loads FOLDER/slice-k-of-K.mat for k = 1..K,
%   joins them with FEEDERSWEEP_MERGE into the result of one run and saves
%   it as FOLDER/merged.mat (v7; written under another name and renamed
%   once whole). r = MERGE_SLICES(FOLDER, K, SUMMARY) also calls the
%   function named SUMMARY on r and writes the text it returns to
%   FOLDER/summary.txt and to the output. Refuses a missing slice; through
%   FEEDERSWEEP_MERGE, slices that are not of one study.
files = cell(1, K);
for k = 1:K
    files{k} = fullfile(folder, sprintf('slice-%d-of-%d.mat', k, K));
    if ~exist(files{k}, 'file')
        error('merge_slices:missing', 'No %s: slice %d of %d has not been saved.', files{k}, k, K);
    end
end
r = feedersweep_merge(files{:});
merged = fullfile(folder, 'merged.mat');
partial = fullfile(folder, 'partial-merged.mat');
save('-v7', partial, 'r');
movefile(partial, merged);
fprintf('%d slices merged: cases %d..%d, %.2f s of solving in all, saved as %s\n', K, r.cases(1), r.cases(2), ...
        r.elapsed.slices, merged);
if nargin >= 3 && ~isempty(summary)
    text = feval(summary, r);
    handle = fopen(fullfile(folder, 'summary.txt'), 'w');
    fprintf(handle, '%s', text);
    fclose(handle);
    fprintf('%s', text);
end
end
