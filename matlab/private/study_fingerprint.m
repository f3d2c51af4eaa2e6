function fingerprint = study_fingerprint(Z, n, options, planDigest, loadsOf, V0Of)
%STUDY_FINGERPRINT  What decides a study's results, the same in every slice
%   of it: its numbers, its Reduce handle's text, its plan's digest and the
%   inputs of its probe cases, made by LOADSOF(c) and V0OF(c) one case at a
%   time.
fingerprint.format = 'feedersweep_study fingerprint 2';
fingerprint.Z = reshape(Z(1:34), 34, 1);
fingerprint.n = n;
fingerprint.BaseVoltage = options.BaseVoltage;
fingerprint.Band = options.Band;
fingerprint.Reduce = '';
if ~isempty(options.Reduce)
    % Without white space, which MATLAB and Octave print differently.
    fingerprint.Reduce = regexprep(func2str(options.Reduce), '\s', '');
end
fingerprint.plan = planDigest;
% The limits besides the band, each only where asked, and the control of a
% plan with curves: a study without them keeps the fingerprint it always
% had.
for name = {'Ampacity', 'ReverseFlow', 'ReverseFlowBranches', 'VoltageChange', 'Damping', 'Tolerance', 'MaxSolves'}
    if isfield(options, name{1}) && ~isempty(options.(name{1}))
        fingerprint.(name{1}) = options.(name{1});
    end
end
fingerprint.probeCases = probe_cases(n);
probes = numel(fingerprint.probeCases);
fingerprint.probeLoads = zeros(35, probes);
fingerprint.probeV0 = zeros(35, probes);
for p = 1:probes
    fingerprint.probeLoads(:, p) = loadsOf(fingerprint.probeCases(p));
    fingerprint.probeV0(:, p) = V0Of(fingerprint.probeCases(p));
end
end
