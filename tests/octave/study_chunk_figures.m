function [figures, extremes] = study_chunk_figures(S, V, loads, change, baseVoltage)
%STUDY_CHUNK_FIGURES  The figures feedersweep_study keeps of one chunk
%   (chunk_figures in private/ beside the study function on the path),
%   called from that private folder: both hosts find a function in the
%   current folder, where only the study's own files would find it in
%   private/.
privateFolder = fullfile(fileparts(which('feedersweep_study')), 'private');
here = pwd();
back = onCleanup(@() cd(here));
cd(privateFolder);
[figures, extremes] = chunk_figures(S, V, loads, change, baseVoltage);
end
