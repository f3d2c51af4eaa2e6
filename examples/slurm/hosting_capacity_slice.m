function hosting_capacity_slice(k, K, n, threads, folder)
%HOSTING_CAPACITY_SLICE  Solves slice K of K of the N-case hosting-capacity
%   study (hosting_capacity_study.m) on THREADS threads and saves its
%   result r as FOLDER/slice-k-of-K.mat, in MATLAB's v7 format. The task of
%   a job array (study_slices.sh); in MATLAB the same function runs a slice
%   on a parfor worker or a cluster node.
r = hosting_capacity_study(n, 'Slice', [k K], 'Threads', threads);
save(fullfile(folder, sprintf('slice-%d-of-%d.mat', k, K)), 'r', '-v7');
fprintf('slice %d of %d: cases %d..%d in %.2f s\n', k, K, r.cases(1), r.cases(2), r.elapsed);
end
