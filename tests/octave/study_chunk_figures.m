function [figures, extremes] = study_chunk_figures(S, V, loads, change, baseVoltage)
%STUDY_CHUNK_FIGURES  The figures feedersweep_study keeps of one chunk, by
%   the study's own private chunk_figures: a copy of that file in a folder
%   of this call's own, first on the path while it runs, since a private
%   function is visible only to the functions of the folder above it.
source = fullfile(fileparts(which('feedersweep_study')), 'private', 'chunk_figures.m');
folder = tempname();
if ~mkdir(folder)
    error('study_chunk_figures: cannot make %s', folder);
end
copy = fullfile(folder, 'chunk_figures.m');
removeCopy = onCleanup(@() remove_copy(folder, copy));
text = fileread(source);
file = fopen(copy, 'w');
fwrite(file, text);
fclose(file);
addpath(folder);
[figures, extremes] = chunk_figures(S, V, loads, change, baseVoltage);
end

function remove_copy(folder, copy)
rmpath(folder);
clear('chunk_figures');
delete(copy);
rmdir(folder);
end
