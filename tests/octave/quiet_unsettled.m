function restore = quiet_unsettled()
%QUIET_UNSETTLED  Silences the study's warning of unsettled cases until the
%   returned object is cleared, for tests whose cases do not settle on
%   purpose.
saved = warning('query', 'feedersweep:study:unsettled');
warning('off', 'feedersweep:study:unsettled');
restore = onCleanup(@() warning(saved.state, 'feedersweep:study:unsettled'));
end
