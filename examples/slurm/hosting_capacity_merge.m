function r = hosting_capacity_merge(folder)
%HOSTING_CAPACITY_MERGE  Joins the slices FOLDER/slice-*-of-K.mat of the
%   hosting-capacity study into the result of one run, saves it as
%   FOLDER/merged.mat (v7) and writes the summary to FOLDER/summary.txt and
%   to the output. Refuses slices of different counts K, and, through
%   FEEDERSWEEP_MERGE, a missing or doubled slice.
files = dir(fullfile(folder, 'slice-*-of-*.mat'));
if isempty(files)
    error('hosting_capacity_merge:noSlices', 'No slice-*-of-*.mat in %s.', folder);
end
counts = regexp({files.name}, 'of-(\d+)\.mat$', 'tokens', 'once');
counts = str2double([counts{:}]);
if any(counts ~= counts(1)) || numel(files) ~= counts(1)
    error('hosting_capacity_merge:slices', 'Expected the %d slices of one study in %s; found %s.', counts(1), ...
          folder, strjoin({files.name}, ', '));
end
parts = cell(1, numel(files));
for f = 1:numel(files)
    loaded = load(fullfile(folder, files(f).name), 'r');
    parts{f} = loaded.r;
end
r = feedersweep_merge(parts);
save(fullfile(folder, 'merged.mat'), 'r', '-v7');
summary = hosting_capacity_summary(r);
handle = fopen(fullfile(folder, 'summary.txt'), 'w');
fprintf(handle, '%s', summary);
fclose(handle);
fprintf('%s%d slices, %.2f s of solving in all.\n', summary, numel(parts), r.elapsed);
end
