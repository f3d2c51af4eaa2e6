function run_slice(folder, k, K, threads, study, arguments)
%RUN_SLICE  Runs slice k of K of a study and saves its result.
%   RUN_SLICE(FOLDER, k, K, THREADS, STUDY, ARGUMENTS) calls the study
%   function named STUDY as STUDY(ARGUMENTS{:}, 'Slice', [k K], 'Threads',
%   THREADS, 'Output', FILE), which must pass its trailing options to
%   FEEDERSWEEP_STUDY and return its result r: FEEDERSWEEP_STUDY saves r as
%   FILE = FOLDER/slice-k-of-K.mat (MATLAB's v6 format, which MATLAB and
%   Octave read) once the slice has ended well, written under another name
%   and renamed once whole, so the file is either absent or a whole slice,
%   also when the process is stopped. The task of examples/slurm/
%   slice.sh; in MATLAB, run it with matlab -batch.
file = fullfile(folder, sprintf('slice-%d-of-%d.mat', k, K));
r = feval(study, arguments{:}, 'Slice', [k K], 'Threads', threads, 'Output', file);
fprintf('%s slice %d of %d: cases %d..%d in %.2f s, saved as %s\n', study, k, K, r.cases(1), r.cases(2), ...
        r.elapsed, file);
end
