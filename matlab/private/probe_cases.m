function cases = probe_cases(n)
%PROBE_CASES  The cases of a study of n cases whose inputs its fingerprint
%   holds, by the engine's rule (study/fingerprint.h): 1, n and 14 spread
%   evenly between (fewer when n < 16), the same for every slice of the
%   study and in every host.
cases = feedersweep_engine(struct('what', 'probes', 'n', double(n)), []);
end
