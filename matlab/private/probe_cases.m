function cases = probe_cases(n)
%PROBE_CASES  The cases of a study of n cases whose inputs its fingerprint
%   holds: 1, n and 14 spread evenly between (fewer when n < 16), the same
%   for every slice of the study.
probes = 16;  % cases; about 18 kB of loads and V0 in every result
cases = unique(floor((n - 1) * (0:probes - 1) / (probes - 1)) + 1);
cases = cases(cases >= 1 & cases <= n);
end
