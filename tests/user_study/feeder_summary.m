function text = feeder_summary(r)
%FEEDER_SUMMARY  The text a user's STUDY_SUMMARY function returns for
%   examples/slurm/: the cases and how many settled.
text = sprintf('cases %d..%d, %d settled\n', r.cases(1), r.cases(2), sum(r.settled));
end
